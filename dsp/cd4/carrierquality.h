// How much of the difference a carrier can be trusted with.
//
// Measures each wall's carrier and turns its carrier-to-noise ratio into a
// weight for the difference: 1 is full CD-4, 0 is the plain stereo the sum
// gives in all four outputs.
//
// The carrier-to-noise ratio comes from the envelope, not from the audio: an
// FM carrier has a constant envelope whatever the music does, so the second
// and fourth moments of |z| tell carrier from noise (for a constant-modulus
// carrier C in Gaussian noise N, E|z|^2 = C + N and E|z|^4 = C^2 + 4CN +
// 2N^2, hence C = sqrt(2 E|z|^2^2 - E|z|^4)). It reads the noise of the
// carrier band as the chain's band-pass delivers it, at any deviation and on
// any programme, and it needs no model of the demodulator's noise spectrum.
// What else breaks a constant envelope reads as noise too: the other wall's
// carrier (what the crosstalk canceller leaves), the sidebands of very loud
// high treble that the band cuts off (this caps the reading of a clean record
// near 30 dB on such passages, far above where the blend acts).
//
// The moments are taken over windows of 2 ms. The blend follows the ratio of
// the medians of the last eleven windows' own power and noise (22 ms): each
// window's holds whatever the level does from one window to the next (a
// measure over longer spans reads a fading carrier as noise), a cluster of
// clicks with their dropouts in fewer than half the windows does not move
// the medians (frames 15 dB under the running level are left out of a
// window's moments: a dropout under a click; a window mostly made of them
// reads as no carrier), and a carrier that really collapses moves them
// within 12 ms. The first 8 ms (the band-pass settling) are not read, and
// the weight stays at 1 until the medians have their eleven windows. The
// running moments of the windows in line with the level (a hit left out,
// five windows out of line in a row taken for a new level, started afresh
// from the next window with every frame taken when those were mostly
// dropouts, so that a carrier that stops dead leaves the level of what is
// left in the band, not nothing)
// give the level that tells a dropout.
//
// The noise is read as no less than -110 dBFS (30 dB above a 24-bit
// capture's own floor in the band) and no less than 60 dB under the power:
// with the carrier gone, what is left in the band may be a faint steady tone
// (a leak of the programme, a converter's idle tone) whose envelope is
// constant and would read as a clean carrier. So the ratio never reads more
// than the carrier's level over -110 dBFS: on a capture with next to no
// noise in the band, a fading carrier is blended from where it is 12 dB over
// that floor (about -98 dBFS, 70 dB under a pickup's usual carrier).
//
// The readings (leveldbfs, cnrdb) are the same medians smoothed over about
// 100 ms in dB, the ratio read as no less than -30 dB, so that they fall
// with a carrier that goes and rise with one that comes back within a few
// hundred milliseconds, where smoothing powers would trail by a second.
//
// The weight: a raised cosine over `blendwidthdb` of carrier-to-noise ratio,
// 1 at and above the threshold's ratio, 0 at `blendwidthdb` below it;
// followed at 5 ms when it falls (a carrier that goes lets no noise through)
// and at 400 ms when it rises (a carrier that flickers does not pump), per
// frame. The threshold slider T (0..100) puts the top of the curve at
// thresholdcnrdb(T) = 12 + 0.24 T dB: at the default T = 0 a clean record
// (30 dB and more) is full CD-4, a worn one is blended from 12 dB down and a
// band with no carrier in it (the ratio reads below 0 dB) is stereo. 12 dB
// is where plain FM demodulation of this band starts to click; 6 dB below it
// the clicks dominate the difference. The hard gate (soft false) opens at
// thresholdcnrdb(T) and shuts 1 dB below it; force keeps the weight at 1.
//
// Looking ahead: the meter is causal (a frame's weight comes from the
// windows before it), and the medians with the weight's own fall lag a
// collapsing carrier by about 15 ms, in which the difference's FM noise
// rises by tens of dB. So the blend reads the ratio's fall over the last
// 16 ms (eight windows): beyond the 3 dB that the medians' own scatter and
// a cluster of clicks give, the fall is taken twice over ahead of the
// ratio (ratio - 2 (fall - 3 dB)), and the weight follows the ratio the
// carrier is heading for. A healthy carrier's ratio stays far enough above
// the curve that its moves with the music (loud treble lowers it) leave the
// weight at 1.
//
// The chain weighs the click guard's output with the weight, before the
// filters after it, and feeds the guard nothing where the weight is at rest
// at 0 (cd4chain), so that while the carrier is away nothing of the empty
// band is held in them.
//
// Digital silence (z exactly zero for 30 ms: longer than the medians' 22 ms)
// is a pause of the host or the capture, not a faded carrier: the meter
// then returns to the state it was built in and stays there until a carrier
// comes, weighing the silence's frames 0 (there is no carrier in them, and
// the chain's own start is 0 as well) and reading no power; the material
// after a pause is then metered and blended exactly as from a fresh start,
// wherever it begins on a timeline.
//
// No allocation, no lock; runs of any length; the output does not depend on
// how the stream is cut into runs. One object per wall, the worker's thread.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <span>

