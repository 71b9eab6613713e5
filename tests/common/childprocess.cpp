/*
 * Runs a program with fork and execv, its stdout and stderr going to files in a temporary folder
 * that are read back once it has ended. As these are files and not pipes, a child that prints a
 * lot doesn't stall for want of a reader. The childprocess constructor starts the child, wait()
 * reaps it and gathers the result, and the destructor kills a child that was not waited for and
 * deletes the logs; runprogram does all of this in one call. Separately, scratchdir gives a test a
 * folder of its own and searches it for unfinished output.
 */
#include "tests/common/childprocess.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zelvane::testing {

namespace fs = std::filesystem;

// Binary mode and a copy of the whole stream buffer keep the bytes as they are. A file that can't
// be opened gives an empty string, not an error.
std::string readtext(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

childprocess::childprocess(const fs::path& program, const std::vector<std::string>& args, const runoptions& options)
{
    std::string pattern = (fs::temp_directory_path() / "zelvane-tool-log-XXXXXX").string();
    // mkdtemp writes the name it chose over the X's, so it needs the string's own writable buffer,
    // and pattern holds the real path only after the call.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    logs = pattern;
    const std::string outpath = (logs / "stdout").string();
    const std::string errpath = (logs / "stderr").string();

    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // execv wants mutable pointers and a null at the end. They point into the strings of argv,
    // which must not change or go away once they are taken.
    std::vector<char*> cargs;
    for (auto& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);

    child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // The logs are opened before the limits and the change of user below: mkdtemp makes a
        // folder for its owner only, so user 65534 could not create files in it.
        const int out = open(outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // _exit leaves without running the exit handlers or flushing the stdio buffers copied from
        // the parent. A child that can't be set up or started thus shows up as exit status 127.
        if (out < 0 || err < 0) _exit(127);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        // Set in the child, so the test process keeps its own limits. Both the limit and the
        // ignored signal survive execv and so reach the program.
        if (options.filesizelimit) {
            const rlimit limit{static_cast<rlim_t>(*options.filesizelimit), static_cast<rlim_t>(*options.filesizelimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
            // Ignored, SIGXFSZ turns into a failing write, as a full disk would.
            signal(SIGXFSZ, SIG_IGN);
        }
        // The order matters: groups go first, then the group id, and the user id last, because
        // without root the first two calls would be refused.
        if (options.unprivileged && geteuid() == 0) {
            constexpr uid_t nobody = 65534;
            if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
                setresuid(nobody, nobody, nobody) != 0)
                _exit(127);
        }
        execv(cargs[0], cargs.data());
        _exit(127);
    }
}

childprocess::~childprocess()
{
    // Still positive only if wait() has not reaped the child. The waitpid after the kill keeps it
    // from staying behind as a zombie.
    if (child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(logs, ignored);
}

runresult childprocess::wait()
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    // Once reaped, the pid may be given to another process, so it is forgotten here and the
    // destructor won't signal it.
    child = -1;
    runresult result;
    if (WIFEXITED(status)) result.exitstatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.out = readtext(logs / "stdout");
    result.err = readtext(logs / "stderr");
    return result;
}

runresult runprogram(const fs::path& program, const std::vector<std::string>& args, const runoptions& options)
{
    // The output is already copied into the result when process goes out of scope and its log
    // folder is deleted.
    childprocess process(program, args, options);
    return process.wait();
}

scratchdir::scratchdir()
{
    std::string pattern = (fs::temp_directory_path() / "zelvane-tool-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root = pattern;
}

scratchdir::~scratchdir()
{
    std::error_code ignored;
    // A test may have taken away write permission; give it back so that
    // everything can go.
    for (const auto& entry : fs::recursive_directory_iterator(root, ignored)) {
        // The iterator enters a folder only when it moves on from its entry, so access given back
        // here comes in time for the descent.
        if (entry.is_directory(ignored)) fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(root, ignored);
}

std::vector<fs::path> scratchdir::leftovers() const
{
    std::vector<fs::path> found;
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(root, ignored)) {
        // The mark may stand anywhere in the name: "a.wav.partial-1" counts, "partial.wav" does
        // not.
        if (entry.path().filename().string().find(".partial-") != std::string::npos) found.push_back(entry.path());
    }
    return found;
}

}  // namespace zelvane::testing
