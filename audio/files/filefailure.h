// The one kind of error the command-line tools report to their user: a file
// and what is wrong with it. The tools print it as a single line and exit
// with status 1; whoever throws it must already have arranged that nothing is
// left behind (staged files clean up after themselves when unwound).
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zelvane {

// `text` fit for a one-line message: a newline or other control character
// (a file may be named with one) written as \n, \r, \t or \xNN.
inline std::string oneline(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7F) {
            out += {'\\', 'x', hex[u >> 4], hex[u & 15]};
        } else {
            out += c;
        }
    }
    return out;
}

class filefailure : public std::runtime_error {
public:
    filefailure(const std::filesystem::path& file, const std::string& problem)
        : std::runtime_error(oneline(file.string() + ": " + problem))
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
