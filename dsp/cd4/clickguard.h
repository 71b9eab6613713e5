// Concealing clicks in the demodulated difference.
//
// A click on a worn record (dust, a scratch) hits the carrier as a burst of
// band energy, often with the carrier itself gone under it: the envelope
// jumps or drops, the phase slips, the demodulated deviation leaves the
// band's range. In the rear outputs that burst is far louder than the click
// in the sum, since the difference comes from the carrier's phase. The guard
// finds those stretches where they hit the demodulation and bridges the
// deviation across them.
//
// Detection, per frame: the power |z|^2 against its running mean over the
// good frames (2 ms), above (1 + max(1, 6 s)) times it or below
// clamp(1 - 6 s, 0.05, 0.5) times it, where s is the envelope's own relative
// spread between hits (noise makes a constant-modulus carrier's power wander
// by about sqrt(2 N / C)); or the deviation far outside the band (below
// -19 kHz or above +24 kHz, 8 kHz beyond the band's edges, so that the
// noise's own treble does not reach it), which is where a phase slip of a
// whole turn lands. Each stretch found is widened by a guard of 0.3 ms on
// either side (the band-pass spreads a click over its own length before the
// envelope shows it).
//
// A drop is not always a hit. The carrier often stays down for some
// milliseconds after a click (the stylus leaving the groove's wall for a
// moment), and an FM carrier 10 or 30 dB weaker is as good as ever where
// nothing else is in the band: its power then moves from frame to frame by
// no more than a clean carrier's (less than 1.4 times). Such frames are
// read, not bridged: their deviation comes from z's own phase step, since
// the carrier tracker coasts on its heading through a weak carrier as if
// noise had taken it (through a drop of milliseconds its reading is a held
// frequency, hundreds of Hz off, and a catch-up step at the end); and the
// frames just after a drop (0.3 ms) likewise, until the tracker has taken
// up the phase it did not follow. Bridging those milliseconds would cost
// far more: a predictor cannot carry the music's treble across them. Where
// noise or the click's ringing is in the band the power moves by more, and
// the frame is a hit.
//
// Concealment: the guard looks ahead delayframes() frames (6 ms: a click
// with the dropout after it lasts up to 4 ms), so it sees both sides of a
// stretch before it writes the first frame of it. It works on a grid of
// about 32 kHz (every second frame at the chain's 48 kHz complex rate, a
// grid of 24 kHz; every third at 96 kHz), each grid point the triangle
// average of its neighbours, so the demodulator's treble noise neither
// aliases nor takes the predictor for itself): it fits a linear predictor
// (order 22, Burg's method, which keeps it stable) to the 10 ms of
// difference before the stretch, finds the grid points inside the stretch
// that this predictor finds most likely between the two sides
// (least-squares autoregressive interpolation, a banded system solved in
// place) and draws the frames through them (Catmull-Rom). Music goes on
// through a click instead of being bridged by a line, which over 2 ms would
// be a burst of its own. A fill louder than eight times the loudest grid point on
// either side has run away (a predictor fitted to a bare carrier's faint,
// nearly pure residue is all but singular): a lower order is tried, then a
// line. The work is done once per click: about 20 k
// multiply-adds at 96 kHz. Where the
// right side has too few good frames in view, a straight line. A hit among
// the good frames the predictor needs after a stretch joins the stretch,
// with the frames between: neighbouring clicks (and a click with the rough
// end of its drop) are bridged as one. A longer hit
// (a thump, whose end is not in view) holds the last good value until its
// end comes into view, then ramps to it over the look-ahead; the blend sees
// the carrier's collapse and takes the difference down meanwhile.
//
// Where the carrier itself is noisy (below about 13 dB of carrier-to-noise,
// measured on the frames between hits over 300 ms) the guard stands aside:
// most of what it would find there is the noise's own wander, concealing it
// costs the difference more than it saves, the tracker already keeps FM
// clicks out and the blend is taking the difference down. Likewise where
// most frames look hit for a while (no carrier at all).
//
// Digital silence (z exactly zero for 30 ms: longer than the look-ahead,
// the predictor's context and the envelope's running measures look back) is
// a pause of the host or the capture, not a groove: the guard then returns
// to the state it was built in (the clicks counted and not yet taken are
// kept) and stays there, writing zeros, until a carrier comes; so the
// material after a pause is guarded exactly as from a fresh start, wherever
// it begins on a timeline.
//
// The chain delays everything else by delayframes(). No allocation after
// construction, no lock; runs of any length; the output does not depend on
// how the stream is cut into runs. One object per wall, the worker's thread.
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <vector>

