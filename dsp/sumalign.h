// Optional line-up of the sum path with the difference path.
//
// The difference reaches the matrix 20.5 samples after the sum it belongs
// with: it passes three 21-tap linear-phase FIRs (band-pass, mixer low-pass,
// phase-step low-pass: 30 samples) against the sum path's one (10 samples),
// and the phase step measures the carrier's frequency half a sample back. At
// 1 kHz that is 77 degrees between the two, which leaves only about 2 dB of
// separation. Delaying the low-passed sum by 20.5 samples (20 whole samples,
// then the mean of two neighbours, whose response cos(pi f / 96000) is
// -0.12 dB at 5 kHz) lines them up again.
//
// The standard chain does not use it; the tools and the window switch it on
// unless asked for the standard chain. The aligner is fed on every sample all
// the same, so that switching it on mid-stream has a full history.
#pragma once

#include <array>
#include <cstdint>

#include "wrap.h"

namespace zelvane {

class sumaligner {
public:
    static constexpr int wholesamples = 20;

    // Takes u[n] and gives (u[n - 20] >> 1) + (u[n - 21] >> 1).
    std::int32_t filter(std::int32_t u) noexcept
    {
        hist[pos] = u;
        const std::int32_t a = hist[(pos + size - wholesamples) % size];
        const std::int32_t b = hist[(pos + size - wholesamples - 1) % size];
        pos = (pos + 1) % size;
        return wrapadd(a >> 1, b >> 1);
    }

private:
    static constexpr int size = wholesamples + 2;
    std::array<std::int32_t, size> hist{};
    int pos = 0;
};

}  // namespace zelvane
