// Following the carrier: FM demodulation with a lower threshold.
//
// The plain demodulator reads the carrier's frequency from the phase step
// between neighbouring samples of the whole carrier band (25 kHz wide).
// Below a carrier-to-noise ratio of about 11 dB in that band the noise now
// and then carries the phasor round the origin while the carrier is small:
// the phase slips by a whole turn and the difference gets a click, whose
// energy reaches down to the lowest audio frequencies.
//
// The tracker keeps its own phase theta, advanced every frame by a smoothed
// copy of the frequency it has put out (a one-pole low-pass at 8 kHz of its
// own output steps), and reads the carrier's phase as theta plus the
// principal value of arg(z exp(-j theta)): of all the phases 2 pi apart that
// z allows, the one nearest to where the carrier was heading. While the
// programme keeps the carrier within half a turn of theta (it does with room
// to spare: 10 kHz of deviation at 1 kHz puts it 0.2 turn away), this is
// exactly the plain demodulator's phase, frame for frame, at any deviation:
// no distortion, nothing bent. When noise spins the phasor round the origin
// in a few frames, theta has no time to follow, the principal value comes
// back to where it was and the whole turn is not counted: what is left is a
// pair of opposite steps whose energy lies above the audio band, where the
// click guard and the 15 kHz low-pass take it. The same event in the plain
// demodulator leaves a full turn, a click.
//
// Measured: on a synthetic carrier (tests/worn) with a 1 kHz difference
// tone at 6 kHz deviation, de-emphasised, S/N against the band's
// carrier-to-noise ratio: the same as the plain demodulator down to 12 dB,
// 2.2 dB better at 10 dB, 4 dB better at 8 dB; the threshold (1 dB below the
// straight line) moves from about 11 dB to about 8.5 dB. In the chain on the
// record model (bench/wornmeasure.cpp, 5 kHz deviation), whose band-pass
// puts the threshold lower, the same down to 10 dB, 0.1 dB better at 8 dB,
// 0.8 dB at 6 dB, 0.7 dB at 4 dB.
//
// Timing: as the plain demodulator, the output at frame n is the deviation
// at time n - 1/2 (delayframes() is 0; kept so a future filter may say
// otherwise). Output in Hz from the rest carrier (30000 Hz); a step the
// tracker leaves as a pair of opposite spikes may lie beyond the band, for
// the click guard to find. No allocation after construction, no lock; runs of any length; the
// output does not depend on how the stream is cut into runs. One object per
// wall, the worker's thread only.
#pragma once

#include <complex>
#include <span>
#include <vector>

namespace zelvane {

class carriertracker {
public:
    explicit carriertracker(double rate);
    void process(std::span<const std::complex<float>> z, std::span<float> deviationhz) noexcept;
    // How much later than the plain demodulator the output comes (frames): 0.
    int delayframes() const noexcept;
    void reset() noexcept;

private:
    float hzperradian;
    float restradians;  // the rest carrier's step per frame
    float follow;       // the one-pole's coefficient per frame
    std::vector<float> phases;  // scratch: the run's phases, sized once

    float theta = 0;       // the phase followed, within (-pi, pi]
    float heading;         // the smoothed step (radians per frame)
    float lastoffset = 0;  // the last principal value
};

}  // namespace zelvane
