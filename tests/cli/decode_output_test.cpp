// What zelvane-decode writes: the chain each chain option stands for, the
// golden outputs byte for byte, the frame count, the container formats, the
// levels CSV, replacing with --force, the rates (native, resampled, the
// output's), what it prints, and its clean-up when interrupted.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "audiofiles.h"
#include "decodeprocess.h"
#include "dsp/chain.h"
#include "dsp/chainsettings.h"
#include "dsp/plainchain.h"
#include "dsp/procbuf.h"

namespace zelvane::testing {
namespace {

namespace fs = std::filesystem;

const fs::path testdata = ZELVANE_TEST_DATA;

std::size_t lines(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The chain the options stand for, run in process, with the levels of each
// 24000-frame block (the last padded with silence) and the output samples.
// The fixed-point chain runs as the plain chain, frame by frame and block by
// block, independently of the decoder's own; the CD-4 chain runs through
// decoderchain in runs of 7001 frames, so that the decoder's blocks of 24000
// must give the same samples (the chain is a stream).
struct chainoutput {
    std::string samples;
    std::string levels;
};

chainoutput runchain(const std::string& capture, const chainsettings& settings)
{
    const auto* bytes = reinterpret_cast<const std::byte*>(capture.data());
    const std::size_t frames = capture.size() / captureframebytes;
    const std::size_t padded = (frames + blockframes - 1) / blockframes * blockframes;
    std::vector<std::byte> in(padded * captureframebytes), out(padded * playbackframebytes);
    std::copy_n(bytes, capture.size(), in.begin());
    chainoutput result{{}, "block,front_left,back_left,front_right,back_right,carrier\n"};
    const auto addlevels = [&](std::size_t block, const blockresult& r) {
        result.levels += fmt::format("{},{},{},{},{},{}\n", block, r.levels[0], r.levels[1], r.levels[2], r.levels[3],
                                     r.carrier ? 1 : 0);
    };
    const auto runs = [&](std::size_t length, auto&& run) {
        for (std::size_t first = 0; first < padded; first += length) {
            const std::size_t n = std::min(length, padded - first);
            run(first / blockframes, std::span(in).subspan(first * captureframebytes, n * captureframebytes),
                std::span(out).subspan(first * playbackframebytes, n * playbackframebytes));
        }
    };
    if (settings.kind == chainkind::standard) {
        const blockpositions positions{settings.threshold, settings.pregain, settings.sepleft, settings.sepright,
                                       settings.alignsum};
        dspstate state;
        runs(blockframes, [&](std::size_t block, auto capturerun, auto playbackrun) {
            addlevels(block, plainchain(state, positions, capturerun, playbackrun));
        });
    } else {
        decoderchain blocks;
        blocks.configure(settings);
        runs(blockframes, [&](std::size_t block, auto capturerun, auto playbackrun) {
            addlevels(block, blocks.process(capturerun, playbackrun));
        });
        std::ranges::fill(out, std::byte{0});
        decoderchain stream;
        stream.configure(settings);
        runs(7001, [&](std::size_t, auto capturerun, auto playbackrun) { stream.process(capturerun, playbackrun); });
    }
    result.samples.assign(reinterpret_cast<const char*>(out.data()), frames * playbackframebytes);
    return result;
}

chainsettings fixedpoint(std::int32_t threshold, std::int32_t gain, std::int32_t left, std::int32_t right, bool aligned)
{
    chainsettings s = standardsettings();
    s.threshold = threshold;
    s.pregain = gain;
    s.sepleft = left;
    s.sepright = right;
    s.alignsum = aligned;
    return s;
}

chainsettings cd4(auto&& change)
{
    chainsettings s;
    change(s);
    return s;
}

// What each chain option gives, single and in a batch: the chain in process
// with the settings the options stand for and, for the standard chain, the
// golden files (made by an independently written model of that chain, and
// the decoder's default output before the aligned matrix became the default).
struct matrixcase {
    const char* name;
    std::vector<std::string> options;
    chainsettings settings;  // what the options stand for
    const char* golden;      // cd4-mini.<golden>.raw and .csv; null: none
};

void PrintTo(const matrixcase& c, std::ostream* out)
{
    *out << c.name;
}

class matrixoutput : public ::testing::TestWithParam<matrixcase> {};

TEST_P(matrixoutput, IsTheChainTheOptionsStandFor)
{
    const matrixcase& c = GetParam();
    scratchdir dir;
    const fs::path input = testdata / "cd4-mini.wav";
    std::ofstream(dir / "side.zcal") << "zelvane-calibration 1\nleft gain 1.2 delay-us -3.5\nleft shelf 800 950\n"
                                        "right gain 0.9 delay-us 2\n";
    auto options = c.options;
    for (std::string& o : options) {
        if (o == "PROFILE") o = dir / "side.zcal";
    }
    auto single = options;
    single.insert(single.end(), {"--levels", dir / "levels.csv", input, dir / "out.wav"});
    auto batch = options;
    batch.insert(batch.end(), {"-q", "--format", "wav", input, "-o", dir / "batch"});

    const runresult singlerun = rundecode(single);
    fs::create_directory(dir / "batch");
    const runresult batchrun = rundecode(batch);

    ASSERT_EQ(singlerun.exitstatus, 0) << singlerun.err;
    ASSERT_EQ(batchrun.exitstatus, 0) << batchrun.err;
    const chainoutput expected = runchain(packed24(readaudio(input).samples), c.settings);
    const std::string out = packed24(readaudio(dir / "out.wav").samples);
    EXPECT_EQ(out.size(), 30000u * playbackframebytes);
    EXPECT_TRUE(out == expected.samples) << "the output is not the chain's";
    EXPECT_EQ(readtext(dir / "levels.csv"), expected.levels);
    EXPECT_TRUE(packed24(readaudio(dir / "batch/cd4-mini.wav").samples) == out) << "the batch output differs";
    if (c.golden) {
        EXPECT_TRUE(out == readtext(testdata / fmt::format("cd4-mini.{}.raw", c.golden)))
            << "decoded samples differ from cd4-mini." << c.golden << ".raw";
        EXPECT_EQ(readtext(dir / "levels.csv"), readtext(testdata / fmt::format("cd4-mini.{}.csv", c.golden)));
    }
}

const matrixcase matrixcases[] = {
    {"DefaultIsTheCd4Chain", {}, chainsettings{}, nullptr},
    {"AlignSumIsTheAlignedFixedPointChain", {"--align-sum"}, fixedpoint(0, 0, 1, 1, true), nullptr},
    {"StandardIsTheGoldenChain", {"--standard"}, standardsettings(), "T0-G0-L1-R1"},
    {"AlignSumWithPositions",
     {"--align-sum", "--threshold", "12", "--gain", "1", "--sep-left", "2", "--sep-right", "1"},
     fixedpoint(12, 1, 2, 1, true),
     nullptr},
    {"StandardWithPositions",
     {"--standard", "--threshold", "12", "--gain", "1", "--sep-left", "2", "--sep-right", "1"},
     fixedpoint(12, 1, 2, 1, false),
     "T12-G1-L2-R1"},
    {"Cd4WithThresholdAndGain", {"--threshold", "12", "--gain", "1"}, cd4([](chainsettings& s) {
         s.threshold = 12;
         s.pregain = 1;
     }),
     nullptr},
    {"Cd4CalibratedAndTrimmed",
     {"--calibration", "PROFILE", "--trim-left", "1.5", "--trim-right", "-0.5:-4"},
     cd4([](chainsettings& s) {
         s.profile[0] = {.gain = 1.2, .delayseconds = -3.5e-6, .shelfcount = 1, .shelves = {{{800, 950}}}};
         s.profile[1] = {.gain = 0.9, .delayseconds = 2e-6};
         s.trim[0].gain = std::pow(10.0, 1.5 / 20);
         s.trim[1] = {.gain = std::pow(10.0, -0.5 / 20), .delayseconds = -4e-6};
     }),
     nullptr},
    {"Cd4RiaaCaptureAndWornRecordSwitches",
     {"--capture", "riaa", "--no-declick", "--no-blend", "--no-crosstalk-cancel", "--no-tracking",
      "--force-difference", "--monitor", "difference"},
     cd4([](chainsettings& s) {
         s.capture = capturecurve::riaa;
         s.declick = s.softblend = s.crosstalkcancel = s.trackcarrier = false;
         s.forcedifference = true;
         s.monitor = rearmonitor::difference;
     }),
     nullptr},
};

INSTANTIATE_TEST_SUITE_P(cd4mini, matrixoutput, ::testing::ValuesIn(matrixcases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(decodeoutput, WavIsExtensibleQuadAt96kHz24Bit)
{
    scratchdir dir;
    ASSERT_EQ(rundecode({(testdata / "cd4-mini.wav").string(), dir / "out.wav"}).exitstatus, 0);

    const audiocontent out = readaudio(dir / "out.wav");
    EXPECT_EQ(out.info.format, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24);
    EXPECT_EQ(out.info.channels, 4);
    EXPECT_EQ(out.info.samplerate, 96000);
    EXPECT_EQ(out.channelmap, (std::vector<int>{SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_REAR_LEFT,
                                                SF_CHANNEL_MAP_REAR_RIGHT}));
    // The raw header, as players see it: RIFF/WAVE and a channel mask of 0x33.
    const std::string bytes = readtext(dir / "out.wav");
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_NE(bytes.find(std::string("\x33\0\0\0", 4)), std::string::npos);
}

TEST(decodeoutput, EveryContainerHoldsTheSameSamples)
{
    scratchdir dir;
    const auto in = dir / "in.wav";
    writeaudio(in, {}, cd4samples(30000));

    std::vector<audiocontent> outputs;
    for (const char* name : {"out.wav", "out.flac", "out.w64", "OUT.WAV"}) {
        ASSERT_EQ(rundecode({"--sep-left", "3", in, dir / name}).exitstatus, 0) << name;
        outputs.push_back(readaudio(dir / name));
    }
    EXPECT_EQ(outputs[1].info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    EXPECT_EQ(outputs[2].info.format, SF_FORMAT_W64 | SF_FORMAT_PCM_24);
    for (const auto& out : outputs) {
        EXPECT_EQ(out.info.channels, 4);
        EXPECT_EQ(out.info.samplerate, 96000);
        EXPECT_TRUE(out.samples == outputs[0].samples);
    }
}

TEST(decodeoutput, InputContainerAndWordLengthDoNotChangeTheResult)
{
    // Integer samples enter bit-exact and only bits 8..31 count: a 16-bit file
    // decodes like the 24-bit file of the same values, a 32-bit file with junk
    // in its low byte like the 24-bit file without it, and every container
    // like WAV, whether its bytes are taken as they stand (little-endian
    // 24-bit) or converted (FLAC, big-endian AIFF and RIFX). Floating-point
    // samples are full scale at 1.0 whatever the file's own peak, so a float
    // file of the same values decodes exactly alike.
    scratchdir dir;
    const auto samples = cd4samples(30000);
    std::vector<std::int32_t> sixteen(samples.size()), junk(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        sixteen[i] = samples[i] & ~0xffff;
        junk[i] = samples[i] | 0x5a;
    }
    writeaudio(dir / "reference.wav", {}, samples);
    writeaudio(dir / "sixteen-as-24.wav", {}, sixteen);
    writeaudio(dir / "sixteen.wav", {.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16}, sixteen);
    writeaudio(dir / "junk.wav", {.format = SF_FORMAT_WAV | SF_FORMAT_PCM_32}, junk);
    writeaudio(dir / "reference.flac", {.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24}, samples);
    writeaudio(dir / "reference.aiff", {.format = SF_FORMAT_AIFF | SF_FORMAT_PCM_24}, samples);
    writeaudio(dir / "reference.rifx", {.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24 | SF_ENDIAN_BIG}, samples);
    writeaudio(dir / "reference.wavex", {.format = SF_FORMAT_WAVEX | SF_FORMAT_PCM_24}, samples);
    writeaudio(dir / "reference.rf64", {.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_24}, samples);
    writeaudio(dir / "reference.w64", {.format = SF_FORMAT_W64 | SF_FORMAT_PCM_24}, samples);
    writeaudio(dir / "float.wav", {.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT}, samples);
    writeaudio(dir / "double.w64", {.format = SF_FORMAT_W64 | SF_FORMAT_DOUBLE}, samples);

    const auto decode = [&](const std::string& name) {
        const auto out = dir / (name + ".out.wav");
        EXPECT_EQ(rundecode({dir / name, out}).exitstatus, 0) << name;
        return readaudio(out).samples;
    };
    const auto reference = decode("reference.wav");
    EXPECT_TRUE(decode("sixteen.wav") == decode("sixteen-as-24.wav"));
    EXPECT_TRUE(decode("junk.wav") == reference);
    for (const char* name : {"reference.flac", "reference.aiff", "reference.rifx", "reference.wavex", "reference.rf64",
                             "reference.w64", "float.wav", "double.w64"}) {
        EXPECT_TRUE(decode(name) == reference) << name;
    }
}

TEST(decodeoutput, OutputHasExactlyAsManyFramesAsTheInput)
{
    // The last partial block is padded with silence for processing and cut
    // back in the output; the padding must not shift or drop frames.
    scratchdir dir;
    const auto samples = cd4samples(48001);
    writeaudio(dir / "long.wav", {}, samples);
    ASSERT_EQ(rundecode({dir / "long.wav", dir / "long.out.wav"}).exitstatus, 0);
    const auto longout = readaudio(dir / "long.out.wav").samples;

    for (const std::int64_t frames : {0, 1, 23999, 24000, 24001, 30000}) {
        SCOPED_TRACE(frames);
        const auto in = dir / fmt::format("in{}.wav", frames);
        const auto out = dir / fmt::format("out{}.wav", frames);
        writeaudio(in, {}, std::span(samples).first(static_cast<std::size_t>(frames) * 2));
        const runresult result = rundecode({"--levels", dir / fmt::format("levels{}.csv", frames), in, out});
        ASSERT_EQ(result.exitstatus, 0) << result.err;
        const audiocontent decoded = readaudio(out);
        EXPECT_EQ(decoded.info.frames, frames);
        // Output frame i is processed frame i: a prefix of the longer run.
        EXPECT_TRUE(std::equal(decoded.samples.begin(), decoded.samples.end(), longout.begin()));
        EXPECT_EQ(lines(readtext(dir / fmt::format("levels{}.csv", frames))), 1 + (frames + 23999) / 24000);
    }
}

// One row per block in the same shape whatever the chain; the standard
// chain's silent block reads all zeros (its levels are the meters' sums of
// the output and its gate stays shut on silence), and its gate is open on
// the test signal's carrier. What the CD-4 chain's carrier flag says is its
// carrier meter's to decide (its own tests).
TEST(decodeoutput, LevelsCsvHasOneRowPerBlock)
{
    scratchdir dir;
    std::vector<std::int32_t> samples = cd4samples(24000 * 3);
    std::fill(samples.begin(), samples.begin() + 24000 * 2, 0);  // first block silent
    writeaudio(dir / "in.wav", {}, samples);

    for (const bool standard : {true, false}) {
        SCOPED_TRACE(standard ? "--standard" : "the CD-4 chain");
        std::vector<std::string> args{"--levels", "-", "--quiet", "--force", dir / "in.wav", dir / "out.wav"};
        if (standard) args.insert(args.begin(), "--standard");
        const runresult result = rundecode(args);

        ASSERT_EQ(result.exitstatus, 0) << result.err;
        std::istringstream csv(result.out);
        std::string line;
        std::getline(csv, line);
        EXPECT_EQ(line, "block,front_left,back_left,front_right,back_right,carrier");
        for (int block = 0; block < 3; ++block) {
            ASSERT_TRUE(std::getline(csv, line));
            int index = -1, fl = -1, bl = -1, fr = -1, br = -1, carrier = -1;
            char tail = 0;
            ASSERT_EQ(std::sscanf(line.c_str(), "%d,%d,%d,%d,%d,%d%c", &index, &fl, &bl, &fr, &br, &carrier, &tail),
                      6)
                << line;
            EXPECT_EQ(index, block);
            EXPECT_TRUE(carrier == 0 || carrier == 1) << line;
            if (block > 0) {
                EXPECT_GT(fl + bl + fr + br, 0) << line;
                if (standard) {
                    EXPECT_EQ(carrier, 1) << line;
                }
            } else if (standard) {
                EXPECT_EQ(line, "0,0,0,0,0,0") << "the silent block";
            }
        }
        EXPECT_FALSE(std::getline(csv, line));
    }
}

TEST(decodeoutput, ForceReplacesAnExistingOutputButNeverTheInput)
{
    scratchdir dir;
    std::ofstream(dir / "out.wav") << "old";
    const runresult result = rundecode({"--force", (testdata / "cd4-mini.wav").string(), dir / "out.wav"});
    ASSERT_EQ(result.exitstatus, 0) << result.err;
    EXPECT_EQ(readaudio(dir / "out.wav").info.frames, 30000);
    EXPECT_TRUE(dir.leftovers().empty());
}

// The rates: the CD-4 chain decodes 176.4 and 192 kHz captures at their own
// rate (no note), others above 96 kHz at the highest rate it runs at below
// theirs (with a note); the standard chain at 96 kHz only. The output is at
// 96 kHz, or with --output-rate capture at the rate decoded at, and as long
// as the capture at that rate; the ENCODER tag says the rates.
struct ratecase {
    const char* name;
    int rate;
    std::int64_t frames;
    std::vector<std::string> options;
    int outputrate;
    std::int64_t outputframes;
    const char* note;  // what the note on resampling names; null: no note
    const char* tag;   // in the ENCODER tag; null: no rates there
};

void PrintTo(const ratecase& c, std::ostream* out)
{
    *out << c.name;
}

class rates : public ::testing::TestWithParam<ratecase> {};

TEST_P(rates, DecodeAtTheChainsRateAndWriteTheOutputsRate)
{
    const ratecase& c = GetParam();
    scratchdir dir;
    writeaudio(dir / "in.wav", {.rate = c.rate}, cd4samples(c.frames, c.rate));
    auto noisy = c.options, quiet = c.options;
    noisy.insert(noisy.end(), {dir / "in.wav", dir / "out.wav"});
    quiet.insert(quiet.end(), {"--quiet", dir / "in.wav", dir / "quiet.wav"});

    const runresult noted = rundecode(noisy);
    const runresult silent = rundecode(quiet);

    ASSERT_EQ(noted.exitstatus, 0) << noted.err;
    const audiocontent out = readaudio(dir / "out.wav");
    EXPECT_EQ(out.info.samplerate, c.outputrate);
    EXPECT_EQ(out.info.channels, 4);
    EXPECT_EQ(out.info.frames, c.outputframes);
    EXPECT_TRUE(std::any_of(out.samples.begin(), out.samples.end(), [](std::int32_t v) { return v != 0; }));
    if (c.note) {
        EXPECT_NE(noted.err.find(fmt::format("is at {} Hz; resampling to {}", c.rate, c.note)), std::string::npos)
            << noted.err;
    } else {
        EXPECT_EQ(noted.err.find("resampl"), std::string::npos) << noted.err;
    }
    EXPECT_NE(noted.err.find("Blocks with carrier: 1 of 1"), std::string::npos) << noted.err;
    const std::string file = readtext(dir / "out.wav");
    if (c.tag) {
        EXPECT_NE(file.find(c.tag), std::string::npos) << "the ENCODER tag does not say " << c.tag;
    } else {
        EXPECT_EQ(file.find("decoded at"), std::string::npos);
    }
    EXPECT_EQ(silent.exitstatus, 0);
    EXPECT_EQ(silent.err, "");
    EXPECT_TRUE(readaudio(dir / "quiet.wav").samples == out.samples);
}

INSTANTIATE_TEST_SUITE_P(
    decodeoutput, rates,
    ::testing::Values(
        ratecase{"StandardResamples192kTo96k", 192000, 48000, {"--standard"}, 96000, 24000, "96000 Hz", nullptr},
        ratecase{"Native192kWrittenAt96k", 192000, 47999, {}, 96000, 24000, nullptr,
                 "decoded at 192000 Hz, output at 96000 Hz"},
        ratecase{"Native192kAtTheCapturesRate", 192000, 47999, {"--output-rate", "capture"}, 192000, 47999, nullptr,
                 "decoded at 192000 Hz, output at 192000 Hz"},
        ratecase{"Native176k4WrittenAt96k", 176400, 44100, {}, 96000, 24000, nullptr,
                 "decoded at 176400 Hz, output at 96000 Hz"},
        ratecase{"Native176k4AtTheCapturesRate", 176400, 44099, {"--output-rate", "capture"}, 176400, 44099,
                 nullptr, "decoded at 176400 Hz, output at 176400 Hz"},
        ratecase{"Above192kResampledTo192k", 384000, 96000, {}, 96000, 24000, "192000 Hz",
                 "decoded at 192000 Hz, output at 96000 Hz"},
        ratecase{"Between96kAnd176k4ResampledTo96k", 128000, 32000, {"--output-rate", "capture"}, 96000, 24000,
                 "96000 Hz", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(decodeoutput, PrintsOnlyTheSummaryWhenStderrIsNotATerminal)
{
    scratchdir dir;
    const runresult result = rundecode({(testdata / "cd4-mini.wav").string(), dir / "out.wav"});
    ASSERT_EQ(result.exitstatus, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.find('\r'), std::string::npos) << "no progress bar";
    EXPECT_NE(result.err.find("Decoded 0:00.312"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Blocks with carrier: 2 of 2"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Peak level: front-left "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("x real time"), std::string::npos) << result.err;
}

// A capture without a carrier decodes to stereo in all four outputs: the
// file looks fine, so the decoder says it, also with --quiet, and still
// writes the output (a stereo record is a record too).
TEST(decodeoutput, ACaptureWithoutCarrierIsNamedEvenWhenQuiet)
{
    scratchdir dir;
    constexpr std::int64_t frames = 12 * 24000;  // 3 s
    // A stereo record's 1 kHz tone, faded in and out over 20 ms as a groove
    // starts and ends (a tone that starts at full level is a click).
    constexpr double pi = 3.141592653589793;
    std::vector<std::int32_t> tone(2 * frames);
    for (std::int64_t i = 0; i < frames; ++i) {
        const double edge = std::min({1.0, i / 1920.0, (frames - 1 - i) / 1920.0});
        const double fade = 0.5 - 0.5 * std::cos(pi * edge);
        tone[2 * i] = tone[2 * i + 1] =
            static_cast<std::int32_t>(0.1 * 2147483647.0 * fade * std::sin(2 * pi * 1000.0 * i / 96000.0));
    }
    const fs::path stereo = dir / "stereo-only.wav";
    writeaudio(stereo, {}, tone);
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "with summary");
        std::vector<std::string> args = {stereo.string(), dir / (quiet ? "quiet.wav" : "plain.wav")};
        if (quiet) args.insert(args.begin(), "--quiet");
        const runresult result = rundecode(args);
        ASSERT_EQ(result.exitstatus, 0) << result.err;
        EXPECT_NE(result.err.find("zelvane-decode: warning: " + stereo.string() + ": a carrier in only "),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("troubleshooting.md"), std::string::npos) << result.err;
        // Stereo in all four outputs from the first frame: with nothing in the
        // carrier band the difference is noise, and none of it may play.
        const audiocontent out = readaudio(dir / (quiet ? "quiet.wav" : "plain.wav"));
        ASSERT_EQ(out.info.frames, frames);
        std::int64_t unequal = 0;
        std::int32_t loudest = 0;
        for (std::int64_t i = 0; i < frames; ++i) {
            const std::int32_t* f = &out.samples[static_cast<std::size_t>(4 * i)];
            unequal += f[2] != f[0] || f[3] != f[1] ? 1 : 0;
            loudest = std::max({loudest, std::abs(f[0]), std::abs(f[2])});
        }
        EXPECT_EQ(unequal, 0) << "frames whose rears are not their fronts";
        EXPECT_LT(loudest, static_cast<std::int32_t>(0.11 * 2147483647.0)) << "louder than the record's tone";
    }
}

// The sum weights are the fixed-point chain's; the CD-4 chain trims the
// difference instead. Given to it, they change nothing and a note says so
// (not with --quiet, and never to the fixed-point chain, which reads them).
TEST(decodeoutput, SeparationPositionsForTheCd4ChainAreNotedAndChangeNothing)
{
    scratchdir dir;
    const std::string input = (testdata / "cd4-mini.wav").string();
    const runresult plain = rundecode({"--quiet", input, dir / "plain.wav"});
    const runresult weighted = rundecode({"--sep-left", "3", "--sep-right", "0", input, dir / "weighted.wav"});
    const runresult quiet = rundecode({"--quiet", "--sep-left", "3", input, dir / "quiet.wav"});
    const runresult standard = rundecode({"--standard", "--sep-left", "3", input, dir / "standard.wav"});

    ASSERT_EQ(plain.exitstatus, 0) << plain.err;
    ASSERT_EQ(weighted.exitstatus, 0) << weighted.err;
    EXPECT_NE(weighted.err.find("zelvane-decode: note: --sep-left and --sep-right weight the sum in the fixed-point "
                                "chain"),
              std::string::npos)
        << weighted.err;
    EXPECT_NE(weighted.err.find("--trim-left and --trim-right"), std::string::npos) << weighted.err;
    EXPECT_TRUE(readaudio(dir / "weighted.wav").samples == readaudio(dir / "plain.wav").samples);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(standard.exitstatus, 0) << standard.err;
    EXPECT_EQ(standard.err.find("note"), std::string::npos) << standard.err;
}

TEST(decodeoutput, InterruptionRemovesTheTemporaryFile)
{
    scratchdir dir;
    writeaudio(dir / "in.wav", {}, cd4samples(96000 * 20));

    for (const int sig : {SIGINT, SIGTERM, SIGQUIT}) {
        SCOPED_TRACE(sig);
        decodeprocess process({"--quiet", "--levels", dir / "levels.csv", dir / "in.wav", dir / "out.wav"});
        // Wait until both staged files exist, then interrupt.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (dir.leftovers().size() < 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(dir.leftovers().size(), 2u);
        kill(process.pid(), sig);
        const runresult result = process.wait();

        EXPECT_EQ(result.signal, sig);
        EXPECT_TRUE(dir.leftovers().empty());
        EXPECT_FALSE(fs::exists(dir / "out.wav"));
        EXPECT_FALSE(fs::exists(dir / "levels.csv"));
    }
}

}  // namespace
}  // namespace zelvane::testing
