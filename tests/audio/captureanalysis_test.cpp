// The capture spectrum: a CD-4 test record's carrier found where the encoder
// put it and at the level it was cut with; the band-limit check telling a
// stream resampled from 48 kHz from a CD-4 record, from a real converter's
// noise and from silence, once per Start; and the gate's level mark agreeing
// with the discriminator's own gate.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "audio/bandcheck.h"
#include "audio/captureanalysis.h"
#include "dsp/discriminator.h"
#include "dsp/dspstate.h"
#include "dsp/samples.h"
#include "testrecord/recordmaker.h"

namespace zelvane::audio {
namespace {

constexpr int blockframes = 24000;

// One sample (1.0 = full scale) as a record file holds it.
void put24(std::vector<std::byte>& out, double v)
{
    const std::size_t at = out.size();
    out.resize(at + 3);
    pack24(recordsample(v), &out[at]);
}

using stereo = std::vector<std::array<double, 2>>;

std::vector<std::byte> pack(const stereo& frames)
{
    std::vector<std::byte> bytes;
    bytes.reserve(frames.size() * 6);
    for (const auto& f : frames) {
        put24(bytes, f[0]);
        put24(bytes, f[1]);
    }
    return bytes;
}

// One block of a test record: a 1 kHz tone in front-left at -20 dBFS and a
// steady difference on each side that deviates its carrier by `deviation`
// Hz (cut with no pre-emphasis); sides without a carrier level get none. The
// first frames (the steady difference's onset) are skipped.
stereo testrecord(std::array<double, 2> deviation, std::array<double, 2> carrierdbfs)
{
    const double tone = std::pow(10.0, -20.0 / 20.0);
    // One record per side, so each side's carrier level is its own.
    std::array<std::vector<stereosample>, 2> sides;
    for (std::size_t side = 0; side < 2; ++side) {
        recordsettings settings;
        settings.cut.curve.kind = curvekind::none;
        settings.cut.carrierdbfs = carrierdbfs[side];
        const double dl = deviation[0] / settings.cut.deviationperunit, dr = deviation[1] / settings.cut.deviationperunit;
        int n = 0;
        // The sum on each side is front + back, the difference front - back;
        // the left channel carries the tone as a sum, both carry a difference.
        const programme p{blockframes + 4800, [&](quadsample& q, double& amplitude) {
                              const double t = tone * std::sin(2.0 * std::numbers::pi * 1000.0 * n++ / streamrate);
                              q = {.frontleft = (t + dl) / 2, .frontright = dr / 2, .backleft = (t - dl) / 2,
                                   .backright = -dr / 2};
                              amplitude = std::isfinite(carrierdbfs[side]) ? std::pow(10.0, carrierdbfs[side] / 20.0) : 0.0;
                          }};
        sides[side] = makerecord(settings, p);
    }
    stereo frames;
    for (std::size_t i = 4800; i < sides[0].size(); ++i) frames.push_back({sides[0][i].left, sides[1][i].right});
    return frames;
}

constexpr double none = -std::numeric_limits<double>::infinity();

TEST(spectrum, carrierOfATestRecordSitsAtItsDeviationAndReadsItsCutLevel)
{
    struct recordcase {
        std::array<double, 2> deviation;
        std::array<double, 2> carrierdbfs;
    };
    const recordcase cases[] = {
        {{0.0, 0.0}, {-20.0, -20.0}},
        {{3000.0, -6000.0}, {-30.0, -45.0}},
        {{-5000.0, 1500.0}, {-60.0, none}},  // one side only
    };
    spectrumanalyser analyser;
    for (const recordcase& c : cases) {
        analyser.analyse(pack(testrecord(c.deviation, c.carrierdbfs)));
        for (int side = 0; side < 2; ++side) {
            SCOPED_TRACE(testing::Message() << "deviation " << c.deviation[side] << " Hz, carrier "
                                            << c.carrierdbfs[side] << " dBFS, side " << side);
            const channelspectrum& s = analyser.channels()[static_cast<std::size_t>(side)];
            if (!std::isfinite(c.carrierdbfs[side])) {
                EXPECT_LT(s.carrierdbfs, -100.0);
                continue;
            }
            EXPECT_NEAR(s.carrierpeakhz, 30000.0 + c.deviation[side], binhz(1));
            EXPECT_NEAR(s.carrierdbfs, c.carrierdbfs[side], 1.0);
            // The bin at the peak reads the level of the unmodulated carrier.
            const auto peak = static_cast<std::size_t>(std::lround(s.carrierpeakhz / binhz(1)));
            EXPECT_NEAR(s.dbfs[peak], c.carrierdbfs[side], 1.5);
        }
        EXPECT_FALSE(bandlimited(analyser.channels()));
    }
}

// Tones below 20 kHz and noise made at 48 kHz, brought to 96 kHz by a long
// windowed-sinc interpolator as a server's resampler does.
stereo resampledfrom48k(double noisedbfs, double tonedbfs, unsigned seed, int half = 128, double beta = 12.0)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, std::pow(10.0, noisedbfs / 20.0) / std::sqrt(2.0));
    const double tone = std::pow(10.0, tonedbfs / 20.0);
    const int frames48 = blockframes / 2 + 256;
    std::vector<std::array<double, 2>> at48(static_cast<std::size_t>(frames48));
    for (int n = 0; n < frames48; ++n)
        for (int c = 0; c < 2; ++c)
            at48[static_cast<std::size_t>(n)][static_cast<std::size_t>(c)] =
                gauss(random) +
                tone * (std::sin(2.0 * std::numbers::pi * (440.0 + 5000.0 * c) * n / 48000.0) +
                        0.2 * std::sin(2.0 * std::numbers::pi * 17000.0 * n / 48000.0));
    // Kaiser-windowed sinc cut off at 21 kHz: 257 taps and beta 12 put the
    // stopband below -110 dB, 17 taps and beta 5 near -55 dB (a cheap
    // resampler's).
    auto kaiser = [beta](double x) {
        auto i0 = [](double v) {
            double sum = 1, term = 1;
            for (int k = 1; k < 40; ++k) {
                term *= (v / 2 / k) * (v / 2 / k);
                sum += term;
            }
            return sum;
        };
        return i0(beta * std::sqrt(std::max(0.0, 1 - x * x))) / i0(beta);
    };
    stereo out;
    for (int m = 2 * half; m < 2 * half + blockframes; ++m) {
        std::array<double, 2> v{};
        for (int j = m / 2 - half; j <= m / 2 + half; ++j) {
            const double t = m / 2.0 - j;  // in 48 kHz samples
            const double cutoff = 21000.0 / 24000.0;
            const double sinc = t == 0 ? cutoff : std::sin(std::numbers::pi * cutoff * t) / (std::numbers::pi * t);
            const double w = sinc * kaiser(t / (half + 1));
            for (int c = 0; c < 2; ++c)
                v[static_cast<std::size_t>(c)] += w * at48[static_cast<std::size_t>(j)][static_cast<std::size_t>(c)];
        }
        out.push_back(v);
    }
    return out;
}

