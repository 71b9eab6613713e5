// Four signals through cascades of recursive sections in step: the left and
// right sums and the left and right differences, one frame at a time, all
// four in one vector of doubles. Each section has its own coefficients per
// lane (the sum lanes take the RIAA replay curve where the difference lanes
// take the de-emphasis, the difference lanes take the shelves the sum lanes
// pass untouched), and the last two sections are the subsonic high-pass, the
// same on all four, so that sum and difference keep the same phase.
//
// Double precision: the 15 Hz high-pass's poles sit within 5e-4 of 1 at
// 192 kHz, where single precision would turn its rounding into rumble.
// No allocation, no lock. Coefficients may change between runs; the state is
// kept (a trim that moves changes the sound from the next run on, without a
// restart).
#pragma once

#include <array>
#include <cstddef>

#include "dsp/cd4/iirdesign.h"

namespace zelvane::cd4 {

inline constexpr std::size_t lanes = 4;  // sum left, sum right, difference left, difference right
inline constexpr std::size_t maxsections = 8;

class lanecascade {
public:
    // Section s of lane l (s < maxsections); sections from count() on are
    // not run.
    void set(std::size_t section, std::size_t lane, const biquad& coefficients) noexcept;
    void setcount(std::size_t sections) noexcept { count = sections; }
    std::size_t sections() const noexcept { return count; }

    // in[l][i] -> out[l][i] for i in [0, n); in and out may be the same.
    void process(const std::array<float*, lanes>& in, const std::array<float*, lanes>& out, std::size_t n) noexcept;
    void reset() noexcept;

    struct coefficients {
        std::array<double, lanes> b0{1, 1, 1, 1}, b1{}, b2{}, a1{}, a2{};
    };

private:
    std::array<coefficients, maxsections> c{};
    std::array<std::array<double, lanes>, maxsections> s1{}, s2{};
    std::size_t count = 0;
};

}  // namespace zelvane::cd4
