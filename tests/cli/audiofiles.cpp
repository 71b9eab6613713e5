/*
 * Builds libsndfile test inputs from 32-bit samples and reads files back into the same form, so
 * that what went in and what came out can be compared directly. Samples stay interleaved
 * throughout, and libsndfile counts frames, so sizes are converted by the channel count at each
 * call. Failures to open, tag or write in full are thrown as exceptions.
 */
#include "audiofiles.h"

#include <stdexcept>

#include "bench/cd4signal.h"

namespace zelvane::testing {

void writeaudio(const std::filesystem::path& file, const audioformat& format, std::span<const std::int32_t> samples)
{
    SF_INFO info{};
    info.format = format.format;
    info.channels = format.channels;
    info.samplerate = format.rate;
    SNDFILE* sound = sf_open(file.c_str(), SFM_WRITE, &info);
    if (!sound) throw std::runtime_error("cannot write " + file.string() + ": " + sf_strerror(nullptr));
    for (const auto& [type, text] : format.strings) {
        if (sf_set_string(sound, type, text.c_str()) != 0) throw std::runtime_error("cannot tag " + file.string());
    }
    // Whole frames only: 60000 values in 2 channels make 30000 frames, and a remainder short of a
    // frame is not written.
    const auto frames = static_cast<sf_count_t>(samples.size() / format.channels);
    sf_count_t written = 0;
    const int subformat = format.format & SF_FORMAT_SUBMASK;
    if (subformat == SF_FORMAT_FLOAT || subformat == SF_FORMAT_DOUBLE) {
        // libsndfile would store ints in a float file unscaled.
        std::vector<double> scaled(samples.begin(), samples.end());
        // Dividing by 2^31 maps 1073741824 to 0.5 and the lowest int to exactly -1.0.
        for (double& x : scaled) x /= 2147483648.0;
        written = sf_writef_double(sound, scaled.data(), frames);
    } else {
        written = sf_writef_int(sound, samples.data(), frames);
    }
    // Closed before the count is checked, so a short write throws with the handle already
    // released.
    sf_close(sound);
    if (written != frames) throw std::runtime_error("short write to " + file.string());
}

std::vector<std::int32_t> cd4samples(std::int64_t frames, double rate)
{
    std::vector<std::int32_t> samples(static_cast<std::size_t>(frames) * 2);
    cd4signal signal(rate);
    signal.fill(samples);
    return samples;
}

audiocontent readaudio(const std::filesystem::path& file)
{
    audiocontent content;
    SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &content.info);
    if (!sound) throw std::runtime_error("cannot read " + file.string() + ": " + sf_strerror(nullptr));
    content.samples.resize(static_cast<std::size_t>(content.info.frames * content.info.channels));
    const sf_count_t got = sf_readf_int(sound, content.samples.data(), content.info.frames);
    // A short read trims the samples to the frames delivered, while info.frames keeps the count
    // libsndfile gave on opening.
    content.samples.resize(static_cast<std::size_t>(got * content.info.channels));
    std::vector<int> map(static_cast<std::size_t>(content.info.channels));
    if (sf_command(sound, SFC_GET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int)))) {
        content.channelmap = map;
    }
    sf_close(sound);
    return content;
}

std::string packed24(std::span<const std::int32_t> samples)
{
    std::string bytes;
    bytes.reserve(samples.size() * 3);
    for (const std::int32_t sample : samples) {
        // The lowest 8 bits are dropped: 0x12345600 becomes the bytes 56 34 12.
        const auto bits = static_cast<std::uint32_t>(sample);
        bytes.push_back(static_cast<char>(bits >> 8));
        bytes.push_back(static_cast<char>(bits >> 16));
        bytes.push_back(static_cast<char>(bits >> 24));
    }
    return bytes;
}

}  // namespace zelvane::testing
