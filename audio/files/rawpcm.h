// Samples as the block processor holds them, and the files whose data is
// already laid out that way.
//
// Capture and playback halves hold 24-bit little-endian samples; libsndfile's
// 32-bit ints carry the same value in bits 8..31. A 24-bit little-endian PCM
// WAV, WAVE_FORMAT_EXTENSIBLE, RF64 or W64 file holds its data in exactly
// that layout, so its bytes can go straight between file and buffer with
// sf_read_raw / sf_write_raw, sparing a conversion each way and libsndfile's
// small internal chunks. Everything else goes through the ints.
//
// Any thread; allocates nothing; reports nothing.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace zelvane {

inline constexpr std::size_t samplebytes = 3;

// Whether the data of an open file (read or write) is 24-bit little-endian
// PCM in one of the containers above, to be moved as raw bytes.
bool rawpcm24(SNDFILE* sound, const SF_INFO& info);

// libsndfile ints to 24-bit little-endian bytes (bits 8..31 of each);
// `bytes` holds samplebytes per sample.
void pack24(std::span<const std::int32_t> samples, std::span<std::byte> bytes);

// And back: each value in bits 8..31, bits 0..7 zero.
void unpack24(std::span<const std::byte> bytes, std::span<std::int32_t> samples);

}  // namespace zelvane
