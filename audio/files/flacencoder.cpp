/*
 * Drives libFLAC's stream encoder over a file descriptor, through three callbacks that receive the
 * object itself as their client data. The constructor builds the comment and picture blocks and
 * starts the encoder, which sends the stream's header through writebytes at once; write then feeds
 * it samples and finish drains it. The callbacks do not throw, as an exception must not unwind
 * through a C library: they leave an errno in writeerror and return an error status, and the
 * method that called libFLAC raises the exception through fail. Without finish, samples the
 * encoder still holds do not reach the file.
 */
#include "audio/files/flacencoder.h"

#include <FLAC/metadata.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "audio/files/filefailure.h"

namespace zelvane {

namespace {

// libsndfile's default, kept so that files are as large as they always were.
constexpr unsigned compressionlevel = 5;

// ENOSPC, EFBIG and EDQUOT share one text, since each means there is no more room for the file;
// any other errno gets the system's wording.
std::string describe(int error)
{
    if (error == ENOSPC || error == EFBIG || error == EDQUOT) return "the disk is full";
    return std::strerror(error);
}

}  // namespace

// The settings and the metadata have to be in place before the encoder is initialised, because
// libFLAC refuses changes after that. The address of this object goes to libFLAC as client data,
// so the object must stay where it is; its deleted copy operations see to that.
flacencoder::flacencoder(int fd, std::filesystem::path target, int channels, int rate,
                         const std::vector<std::string>& entries, const std::vector<picture>& images)
    : fd(fd), target(std::move(target)), channels(channels), encoder(FLAC__stream_encoder_new())
{
    if (!encoder) throw std::bad_alloc();
    FLAC__StreamEncoder* e = encoder.get();
    FLAC__stream_encoder_set_channels(e, static_cast<unsigned>(channels));
    FLAC__stream_encoder_set_bits_per_sample(e, 24);
    FLAC__stream_encoder_set_sample_rate(e, static_cast<unsigned>(rate));
    FLAC__stream_encoder_set_compression_level(e, compressionlevel);

    comments.reset(FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT));
    if (!comments) throw std::bad_alloc();
    for (const std::string& text : entries) {
        FLAC__StreamMetadata_VorbisComment_Entry entry{};
        entry.length = static_cast<FLAC__uint32>(text.size());
        entry.entry = reinterpret_cast<FLAC__byte*>(const_cast<char*>(text.data()));
        // libFLAC refuses (as a failure to allocate) an entry whose name or
        // text is not legal: that is said here, by the tag's name.
        if (!FLAC__format_vorbiscomment_entry_is_legal(entry.entry, entry.length)) {
            fail("cannot write the tag " + text.substr(0, std::min<std::size_t>(text.find('='), 64)) +
                 ": its name is not a legal FLAC tag name or its text is not UTF-8");
        }
        // Copied (copy = true): the block owns its entries.
        if (!FLAC__metadata_object_vorbiscomment_append_comment(comments.get(), entry, true)) throw std::bad_alloc();
    }
    // Only pointers are collected here. The blocks themselves belong to the members comments and
    // pictures, so they are alive while the encoder reads them. Growth of the pictures vector
    // moves the owners, not the blocks, and leaves these pointers valid.
    std::vector<FLAC__StreamMetadata*> blocks{comments.get()};
    for (const picture& p : images) {
        // Owned by the member before it is checked or filled, so a throw further down frees it.
        pictures.emplace_back(FLAC__metadata_object_new(FLAC__METADATA_TYPE_PICTURE));
        FLAC__StreamMetadata* block = pictures.back().get();
        if (!block) throw std::bad_alloc();
        // Picture types run from 0 to 20; a higher number, say 21, is written as 0, the type for
        // "other".
        block->data.picture.type = static_cast<FLAC__StreamMetadata_Picture_Type>(p.type <= 20 ? p.type : 0);
        // The setters take pointers to non-const data, hence the local copies. The last argument,
        // true, makes libFLAC copy the text, so these strings may go at the end of the loop body.
        std::string mime = p.mime, description = p.description;
        if (!FLAC__metadata_object_picture_set_mime_type(block, mime.data(), true) ||
            !FLAC__metadata_object_picture_set_description(block, reinterpret_cast<FLAC__byte*>(description.data()),
                                                           true) ||
            !FLAC__metadata_object_picture_set_data(block, const_cast<FLAC__byte*>(reinterpret_cast<const FLAC__byte*>(p.data.data())),
                                                    static_cast<FLAC__uint32>(p.data.size()), true)) {
            throw std::bad_alloc();
        }
        block->data.picture.width = p.width;
        block->data.picture.height = p.height;
        block->data.picture.depth = p.depth;
        block->data.picture.colors = p.colors;
        const char* violation = nullptr;
        // libFLAC sets violation to a description of the broken rule when it returns false, so it
        // is not null where the message uses it.
        if (!FLAC__metadata_object_picture_is_legal(block, &violation)) {
            fail(fmt::format("cannot write a picture ({}, {} bytes): {}", p.mime, p.data.size(), violation));
        }
        blocks.push_back(block);
    }
    FLAC__stream_encoder_set_metadata(e, blocks.data(), static_cast<unsigned>(blocks.size()));

