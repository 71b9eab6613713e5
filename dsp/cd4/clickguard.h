// Concealing clicks in the demodulated difference.
//
// A click on a worn record (dust, a scratch) hits the carrier as a burst: the
// carrier's envelope jumps or drops, the phase slips, and the demodulated
// deviation leaves the band's range for a few samples. In the rear outputs
// that burst is far louder than in the sum, since the difference is
// demodulated from the carrier. The guard finds those regions and bridges the
// deviation across them from the good samples on either side.
//
// It looks ahead delayframes() frames to see the end of a hit before it
// writes its start, so the chain delays everything else by as much.
// No allocation, no lock; runs of any length; the output does not depend on
// how the stream is cut into runs.
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <vector>

namespace zelvane {

class clickguard {
public:
    explicit clickguard(double rate);
    // The look-ahead in frames: the chain delays everything else by as much.
    int delayframes() const noexcept;
    // One wall's run: z (after the crosstalk canceller) and the raw
    // deviation (Hz); writes the concealed deviation, delayed by
    // delayframes(), into out (same length) and counts the clicks. `enabled`
    // false: a plain delay.
    void process(std::span<const std::complex<float>> z, std::span<const float> deviationhz, std::span<float> out,
                 bool enabled) noexcept;
    // The clicks found since the last call.
    std::uint32_t takeclicks() noexcept;
    void reset() noexcept;

private:
    int lookahead;
    std::vector<float> line;  // the delay line, sized once at construction
    std::size_t position = 0;
    std::uint32_t clicks = 0;
};

}  // namespace zelvane