// White noise over the whole 96 kHz band, as a converter's own.
stereo wideband(double dbfs, double tonedbfs, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, std::pow(10.0, dbfs / 20.0) / std::sqrt(2.0));
    stereo out;
    for (int n = 0; n < blockframes; ++n) {
        const double tone = std::pow(10.0, tonedbfs / 20.0) * std::sin(2.0 * std::numbers::pi * 1000.0 * n / 96000.0);
        out.push_back({tone + gauss(random), tone + gauss(random)});
    }
    return out;
}

TEST(spectrum, bandLimitedOnlyForWhatAServerAt48kHzLeaves)
{
    struct limitcase {
        const char* what;
        stereo frames;
        bandverdict expected;
    };
    stereo oneside = resampledfrom48k(-40.0, -20.0, 3);
    for (auto& f : oneside)
        f[1] = 0;
    const limitcase cases[] = {
        {"resampled from 48 kHz", resampledfrom48k(-40.0, -20.0, 1), bandverdict::bandlimited},
        {"resampled, one side silent", oneside, bandverdict::bandlimited},
        {"resampled by a cheap resampler", resampledfrom48k(-60.0, -10.0, 5, 8, 5.0), bandverdict::bandlimited},
        {"weak CD-4 carrier under loud audio", testrecord({1000.0, 0.0}, {-55.0, -55.0}), bandverdict::fullband},
        {"CD-4 record", testrecord({2000.0, -2000.0}, {-30.0, -30.0}), bandverdict::fullband},
        {"CD-4 carrier on one side", testrecord({0.0, 0.0}, {-35.0, none}), bandverdict::fullband},
        {"96 kHz converter noise under a loud tone", wideband(-90.0, -6.0, 2), bandverdict::fullband},
        {"quiet audio resampled", resampledfrom48k(-110.0, -95.0, 4), bandverdict::undecided},
        {"digital silence", stereo(blockframes, {0.0, 0.0}), bandverdict::undecided},
    };
    spectrumanalyser analyser;
    for (const limitcase& c : cases) {
        analyser.analyse(pack(c.frames));
        const auto& ch = analyser.channels();
        EXPECT_EQ(judgeband(ch), c.expected) << c.what << ": audio " << ch[0].audiodbfs << "/" << ch[1].audiodbfs
                                               << " dBFS, above 24 kHz " << ch[0].ultrasonicdbfs << "/"
                                               << ch[1].ultrasonicdbfs << " dBFS, mirror " << ch[0].mirrorcorrelation << "/" << ch[1].mirrorcorrelation;
    }
}