    // The seek and tell callbacks let libFLAC return to the STREAMINFO block when it finishes; the
    // null is the metadata callback, which is not needed once seeking works. A full disk can
    // already show up here, as the header is written during this call.
    const auto status = FLAC__stream_encoder_init_stream(e, writebytes, seek, tell, nullptr, this);
    if (status == FLAC__STREAM_ENCODER_INIT_STATUS_INVALID_METADATA) {
        fail("cannot start the FLAC encoder: its tags or pictures are not legal FLAC metadata (too large?)");
    }
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        fail(std::string("cannot start the FLAC encoder: ") + FLAC__StreamEncoderInitStatusString[status]);
    }
}

flacencoder::~flacencoder() = default;

void flacencoder::fail(const std::string& what)
{
    // A recorded errno wins over the caller's text: it is the cause, while the encoder's state
    // only says that a callback failed.
    if (writeerror != 0) throw filefailure(target, "cannot write: " + describe(writeerror));
    throw filefailure(target, what);
}

void flacencoder::write(std::span<std::int32_t> samples)
{
    if (!encoder) throw std::logic_error("flacencoder: write after finish");
    // The shift is arithmetic and keeps the sign: 0x7FFFFF00 becomes 8388607 and -256 becomes -1.
    // It overwrites the caller's buffer, so passing the same buffer again would shift it twice.
    for (std::int32_t& s : samples) s >>= 8;
    // libFLAC counts samples per channel: 4096 values in stereo are 2048 frames.
    const auto frames = static_cast<std::uint32_t>(samples.size() / static_cast<std::size_t>(channels));
    if (!FLAC__stream_encoder_process_interleaved(encoder.get(), samples.data(), frames)) {
        fail(std::string("cannot encode: ") +
             FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(encoder.get())]);
    }
}

void flacencoder::finish()
{
    // A repeated call does nothing, even if the first one threw.
    if (!encoder) return;
    const bool done = FLAC__stream_encoder_finish(encoder.get());
    // Read before the reset below, which deletes the encoder. The reset in turn comes before fail,
    // so the encoder is gone on the throwing path too.
    const auto state = FLAC__stream_encoder_get_state(encoder.get());
    encoder.reset();
    // writeerror is checked as well as the result, so a failure noted by a callback is reported
    // whatever libFLAC returned.
    if (!done || writeerror != 0) {
        fail(std::string("cannot complete the file: ") + FLAC__StreamEncoderStateString[state]);
    }
}

FLAC__StreamEncoderWriteStatus flacencoder::writebytes(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                                       std::size_t bytes, std::uint32_t, std::uint32_t, void* self)
{
    auto& me = *static_cast<flacencoder*>(self);
    // write() may take only part of the buffer: if it takes 600 of 1000 bytes, the next round
    // offers the remaining 400. A call interrupted by a signal before it wrote anything is
    // repeated.
    while (bytes > 0) {
        const ssize_t n = ::write(me.fd, buffer, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A result of 0 sets no errno, so ENOSPC stands in; writeerror must be nonzero for
            // fail to report a write error.
            me.writeerror = n < 0 ? errno : ENOSPC;
            return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
        }
        buffer += n;
        bytes -= static_cast<std::size_t>(n);
    }
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus flacencoder::seek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* self)
{
    auto& me = *static_cast<flacencoder*>(self);
    // Offsets count from the start of the file, as those from tell do. Writes go to the
    // descriptor's current position, so nothing else may move it while the encoder is in use.
    if (lseek(me.fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        me.writeerror = errno;
        return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    }
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus flacencoder::tell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* self)
{
    auto& me = *static_cast<flacencoder*>(self);
    // Moving by 0 from the current position reports the offset without changing it.
    const off_t at = lseek(me.fd, 0, SEEK_CUR);
    if (at < 0) {
        me.writeerror = errno;
        return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
    }
    *offset = static_cast<FLAC__uint64>(at);
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

}  // namespace zelvane
