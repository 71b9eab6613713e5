#include "cli/common/console.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace zelvane {

namespace {

bool writeall(int fd, std::string_view text) noexcept
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

void keepstandardstreamsopen() noexcept
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() takes the lowest free number, which is this one. Opened the
        // wrong way round, so that using it fails as the closed stream would.
        const int standin = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (standin != fd && standin >= 0) ::close(standin);
    }
}

void writestderr(std::string_view text) noexcept
{
    const int saved = errno;
    // A reader of stderr that has gone away would end the process with
    // SIGPIPE; here it only loses the message. The signal is held while
    // writing and a SIGPIPE this write raised is taken back, not delivered.
    sigset_t pipe, previous;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &previous);
    sigset_t pendingbefore;
    sigpending(&pendingbefore);
    if (!writeall(STDERR_FILENO, text) && errno == EPIPE && !sigismember(&pendingbefore, SIGPIPE)) {
        const timespec now{0, 0};
        while (sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = saved;
}

bool writestdout(std::string_view text) noexcept
{
    return writeall(STDOUT_FILENO, text);
}

}  // namespace zelvane
