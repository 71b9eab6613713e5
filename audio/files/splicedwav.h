// A WAV (RIFF or RF64) that libsndfile writes, with chunks of ours (the tags:
// LIST/INFO, id3) put between its header and the audio, where a reader that
// goes through the file once (a pipe) finds them before the audio.
// libsndfile writes only its own few tags and cannot write a long one, so it
// writes through this virtual file instead: each header it writes at the
// start is split where its data chunk begins and the chunks go in between,
// the outer size (RIFF's, or RF64's in ds64) grown by them (a RIFF they would
// take past 4 GiB is written as RF64 instead, in the room libsndfile keeps for
// ds64 when it may fall back to RIFF); every other byte
// lands that many bytes further on, and reads and the length see the file
// without them. One thread.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zelvane {

class splicedwav {
public:
    // Writes to `fd` (left open); `chunks` whole, their pads included.
    splicedwav(int fd, std::vector<std::byte> chunks);

    SF_VIRTUAL_IO* io() { return &callbacks; }

    // Why the last header could not take the chunks ("" if it could): a
    // RIFF file that they would take past 4 GiB, with no room for RF64's ds64.
    const std::string& problem() const { return failure; }

private:
    static sf_count_t length(void* self);
    static sf_count_t seek(sf_count_t offset, int whence, void* self);
    static sf_count_t read(void* into, sf_count_t count, void* self);
    static sf_count_t write(const void* from, sf_count_t count, void* self);
    static sf_count_t tell(void* self);

    // Where a byte of libsndfile's file is in ours.
    std::uint64_t real(std::uint64_t at) const { return at < spliceat ? at : at + chunks.size(); }
    bool writeheader(const std::byte* from, std::size_t count);
    bool writeall(const std::byte* from, std::size_t count, std::uint64_t at);

    int fd;
    std::vector<std::byte> chunks;
    std::uint64_t spliceat = UINT64_MAX;  // libsndfile's offset of its data chunk (UINT64_MAX: no header yet)
    std::uint64_t position = 0;
    std::string failure;
    SF_VIRTUAL_IO callbacks{length, seek, read, write, tell};
};

}  // namespace zelvane