namespace zelvane {

class clickguard {
public:
    // rate: of z; resthz: where z rests at zero deviation (the carrier band
    // read every few frames with nothing mixed down, as the chain hands it
    // over: 30 kHz, whatever the rate).
    explicit clickguard(double rate, double resthz = 30000);
    // The look-ahead in frames: the chain delays everything else by as much.
    int delayframes() const noexcept;
    // One wall's run: z (after the crosstalk canceller) and the raw
    // deviation (Hz); writes the concealed deviation, delayed by
    // delayframes(), into out (same length) and counts the clicks. `enabled`
    // false: a plain delay (the detection still runs, so that switching it
    // on again finds the envelope's measure current).
    void process(std::span<const std::complex<float>> z, std::span<const float> deviationhz, std::span<float> out,
                 bool enabled) noexcept;
    // The clicks concealed since the last call.
    std::uint32_t takeclicks() noexcept;
    // Back to the state it was built in.
    void reset() noexcept;

private:
    // The state it was built in, but for the clicks not yet taken.
    void forget() noexcept;
    // What a frame is: the carrier as it should be; hit (conceal it); or
    // dropped but steady (read it from z's own phase step).
    enum class verdict : std::uint8_t { good, hit, steady };
    verdict detect(std::complex<float> z, float deviation) noexcept;
    float conceal(std::uint64_t m, std::uint64_t n) noexcept;
    // Fills `fill` with the stretch m .. e-1 from both sides: bridged; or
    // the first hit among the good frames it needs after the stretch; or
    // unbridgeable (those frames not yet in view, the stretch too long).
    static constexpr std::uint64_t bridged = 0;
    static constexpr std::uint64_t unbridgeable = ~std::uint64_t{0};
    // From the predictor of one order only: its fill ran away.
    static constexpr std::uint64_t runaway = ~std::uint64_t{0} - 1;
    std::uint64_t predict(std::uint64_t m, std::uint64_t e, std::uint64_t n) noexcept;
    // The same with a predictor of the given order fitted to c grid points.
    std::uint64_t predict(std::uint64_t m, std::uint64_t e, std::uint64_t n, std::size_t order, std::size_t c) noexcept;

    int lookahead;
    int guard;
    float settle;      // the envelope's mean, per good frame
    float slowsettle;  // the same across a hit, so that a real step in the carrier is taken up
    float spreadsettle;
    float noisysettle;
    int settleframes;

    std::vector<float> deviations;  // the last frames' raw deviation, a power-of-two ring
    std::vector<float> written;     // the last frames written out, a power-of-two ring
    std::uint64_t writtenmask;
    int gridstep;                   // frames per point of the predictor's grid
    int contextframes;              // the left context the predictor is fitted to, in grid points
    int longcontextframes;          // the same for a long stretch
    std::size_t longstretch;        // frames beyond which a stretch is long
    std::vector<double> context;    // scratch for the fit, sized once
    std::vector<double> backward;
    std::vector<double> coefficients;
    std::vector<float> fill;        // the stretch being written, from both sides
    std::vector<double> share;      // scratch for the interpolation, sized once
    std::vector<double> right;
    std::vector<double> band;
    std::size_t fillat = 0;
    std::size_t filllength = 0;
    std::vector<std::uint8_t> hits;  // per frame: inside a stretch to conceal (final once guard frames old)
    std::uint64_t mask;
    std::uint64_t frame = 0;  // frames taken in so far

    int settling = settleframes;  // frames left in which the level only follows
    float level = 0;   // running mean of |z|^2
    float spread = 0;  // running mean of ((|z|^2 - level) / level)^2 over the good frames
    float noisiness = 0;  // the same over 300 ms
    float jumplimit = 2;    // power over the level that counts as a hit
    float droplimit = 0.5f; // power under the level that counts as a hit
    float inverselevel = 0;
    float foundshare = 0; // the share of frames that looked hit, over 300 ms
    int forward = 0;   // frames still to mark after the last hit
    std::complex<float> rest;   // the rest carrier's phase step per frame
    float hzperradian;
    std::complex<float> previousz{};
    float previouspower = 0;
    int plainframes;       // frames read from z's phase step after a drop
    int plainleft = 0;     // of those, still to come
    std::uint64_t markedthrough = 0;
    bool anymarked = false;

    bool ingap = false;
    bool endknown = false;
    bool filling = false;  // writing a bridged stretch from `fill`
    float last = 0;  // the value written last
    float step = 0;  // the ramp's step toward the end of the stretch
    std::uint32_t clicks = 0;
    bool counting = true;  // only concealed clicks are counted
    int forgetframes;       // digital silence after which it starts afresh
    int silentframes = 0;   // frames in a row with z exactly zero
    bool idle = true;       // as built, and no carrier since: silence leaves it alone
};

}  // namespace zelvane
