// The one kind of error the decoder reports to its user: a file and what is
// wrong with it. main() prints it as a single line and exits with status 1;
// whoever throws it must already have arranged that nothing is left behind
// (the staged output files clean up after themselves when unwound).
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace zelvane {

class decodefailure : public std::runtime_error {
public:
    decodefailure(const std::filesystem::path& file, const std::string& problem)
        : std::runtime_error(file.string() + ": " + problem)
    {
    }
};

}  // namespace zelvane
