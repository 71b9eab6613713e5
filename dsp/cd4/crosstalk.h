// Taking the other wall's carrier out of each wall's carrier band.
//
// A real cartridge does not keep the two walls of the groove apart at 30 kHz:
// each channel's capture holds its own carrier and a little of the other
// one, zL = CL + a CR and zR = CR + b CL, with a and b small complex gains
// (-12 to -30 dB) that drift with the stylus's seat in the groove. Two FM
// carriers of nearly the same frequency beat in the demodulator and leave a
// distortion of the difference that no filter after it can remove, so the
// canceller takes them apart before demodulation:
//     yL = zL - wL zR,   yR = zR - wR zL   (then yL = (1 - a b) CL when wL = a, wR = b).
//
// How it adapts: an FM carrier has a constant envelope, and the other wall's
// carrier beating against it is what makes |yL| wander; so wL moves down the
// gradient of the envelope's wander, E(|yL|^2 - E|yL|^2)^2 (the constant
// modulus criterion), with a step normalised by both walls' powers so that
// it settles within about 20 ms at any level. How it stays stable: the step is
// small against that normalisation, a frame whose envelope leaves the range
// the other carrier could give it (a click, a dropout: its power more than
// 0.8 of the mean away from it, upward more on a noisy carrier) teaches nothing,
// nor does the next 1 ms, each
// gain is held within 0.5 (-6 dB, well
// above any cartridge's crosstalk, well below the point where it could
// swap the walls), and adaptation freezes when a wall's carrier is weak
// (below -80 dBFS: there is nothing to learn from) or when the two walls'
// carriers are nearly the same signal (coherence above 0.9: a mono passage
// or silence, where both carriers rest at 30 kHz in step; the mixture is
// then ambiguous, and harmless, since two identical carriers do not beat).
// It freezes, it never resets on a passage with no carrier: the gains learnt
// before stay in use.
//
// What the envelope cannot tell: while this wall's carrier is modulated by
// a small phase swing (a quiet difference, or a cutting curve that keeps the
// deviation small) and the other wall's rests, the other carrier's share
// splits into a part that moves the envelope (which the criterion sees)
// and a part that only moves the phase, in step with this wall's own
// modulation: a gain error of the difference, of either sign as the two
// carriers' rest phases fall, that the envelope shows only at the fourth
// power of the swing. On such a passage (and on every passage where the two
// carriers are nearly one signal) the crosstalk must come from elsewhere:
// startfrom() gives the gains a calibration measured on this pickup, which
// the canceller takes at once and returns to after digital silence, and from
// which it goes on learning. Digital silence is another matter: both walls exactly
// zero for 30 ms (longer than any of its running measures looks back) is a
// host's or a capture's pause, not a groove, and what follows may be another
// record on another cartridge; the canceller then returns to the state it
// was built in, and stays there, frame counts included, until a carrier
// comes. So the material after a pause is cancelled exactly as it would be
// from a fresh start, wherever it begins on a timeline.
//
// z's magnitude is the carrier's amplitude in full-scale units. process()
// works in place on one run of both walls (the same length); no allocation,
// no lock; the result does not depend on how the stream is cut into runs.
// One object per chain, the worker's thread only.
#pragma once

#include <complex>
#include <span>

namespace zelvane {

class crosstalkcanceller {
public:
    explicit crosstalkcanceller(double rate);
    void process(std::span<std::complex<float>> left, std::span<std::complex<float>> right) noexcept;
    // The other wall's carrier found in this wall (0 left, 1 right), in dB
    // against this wall's own carrier; -200 when none is found.
    float crosstalkdb(int side) const noexcept;
    // The gain taken out of each wall (wL, wR above), for tests and the meter.
    std::complex<float> gain(int side) const noexcept;
    // The gains to start from and to return to after digital silence (wL,
    // wR above; 0: none known). A canceller that has not yet met a carrier
    // takes them at once; one that has goes on from what it has learnt.
    void startfrom(std::complex<float> left, std::complex<float> right) noexcept;
    // Back to the state it was built in, with the gains startfrom() gave
    // (what 30 ms of digital silence does).
    void reset() noexcept;

private:
    // One frame of both walls, in place.
    [[gnu::always_inline]] inline void advance(std::complex<float>& left, std::complex<float>& right) noexcept;

    float step;       // the adaptation's normalised step per frame
    float settle;     // the powers' and the coherence's smoothing per frame
    std::complex<float> w[2]{};
    std::complex<float> start[2]{};  // the gains it starts from
    float modulus[2]{};  // running mean of |y|^2 per wall
    float power[2]{};    // running mean of |z|^2 per wall
    std::complex<float> cross{};  // running mean of zL conj(zR)
    int holdoffframes;
    int restartframes;
    float spreadsettle;
    int holdoff[2]{};    // frames left in which a wall learns nothing after a hit
    int outofline[2]{};  // frames in a row out of line
    float wander[2]{};   // this frame's (|y|^2 - mean) / mean
    float spread[2]{};   // the running mean of wander^2 over the frames in line
    float upperlimit[2] = {0.8f, 0.8f};
    float inversemodulus[2]{};
    float inversepower[2]{};  // of power[], worked out with the limits
    unsigned long long frame = 0;
    std::complex<float> gradient[2]{};  // gathered since the gains last moved
    int forgetframes;         // digital silence after which it starts afresh
    int silentframes = 0;     // frames in a row with both walls exactly zero
    bool idle = true;         // as built, and no carrier since: silence leaves it alone
};

}  // namespace zelvane
