// A file written under a temporary name beside its final place and moved
// there only when everything has been written, so that a failed or interrupted
// run never leaves a partial file under the final name.
//
// The temporary name is ".NAME.partial-XXXXXXXX" in the target's folder, with
// NAME shortened as far as needed to stay within the folder's name limit
// (NAME_MAX), so any valid target name can be staged. The temporary file is
// removed when the object is destroyed without commit(), and also when the
// process is ended by SIGINT, SIGTERM, SIGHUP, SIGQUIT or SIGPIPE (see
// installcleanuphandlers()).
//
// Any thread may stage, close and commit its own files; up to maxstagedfiles
// exist at a time. The signal handler finds every one: a name is listed before
// its file is created and delisted only after it is gone or renamed, so there
// is no moment at which a temporary file exists unlisted. Failures throw
// filefailure naming the final path.
#pragma once

#include <filesystem>

namespace zelvane {

inline constexpr int maxstagedfiles = 64;

// Installs the handlers that remove pending temporary files on SIGINT,
// SIGTERM, SIGHUP, SIGQUIT and SIGPIPE and then end the process as the signal
// would. A signal that is blocked and taken with sigwait() never reaches them.
void installcleanuphandlers();

// Checks a target before any work starts: its name must fit its folder, and
// it may replace an older file (with `replace`) but never `input` (when
// given), and never a folder.
void refuseunsafetarget(const std::filesystem::path& target, const std::filesystem::path* input, bool replace);

class stagedfile {
public:
    // Creates the temporary file (readable and writable as a new file under
    // the current umask would be).
    explicit stagedfile(std::filesystem::path target);
    ~stagedfile();
    stagedfile(const stagedfile&) = delete;
    stagedfile& operator=(const stagedfile&) = delete;

    int fd() const { return descriptor; }
    const std::filesystem::path& target() const { return finalpath; }
    const std::filesystem::path& temporary() const { return temppath; }

    // Flushes the data to disk and closes the file, without moving it yet: a
    // write error (a full disk, say) shows here. commit() does it too.
    void close();

    // Flushes the data to disk, closes the file and renames it to the target.
    // Without `replace` an existing target is left alone and reported.
    void commit(bool replace);

private:
    std::filesystem::path finalpath;
    std::filesystem::path temppath;
    int descriptor = -1;
    int slot = -1;  // entry in the signal handler's list of files to remove
};

}  // namespace zelvane
