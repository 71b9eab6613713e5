// Following the carrier: FM demodulation with a lower threshold.
//
// The plain demodulator reads the carrier's frequency from the phase step
// between neighbouring samples of the whole carrier band (25 kHz wide).
// Below a carrier-to-noise ratio of about 8 dB in that band the noise now
// and then pulls the phasor towards the origin and round it: the phase turns
// by a whole turn in a few frames and the difference gets a click, whose
// energy reaches down to the lowest audio frequencies.
//
// The tracker is a phase-locked loop whose phase detector is exact: it keeps
// its own phase theta and heading (the step it expects: a one-pole low-pass
// at followhz of its own steps) and reads the innovation, the principal
// value of the carrier's phase against theta + heading. Its step is heading
// plus the innovation times a weight:
//   - a phasor of at least weakpower (0.81) times the carrier's mean power
//     (a one-pole mean over levelseconds, each frame's power limited to
//     burstlimit times it, so that a click does not lift it) has weight 1: the step is then
//     exactly the plain demodulator's, frame for frame, at any deviation;
//   - a weaker one, where noise is cancelling the carrier, has weight
//     r^1.5, r its power against that mark: its phase says little about the
//     carrier's, and the loop coasts on its heading instead, the more the
//     weaker the phasor. What it does not take now it takes in the frames
//     that follow, so no phase is lost.
// The turn of a click happens where the phasor passes near the origin, so
// the loop follows it only in small part and the phase stays with the
// carrier: the loop narrows (towards followhz) exactly for the frames that
// noise has taken over, and keeps the whole band's width for the rest.
// Why these numbers (measured in the chain at a 96 kHz complex rate): a
// mark at the mean power itself (1, not 0.81) puts the weight below 1 in
// half the frames of a clean carrier, and the shortfall against a heading
// that lags the programme comes out as 50-200 Hz of error at 10 kHz
// deviation; a sharper weight (r^2) cost distortion at full deviation, a
// softer one (r) gained less; a heading at 8 kHz in place of 2 kHz coasts
// on noisier steps (1 dB less).
//
// Measured in the chain on the record model (zelvane-figures noise: a 1 kHz
// difference tone at 4.5 kHz deviation, flat pickup; the tracker at the
// chain's complex rate, 48 kHz for both captures), S/N dB of the difference:
//   CNR dB               30    20    15    12    10    8     7     6     5     4     3
//   96 kHz  plain        39.0  29.0  23.9  20.8  18.7  16.1  14.4  12.4  9.9   7.7   5.7
//           nearest      39.0  29.0  23.9  20.8  18.7  16.3  14.7  12.9  10.7  8.4   6.4
//           weighted     39.0  29.0  24.0  21.1  19.2  17.4  16.6  15.6  14.3  12.6  10.6
//   192 kHz plain        38.6  28.5  23.5  20.4  18.3  15.4  13.7  11.7  9.1   7.0   5.2
//           nearest      38.6  28.5  23.5  20.4  18.3  15.6  14.2  12.3  10.1  7.9   6.1
//           weighted     38.6  28.5  23.6  20.7  18.9  17.2  16.3  15.3  14.0  12.1  10.1
// ("nearest": the tracker before the weight, which only read the phase
// nearest to its prediction.) The threshold, where S/N falls 1 dB under its
// straight line: 7.9 dB plain, 3.4 dB weighted at 96 kHz (4.5 dB lower);
// 8.2 and 3.5 dB at 192 kHz (4.7 dB lower). 3 dB under the line: 5.7 dB
// plain, below 3 dB weighted (1.4 dB under at 3 dB). The same S/N as the
// plain demodulator at about 2 dB less CNR from 7 dB down, the same as
// plain above 15 dB. The cost at full deviation (zelvane-figures
// distortion, THD+N of a 1 kHz difference tone, 96 kHz, plain / weighted):
// flat pickup 0.002/0.002 % at 3 kHz, 0.233/0.233 % at 6 kHz, 1.383/1.384 %
// at 8 kHz, 2.356/2.457 % at 9 kHz (the band's own distortion: its lower
// sidebands reach 20 kHz there); with the 40 kHz resonance 0.421/0.421 %,
// 0.652/0.633 %, 1.410/1.407 %, 2.119/2.400 %: the resonance's amplitude
// modulation of the carrier at full deviation makes some clean frames weak,
// and their shortfall shows. Work: about 5.3 ns per frame of z on a carrier
// at 30 dB CNR (zelvane-worn-bench carriertracker; 2.7 ns per capture frame
// at the chain's complex rate of half of 96 kHz): the phase steps are read
// in vector code, and on the strong frames that follow strong frames (the
// loop then exactly where the plain demodulator is) the only arithmetic
// from one frame to the next is the two one-pole updates.
//
// Timing: as the plain demodulator, the output at frame n is the deviation
// at time n - 1/2 (delayframes() is 0). Output in Hz from the rest carrier,
// the frequency z rests at when the deviation is zero: 30000 Hz for the
// analytic carrier band, at the capture rate or taken every few frames with
// nothing mixed down (as the chain does); a chain that hands the tracker
// the band mixed down to complex baseband passes the rest where it lands
// there (e.g. -2500 Hz for a band centred on 32.5 kHz) and its own rate.
// Steps are read within half a turn of the rest (as the plain demodulator
// reads them), so the rate must be above the band's width; at 48 kHz the
// 30 kHz rest reads 6-54 kHz, the whole band.
//
// Digital silence (z exactly zero for silentframes frames) returns the
// tracker to its fresh state, where it stays, reading 0 Hz, until the
// carrier comes: where material starts does not change its decode. No
// allocation after construction, no lock; runs of any length; the output
// does not depend on how the stream is cut into runs. One object per wall,
// the worker's thread only.
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace zelvane {

class carriertracker {
public:
    static constexpr double analyticresthz = 30000;

    // rate: of z (frames per second); resthz: where z rests at zero
    // deviation (see above).
    explicit carriertracker(double rate, double resthz = analyticresthz);
    // z and deviationhz of the same length.
    void process(std::span<const std::complex<float>> z, std::span<float> deviationhz) noexcept;
    // How much later than the plain demodulator the output comes (frames): 0.
    int delayframes() const noexcept;
    void reset() noexcept;

private:
    static constexpr double followhz = 2000;
    static constexpr double levelseconds = 0.005;  // the carrier's mean power follows over 5 ms
    static constexpr float weakpower = 0.81f;      // (0.9 of the mean amplitude)
    static constexpr float burstlimit = 4;         // the most of its mean one frame adds to it
    static constexpr std::size_t silentframes = 16;

    float hzperradian;
    std::complex<float> rest;  // the rest carrier's step per frame, as a turn
    float restradians;         // and as an angle
    float follow;              // the heading's one-pole coefficient per frame
    float headingkeep;         // and 1 less it
    float levelkeep, levelgain, levelburst;  // the mean power's update (see process())
    // Scratch, sized once: the run's samples with the one before them in
    // front (room to the kernels' step after), and their plain phase steps.
    std::vector<std::complex<float>> samples;
    std::vector<float> steps;

    // The phase followed, as its lead on the last sample's own phase: 0
    // while the loop reads the carrier as the plain demodulator does (every
    // strong frame brings it back there), within [-pi, pi].
    float lead = 0;
    float heading = 0;    // the smoothed step less the rest carrier's (radians per frame)
    float meanpower = 0;  // of z, 0 in the fresh state (everything trusted)
    std::complex<float> last{0, 0};  // the sample before the run
    std::size_t zerorun = silentframes;
};

}  // namespace zelvane
