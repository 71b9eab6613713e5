#include "audio/files/stagedfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "audio/files/filefailure.h"

namespace zelvane {

namespace {

// What the signal handler may look at: fixed storage, no allocation, and a
// flag per slot that is set only after its path is complete.
constexpr int maxstaged = 2;
constexpr std::size_t maxpath = 4096;
std::array<std::array<char, maxpath>, maxstaged> pendingpaths{};
std::array<volatile sig_atomic_t, maxstaged> pendingused{};

constexpr std::array cleanupsignals = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void removependingandexit(int sig)
{
    for (int i = 0; i < maxstaged; ++i) {
        if (pendingused[i]) unlink(pendingpaths[i].data());
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

// Keeps the cleanup signals away while a temporary file and its slot are out
// of step (created but not yet listed, or renamed but still listed).
class signalsheld {
public:
    signalsheld()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : cleanupsignals) sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &previous);
    }
    ~signalsheld() { sigprocmask(SIG_SETMASK, &previous, nullptr); }
    signalsheld(const signalsheld&) = delete;
    signalsheld& operator=(const signalsheld&) = delete;

private:
    sigset_t previous;
};

std::string describe(int error)
{
    return std::strerror(error);
}

mode_t currentumask()
{
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

}  // namespace

void refuseunsafetarget(const std::filesystem::path& target, const std::filesystem::path* input, bool replace)
{
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::exists(fs::symlink_status(target, error))) return;
    if (input && fs::equivalent(*input, target, error)) throw filefailure(target, "is the input file itself; refusing to overwrite it");
    if (fs::is_directory(fs::status(target, error))) throw filefailure(target, "is a folder");
    if (!replace) throw filefailure(target, "already exists (use --force to replace it)");
}

void installcleanuphandlers()
{
    struct sigaction action {};
    action.sa_handler = removependingandexit;
    sigemptyset(&action.sa_mask);
    for (int sig : cleanupsignals) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        // A signal ignored by whoever started us stays ignored.
        if (old.sa_handler != SIG_IGN) sigaction(sig, &action, nullptr);
    }
}

stagedfile::stagedfile(std::filesystem::path target) : finalpath(std::move(target))
{
    const auto folder = finalpath.parent_path().empty() ? std::filesystem::path(".") : finalpath.parent_path();
    std::string name = ".";
    name += finalpath.filename().string();
    name += ".partial-XXXXXX";
    std::string pattern = (folder / name).string();
    if (pattern.size() >= maxpath) throw filefailure(finalpath, "path too long");

    signalsheld held;
    descriptor = mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor < 0) {
        const int error = errno;
        throw filefailure(finalpath, "cannot create a file in folder " + folder.string() + ": " + describe(error));
    }
    temppath = pattern;
    for (int i = 0; i < maxstaged; ++i) {
        if (!pendingused[i]) {
            std::memcpy(pendingpaths[i].data(), pattern.c_str(), pattern.size() + 1);
            pendingused[i] = 1;
            slot = i;
            break;
        }
    }
    // mkstemp makes the file private; give it the permissions any new file gets.
    fchmod(descriptor, 0666 & ~currentumask());
}

stagedfile::~stagedfile()
{
    if (descriptor >= 0) ::close(descriptor);
    if (!temppath.empty()) {
        signalsheld held;
        unlink(temppath.c_str());
        if (slot >= 0) pendingused[slot] = 0;
    }
}

void stagedfile::close()
{
    if (descriptor < 0) return;
    // Data still in the page cache can fail to reach the disk (full disk,
    // network file systems); only fsync and close tell.
    if (fsync(descriptor) != 0 && errno != EINVAL) {
        const int error = errno;
        throw filefailure(finalpath, "cannot write: " + describe(error));
    }
    const int fd = descriptor;
    descriptor = -1;
    if (::close(fd) != 0) {
        const int error = errno;
        throw filefailure(finalpath, "cannot write: " + describe(error));
    }
}

void stagedfile::commit(bool replace)
{
    close();
    signalsheld held;
    int status;
    if (replace) {
        status = std::rename(temppath.c_str(), finalpath.c_str());
    } else {
        status = renameat2(AT_FDCWD, temppath.c_str(), AT_FDCWD, finalpath.c_str(), RENAME_NOREPLACE);
        if (status != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // The file system cannot refuse for us; check and rename.
            std::error_code ignored;
            if (std::filesystem::exists(std::filesystem::symlink_status(finalpath, ignored))) {
                errno = EEXIST;
            } else {
                status = std::rename(temppath.c_str(), finalpath.c_str());
            }
        }
    }
    if (status != 0) {
        const int error = errno;
        if (error == EEXIST) throw filefailure(finalpath, "already exists (use --force to replace it)");
        throw filefailure(finalpath, "cannot move the finished file into place: " + describe(error));
    }
    temppath.clear();
    if (slot >= 0) pendingused[slot] = 0;
}

}  // namespace zelvane
