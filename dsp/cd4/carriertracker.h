// Following the carrier: FM demodulation with a lower threshold.
//
// The plain demodulator reads the carrier's frequency from the phase step
// between neighbouring samples of the whole carrier band. Below a
// carrier-to-noise ratio of about 10 dB in that band the noise now and then
// turns the phase by a whole turn (an FM click). The tracker follows the
// carrier with a filter narrower than the band, so that less noise reaches
// the phase step and the clicks start at a lower carrier-to-noise ratio.
//
// Output: the deviation in Hz from the rest carrier (30000 Hz), at time
// n - 1/2, as the plain demodulator gives it, so the chain lines it up the
// same way. No allocation, no lock; runs of any length; the output does not
// depend on how the stream is cut into runs.
#pragma once

#include <complex>
#include <span>

namespace zelvane {

class carriertracker {
public:
    explicit carriertracker(double rate);
    void process(std::span<const std::complex<float>> z, std::span<float> deviationhz) noexcept;
    void reset() noexcept;

private:
    double rate;
    float hzperradian;
    std::complex<float> previous{0.0f, 0.0f};
};

}  // namespace zelvane
