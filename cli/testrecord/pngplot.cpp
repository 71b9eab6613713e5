/*
 * Runs gnuplot as a child process, feeds it a script on stdin and lets its stdout go straight into
 * a staged file. The order matters: spawn, send the script, close the input so gnuplot sees its
 * end, drain stderr, then wait for the exit. The staged file is committed to the target only after
 * a zero exit status and a check of the PNG's first and last bytes; every failure is thrown as a
 * filefailure.
 */
#include "cli/testrecord/pngplot.h"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "audio/files/filefailure.h"
#include "audio/files/stagedfile.h"

extern char** environ;

namespace zelvane {

namespace {

// A PNG ends with its IEND chunk; a drawing cut short (a full disk, a gnuplot
// that died) does not.
bool completepng(int fd)
{
    constexpr std::array<unsigned char, 8> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    constexpr std::array<unsigned char, 12> end = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    const off_t size = lseek(fd, 0, SEEK_END);
    std::array<unsigned char, 8> head{};
    std::array<unsigned char, 12> tail{};
    // The 8 leading and 12 trailing bytes need 20, so the size test keeps the tail's offset from
    // going negative. It also rejects the -1 of a failed lseek.
    return size > 20 && pread(fd, head.data(), head.size(), 0) == 8 && head == signature &&
           pread(fd, tail.data(), tail.size(), size - 12) == 12 && tail == end;
}

}  // namespace

void drawpng(const std::filesystem::path& target, const std::string& script, bool replace)
{
    stagedfile staged(target);
    // A socket rather than a pipe for the script: send() can say "gnuplot is
    // gone" without raising SIGPIPE. Its stderr is taken for the message.
    std::array<int, 2> input{}, errors{};
    // Close-on-exec keeps the parent's ends out of gnuplot. If gnuplot inherited input[0], its
    // stdin would not end when the parent closes its copy. The copies made by dup2 do not carry
    // the flag.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input.data()) != 0 ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, errors.data()) != 0) {
        throw filefailure(target, fmt::format("cannot start gnuplot: {}", std::strerror(errno)));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, staged.fd(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    char name[] = "gnuplot";
    char* argv[] = {name, nullptr};
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, "gnuplot", &actions, nullptr, argv, environ);
    // The child's ends are closed in the parent next; while errors[1] stayed open here, the read
    // loop below would never reach end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[1]);
    ::close(errors[1]);
    if (spawned != 0) {
        ::close(input[0]);
        ::close(errors[0]);
        // posix_spawnp returns its error number rather than setting errno.
        if (spawned == ENOENT) throw filefailure(target, "gnuplot is not installed (Debian package gnuplot-nox)");
        throw filefailure(target, fmt::format("cannot start gnuplot: {}", std::strerror(spawned)));
    }
    std::string_view left = script;
    while (!left.empty()) {
        const ssize_t n = send(input[0], left.data(), left.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // If gnuplot has stopped reading, sending ends without a throw: its stderr and exit status
        // explain more.
        if (n <= 0) break;
        left.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(input[0]);
    std::string said;
    std::array<char, 4096> chunk{};
    for (ssize_t n; (n = ::read(errors[0], chunk.data(), chunk.size())) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        // Reading goes on after enough text is kept, since a full socket could block gnuplot
        // before it exits.
        if (said.size() < 4096) said.append(chunk.data(), static_cast<std::size_t>(n));
    }
    ::close(errors[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !completepng(staged.fd())) {
        // gnuplot's first words, if it said any.
        const std::size_t from = std::min(said.find_first_not_of(" \n"), said.size());
        // When stderr is blank, from equals the size and the result is empty. For "\nabc\nd" from
        // is 1 and the next newline is at 4, giving "abc".
        const std::string first = said.substr(from, said.find('\n', from) - from);
        throw filefailure(target, fmt::format("gnuplot could not draw the plot{}{}", first.empty() ? "" : ": ", first));
    }
    staged.commit(replace);
}

}  // namespace zelvane
