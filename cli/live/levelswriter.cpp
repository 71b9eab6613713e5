/*
 * Writes block levels as CSV rows, either straight to stdout or to a temporary file that takes the
 * target's name at the end. The constructor opens the stream and writes the header row, add()
 * appends rows, and finish() must come last, since it closes the file.
 */
#include "levelswriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace zelvane::live {

namespace fs = std::filesystem;

levelswriter::levelswriter(const std::string& destination, bool replace)
    : name(destination == "-" ? "stdout" : destination), tostdout(destination == "-")
{
    if (tostdout) {
        out = stdout;
    } else {
        target = destination;
        std::error_code error;
        const auto status = fs::status(target, error);
        if (fs::is_directory(status))
            throw std::runtime_error(fmt::format("{}: is a folder", name));
        if (fs::exists(status) && !replace)
            throw std::runtime_error(fmt::format("{}: already exists (use --force to replace it)", name));
        // The same folder keeps the later rename within one file system. mkstemp replaces the X's
        // in place, so pattern then holds the real name: "out/a.csv" starts as
        // "out/.a.csv.XXXXXX".
        std::string pattern = (target.parent_path() / fmt::format(".{}.XXXXXX", target.filename().string())).string();
        const int fd = mkstemp(pattern.data());
        if (fd < 0)
            throw std::runtime_error(fmt::format("{}: cannot create it: {}", name, std::strerror(errno)));
        // mkstemp makes the file private; give it the mode a new file would get.
        const mode_t mask = umask(0);
        // The mask can be read only by setting it, so it is put back at once; a mask of 022 gives
        // mode 0644.
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        temporary = pattern;
        out = fdopen(fd, "w");
        if (out == nullptr) {
            close(fd);
            fs::remove(temporary, error);
            throw std::runtime_error(fmt::format("{}: cannot write it: {}", name, std::strerror(errno)));
        }
    }
    check(std::fputs("block,front_left,back_left,front_right,back_right,carrier\n", out) >= 0, "write");
}

levelswriter::~levelswriter()
{
    if (!tostdout && out != nullptr) {
        std::fclose(out);
        std::error_code error;
        fs::remove(temporary, error);
    }
}

void levelswriter::check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(fmt::format("{}: cannot {} the levels: {}", name, what, std::strerror(errno)));
}

void levelswriter::add(std::int64_t block, const blockresult& result)
{
    const auto& l = result.levels;
    fmt::print(out, "{},{},{},{},{},{}\n", block, l[0], l[1], l[2], l[3], result.carrier ? 1 : 0);
    check(std::ferror(out) == 0, "write");
    // Flushing each row lets a reader on a pipe see the block at once.
    if (tostdout)
        check(std::fflush(out) == 0, "write");
}

void levelswriter::finish()
{
    check(std::fflush(out) == 0, "write");
    if (tostdout)
        return;
    // fsync saves only what the flush above has handed to the kernel. If either fails, out is
    // still set and the destructor removes the temporary file.
    check(fsync(fileno(out)) == 0, "save");
    const int closed = std::fclose(out);
    // fclose ends the stream even when it fails, so clearing out stops the destructor closing it
    // twice; the failure paths below therefore remove the file themselves.
    out = nullptr;
    std::error_code error;
    if (closed != 0) {
        fs::remove(temporary, error);
        throw std::runtime_error(fmt::format("{}: cannot save the levels: {}", name, std::strerror(errno)));
    }
    fs::rename(temporary, target, error);
    if (error) {
        fs::remove(temporary, error);
        throw std::runtime_error(fmt::format("{}: cannot save the levels: {}", name, error.message()));
    }
}

}  // namespace zelvane::live
