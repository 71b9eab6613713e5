/*
 * Loads a calibration profile by checking the path, reading the bytes up to a fixed limit and
 * passing the text to parseprofile; what it rejects becomes a profilefailure with the path and,
 * for a parse error, the line. Saving checks the target first, then writes the formatted text to a
 * staged file. Only the commit at the end gives that file its real name.
 */
#include "audio/calibrationfile.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "audio/files/stagedfile.h"

namespace zelvane {

namespace {

std::string withline(const std::filesystem::path& file, int line)
{
    return line > 0 ? file.string() + ":" + std::to_string(line) : file.string();
}

}  // namespace

profilefailure::profilefailure(const std::filesystem::path& file, int line, const std::string& problem)
    : filefailure(withline(file, line), problem), where(file), at(line)
{
}

calibrationprofile readcalibrationfile(const std::filesystem::path& file)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (error || !fs::exists(status)) {
        // A missing file may come back with or without an error code, so both cases end in the
        // same words; other errors keep the system's text.
        throw profilefailure(file, 0, error && error != std::errc::no_such_file_or_directory ? error.message() : "no such file");
    }
    if (fs::is_directory(status)) throw profilefailure(file, 0, "is a folder, not a calibration profile");
    // Only a regular file has a size to test beforehand. A pipe goes on to the bounded read.
    if (fs::is_regular_file(status)) {
        const std::uintmax_t size = fs::file_size(file, error);
        if (!error && size > largestprofilebytes) {
            throw profilefailure(file, 0, "is " + std::to_string(size) + " bytes long: too large for a calibration profile (at most " +
                                              std::to_string(largestprofilebytes) + ")");
        }
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) throw profilefailure(file, 0, std::string("cannot be read: ") + std::strerror(errno));
    std::string text;
    // One byte past the limit is enough to tell a pipe that brings too much.
    text.resize(largestprofilebytes + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A text shorter than the buffer sets eofbit and failbit, the normal case here, so only badbit
    // counts as an error.
    if (in.bad()) throw profilefailure(file, 0, std::string("cannot be read: ") + std::strerror(errno));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > largestprofilebytes) throw profilefailure(file, 0, "too large for a calibration profile");

    const parsedprofile parsed = parseprofile(text);
    if (!parsed.profile) throw profilefailure(file, parsed.error.line, parsed.error.problem);
    return *parsed.profile;
}

void writecalibrationfile(const std::filesystem::path& file, const calibrationprofile& profile, std::string_view comment,
                          bool replace, const std::filesystem::path* input)
{
    refuseunsafetarget(file, input, replace);
    const std::string text = formatprofile(profile, comment);
    stagedfile staged(file);
    std::size_t written = 0;
    while (written < text.size()) {
        // write may take only part of the text, so each pass continues after the bytes already
        // written.
        const ssize_t n = ::write(staged.fd(), text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes is reported as a full disk; retrying it could loop forever.
        if (n <= 0) throw filefailure(file, std::string("cannot be written: ") + std::strerror(n < 0 ? errno : ENOSPC));
        written += static_cast<std::size_t>(n);
    }
    staged.commit(replace);
}

}  // namespace zelvane
