// The one kind of error the command-line tools report to their user: a file
// and what is wrong with it. The tools print it as a single line and exit
// with status 1; whoever throws it must already have arranged that nothing is
// left behind (staged files clean up after themselves when unwound).
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace zelvane {

class filefailure : public std::runtime_error {
public:
    filefailure(const std::filesystem::path& file, const std::string& problem)
        : std::runtime_error(file.string() + ": " + problem)
    {
    }
};

// Audio damaged inside a file (a FLAC frame lost or failing its check): the
// file is readable, and a tool may offer to decode around the damage.
class damagedaudio : public filefailure {
public:
    using filefailure::filefailure;
};

}  // namespace zelvane
