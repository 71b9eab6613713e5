// Small audio files for the decoder's tests, written and read with libsndfile.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zelvane::testing {

struct audioformat {
    int format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    int channels = 2;
    int rate = 96000;
    // libsndfile string fields (SF_STR_*), set before the audio is written.
    std::vector<std::pair<int, std::string>> strings{};
};

// Writes interleaved samples given as libsndfile's 32-bit ints; a
// floating-point file gets them as v / 2^31 (full scale at 1.0).
void writeaudio(const std::filesystem::path& file, const audioformat& format, std::span<const std::int32_t> samples);

// `frames` stereo frames of the CD-4-like test signal, 24-bit values as 32-bit ints.
std::vector<std::int32_t> cd4samples(std::int64_t frames, double rate = 96000.0);

struct audiocontent {
    SF_INFO info{};
    std::vector<std::int32_t> samples;  // interleaved, libsndfile's 32-bit ints
    std::vector<int> channelmap;        // SF_CHANNEL_MAP_*, empty if the file has none
};

audiocontent readaudio(const std::filesystem::path& file);

// The samples as 24-bit little-endian bytes (bits 8..31 of each).
std::string packed24(std::span<const std::int32_t> samples);

}  // namespace zelvane::testing
