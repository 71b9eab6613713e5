// What the tools print, made safe against the streams they are given.
//
// A message that cannot reach stderr (closed with 2>&-, a full /dev/full, a
// reader that went away) is dropped: a note about work is never worth more
// than the work, and the exit status stays the one the work earned. The main
// result a tool writes to stdout is different: writestdout() reports its
// failure, and the tool ends with status 1.
//
// Call keepstandardstreamsopen() first thing in main(): a descriptor 0, 1 or 2
// that was closed gets a stand-in, so that no file the tool opens later takes
// its number and receives the messages meant for a terminal. The stand-in
// refuses the transfers its stream is for (writes to 1 and 2, reads from 0),
// so a result sent to a closed stdout still fails as it should.
#pragma once

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace zelvane {

void keepstandardstreamsopen() noexcept;

// Writes all of `text` to stderr, or as much as it takes; never fails.
void writestderr(std::string_view text) noexcept;

// Writes all of `text` to stdout; false (with errno set) if it cannot.
bool writestdout(std::string_view text) noexcept;

template <class... Args>
void tellerr(fmt::format_string<Args...> format, Args&&... args) noexcept
{
    try {
        writestderr(fmt::vformat(format, fmt::make_format_args(args...)));
    } catch (...) {
        // Out of memory for a message: nothing better to do than drop it.
    }
}

}  // namespace zelvane
