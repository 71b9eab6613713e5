// The --levels CSV of zelvane-live, in the same form as zelvane-decode's:
// "block,front_left,back_left,front_right,back_right,carrier", one row per
// block with the levels as the block processor handed them over and the
// carrier flag as 0/1.
//
// "-" writes to stdout as the blocks come. A file is written under a
// temporary name beside it and renamed into place by finish(), so a failed
// run leaves no partial file; an unfinished writer removes its temporary
// file. Main thread only. Failures throw std::runtime_error naming the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "dsp/procbuf.h"

namespace zelvane::live {

class levelswriter {
public:
    // Refuses an existing target unless replace; creates the temporary file.
    levelswriter(const std::string& destination, bool replace);
    ~levelswriter();
    levelswriter(const levelswriter&) = delete;
    levelswriter& operator=(const levelswriter&) = delete;

    void add(std::int64_t block, const blockresult& result);
    void finish();

private:
    void check(bool ok, const char* what);

    std::string name;  // for messages
    std::filesystem::path target;
    std::filesystem::path temporary;
    std::FILE* out = nullptr;
    bool tostdout = false;
};

}  // namespace zelvane::live
