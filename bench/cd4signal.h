// A synthetic CD-4 groove signal: on each side an audio-band sum tone plus a
// 30 kHz carrier frequency-modulated by a tone, at levels like a real record's
// (sum around -10 dBFS, carrier around -20 dBFS), so that the carrier gate of
// the decoder is open nearly all the time.
//
// Header-only so that benchmarks, input generators and tests can share it.
// Deterministic: the same rate and settings give the same samples.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>

#include "dsp/samples.h"

namespace zelvane {

struct cd4side {
    double sumfrequency;     // Hz
    double sumlevel;         // fraction of full scale
    double modfrequency;     // Hz, the tone on the carrier
    double deviation;        // Hz, peak frequency deviation of the carrier
    double carrierlevel;     // fraction of full scale
};

inline constexpr std::array<cd4side, 2> cd4sides = {{
    {440.0, 0.30, 1000.0, 3000.0, 0.10},  // left
    {2500.0, 0.25, 300.0, 1200.0, 0.08},  // right
}};

class cd4signal {
public:
    explicit cd4signal(double rate = streamrate, std::array<cd4side, 2> sides = cd4sides) : rate(rate), sides(sides) {}

    // The next frame as signed 24-bit sample values, left then right.
    std::array<std::int32_t, 2> next()
    {
        constexpr double twopi = 2.0 * std::numbers::pi;
        const double t = static_cast<double>(frame++) / rate;
        std::array<std::int32_t, 2> out{};
        for (int c = 0; c < 2; ++c) {
            const cd4side& s = sides[c];
            const double carrier = 30000.0 + s.deviation * std::sin(twopi * s.modfrequency * t);
            carrierphase[c] = std::fmod(carrierphase[c] + twopi * carrier / rate, twopi);
            const double value = s.sumlevel * std::sin(twopi * s.sumfrequency * t) + s.carrierlevel * std::cos(carrierphase[c]);
            out[c] = static_cast<std::int32_t>(std::lround(value * 8388607.0));
        }
        return out;
    }

    // Fills whole capture frames (left, right; 24-bit little-endian, six
    // bytes) with the next frames.
    void fillcapture(std::span<std::byte> capture)
    {
        for (std::size_t i = 0; i + 6 <= capture.size(); i += 6) {
            const auto f = next();
            pack24(wrapshl(f[0], 8), &capture[i]);
            pack24(wrapshl(f[1], 8), &capture[i + 3]);
        }
    }

    // Fills interleaved left/right samples as libsndfile's 32-bit ints (the
    // 24-bit value in bits 8..31).
    void fill(std::span<std::int32_t> interleaved)
    {
        for (std::size_t i = 0; i + 1 < interleaved.size(); i += 2) {
            const auto f = next();
            interleaved[i] = f[0] * 256;
            interleaved[i + 1] = f[1] * 256;
        }
    }

private:
    double rate;
    std::array<cd4side, 2> sides;
    std::int64_t frame = 0;
    std::array<double, 2> carrierphase{};
};

}  // namespace zelvane
