// What the decoder tells its user on stderr: a progress bar while it runs
// (only when stderr is a terminal) and a summary at the end.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "cli/common/carriersummary.h"

namespace zelvane {

using steadyclock = std::chrono::steady_clock;

// One line redrawn in place: percent, speed as a multiple of real time, time left.
class progressbar {
public:
    // `totalframes` is the expected length at `rate`; a bar is drawn only if
    // `enabled`.
    progressbar(std::int64_t totalframes, bool enabled, int rate = 96000);
    ~progressbar() { clear(); }
    progressbar(const progressbar&) = delete;
    progressbar& operator=(const progressbar&) = delete;
    void update(std::int64_t framesdone);
    // Wipes the bar so that the next line starts clean.
    void clear();

private:
    std::int64_t total;
    bool enabled;
    double framerate;
    bool drawn = false;
    steadyclock::time_point start = steadyclock::now();
    steadyclock::time_point lastdraw{};
};

struct decodesummary {
    std::filesystem::path output;
    std::int64_t frames = 0;  // output frames, at rate
    int rate = 96000;         // the output's
    std::int64_t blocks = 0;
    std::int64_t carrierblocks = 0;
    // The carrier's line (clicks, carrier to noise), for the CD-4 chain.
    carriersummary carrier;
    bool cd4chain = false;
    // Largest |sample| per output in file order (front-left, front-right,
    // back-left, back-right), on the 24-bit scale.
    std::array<std::int64_t, 4> peaks{};
    std::chrono::duration<double> elapsed{};

    // Takes four-channel frames in the playback layout (24-bit little-endian)
    // into the peaks.
    void addpeaks(std::span<const std::byte> playback);
};

void printsummary(const decodesummary& summary);

// "1:02:03" or "2:03": a duration in seconds, rounded down.
std::string formatseconds(double seconds);

// "1:02:03.250" or "2:03.250": a duration given in frames at `rate`.
std::string formatduration(std::int64_t frames, int rate = 96000);

}  // namespace zelvane