namespace zelvane {

struct blendsettings {
    std::int32_t threshold;  // the "30kHz level" slider, 0..100
    bool soft;               // a smooth blend; false: a hard gate at the threshold
    bool force;              // the difference always at full weight
};

inline constexpr float blendwidthdb = 6.0f;
// The carrier-to-noise ratio (dB) at which the weight starts to fall.
constexpr float thresholdcnrdb(std::int32_t threshold) noexcept
{
    const std::int32_t t = threshold < 0 ? 0 : threshold > 100 ? 100 : threshold;
    return 12.0f + 0.24f * static_cast<float>(t);
}

class carrierquality {
public:
    // z's magnitude is taken as the carrier's amplitude in full-scale units
    // (a full-scale sine carrier gives |z| = 1).
    explicit carrierquality(double rate);
    // One wall's run: z and the raw deviation (Hz; not read at present, kept
    // so the meter may use the demodulator's noise too) -> the difference's
    // weight per frame (0..1) into weight (same length as z).
    void process(std::span<const std::complex<float>> z, std::span<const float> deviationhz, std::span<float> weight,
                 const blendsettings& settings) noexcept;
    // The band's power as the level of one sine, dBFS, over about 100 ms.
    float leveldbfs() const noexcept;
    // The carrier-to-noise ratio in the carrier band, dB, over about 100 ms
    // (-200 with no power at all).
    float cnrdb() const noexcept;
    // The difference's weight at the end of the last run (0..1).
    float blend() const noexcept;
    // Back to the state it was built in.
    void reset() noexcept;

private:
    struct moments {
        double m2 = 0;
        double m4 = 0;
    };
    void endwindow(const blendsettings& settings) noexcept;
    // Frames within one window: their moments, and their weights.
    void gather(std::span<const std::complex<float>> z) noexcept;
    void weigh(std::span<float> weight, const blendsettings& settings) noexcept;

    int windowframes;
    double fastsmoothing;  // per window, about 10 ms
    double slowsmoothing;  // per window, about 100 ms
    float attack;          // per frame, 5 ms
    float release;         // per frame, 400 ms

    // The window being gathered.
    int inwindow = 0;
    int dropped = 0;  // frames of the window left out as dropouts
    double sum2 = 0;
    double sum4 = 0;
    // The running measures, fed by the windows that were kept.
    moments fast;
    moments slow;
    bool primed = false;
    int leftout = 0;
    int windows = 0;  // windows seen, up to the band-pass's settling
    static constexpr std::size_t medianwindows = 11;
    std::array<float, medianwindows> recentpower{};  // the last windows' own power
    std::array<float, medianwindows> recentnoise{};  // and noise (signed)
    std::size_t nextrecent = 0;
    bool readingprimed = false;
    float readinglevel = -200.0f;  // dBFS
    float readingratio = -200.0f;  // dB
    bool nopower = false;          // the last window's medians had no power at all
    std::size_t filled = 0;
    bool gateopen = false;
    // The last ratios (dB), one per window, to tell a carrier that is going.
    float fallof(float ratio) const noexcept;
    std::array<float, 8> recentratio{};
    std::size_t nextratio = 0;
    std::size_t ratiosseen = 0;

    // A decode starts at full CD-4: a record with its carrier plays as it
    // should from the first frame, one without falls to stereo within 10 ms.
    float target = 1;
    float weightnow = 1;

    int forgetframes;       // digital silence after which it starts afresh
    int silentframes = 0;   // frames in a row with z exactly zero
    bool idle = true;       // as built, and no carrier since: silence leaves it alone
};

}  // namespace zelvane
