/*
 * Formats the decoder's stderr output: a bar that redraws itself in place while frames come in,
 * and a closing summary. Peaks build up in the summary over repeated addpeaks() calls and become
 * dBFS only when printed. The bar's drawn flag ties update() to clear(), which wipes the line only
 * if there is one.
 */
#include "progress.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "cli/common/console.h"
#include "dsp/procbuf.h"
#include "dsp/samples.h"

namespace zelvane {

namespace {

constexpr int barwidth = 30;
constexpr auto redrawinterval = std::chrono::milliseconds(200);

// The peak is on the 24-bit scale, where 2^23 = 8388608 is 0 dBFS; 4194304, half of that, gives
// "-6.0 dBFS".
std::string decibels(std::int64_t peak)
{
    // Silence has no finite logarithm, so it gets fixed text.
    if (peak == 0) return "-inf dBFS";
    const double db = 20.0 * std::log10(static_cast<double>(peak) / 8388608.0);
    // Anything that would print as "-0.0" is full scale.
    return fmt::format("{:.1f} dBFS", db > -0.05 ? 0.0 : db);
}

}  // namespace

std::string formatseconds(double seconds)
{
    const auto whole = static_cast<std::int64_t>(seconds);
    if (whole >= 3600) return fmt::format("{}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60);
    return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

namespace {

// |sample| * 256 of a 24-bit little-endian sample, unsigned so that 2^31
// (from -2^23) fits.
std::uint32_t magnitude(const std::byte* sample)
{
    const auto bits = static_cast<std::uint32_t>(unpack24(sample));
    // Unsigned negation wraps instead of overflowing: 0x80000000 stays 2^31, while 0xFFFFFF00
    // (sample -1) becomes 256.
    return bits >> 31 ? 0u - bits : bits;
}

}  // namespace

void decodesummary::addpeaks(std::span<const std::byte> playback)
{
    constexpr std::size_t framebytes = playbackframebytes;
    std::uint32_t fl = 0, fr = 0, bl = 0, br = 0;
    // An incomplete frame at the end is ignored, and an empty span leaves the peaks as they were.
    for (std::size_t at = 0; at + framebytes <= playback.size(); at += framebytes) {
        const std::byte* frame = &playback[at];
        fl = std::max(fl, magnitude(frame));
        fr = std::max(fr, magnitude(frame + 3));
        bl = std::max(bl, magnitude(frame + 6));
        br = std::max(br, magnitude(frame + 9));
    }
    const std::array<std::uint32_t, 4> block = {fl, fr, bl, br};
    // The shift undoes the factor of 256, so 2^31 becomes 8388608, exactly full scale. Peaks only
    // grow, so a stream may be passed in pieces cut at frame boundaries.
    for (std::size_t c = 0; c < peaks.size(); ++c) peaks[c] = std::max<std::int64_t>(peaks[c], block[c] >> 8);
}

std::string formatduration(std::int64_t frames, int rate)
{
    // Multiplying before dividing keeps the milliseconds: 11832000 frames at 96000 give 123250,
    // printed as "2:03.250".
    const std::int64_t millis = frames * 1000 / rate;
    const std::int64_t seconds = millis / 1000;
    const std::string fraction = fmt::format(".{:03}", millis % 1000);
    if (seconds >= 3600) {
        return fmt::format("{}:{:02}:{:02}{}", seconds / 3600, seconds / 60 % 60, seconds % 60, fraction);
    }
    return fmt::format("{}:{:02}{}", seconds / 60, seconds % 60, fraction);
}

progressbar::progressbar(std::int64_t totalframes, bool enabled, int rate)
    : total(std::max<std::int64_t>(totalframes, 1)), enabled(enabled), framerate(rate)
{
}

void progressbar::update(std::int64_t framesdone)
{
    if (!enabled) return;
    const auto now = steadyclock::now();
    // The first call after construction or clear() draws at once; later ones within 200 ms of the
    // last drawing are dropped.
    if (drawn && now - lastdraw < redrawinterval) return;
    lastdraw = now;
    drawn = true;

    const double fraction = std::clamp(static_cast<double>(framesdone) / static_cast<double>(total), 0.0, 1.0);
    const double elapsed = std::chrono::duration<double>(now - start).count();
    // With 480000 of 960000 frames done after 1 s at 96000 Hz, 5 s of audio took 1 s: speed 5, and
    // the other 5 s need 1 s more.
    const double speed = elapsed > 0 ? static_cast<double>(framesdone) / framerate / elapsed : 0.0;
    const double left = speed > 0 ? static_cast<double>(total - framesdone) / framerate / speed : 0.0;
    const int filled = static_cast<int>(fraction * barwidth);
    tellerr("\r[{}{}] {:3.0f}%  {:5.1f}x real time  {} left ", std::string(filled, '#'),
               std::string(barwidth - filled, '.'), fraction * 100.0, speed, formatseconds(std::max(left, 0.0)));
}

void progressbar::clear()
{
    if (!drawn) return;
    tellerr("\r\033[K");
    drawn = false;
}

void printsummary(const decodesummary& s)
{
    const double seconds = static_cast<double>(s.frames) / s.rate;
    const double elapsed = s.elapsed.count();
    tellerr("Decoded {} ({} frames{}) into {}\n", formatduration(s.frames, s.rate), s.frames,
            s.rate == streamrate ? "" : fmt::format(" at {} Hz", s.rate), s.output.string());
    tellerr("Blocks with carrier: {} of {}\n", s.carrierblocks, s.blocks);
    if (const std::string carrier = s.carrier.line(s.cd4chain); !carrier.empty()) tellerr("{}\n", carrier);
    tellerr("Peak level: front-left {}, front-right {}, back-left {}, back-right {}\n", decibels(s.peaks[0]),
               decibels(s.peaks[1]), decibels(s.peaks[2]), decibels(s.peaks[3]));
    // Guards the division by a zero elapsed time.
    if (elapsed > 0) {
        tellerr("Speed: {:.1f}x real time ({:.2f} s)\n", seconds / elapsed, elapsed);
    } else {
        tellerr("Speed: instant\n");
    }
}

}  // namespace zelvane
