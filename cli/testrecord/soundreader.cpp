#include "cli/testrecord/soundreader.h"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace zelvane {

soundreader::soundreader(const std::filesystem::path& path) : name(path)
{
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) throw filefailure(path, "no such file");
    if (std::filesystem::is_directory(path, ec)) throw filefailure(path, "is a directory, not a sound file");
    file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) throw filefailure(path, std::string("not a readable sound file: ") + sf_strerror(nullptr));
}

soundreader::~soundreader()
{
    if (file) sf_close(file);
}

std::size_t soundreader::read(std::span<double> out)
{
    // As doubles: libsndfile scales integer PCM to 1.0 = full scale (a 24-bit
    // v as v / 2^23, exactly) and passes floating-point samples through as
    // they are. Read as ints, a float file's -1..1 would round to 0 and +-1.
    const std::size_t want = out.size() / static_cast<std::size_t>(info.channels);
    const sf_count_t got = sf_readf_double(file, out.data(), static_cast<sf_count_t>(want));
    if (got < 0) throw filefailure(name, std::string("read failed: ") + sf_strerror(file));
    return static_cast<std::size_t>(got);
}

}  // namespace zelvane
