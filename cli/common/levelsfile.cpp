/*
 * Turns block results into CSV text that gathers in one buffer and goes out in large writes to a
 * staged file, or row by row to stdout. The header is queued at construction, so it leaves with
 * the first flush, and even a run without blocks gets it through close().
 */
#include "cli/common/levelsfile.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "audio/files/filefailure.h"

namespace zelvane {

namespace {

constexpr std::size_t flushbytes = 64 * 1024;

}  // namespace

levelsfile::levelsfile(const std::string& destination) : name(destination == "-" ? "stdout" : destination)
{
    if (destination != "-") file.emplace(destination);
    fmt::format_to(std::back_inserter(pending), "{}", levelsheader);
}

void levelsfile::add(std::int64_t block, const blockresult& result)
{
    const auto& l = result.levels;
    fmt::format_to(std::back_inserter(pending), "{},{},{},{},{},{}\n", block, l[0], l[1], l[2], l[3],
                   result.carrier ? 1 : 0);
    // Stdout has no staged file, so each row is flushed at once and a reader can follow the blocks
    // as they come.
    if (pending.size() >= flushbytes || !file) flush();
}

void levelsfile::flush()
{
    const int fd = file ? file->fd() : STDOUT_FILENO;
    const char* data = pending.data();
    std::size_t left = pending.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw filefailure(name, std::string("cannot write the levels: ") + std::strerror(errno));
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    pending.clear();
}

void levelsfile::close()
{
    flush();
    if (file) file->close();
}

void levelsfile::finish(bool replace)
{
    // Everything pending must be written before commit, or the file moved into place would lack
    // its last rows.
    close();
    if (file) file->commit(replace);
}

}  // namespace zelvane
