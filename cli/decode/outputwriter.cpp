/*
 * Writes decoded four-channel blocks through libsndfile into a staged file. The constructor opens
 * the format and finds out whether blocks can go in as bytes or must be unpacked to ints, and
 * write() follows that choice. close() completes the header while the file is still staged, and
 * finish() closes if necessary and then commits it to its final name.
 */
#include "outputwriter.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <string>

#include "cli/common/filefailure.h"
#include "rawio.h"

namespace zelvane {

namespace {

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
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // the bytes of a non-ASCII name can be.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".wav") return outputcontainer::wav;
    if (extension == ".flac") return outputcontainer::flac;
    if (extension == ".w64") return outputcontainer::w64;
    return std::nullopt;
}

outputwriter::outputwriter(const std::filesystem::path& output, outputcontainer container) : file(output)
{
    SF_INFO info{};
    info.samplerate = outputrate;
    info.channels = outputchannels;
    info.format = sndfileformat(container);
    // SF_FALSE leaves the descriptor open when libsndfile closes, since it belongs to the staged
    // file.
    sound.reset(sf_open_fd(file.fd(), SFM_WRITE, &info, SF_FALSE));
    if (!sound) fail("cannot start writing");
    raw = rawpcm24(sound.get(), info);

    // Has to be set before the first audio data is written.
    if (container == outputcontainer::wav) sf_command(sound.get(), SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    if (container == outputcontainer::wav) {
        // Gives the extensible header its channel mask 0x33. (FLAC's default
        // four-channel layout is already this one; W64 keeps no mask.)
        std::array<int, outputchannels> map = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT,
                                              SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
        if (!sf_command(sound.get(), SFC_SET_CHANNEL_MAP_INFO, map.data(), sizeof map)) {
            fail("cannot set the channel layout");
        }
    }
}

void outputwriter::fail(const char* what)
{
    // Also works when opening failed: given a null handle, sf_strerror describes the last failed
    // open.
    std::string problem = std::string(what) + ": " + sf_strerror(sound.get());
    // libsndfile reports a failed write(2) in its own words; a full disk is
    // worth saying plainly.
    if (errno == ENOSPC) problem = std::string(what) + ": the disk is full";
    throw filefailure(file.target(), problem);
}

void outputwriter::write(std::span<const std::byte> playback)
{
    // fail() looks at errno, and a leftover ENOSPC would make it blame a full disk for another
    // error.
    errno = 0;
    if (raw) {
        const auto bytes = static_cast<sf_count_t>(playback.size());
        if (sf_write_raw(sound.get(), playback.data(), bytes) != bytes) fail("cannot write");
    } else {
        ints.resize(playback.size() / samplebytes);
        unpack24(playback, ints);
        const auto frames = static_cast<sf_count_t>(ints.size() / outputchannels);
        if (sf_writef_int(sound.get(), ints.data(), frames) != frames) fail("cannot write");
    }
}

void outputwriter::close()
{
    if (!sound) return;
    // Released before closing, so the deleter cannot close it a second time if this throws, and a
    // repeated close() returns at once.
    SNDFILE* closing = sound.release();
    errno = 0;
    // Closing still writes to the file, so it can fail. The handle is gone by then, and the
    // message has to come from the status number.
    if (const int status = sf_close(closing); status != 0) {
        throw filefailure(file.target(), std::string("cannot complete the file: ") + sf_error_number(status));
    }
    file.close();
}

void outputwriter::finish(bool replace)
{
    // Does nothing if the caller has already closed the file to see write errors early.
    close();
    file.commit(replace);
}

}  // namespace zelvane
