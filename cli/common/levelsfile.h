// The --levels CSV of zelvane-decode and zelvane-live: the header line, then
// per block (a quarter second of the capture) its 0-based index, the four
// levels exactly as the decoder chain handed them over (front-left,
// back-left, front-right, back-right; unclamped) and the carrier flag as 0/1.
//
// "-" writes to stdout as the blocks go; a file is staged (see stagedfile.h)
// and moved into place by finish(), so a failed run leaves none behind. Main
// thread only; buffers up to 64 KiB. Write errors throw filefailure naming the
// file (or "stdout").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "dsp/procbuf.h"
#include "audio/files/stagedfile.h"

namespace zelvane {

inline constexpr const char* levelsheader = "block,front_left,back_left,front_right,back_right,carrier\n";

class levelsfile {
public:
    explicit levelsfile(const std::string& destination);

    void add(std::int64_t block, const blockresult& result);
    // Writes what is pending and closes the staged file, without moving it
    // into place: a write error shows here. finish() does it too.
    void close();
    void finish(bool replace);

private:
    void flush();

    std::optional<stagedfile> file;  // empty for stdout
    std::string name;
    fmt::memory_buffer pending;
};

}  // namespace zelvane
