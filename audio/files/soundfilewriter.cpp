#include "audio/files/soundfilewriter.h"

#include <FLAC/metadata.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>
#include <string>

#include "audio/files/filefailure.h"
#include "audio/files/flacencoder.h"
#include "audio/files/rawpcm.h"
#include "audio/files/tagnames.h"
#include "dsp/samples.h"

namespace zelvane {

namespace {

// The Vorbis comment that gives a FLAC's speaker layout as WAV's channel mask.
constexpr std::string_view channelmasktag = "WAVEFORMATEXTENSIBLE_CHANNEL_MASK";

int sndfileformat(outputcontainer container)
{
    switch (container) {
    case outputcontainer::flac: return SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    case outputcontainer::w64: return SF_FORMAT_W64 | SF_FORMAT_PCM_24;
    case outputcontainer::wav: break;
    }
    // RF64 with automatic downgrade: a plain RIFF WAVE_FORMAT_EXTENSIBLE file
    // unless the data outgrows 4 GiB, without knowing the length up front.
    return SF_FORMAT_RF64 | SF_FORMAT_PCM_24;
}

}  // namespace

std::optional<outputcontainer> containerfor(const std::filesystem::path& output)
{
    std::string extension = output.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".wav") return outputcontainer::wav;
    if (extension == ".flac") return outputcontainer::flac;
    if (extension == ".w64") return outputcontainer::w64;
    return std::nullopt;
}

std::string_view extensionfor(outputcontainer container)
{
    switch (container) {
    case outputcontainer::flac: return ".flac";
    case outputcontainer::w64: return ".w64";
    case outputcontainer::wav: break;
    }
    return ".wav";
}

soundfilewriter::soundfilewriter(const std::filesystem::path& target, outputcontainer container, int channelcount,
                                 const tagset& tags, int rate)
    : file(target), container(container), channels(channelcount)
{
    if (channels < 1 || channels > 8) throw std::invalid_argument("soundfilewriter: 1 to 8 channels");
    if (container == outputcontainer::flac) {
        std::vector<std::string> comments;
        for (const tag& t : tags) {
            if (t.name != channelmasktag) comments.push_back(t.name + "=" + t.value);
        }
        // FLAC's own default for four channels is this layout too; the tag
        // says it to players and converters that ask.
        if (channels == 4) comments.push_back(std::string(channelmasktag) + "=0x0033");
        flac = std::make_unique<flacencoder>(file.fd(), file.target(), channels, rate, comments);
        return;
    }

    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = sndfileformat(container);
    sound.reset(sf_open_fd(file.fd(), SFM_WRITE, &info, SF_FALSE));
    if (!sound) fail("cannot start writing");
    raw = rawpcm24(sound.get(), info);
    settags(tags);

    if (container == outputcontainer::wav) {
        sf_command(sound.get(), SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
        // Gives the extensible header its channel mask. (W64 keeps no mask.)
        std::vector<int> map;
        if (channels == 2) map = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT};
        if (channels == 4) {
            map = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
        }
        if (!map.empty() && !sf_command(sound.get(), SFC_SET_CHANNEL_MAP_INFO, map.data(),
                                        static_cast<int>(map.size() * sizeof(int)))) {
            fail("cannot set the channel layout");
        }
    }
}

soundfilewriter::~soundfilewriter() = default;

void soundfilewriter::settags(const tagset& tags)
{
    for (const auto& [type, name] : sndfilestringnames) {
        std::string joined;
        for (const tag& t : tags) {
            if (t.name == name) joined += (joined.empty() ? "" : "; ") + t.value;
        }
        if (!joined.empty() && sf_set_string(sound.get(), type, joined.c_str()) != 0) leftout.emplace_back(name);
    }
    for (const tag& t : tags) {
        const bool known = std::any_of(sndfilestringnames.begin(), sndfilestringnames.end(),
                                       [&](const auto& entry) { return entry.second == t.name; });
        if (!known && t.name != channelmasktag && std::find(leftout.begin(), leftout.end(), t.name) == leftout.end()) {
            leftout.push_back(t.name);
        }
    }
}

void soundfilewriter::fail(const char* what)
{
    std::string problem = std::string(what) + ": " + sf_strerror(sound.get());
    // libsndfile reports a failed write(2) in its own words; a full disk is
    // worth saying plainly.
    if (errno == ENOSPC) problem = std::string(what) + ": the disk is full";
    throw filefailure(file.target(), problem);
}

void soundfilewriter::write(std::span<const std::byte> packedframes)
{
    const std::size_t framebytes = samplebytes * static_cast<std::size_t>(channels);
    if (packedframes.size() % framebytes != 0) throw std::invalid_argument("soundfilewriter: not whole frames");
    frameswritten += static_cast<std::int64_t>(packedframes.size() / framebytes);
    errno = 0;
    if (flac) {
        ints.resize(packedframes.size() / samplebytes);
        unpack24(packedframes, ints);
        flac->write(ints);
    } else if (raw) {
        const auto bytes = static_cast<sf_count_t>(packedframes.size());
        if (sf_write_raw(sound.get(), packedframes.data(), bytes) != bytes) fail("cannot write");
    } else {
        ints.resize(packedframes.size() / samplebytes);
        unpack24(packedframes, ints);
        const auto frames = static_cast<sf_count_t>(ints.size() / static_cast<std::size_t>(channels));
        if (sf_writef_int(sound.get(), ints.data(), frames) != frames) fail("cannot write");
    }
}

void soundfilewriter::close()
{
    if (closed) return;
    closed = true;
    if (flac) {
        flac->finish();
        flac.reset();
    } else {
        SNDFILE* closing = sound.release();
        errno = 0;
        if (const int status = sf_close(closing); status != 0) {
            throw filefailure(file.target(), std::string("cannot complete the file: ") + sf_error_number(status));
        }
    }
    file.close();
    checkheader();
}

void soundfilewriter::checkheader()
{
    // The header is written back last, over its place at the start; read
    // it as a player will, so that a rewrite that went wrong unnoticed
    // (libsndfile reports no failure of its own there) fails the run too.
    std::int64_t declared = -1;
    if (container == outputcontainer::flac) {
        FLAC__StreamMetadata streaminfo;
        if (FLAC__metadata_get_streaminfo(file.temporary().c_str(), &streaminfo)) {
            declared = static_cast<std::int64_t>(streaminfo.data.stream_info.total_samples);
        }
    } else {
        SF_INFO info{};
        if (SNDFILE* check = sf_open(file.temporary().c_str(), SFM_READ, &info)) {
            if (info.channels == channels) declared = info.frames;
            sf_close(check);
        }
    }
    if (declared != frameswritten) {
        throw filefailure(file.target(), declared < 0 ? std::string("the finished file cannot be read back")
                                                      : "the finished file's header says " + std::to_string(declared) +
                                                            " frames, not the " + std::to_string(frameswritten) +
                                                            " written");
    }
}

void soundfilewriter::finish(bool replace)
{
    close();
    file.commit(replace);
}

}  // namespace zelvane
