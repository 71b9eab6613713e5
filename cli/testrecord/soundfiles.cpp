/*
 * Output names are checked, samples are written as 24-bit PCM through a staged file, and sound
 * files are read back as doubles, with libsndfile doing the format work. checkoutputpath() and the
 * writer's constructor share formatfor(), so the name check and the format written agree. A writer
 * takes write() calls and then one commit(), which closes the libsndfile handle before the staged
 * file is moved into place.
 */
#include "soundfiles.h"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace zelvane {

namespace {

// Returns 0 for an unsupported extension, which checkoutputpath() turns into a refusal; case is
// ignored, so TAKE.WAV counts as .wav.
int formatfor(const std::filesystem::path& path)
{
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".wav") return SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    if (ext == ".flac") return SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    return 0;
}

}  // namespace

void checkoutputpath(const std::filesystem::path& output, const std::filesystem::path* input, bool replace)
{
    if (formatfor(output) == 0) throw filefailure(output, "the output must be a .wav or .flac file");
    std::error_code ec;
    // With an error code, equivalent() returns false when the output does not exist yet, so a new
    // name passes.
    if (input && std::filesystem::equivalent(output, *input, ec))
        throw filefailure(output, "the output is the input file; choose another name");
    if (std::filesystem::is_directory(output, ec)) throw filefailure(output, "is a directory");
    if (!replace && std::filesystem::exists(output, ec))
        throw filefailure(output, "exists already (use --force to replace it)");
    // A bare name such as out.wav has an empty parent path, which would fail the folder test, so
    // the current folder stands in.
    const auto dir = output.has_parent_path() ? output.parent_path() : std::filesystem::path(".");
    if (!std::filesystem::is_directory(dir, ec)) throw filefailure(output, "its folder does not exist");
}

soundwriter::soundwriter(const std::filesystem::path& path, int channelcount, int rate)
    : staged(path), channels(channelcount)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = formatfor(path);
    // SF_FALSE leaves the descriptor with the staged file, so sf_close() does not close it and
    // commit() can still use it.
    file = sf_open_fd(staged.fd(), SFM_WRITE, &info, SF_FALSE);
    if (!file) throw filefailure(path, std::string("cannot write: ") + sf_strerror(nullptr));
}

soundwriter::~soundwriter()
{
    if (file) sf_close(file);
}

void soundwriter::write(std::span<const double> interleaved)
{
    buffer.resize(interleaved.size());
    for (std::size_t i = 0; i < interleaved.size(); ++i) {
        // Full scale is not symmetric: -1.0 gives -8388608, which fits, but 1.0 gives 8388608 and
        // is clamped to 8388607.
        const double v = std::clamp(std::nearbyint(interleaved[i] * 8388608.0), -8388608.0, 8388607.0);
        buffer[i] = static_cast<std::int32_t>(v) * 256;  // libsndfile's int is left-justified
    }
    const auto frames = static_cast<sf_count_t>(buffer.size() / channels);
    if (sf_writef_int(file, buffer.data(), frames) != frames)
        throw filefailure(staged.target(), std::string("write failed: ") + sf_strerror(file));
}

void soundwriter::commit(bool replace)
{
    const int closed = sf_close(file);
    // Cleared before the result is checked, so the destructor cannot close the handle a second
    // time when this throws.
    file = nullptr;
    if (closed != 0) throw filefailure(staged.target(), "write failed while closing the file");
    staged.commit(replace);
}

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
