// Sum-path alignment, a prototype for an optional decoder mode.
//
// The difference path runs through three 21-tap linear-phase FIRs (bpf, then
// lpfi/lpfq, then lpfdif: 30 samples), the sum path through one (lpfsum: 10
// samples), and the phase difference of the discriminator measures the
// carrier's frequency half a sample back. So the difference reaches the matrix
// 20.5 samples after the sum it belongs with, and the matrix adds two signals
// that are out of phase by 2 pi f * 20.5 / 96000: 77 degrees at 1 kHz,
// 384 (24) degrees at 5 kHz. That, not the equalisers, is what limits separation.
//
// The alignment delays the low-passed sum u by a whole number of half
// samples before riaasum: n / 2 samples for even n; for odd n the mean of two
// neighbours, (u[k] >> 1) + (u[k + 1] >> 1), whose response cos(pi f / fs)
// is -0.12 dB at 5 kHz. Zero half samples is no delay at all, bit for bit
// the standard chain.
//
// alignedblock() is processblock() with the delay inserted; it exists to
// measure the idea against the standard chain. Worker-thread rules as for
// processblock: allocates nothing, integer arithmetic that wraps.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "dsp/dspstate.h"
#include "dsp/procbuf.h"

namespace zelvane {

// The delay that lines the sum up with the difference: 20.5 samples.
inline constexpr int alignmenthalfsamples = 41;

class sumdelay {
public:
    static constexpr int maxhalfsamples = 61;  // longer delays are cut to this
    explicit sumdelay(int halfsamples) noexcept;
    std::int32_t step(int c, std::int32_t u) noexcept;

private:
    int whole;  // samples of plain delay
    bool half;  // average with the sample before
    std::array<std::array<std::int32_t, 32>, 2> ring{};
    std::array<int, 2> pos{};
};

blockresult alignedblock(dspstate& state, const blockpositions& positions, sumdelay& delay,
                         std::span<const std::byte> capture, std::span<std::byte> playback) noexcept;

}  // namespace zelvane
