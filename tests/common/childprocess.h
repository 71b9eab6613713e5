// Runs a built tool as a child process, the way a user would, and collects its
// exit status and what it printed; and a scratch folder for its files.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelvane::testing {

struct runresult {
    int exitstatus = -1;  // -1 if ended by a signal
    int signal = 0;       // the signal that ended it, if any
    std::string out;      // stdout
    std::string err;      // stderr
};

struct runoptions {
    // Largest file the child may write, in bytes (a stand-in for a full disk:
    // writes beyond it fail with EFBIG).
    std::optional<long> filesizelimit;
    // When the suite runs as root, run the tool as the unprivileged user 65534
    // ("nobody"), so that file permissions apply to it as to a user.
    bool unprivileged = false;
};

class childprocess {
public:
    childprocess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const runoptions& options = {});
    ~childprocess();
    childprocess(const childprocess&) = delete;
    childprocess& operator=(const childprocess&) = delete;

    pid_t pid() const { return child; }
    runresult wait();

private:
    std::filesystem::path logs;
    pid_t child = -1;
};

runresult runprogram(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const runoptions& options = {});

// A fresh folder, removed with everything in it.
class scratchdir {
public:
    scratchdir();
    ~scratchdir();
    scratchdir(const scratchdir&) = delete;
    scratchdir& operator=(const scratchdir&) = delete;

    const std::filesystem::path& path() const { return root; }
    std::filesystem::path operator/(const std::string& name) const { return root / name; }

    // Files whose name marks them as a tool's unfinished output, anywhere below.
    std::vector<std::filesystem::path> leftovers() const;

private:
    std::filesystem::path root;
};

std::string readtext(const std::filesystem::path& file);

}  // namespace zelvane::testing
