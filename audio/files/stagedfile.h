// A file written under a temporary name beside its final place and moved
// there only when everything has been written, so that a failed or interrupted
// run never leaves a partial file under the final name.
//
// The temporary file is removed when the object is destroyed without commit(),
// and also when the process is ended by SIGINT, SIGTERM, SIGHUP or SIGPIPE
// (see installcleanuphandlers()). At most two staged files exist at a time.
// Main thread only (the signal handlers may run on any thread). Failures throw
// filefailure naming the final path.
#pragma once

#include <filesystem>

namespace zelvane {

// Installs the handlers that remove pending temporary files on SIGINT,
// SIGTERM, SIGHUP and SIGPIPE and then end the process as the signal would.
// A signal that is blocked and taken with sigwait() never reaches them.
void installcleanuphandlers();

// Checks a target before any work starts: it may replace an older file (with
// `replace`) but never `input` (when given), and never a folder.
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
    // For a writer that opens the file by name itself (gnuplot, say).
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
