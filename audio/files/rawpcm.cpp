#include "audio/files/rawpcm.h"

#include <bit>
#include <cassert>

#include "dsp/samples.h"

namespace zelvane {

bool rawpcm24(SNDFILE* sound, const SF_INFO& info)
{
    if ((info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_24) return false;
    switch (info.format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
    case SF_FORMAT_W64: break;
    default: return false;
    }
    // Byte swapping is needed for big-endian data (RIFX) on this machine, or
    // for little-endian data on a big-endian one: the buffers are little-endian
    // whatever the machine, so only a little-endian machine reading unswapped
    // data has them as they stand.
    return std::endian::native == std::endian::little &&
           (info.format & SF_FORMAT_ENDMASK) != SF_ENDIAN_BIG &&
           sf_command(sound, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_FALSE;
}

void pack24(std::span<const std::int32_t> samples, std::span<std::byte> bytes)
{
    assert(bytes.size() >= samples.size() * samplebytes);
    std::byte* out = bytes.data();
    for (const std::int32_t sample : samples) {
        pack24(sample, out);
        out += samplebytes;
    }
}

void unpack24(std::span<const std::byte> bytes, std::span<std::int32_t> samples)
{
    assert(bytes.size() >= samples.size() * samplebytes);
    const std::byte* in = bytes.data();
    for (std::int32_t& sample : samples) {
        sample = unpack24(in);
        in += samplebytes;
    }
}

}  // namespace zelvane