TEST(spectrum, bandCheckGivesOneVerdictPerStartFromTheFirstBlockThatDecides)
{
    // Spectra as the analyser reports them: silence, audio with nothing above
    // 24 kHz, and audio with noise above 24 kHz that no resampler leaves.
    const auto block = [](double audio, double ultrasonic) {
        std::array<channelspectrum, 2> channels{};
        for (auto& channel : channels) {
            channel.audiodbfs = audio;
            channel.ultrasonicdbfs = ultrasonic;
        }
        return channels;
    };
    const auto silent = block(silencedbfs, silencedbfs);
    const auto limited = block(-20.0, silencedbfs);
    const auto full = block(-20.0, -60.0);
    using enum bandverdict;
    struct step {
        bool arm;
        const std::array<channelspectrum, 2>& channels;
        bandverdict expected;
        bool pendingafter;
    };
    // Unarmed it judges nothing; silence leaves it armed; the first verdict
    // ends it, whatever later blocks hold, until the next Start arms it.
    const step steps[] = {
        {false, limited, undecided, false}, {true, silent, undecided, true}, {false, limited, bandlimited, false},
        {false, limited, undecided, false}, {false, full, undecided, false}, {true, full, fullband, false},
        {false, limited, undecided, false}, {true, limited, bandlimited, false},
    };
    bandcheck check;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(testing::Message() << "block " << i);
        if (steps[i].arm)
            check.arm();
        EXPECT_EQ(check.judge(steps[i].channels), steps[i].expected);
        EXPECT_EQ(check.pending(), steps[i].pendingafter);
    }
}

TEST(spectrum, gateMarkIsWhereTheDiscriminatorsGateOpens)
{
    // A 30 kHz carrier just above the mark keeps the gate open, just below it
    // keeps it shut, for thresholds and pre-gains across their ranges.
    struct gatecase {
        int threshold, gain;
    };
    for (const gatecase g : {gatecase{25, 0}, gatecase{60, 3}, gatecase{100, 0}, gatecase{100, 8}}) {
        const double mark = carriergatedbfs(g.threshold, g.gain);
        for (const double offset : {-1.0, 1.0}) {
            SCOPED_TRACE(testing::Message() << "T " << g.threshold << ", g " << g.gain << ", mark " << mark
                                            << " dBFS, carrier " << offset << " dB from it");
            dspstate state;
            const double amplitude = std::pow(10.0, (mark + offset) / 20.0) * 8388608.0;
            int open = 0;
            const int frames = 9600;
            for (int n = 0; n < frames; ++n) {
                const auto x = static_cast<std::int32_t>(
                    std::lround(amplitude * std::cos(2.0 * std::numbers::pi * 30000.0 * n / 96000.0 + 0.3)));
                // As the block processor does: 24-bit sample into bits 8..31,
                // pre-gain shift, back to 16-bit scale.
                const auto s = static_cast<std::int32_t>(
                    static_cast<std::uint32_t>(x) << 8 << static_cast<unsigned>(g.gain)) >> 16;
                if (carrierstep(state, 0, n % 16, s, g.threshold).open && n >= 100)
                    ++open;
            }
            EXPECT_EQ(open, offset > 0 ? frames - 100 : 0);
        }
    }
}

}  // namespace
}  // namespace zelvane::audio
