// The decode chain against output computed by an independently written model
// of it: a 30000-frame capture decoded in blocks of 24000 frames (the last one
// padded with silence) through one fresh processing state.
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <sstream>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "dsp/plainchain.h"
#include "dsp/procbuf.h"

namespace zelvane {
namespace {

// A file that can't be opened records a failure but still returns an empty vector, so callers must
// check the size before indexing. The unformatted stream iterators keep bytes that formatted reads
// would drop as whitespace.
std::vector<std::byte> readbytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    EXPECT_TRUE(f) << path;
    std::vector<char> raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<std::byte> bytes(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) bytes[i] = static_cast<std::byte>(raw[i]);
    return bytes;
}

// A missing file gives an empty string, which can't match the CSV because that has at least its
// header row.
std::string readtext(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct goldencase {
    const char* name;
    blockpositions positions;
};

// Both forms of the chain: the plain one and the one the product runs.
struct chainform {
    const char* name;
    // Since noexcept is part of the pointer type, a function not declared noexcept can't be listed
    // in forms.
    blockresult (*process)(dspstate&, const blockpositions&, std::span<const std::byte>, std::span<std::byte>) noexcept;
};

const chainform forms[] = {{"plain", plainchain}, {"processblock", processblock}};

class golden : public testing::TestWithParam<std::tuple<goldencase, chainform>> {};

TEST_P(golden, DecodesByteForByte)
{
    const auto& [gc, form] = GetParam();
    const std::string dir = ZELVANE_TEST_DATA;
    // A plain 44-byte PCM WAV header precedes the 6-byte frames.
    const std::vector<std::byte> wav = readbytes(dir + "/cd4-mini.wav");
    // Fatal, because the copies below index the capture by these fixed sizes and would run past
    // the end of a short file.
    ASSERT_EQ(wav.size(), 44u + 30000u * 6u);
    const std::vector<std::byte> expected = readbytes(dir + "/cd4-mini." + gc.name + ".raw");
    ASSERT_EQ(expected.size(), 30000u * 12u);

    // Declared outside the loop so that filter history carries from block 0 into block 1.
    dspstate state;
    std::vector<std::byte> capture(captureblockbytes), playback(playbackblockbytes), output;
    std::ostringstream csv;
    csv << "block,front_left,back_left,front_right,back_right,carrier\n";
    const std::size_t frames = 30000;
    for (std::size_t first = 0, block = 0; first < frames; first += blockframes, ++block) {
        const std::size_t n = std::min<std::size_t>(blockframes, frames - first);
        // The second block has only 6000 frames; without this clearing, its other 18000 would
        // still hold block 0's samples.
        std::fill(capture.begin(), capture.end(), std::byte{0});
        std::copy_n(wav.begin() + 44 + static_cast<std::ptrdiff_t>(first * 6), n * 6, capture.begin());
        const blockresult r = form.process(state, gc.positions, capture, playback);
        // Padding frames are processed but not kept: 288000 bytes, then 72000, make the expected
        // 360000.
        output.insert(output.end(), playback.begin(), playback.begin() + static_cast<std::ptrdiff_t>(n * 12));
        csv << block << ',' << r.levels[0] << ',' << r.levels[1] << ',' << r.levels[2] << ','
            << r.levels[3] << ',' << (r.carrier ? 1 : 0) << '\n';
    }
    ASSERT_EQ(output.size(), expected.size());
    // Starting at the size lets std::min settle on the lowest differing index; byte 288005, for
    // example, is reported as frame 24000.
    std::size_t mismatches = 0, first = output.size();
    for (std::size_t i = 0; i < output.size(); ++i)
        if (output[i] != expected[i]) {
            ++mismatches;
            first = std::min(first, i);
        }
    EXPECT_EQ(mismatches, 0u) << "first differing byte " << first << " (frame " << first / 12 << ")";
    EXPECT_EQ(csv.str(), readtext(dir + "/cd4-mini." + gc.name + ".csv"));
}

// Two settings times two forms give four tests. The form isn't part of the data file names, so
// both forms must match the same files.
INSTANTIATE_TEST_SUITE_P(cd4mini, golden,
                         testing::Combine(testing::Values(goldencase{"T0-G0-L1-R1", {0, 0, 1, 1}},
                                                          goldencase{"T12-G1-L2-R1", {12, 1, 2, 1}}),
                                          testing::ValuesIn(forms)),
                         [](const auto& info) {
                             // Test names can't contain hyphens, so the first case becomes
                             // T0_G0_L1_R1_plain.
                             std::string n = std::get<0>(info.param).name;
                             for (char& ch : n)
                                 if (ch == '-') ch = '_';
                             return n + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace zelvane
