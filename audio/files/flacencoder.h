// FLAC written with libFLAC straight onto a file descriptor, every byte of it
// checked: each write, the encoder's finish, and the STREAMINFO block (sample
// count and MD5) that finish() writes back at the start of the file.
//
// libsndfile's FLAC writer cannot be used for this: it ignores the result of
// the encoder's finish, so a disk that fills while the last frames and the
// header go out yields a file that says 0 samples, with no error. Here a
// failure anywhere throws filefailure naming the target, and the caller's
// staged file is dropped.
//
// Samples are 24-bit, given as libsndfile's ints (the value in bits 8..31).
// The Vorbis comment block carries the tags given, in order, and a PICTURE
// block each picture; a tag or picture libFLAC refuses is named in the
// error. One thread.
#pragma once

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio/files/tags.h"

namespace zelvane {

class flacencoder {
public:
    // `comments` are "NAME=value" entries, UTF-8.
    flacencoder(int fd, std::filesystem::path target, int channels, int rate,
                const std::vector<std::string>& comments, const std::vector<picture>& pictures = {});
    ~flacencoder();
    flacencoder(const flacencoder&) = delete;
    flacencoder& operator=(const flacencoder&) = delete;

    // Whole interleaved frames; the values are shifted down to 24 bits in place.
    void write(std::span<std::int32_t> samples);
    // Encodes what is left and writes the STREAMINFO block back; the
    // encoder is gone afterwards, whether it succeeds or throws.
    void finish();

private:
    [[noreturn]] void fail(const std::string& what);

    static FLAC__StreamEncoderWriteStatus writebytes(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                                     std::size_t bytes, std::uint32_t, std::uint32_t, void* self);
    static FLAC__StreamEncoderSeekStatus seek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* self);
    static FLAC__StreamEncoderTellStatus tell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* self);

    int fd;
    std::filesystem::path target;
    int channels;
    int writeerror = 0;  // errno of the first failed write or seek
    struct freeencoder {
        void operator()(FLAC__StreamEncoder* e) const { FLAC__stream_encoder_delete(e); }
    };
    struct freemetadata {
        void operator()(FLAC__StreamMetadata* m) const { FLAC__metadata_object_delete(m); }
    };
    std::unique_ptr<FLAC__StreamEncoder, freeencoder> encoder;
    std::unique_ptr<FLAC__StreamMetadata, freemetadata> comments;
    std::vector<std::unique_ptr<FLAC__StreamMetadata, freemetadata>> pictures;
};

}  // namespace zelvane
