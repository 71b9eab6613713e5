// How much of the difference a carrier can be trusted with.
//
// Measures each wall's carrier (its level, and its carrier-to-noise ratio
// from the demodulated deviation's noise above the audio band) and turns the
// carrier-to-noise ratio into a weight for the difference: 1 is full CD-4,
// 0 is the plain stereo the sum gives. The weight falls quickly when the
// carrier collapses and comes back slowly, along a smooth curve, so that it
// neither pumps with the music nor lets the noise of a missing carrier
// through.
//
// No allocation, no lock; runs of any length; the output does not depend on
// how the stream is cut into runs.
#pragma once

#include <complex>
#include <cstdint>
#include <span>

namespace zelvane {

struct blendsettings {
    std::int32_t threshold;  // the "30kHz level" slider, 0..100
    bool soft;               // a smooth blend; false: a hard gate at the threshold
    bool force;              // the difference always at full weight
};

class carrierquality {
public:
    explicit carrierquality(double rate);
    // One wall's run: z and the raw deviation (Hz) -> the difference's weight
    // per frame (0..1) into weight (same length).
    void process(std::span<const std::complex<float>> z, std::span<const float> deviationhz, std::span<float> weight,
                 const blendsettings& settings) noexcept;
    // The carrier's level as one sine, dBFS.
    float leveldbfs() const noexcept;
    // The carrier-to-noise ratio in the carrier band, dB.
    float cnrdb() const noexcept;
    // The difference's weight at the end of the last run (0..1).
    float blend() const noexcept;
    void reset() noexcept;

private:
    double rate;
    float levelsmoothing;
    float power = 0.0f;
    float lastweight = 0.0f;
};

}  // namespace zelvane
