// zelvane-benchinput: writes a long CD-4-like capture file (96000 Hz, 24-bit
// stereo WAV) for timing zelvane-decode end to end:
//
//   zelvane-benchinput --minutes 10 /tmp/cd4-10min.wav
//   /usr/bin/time -v zelvane-decode /tmp/cd4-10min.wav /tmp/out.wav
#include <sndfile.h>

#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/cd4signal.h"
#include "dsp/samples.h"

// Generates the signal in chunks of at most one second into a single reused buffer and hands each
// to libsndfile, so memory use does not grow with the requested length. One generator lives
// through the whole loop, which keeps the tones and the carrier phase continuous across chunk
// borders. A failed write or close removes the partial output and returns 1.
int main(int argc, char** argv)
{
    double minutes = 10.0;
    std::string output;
    CLI::App app{"Writes a CD-4-like capture file: 96000 Hz, 24-bit stereo WAV (RF64 above 4 GiB)",
                 "zelvane-benchinput"};
    app.add_option("--minutes", minutes, "Length in minutes")->check(CLI::Range(0.0, 600.0))->capture_default_str();
    app.add_option("OUTPUT", output, "The file to write")->required();
    CLI11_PARSE(app, argc, argv);

    SF_INFO info{};
    info.samplerate = zelvane::streamrate;
    info.channels = 2;
    info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_24;
    SNDFILE* sound = sf_open(output.c_str(), SFM_WRITE, &info);
    if (!sound) {
        std::fprintf(stderr, "zelvane-benchinput: %s: %s\n", output.c_str(), sf_strerror(nullptr));
        return 1;
    }
    // Has to come before the first samples are written. On close libsndfile then turns the header
    // into plain WAV if the data fits, and keeps RF64 otherwise.
    sf_command(sound, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);

    zelvane::cd4signal signal;
    std::vector<std::int32_t> chunk(2 * zelvane::streamrate);
    // Cut to whole frames: 10 minutes give 10 * 60 * 96000 = 57600000. At 0 the loop is skipped
    // and the file holds no audio.
    auto left = static_cast<std::int64_t>(minutes * 60.0 * zelvane::streamrate);
    while (left > 0) {
        const std::int64_t frames = std::min<std::int64_t>(left, static_cast<std::int64_t>(chunk.size() / 2));
        signal.fill(std::span(chunk).first(static_cast<std::size_t>(frames) * 2));
        if (sf_writef_int(sound, chunk.data(), frames) != frames) {
            std::fprintf(stderr, "zelvane-benchinput: %s: %s\n", output.c_str(), sf_strerror(sound));
            sf_close(sound);
            std::remove(output.c_str());
            return 1;
        }
        left -= frames;
    }
    if (sf_close(sound) != 0) {
        std::fprintf(stderr, "zelvane-benchinput: %s: cannot complete the file\n", output.c_str());
        std::remove(output.c_str());
        return 1;
    }
    return 0;
}
