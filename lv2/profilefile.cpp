/*
 * Reads a calibration profile whole, up to a size limit, and hands the text to parseprofile(). The
 * result holds either a profile or an error text that begins with the path, so callers can log it
 * as it is.
 */
#include "profilefile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace zelvane::lv2 {
namespace {

// The file, and after it what is wrong (appended piece by piece: GCC 12 warns
// falsely of overlapping copies in chains of operator+ on strings).
std::string problem(const std::string& path, const std::string& where, const std::string& what)
{
    std::string line = path;
    line.append(where);
    line.append(": ");
    line.append(what);
    return line;
}

struct fileclose {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

}  // namespace

profileload loadprofilefile(const std::string& path)
{
    // An empty path is no error: it yields the default profile, so restoring a session without a
    // stored path clears the one in force.
    if (path.empty()) return {calibrationprofile{}, {}};
    const std::unique_ptr<std::FILE, fileclose> file(std::fopen(path.c_str(), "rb"));
    if (!file) return {std::nullopt, problem(path, {}, std::string("cannot be read: ").append(std::strerror(errno)))};
    // One byte over the limit, so that a file of exactly maxprofilebytes can be told from a larger
    // one.
    std::string text(maxprofilebytes + 1, '\0');
    const std::size_t got = std::fread(text.data(), 1, text.size(), file.get());
    if (std::ferror(file.get()) != 0) return {std::nullopt, problem(path, {}, std::string("cannot be read: ").append(std::strerror(errno)))};
    if (got > maxprofilebytes)
        return {std::nullopt, problem(path, {}, std::string("not a calibration profile (larger than ")
                                                   .append(std::to_string(maxprofilebytes / 1024))
                                                   .append(" KiB)"))};
    text.resize(got);

    parsedprofile parsed = parseprofile(text);
    if (!parsed.profile) {
        std::string where;
        if (parsed.error.line > 0) where.append(":").append(std::to_string(parsed.error.line));
        return {std::nullopt, problem(path, where, parsed.error.problem)};
    }
    return {*parsed.profile, {}};
}

}  // namespace zelvane::lv2
