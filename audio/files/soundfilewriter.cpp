#include "audio/files/soundfilewriter.h"

#include <FLAC/metadata.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>

#include "audio/files/filefailure.h"
#include "audio/files/flacencoder.h"
#include "audio/files/id3tags.h"
#include "audio/files/infotags.h"
#include "audio/files/rawpcm.h"
#include "audio/files/splicedwav.h"
#include "dsp/samples.h"

namespace zelvane {

namespace {

// A FLAC metadata block's length field has 24 bits; the comment block also
// holds the encoder's vendor string and counts.
constexpr std::size_t flacmaxblock = (1u << 24) - 1;
constexpr std::size_t flacblockoverhead = 64;

// A Vorbis comment name holds ASCII 0x20 to 0x7D but '='; what else a name
// has becomes '_'.
std::string legalflacname(const std::string& name)
{
    std::string legal;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        legal += u >= 0x20 && u <= 0x7D && c != '=' ? c : '_';
    }
    return legal.empty() ? "_" : legal;
}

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

// Only the last extension counts: "take.flac.WAV" gives wav, while "take" and a bare ".wav" (a dot
// file, which has no extension) give none.
std::optional<outputcontainer> containerfor(const std::filesystem::path& output)
{
    std::string extension = output.extension().string();
    // Taken as unsigned char because tolower() is undefined for negative values, which bytes of a
    // UTF-8 name can be.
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
        startflac(tags, rate);
        return;
    }

    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = sndfileformat(container);
    settags(tags);
    if (!tagchunks.empty()) {
        // The tags go before the audio, where libsndfile cannot put them.
        spliced = std::make_unique<splicedwav>(file.fd(), std::move(tagchunks));
        sound.reset(sf_open_virtual(spliced->io(), SFM_WRITE, &info, spliced.get()));
    } else {
        sound.reset(sf_open_fd(file.fd(), SFM_WRITE, &info, SF_FALSE));
    }
    if (!sound) fail("cannot start writing");
    raw = rawpcm24(sound.get(), info);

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

// Defined here because flacencoder is incomplete in the header. Members go in reverse order, so
// the encoder or handle ends while the descriptor of `file` is still open.
soundfilewriter::~soundfilewriter() = default;

void soundfilewriter::startflac(const tagset& tags, int rate)
{
    const std::string target = file.target().string();
    std::vector<std::string> comments;
    std::size_t total = 0;
    for (const tag& t : tags.texts) {
        if (t.name == channelmasktag) continue;
        std::string name = legalflacname(t.name);
        if (name != t.name) {
            notes.push_back(fmt::format("{}: the tag name \"{}\" has characters a FLAC tag name cannot hold; "
                                        "written as {}",
                                        target, oneline(t.name), name));
        }
        comments.push_back(name + "=" + t.value);
        total += 4 + comments.back().size();
    }
    // FLAC's channel layout for four channels is this one too; the tag says
    // it to players and converters that ask.
    if (channels == 4) comments.push_back(std::string(channelmasktag) + "=0x0033");
    // One block holds every comment: the largest go until the rest fit.
    while (total + flacblockoverhead > flacmaxblock) {
        const auto largest = std::max_element(comments.begin(), comments.end(),
                                              [](const auto& a, const auto& b) { return a.size() < b.size(); });
        const std::string name = largest->substr(0, largest->find('='));
        notes.push_back(fmt::format("{}: the tag {} ({} bytes) does not fit in a FLAC file's tags (16 MiB in all) "
                                    "and is left out",
                                    target, name, largest->size() - name.size() - 1));
        total -= 4 + largest->size();
        comments.erase(largest);
    }
    std::vector<picture> pictures;
    for (const picture& p : tags.pictures) {
        if (p.data.size() + p.mime.size() + p.description.size() + 32 > flacmaxblock) {
            notes.push_back(fmt::format("{}: a picture of {} bytes does not fit in a FLAC metadata block (16 MiB) and "
                                        "is left out",
                                        target, p.data.size()));
        } else {
            // FLAC takes a MIME type of printable ASCII only.
            picture legal = p;
            std::erase_if(legal.mime, [](char c) { return c < 0x20 || c > 0x7E; });
            pictures.push_back(std::move(legal));
        }
    }
    flac = std::make_unique<flacencoder>(file.fd(), file.target(), channels, rate, comments, pictures);
}

void soundfilewriter::settags(const tagset& tags)
{
    if (container == outputcontainer::w64) {
        for (const tag& t : tags.texts) {
            if (t.name != channelmasktag && std::find(leftout.begin(), leftout.end(), t.name) == leftout.end()) {
                leftout.push_back(t.name);
            }
        }
        if (!tags.pictures.empty()) leftout.push_back(fmt::format("{} picture(s)", tags.pictures.size()));
        return;
    }
    std::vector<tag> texts;
    std::copy_if(tags.texts.begin(), tags.texts.end(), std::back_inserter(texts),
                 [](const tag& t) { return t.name != channelmasktag; });
    std::vector<std::string> ininfo;
    tagchunks = renderinfo(texts, ininfo);
    // INFO holds one value per ID (several are joined there): a name given
    // more than once, or one without an ID, goes whole into the id3 chunk too.
    const bool allininfo = std::all_of(texts.begin(), texts.end(), [&](const tag& t) {
        return infoid(t.name) &&
               std::count_if(texts.begin(), texts.end(), [&](const tag& other) { return other.name == t.name; }) == 1;
    });
    if (!allininfo || !tags.pictures.empty()) {
        std::vector<std::byte> id3 = renderid3({texts, tags.pictures});
        const auto size = static_cast<std::uint32_t>(id3.size());
        for (const char c : std::string_view("id3 ")) tagchunks.push_back(static_cast<std::byte>(c));
        for (int i = 0; i < 4; ++i) tagchunks.push_back(static_cast<std::byte>(size >> (8 * i)));
        tagchunks.insert(tagchunks.end(), id3.begin(), id3.end());
        if (size & 1) tagchunks.push_back(std::byte{0});
    }
}

void soundfilewriter::fail(const char* what)
{
    std::string problem = std::string(what) + ": " + sf_strerror(sound.get());
    if (spliced && !spliced->problem().empty()) problem = std::string(what) + ": " + spliced->problem();
    // libsndfile reports a failed write(2) in its own words; a full disk is
    // worth saying plainly.
    if (errno == ENOSPC) problem = std::string(what) + ": the disk is full";
    throw filefailure(file.target(), problem);
}

// Must come before close(), which gives up the encoder or handle. With two channels a frame is 6
// bytes, so 1200 bytes are 200 frames, or 400 ints when unpacked; an empty span passes as 0
// frames.
void soundfilewriter::write(std::span<const std::byte> packedframes)
{
    const std::size_t framebytes = samplebytes * static_cast<std::size_t>(channels);
    if (packedframes.size() % framebytes != 0) throw std::invalid_argument("soundfilewriter: not whole frames");
    frameswritten += static_cast<std::int64_t>(packedframes.size() / framebytes);
    // Cleared so that fail() does not blame a full disk for an ENOSPC left by earlier, unrelated
    // work.
    errno = 0;
    if (flac) {
        ints.resize(packedframes.size() / samplebytes);
        unpack24(packedframes, ints);
        flac->write(ints);
    } else if (raw) {
        const auto bytes = static_cast<sf_count_t>(packedframes.size());
        // sf_write_raw() counts bytes, sf_writef_int() below counts frames; a short count from
        // either is a failure.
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
            const bool tagsdonotfit = spliced && !spliced->problem().empty();
            throw filefailure(file.target(), std::string("cannot complete the file: ") +
                                                 (tagsdonotfit ? spliced->problem() : sf_error_number(status)));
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
            // FLAC counts samples per channel, which are frames here. A total of 0 means unknown
            // and so fails unless nothing was written.
            declared = static_cast<std::int64_t>(streaminfo.data.stream_info.total_samples);
        }
    } else {
        SF_INFO info{};
        if (SNDFILE* check = sf_open(file.temporary().c_str(), SFM_READ, &info)) {
            // A wrong channel count leaves -1, reported like a file that does not open.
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
