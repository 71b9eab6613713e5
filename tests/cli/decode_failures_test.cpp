// zelvane-decode's refusals: every bad input or argument ends with the right
// exit status and a message naming the culprit, and leaves the folder exactly
// as it was (no output, no temporary file, the input and any existing file
// untouched).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string_view>
#include <thread>

#include "audiofiles.h"
#include "decodeprocess.h"

namespace zelvane::testing {
namespace {

namespace fs = std::filesystem;

using arguments = std::vector<std::string>;

// Every file below the folder with its content (a symlink as its target), so
// that "nothing changed" is a single comparison.
std::map<fs::path, std::string> snapshot(const fs::path& root)
{
    // The walk leaves out the root itself and does not descend through links to folders. A map
    // keyed by path makes two snapshots comparable whatever order the iterator returns entries in.
    // Only names, kinds and contents are held, so a changed timestamp or mode does not show up as
    // a difference.
    std::map<fs::path, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Links have to be tested first: is_regular_file follows them, so a link to in.wav would
        // be stored as the capture's bytes, and replacing the link by a copy would go unnoticed.
        if (entry.is_symlink()) {
            files[entry.path()] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            files[entry.path()] = readtext(entry.path());
        } else {
            files[entry.path()] = "folder";
        }
    }
    return files;
}

void writetext(const fs::path& file, const std::string& text)
{
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the caller goes on. Existing content is replaced.
    std::ofstream(file, std::ios::binary) << text;
}

// A valid 30000-frame capture file, in.wav unless named otherwise.
fs::path capture(const scratchdir& dir, const std::string& name = "in.wav", audioformat format = {})
{
    // Writes the file and returns its path, so a setup can call this right inside its argument
    // list: arguments{capture(d), d / "out.wav"} creates in.wav and names it in one go.
    const auto path = dir / name;
    writeaudio(path, format, cd4samples(30000));
    return path;
}

// One refusal: a folder to prepare, a command line, and what must come back. In the table below,
// status 2 stands for a command line or calibration profile that is refused, and 1 for trouble
// with the input, output or levels file.
struct badcase {
    const char* name;
    std::function<arguments(const scratchdir&)> setup;  // prepares the folder, gives the arguments
    int exitstatus;
    // Each text is searched for on its own, anywhere in stderr, so their order here does not
    // matter.
    std::vector<std::string> mentions;  // what stderr must name
    // Set by DiskFull alone, to 100000. The four-channel output of 30000 frames cannot fit in
    // that: even at 16 bits a sample it needs 240000 bytes.
    std::optional<long> filesizelimit{};
    bool unprivileged = false;  // permissions must apply even when the suite runs as root
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// badcase. Without it, a failing case would be printed as raw bytes.
void PrintTo(const badcase& c, std::ostream* out)
{
    *out << c.name;
}

// The fields are positional, in the order of badcase. Each name becomes part of a test name, so it
// must be unique and made of letters, digits or underscores. Where a case is about something other
// than the input, a sound capture is usually supplied, so that the input cannot be the reason for
// the refusal.
const badcase badcases[] = {
    // The input.
    {"MissingInput", [](auto& d) { return arguments{d / "missing.wav", d / "out.wav"}; }, 1,
     {"missing.wav", "no such file"}},
    {"InputIsAFolder", [](auto& d) { fs::create_directory(d / "folder.wav"); return arguments{d / "folder.wav", d / "out.wav"}; }, 1,
     {"folder.wav", "folder"}},
    {"EmptyInput", [](auto& d) { writetext(d / "empty.wav", ""); return arguments{d / "empty.wav", d / "out.wav"}; }, 1,
     {"empty.wav", "not an audio file"}},
    {"NotAudio", [](auto& d) { writetext(d / "notes.wav", std::string(5000, 'x')); return arguments{d / "notes.wav", d / "out.wav"}; }, 1,
     {"notes.wav", "not an audio file"}},
    {"MonoInput", [](auto& d) {
         writeaudio(d / "mono.wav", {.channels = 1}, std::vector<std::int32_t>(1000));
         return arguments{d / "mono.wav", d / "out.wav"}; }, 1,
     {"mono.wav", "1 channel", "exactly 2"}},
    {"FourChannelInput", [](auto& d) {
         // The vector holds samples, not frames: 4000 values over 4 channels make 1000 frames, as
         // long as the mono file above.
         writeaudio(d / "quad.wav", {.channels = 4}, std::vector<std::int32_t>(4000));
         return arguments{d / "quad.wav", d / "out.wav"}; }, 1,
     {"quad.wav", "4 channels", "exactly 2"}},
    {"RateBelow96000", [](auto& d) {
         // At 48000 Hz nothing above 24 kHz can be represented, so a 30 kHz carrier cannot be in
         // the file.
         return arguments{capture(d, "slow.wav", {.rate = 48000}), d / "out.wav"}; }, 1,
     {"slow.wav", "48000 Hz", "30 kHz carrier"}},
    {"TruncatedWavWhenStrict", [](auto& d) {
         const auto in = capture(d, "cut.wav");
         // Cuts the end off and leaves the header as it was: it still announces 30000 frames,
         // while only about 18000 remain.
         fs::resize_file(in, fs::file_size(in) * 6 / 10);
         return arguments{"--strict", in, d / "out.wav"}; }, 1,
     {"cut.wav", "truncated"}},
    {"CorruptFlac", [](auto& d) {
         const auto in = capture(d, "bad.flac", {.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24});
         // Opening for both reading and writing keeps the existing bytes, where a plain output
         // stream would empty the file. The 400 bytes overwrite the audio a third of the way in
         // and the size stays the same. The expected time stops at "0:00." because the exact spot
         // depends on how the audio was compressed.
         std::fstream f(in, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(static_cast<std::streamoff>(fs::file_size(in) / 3));
         f << std::string(400, 'Z');
         return arguments{in, d / "out.wav"}; }, 1,
     {"bad.flac", "damaged FLAC at 0:00.", "--recover"}},

    // The arguments.
    {"UnknownOutputExtension", [](auto& d) { return arguments{capture(d), d / "out.mp3"}; }, 2,
     {"out.mp3", ".wav, .flac, .w64", "Usage:"}},
    {"ThresholdAboveRange", [](auto& d) { return arguments{"--threshold", "101", capture(d), d / "out.wav"}; }, 2,
     {"--threshold", "101", "Usage:"}},
    {"GainNotANumber", [](auto& d) { return arguments{"--gain", "abc", capture(d), d / "out.wav"}; }, 2,
     {"--gain", "abc", "Usage:"}},
    {"GainAboveRange", [](auto& d) { return arguments{"--gain", "9", capture(d), d / "out.wav"}; }, 2,
     {"--gain", "9", "Usage:"}},
    {"SepLeftNegative", [](auto& d) { return arguments{"--sep-left", "-1", capture(d), d / "out.wav"}; }, 2,
     {"--sep-left", "-1", "Usage:"}},
    {"SepRightFraction", [](auto& d) { return arguments{"--sep-right", "1.5", capture(d), d / "out.wav"}; }, 2,
     {"--sep-right", "1.5", "Usage:"}},
    {"UnknownOption", [](auto& d) { return arguments{"--frobnicate", capture(d), d / "out.wav"}; }, 2,
     {"--frobnicate", "Usage:"}},
    {"StandardAndAlignSum", [](auto& d) { return arguments{"--standard", "--align-sum", capture(d), d / "out.wav"}; },
     2, {"--standard", "--align-sum", "Usage:"}},
    {"MissingOutputArgument", [](auto& d) { return arguments{capture(d)}; }, 2, {"OUTPUT", "Usage:"}},

    // The chain's settings: bad values, and the CD-4 chain's options given to
    // the fixed-point chain, which has no use for them.
    {"CaptureCurveUnknown", [](auto& d) { return arguments{"--capture", "phono", capture(d), d / "out.wav"}; }, 2,
     {"--capture", "phono", "Usage:"}},
    {"MonitorUnknown", [](auto& d) { return arguments{"--monitor", "rears", capture(d), d / "out.wav"}; }, 2,
     {"--monitor", "rears", "Usage:"}},
    {"OutputRateUnknown", [](auto& d) { return arguments{"--output-rate", "48000", capture(d), d / "out.wav"}; }, 2,
     {"--output-rate", "48000", "Usage:"}},
    {"TrimNotANumber", [](auto& d) { return arguments{"--trim-left", "loud", capture(d), d / "out.wav"}; }, 2,
     {"--trim-left", "'loud' is not a gain in dB", "Usage:"}},
    {"TrimGainBeyondRange", [](auto& d) { return arguments{"--trim-right", "25", capture(d), d / "out.wav"}; }, 2,
     {"--trim-right", "25 dB", "Usage:"}},
    {"TrimDelayBeyondRange", [](auto& d) { return arguments{"--trim-left", "0:-500", capture(d), d / "out.wav"}; },
     2, {"--trim-left", "-500 us", "Usage:"}},
    {"TrimDelayEmpty", [](auto& d) { return arguments{"--trim-left", "1:", capture(d), d / "out.wav"}; }, 2,
     {"--trim-left", "'1:' is not a delay", "Usage:"}},
    {"TrimGainNotFinite", [](auto& d) { return arguments{"--trim-right", "nan", capture(d), d / "out.wav"}; }, 2,
     {"--trim-right", "'nan'", "Usage:"}},
    {"CalibrationWithStandard", [](auto& d) {
         // The profile exists and starts with a header line that ProfileBadLine relies on being
         // accepted, so the message has to be about the two options together.
         writetext(d / "side.zcal", "zelvane-calibration 1\n");
         return arguments{"--standard", "--calibration", d / "side.zcal", capture(d), d / "out.wav"}; }, 2,
     {"--calibration", "--standard", "fixed-point chain"}},
    {"WornRecordSwitchWithAlignSum", [](auto& d) {
         return arguments{"--align-sum", "--no-blend", capture(d), d / "out.wav"}; }, 2,
     {"--no-blend", "--align-sum", "fixed-point chain"}},
    {"OutputRateWithStandardNotARate", [](auto& d) {
         return arguments{"--standard", "--output-rate", "nine", capture(d), d / "out.wav"}; }, 2,
     {"--output-rate", "nine"}},
    {"ProfileMissing", [](auto& d) {
         // A missing profile counts as a bad argument and gives 2, unlike a missing input, which
         // gives 1.
         return arguments{"--calibration", d / "none.zcal", capture(d), d / "out.wav"}; }, 2,
     {"none.zcal", "no such file"}},
    {"ProfileIsAFolder", [](auto& d) {
         fs::create_directory(d / "folder.zcal");
         return arguments{"--calibration", d / "folder.zcal", capture(d), d / "out.wav"}; }, 2,
     {"folder.zcal", "is a folder"}},
    {"ProfileEmpty", [](auto& d) {
         writetext(d / "empty.zcal", "");
         return arguments{"--calibration", d / "empty.zcal", capture(d), d / "out.wav"}; }, 2,
     {"empty.zcal: "}},
    {"ProfileBadLine", [](auto& d) {
         writetext(d / "bad.zcal", "zelvane-calibration 1\n# a comment\nleft gain 1.1 delay-us many\n");
         return arguments{"--calibration", d / "bad.zcal", capture(d), d / "out.wav"}; }, 2,
     {"bad.zcal:3: "}},
    {"ProfileInABatch", [](auto& d) {
         writetext(d / "bad.zcal", "zelvane-calibration 99\n");
         fs::create_directory(d / "out");
         return arguments{"--calibration", d / "bad.zcal", capture(d), "-o", d / "out"}; }, 2,
     {"bad.zcal:1: "}},

    // Where the output goes.
    {"OutputFolderMissing", [](auto& d) { return arguments{capture(d), d / "nowhere" / "out.wav"}; }, 1,
     {"nowhere/out.wav", "No such file or directory"}},
    {"OutputFolderIsAFile", [](auto& d) {
         writetext(d / "plain", "x");
         return arguments{capture(d), d / "plain" / "out.wav"}; }, 1,
     {"plain/out.wav", "Not a directory"}},
    {"OutputFolderReadOnly", [](auto& d) {
         // Run unprivileged (see below): everyone may read and enter, nobody write.
         const auto in = capture(d);
         fs::create_directory(d / "locked");
         // The modes are tightened last, once everything inside has been created. This call
         // replaces the whole mode: others may now enter and read the scratch folder, so that they
         // can reach in.wav and "locked", while the owner keeps write access.
         fs::permissions(d.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
         fs::permissions(in, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         // Entering is allowed but creating a file is not, so the failure can only come from
         // writing the output there.
         fs::permissions(d / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
         return arguments{in, d / "locked" / "out.wav"}; }, 1,
     {"locked/out.wav", "Permission denied"}, {}, true},
    {"OutputIsInput", [](auto& d) { const auto in = capture(d); return arguments{"--force", in, in}; }, 1,
     {"in.wav", "input file"}},
    {"OutputIsSymlinkToInput", [](auto& d) {
         // With --force an existing output is no reason to refuse, which leaves only its being the
         // input. The two paths differ as text, so the link has to be followed to notice it.
         const auto in = capture(d);
         fs::create_symlink(in, d / "link.wav");
         return arguments{"--force", in, d / "link.wav"}; }, 1,
     {"link.wav", "input file"}},
    {"InputIsSymlinkToOutput", [](auto& d) {
         const auto in = capture(d);
         fs::create_symlink(in, d / "link.wav");
         return arguments{"--force", d / "link.wav", in}; }, 1,
     {"in.wav", "input file"}},
    {"OutputIsHardLinkToInput", [](auto& d) {
         const auto in = capture(d);
         // Here there is no link to follow: both names are equal entries for one file, and
         // resolving the paths would still give two different ones.
         fs::create_hard_link(in, d / "same.wav");
         return arguments{"--force", in, d / "same.wav"}; }, 1,
     {"same.wav", "input file"}},
    {"OutputExists", [](auto& d) {
         writetext(d / "out.wav", "keep me");
         return arguments{capture(d), d / "out.wav"}; }, 1,
     {"out.wav", "already exists", "--force"}},
    {"OutputNameTooLongForItsFolder", [](auto& d) {
         // 300 letters and the 5 of ".flac" make the 305 bytes in the message. The extension is a
         // valid one, so the case gets past the check that UnknownOutputExtension covers.
         return arguments{capture(d), d / (std::string(300, 'n') + ".flac")}; }, 1,
     {"nnnn.flac", "305 bytes long", "at most 255"}},
    {"OutputIsAFolder", [](auto& d) {
         fs::create_directory(d / "out.wav");
         return arguments{"--force", capture(d), d / "out.wav"}; }, 1,
     {"out.wav", "folder"}},
    {"LevelsIsInput", [](auto& d) { const auto in = capture(d); return arguments{"--force", "--levels", in, in, d / "out.wav"}; }, 1,
     {"in.wav", "input file"}},
    {"LevelsExists", [](auto& d) {
         writetext(d / "levels.csv", "keep me");
         return arguments{"--levels", d / "levels.csv", capture(d), d / "out.wav"}; }, 1,
     {"levels.csv", "already exists"}},
    {"LevelsIsOutput", [](auto& d) { return arguments{"--levels", d / "out.wav", capture(d), d / "out.wav"}; }, 1,
     {"out.wav", "OUTPUT"}},
    {"DiskFull", [](auto& d) { return arguments{capture(d), d / "out.wav"}; }, 1,
     {"out.wav", "cannot write"}, 100000},
};

class decodefailures : public ::testing::TestWithParam<badcase> {};

TEST_P(decodefailures, ExitsWithAMessageNamingTheCulpritAndChangesNothing)
{
    const badcase& c = GetParam();
    scratchdir dir;
    const arguments args = c.setup(dir);
    // Taken after the setup, so that the files it made count as the starting state, and before the
    // run, so that whatever the decoder adds, alters or removes shows up in the comparison below.
    const auto before = snapshot(dir.path());

    const runresult result = rundecode(args, {.filesizelimit = c.filesizelimit, .unprivileged = c.unprivileged});

    EXPECT_EQ(result.exitstatus, c.exitstatus) << result.err;
    for (const auto& text : c.mentions) EXPECT_NE(result.err.find(text), std::string::npos) << "missing '" << text << "' in: " << result.err;
    if (c.exitstatus == 1) {
        // One clear line.
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // "starts with" test.
        EXPECT_EQ(result.err.rfind("zelvane-decode: ", 0), 0u) << result.err;
    }
    EXPECT_EQ(snapshot(dir.path()), before);
    EXPECT_TRUE(dir.leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(badinputs, decodefailures, ::testing::ValuesIn(badcases),
                         [](const auto& info) { return std::string(info.param.name); });

// The writing end of a FIFO, once the decoder has opened it for reading (-1
// if it never does).
int openwriting(const fs::path& fifo)
{
    // A non-blocking open for writing fails as long as no reader has the FIFO open, hence the
    // retries: 1000 of them, 10 ms apart, give the decoder about 10 seconds. A blocking open would
    // hang the suite if the decoder never came.
    for (int tries = 0; tries < 1000; ++tries) {
        if (const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
            // Back to blocking mode, so that writeall waits when the pipe is full instead of
            // failing. The caller owns the descriptor and closes it.
            fcntl(fd, F_SETFL, 0);
            return fd;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

bool writeall(int fd, std::string_view bytes)
{
    // A write may take only part of the bytes, so the loop goes on with what is left. A reader
    // that has gone away shows up as false only while SIGPIPE is ignored; otherwise the signal
    // would end the process.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The levels file is the last thing moved into place. When that fails (here
// a file of its name turns up while the input is still being read) the run
// fails, and the output, complete and already in place by then, must go too.
TEST(decodefinish, aLevelsFileThatCannotBeMovedIntoPlaceTakesTheOutputWithIt)
{
    scratchdir dir;
    const std::string input = readtext(capture(dir, "source.wav"));
    const auto fifo = dir / "in.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);  // a decoder that gives up early must not end the suite

    // The decoder must be running before openwriting is called, since that waits for a reader.
    // levels.csv must not exist yet, or the run would be refused as in LevelsExists.
    decodeprocess decode({"--levels", dir / "levels.csv", fifo, dir / "out.wav"});
    const int fd = openwriting(fifo);
    ASSERT_GE(fd, 0) << "the decoder never opened its input";
    // All but the last frame first, so that the decoder cannot finish yet.
    const std::string_view bytes = input;
    // The last 6 bytes are one frame: two channels of 3 bytes each. The rest, some 180000 bytes,
    // is more than a pipe usually holds, so by the time this returns the decoder has been reading
    // for a while.
    const bool fed = writeall(fd, bytes.substr(0, bytes.size() - 6));
    writetext(dir / "levels.csv", "someone else's");
    const bool fedrest = fed && writeall(fd, bytes.substr(bytes.size() - 6));
    ::close(fd);
    // The writing end is closed before waiting, because a FIFO's reader sees the end of the file
    // only when no writer is left.
    const runresult result = decode.wait();
    sigaction(SIGPIPE, &previous, nullptr);

    // Shows that the whole input was accepted, so the failure checked next did not come from a
    // decoder that stopped reading early.
    EXPECT_TRUE(fedrest);
    EXPECT_EQ(result.exitstatus, 1) << result.err;
    EXPECT_NE(result.err.find("levels.csv"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
    // The file that got in the way belongs to someone else and must survive with its content.
    EXPECT_EQ(readtext(dir / "levels.csv"), "someone else's");
    EXPECT_TRUE(dir.leftovers().empty());
}

}  // namespace
}  // namespace zelvane::testing
