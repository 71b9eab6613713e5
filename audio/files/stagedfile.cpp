#include "audio/files/stagedfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "audio/files/filefailure.h"

namespace zelvane {

namespace {

// What the signal handler may look at: fixed storage, no allocation. A slot
// is claimed (busy), filled with its path and only then listed (ready); the
// handler reads ready slots only.
constexpr std::size_t maxpath = 4096;
enum slotstate : int { slotfree = 0, slotbusy = 1, slotready = 2 };
std::array<std::array<char, maxpath>, maxstagedfiles> pendingpaths{};
std::array<std::atomic<int>, maxstagedfiles> pendingstate{};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr std::array cleanupsignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

extern "C" void removependingandexit(int sig)
{
    for (int i = 0; i < maxstagedfiles; ++i) {
        if (pendingstate[i].load() == slotready) unlink(pendingpaths[i].data());
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

std::string describe(int error)
{
    return std::strerror(error);
}

mode_t currentumask()
{
    // umask() cannot be read without being set. It is read once, on the first
    // file staged, so that the moment at which it is 0 comes once.
    static const mode_t mask = [] {
        const mode_t current = umask(0);
        umask(current);
        return current;
    }();
    return mask;
}

// Eight random characters for a temporary name.
std::string randomsuffix()
{
    static constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::array<unsigned char, 8> bytes{};
    if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        // Not expected on Linux; the clock and a counter still differ per call.
        static std::atomic<unsigned> counter{0};
        std::uint64_t seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                             (static_cast<std::uint64_t>(counter++) << 40) ^ static_cast<std::uint64_t>(getpid());
        for (auto& b : bytes) {
            b = static_cast<unsigned char>(seed);
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            b ^= static_cast<unsigned char>(seed >> 56);
        }
    }
    std::string suffix;
    for (const unsigned char b : bytes) suffix += letters[b % letters.size()];
    return suffix;
}

// ".NAME.partial-" + suffix, with NAME cut (at a character boundary of UTF-8)
// so that the whole fits in the folder's name limit.
std::string temporaryname(const std::string& name, const std::filesystem::path& folder, std::size_t suffixlength)
{
    long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
    if (limit <= 0) limit = NAME_MAX;
    constexpr std::string_view marker = ".partial-";
    const std::size_t fixed = 1 + marker.size() + suffixlength;
    std::size_t keep = name.size();
    if (fixed + keep > static_cast<std::size_t>(limit)) {
        keep = static_cast<std::size_t>(limit) > fixed ? static_cast<std::size_t>(limit) - fixed : 0;
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    }
    std::string temporary(1, '.');
    temporary.append(name, 0, keep);
    temporary.append(marker);
    return temporary;
}

int claimslot()
{
    for (int i = 0; i < maxstagedfiles; ++i) {
        int expected = slotfree;
        if (pendingstate[i].compare_exchange_strong(expected, slotbusy)) return i;
    }
    return -1;
}

}  // namespace

void refuseunsafetarget(const std::filesystem::path& target, const std::filesystem::path* input, bool replace)
{
    namespace fs = std::filesystem;
    // A name the folder cannot hold would fail only when the finished file is
    // moved into place, after all the work; say so now. (The temporary name
    // is shortened to fit, see temporaryname().)
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
    if (limit <= 0) limit = NAME_MAX;
    if (const std::size_t length = target.filename().string().size(); length > static_cast<std::size_t>(limit)) {
        throw filefailure(target, "the name is " + std::to_string(length) + " bytes long; the folder " +
                                      folder.string() + " takes names of at most " + std::to_string(limit));
    }
    if (target.string().size() >= maxpath) {
        throw filefailure(target, "the path is longer than the " + std::to_string(maxpath - 1) + " bytes a path may have");
    }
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
    for (int sig : cleanupsignals) sigaddset(&action.sa_mask, sig);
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
    constexpr std::size_t suffixlength = 8;
    const std::string prefix = temporaryname(finalpath.filename().string(), folder, suffixlength);
    if ((folder / prefix).string().size() + suffixlength >= maxpath) throw filefailure(finalpath, "path too long");

    slot = claimslot();
    if (slot < 0) throw std::logic_error("more files staged at once than the clean-up list holds");
    for (int attempt = 0;; ++attempt) {
        const std::string path = (folder / (prefix + randomsuffix())).string();
        // Listed before it exists: a signal from here on removes it.
        std::memcpy(pendingpaths[slot].data(), path.c_str(), path.size() + 1);
        pendingstate[slot].store(slotready);
        descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor >= 0) {
            temppath = path;
            break;
        }
        const int error = errno;
        pendingstate[slot].store(slotbusy);
        if (error == EEXIST && attempt < 100) continue;
        pendingstate[slot].store(slotfree);
        slot = -1;
        throw filefailure(finalpath, "cannot create a file in folder " + folder.string() + ": " + describe(error));
    }
    // Created private; give it the permissions any new file gets.
    fchmod(descriptor, 0666 & ~currentumask());
}

stagedfile::~stagedfile()
{
    if (descriptor >= 0) ::close(descriptor);
    if (!temppath.empty()) unlink(temppath.c_str());
    if (slot >= 0) pendingstate[slot].store(slotfree);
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
    // Delisted only now: a signal before this line unlinks a name that is gone.
    temppath.clear();
    pendingstate[slot].store(slotfree);
    slot = -1;
}

}  // namespace zelvane
