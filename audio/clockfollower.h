// Following the playback clock: from the lead the engine measures at each
// block, decide whether the two devices run on different clocks and, once
// they do, the resampling ratio (output frames per input frame) that keeps
// the lead at its set point.
//
// The lead error a block brings is the playback position minus the capture
// position minus the set point, in the output's own timeline: the frames the
// resampling has added or removed so far are taken off the playback position,
// so a ratio that matches the drift leaves the error at 0. Real drivers move
// their positions in chunks of 10-40 ms (up to some 4000 frames), so a single
// error is noisy; everything here filters.
//
// Two parts:
// - The drift measurement (before following): a straight line fitted by
//   least squares to the recent errors, forgetting with a time constant of
//   driftmemoryblocks. Its slope is the drift; the scatter of the errors
//   around it is the jitter, which sets how sure the slope is. Following
//   begins once the slope has stayed beyond both mindriftppm and
//   engagesigmas standard errors for engageblocks blocks in a row, and
//   while the slope of the last few seconds alone keeps up with it. A clock
//   drifts steadily (or, warming, ever faster); a sound server that settles
//   or raises its latency moves the lead for a few seconds and then holds
//   it, which a long fit alone would take for a drift (and resample a
//   same-clock stream for nothing). For the same reason the first warmupblocks blocks in step
//   are not measured at all: a busy server takes seconds to settle.
//   Where the devices stamp their converters' positions, the errors come
//   from the stamps, which jitter ten times less than the frame counts; the
//   frame counts then serve as a second witness: a clock's drift moves
//   both alike, while a driver whose reported latency settles moves only
//   the stamps, and a server that changes its buffering only the counts.
//   The counts' own drift must agree with the stamps' within agreesigmas
//   of the two uncertainties together. (They need not be sure of it on
//   their own: counts that jitter by hundreds of frames could not tell a
//   drift of a few ppm from none in an hour, and a clock that drifts by a
//   few ppm must be followed within minutes.)
//   A drift sure to engagesigmas is followed at once: it is a large one,
//   which must be followed before it reaches the re-step margin (2000 ppm
//   gets there in 50 s), and its first measurement is close enough that the
//   loop has little to learn. After a minute of measuring patientsigmas
//   will do, which is what a few ppm asks for: with positions that jitter
//   by 30-60 frames rms, 2 ppm is 4 standard errors of the slope after 2-3
//   minutes (at 90 frames, after 4). On one clock the slope's own scatter
//   falls to a tenth of mindriftppm as the fit fills, so only the first
//   minutes' looks could ever pass, and the steady and witness checks take
//   those.
// - The loop (while following): a proportional-integral controller on the
//   lead error, i.e. a second-order delay-locked loop whose integrator holds
//   the drift. It is a PI loop rather than a DLL on timestamps because the
//   engine sees positions once per block, not the drivers' period times,
//   and the ratio can only change between blocks. It starts from the
//   measured drift with a fast bandwidth (fastbandwidthhz) and slows to
//   slowbandwidthhz once the error has stayed within lockedframes for
//   lockblocks blocks, so the ratio stops answering jitter. Where the
//   positions jitter by more than quietjitterframes (drivers that move them
//   in chunks), both bandwidths shrink in proportion, so that the ratio
//   never wobbles by more than some tens of ppm from one block to the next:
//   such a loop locks in minutes rather than seconds, well before the lead
//   reaches the re-step margin. A block updates
//   it 4 times a second, which keeps the fast bandwidth well below the
//   1 Hz zita-a2j uses while locking: a loop must stay far below its
//   update rate to stay damped.
//
// The error gathered before following began (the drift times the seconds
// it took to measure it) is a backlog played off at maxpull beyond the
// drift, a pitch 1.7 cents from the drift's, rather than at once; the loop
// acts on the error against that ramp, so its integrator learns the drift
// alone, and its own pull beyond the drift is held within maxpull too.
//
// The drift told is the rate played over the last stretch with what the
// lead moved meanwhile put back: a straight line fitted to the lead error
// plus the frames the resampling has made up since following began,
// forgetting like the measurement before it (a wandering drift is told as
// it was over the last minutes). The backlog's playing-off is in both
// terms alike, so it drops out; so does whatever the loop's integrator
// holds, which, narrowed for jitter, can take minutes to learn a drift
// that the proportional pull carries meanwhile. (The ratio's mean alone
// would not do: a loop narrowed for 90 frames of jitter lets the lead
// stray by tens of frames for minutes, which over a stretch of two minutes
// is a few ppm.) It is sure once the loop has locked and suresigmas of the
// fit's standard error are within sureshare or sureppm: with 60 frames of
// jitter, 1 ppm takes some 3 minutes of following; 2 % of 2000 ppm, a few
// seconds. Until then it is told as "about": for the first blocks it is
// the measurement following began from, which can be some per cent off (a
// PulseAudio stream's reported latency moves by a few hundred frames over
// its first 15 s, as much as 150 ppm of drift would).
//
// A jump in the lead while following (a server that stalled, or ran ahead,
// by less than the re-step margin) is no drift either, and joins the
// backlog. The loop would otherwise learn it: the locking loop's integrator
// moves by 9 ppm a block for each frame of error, and the error can only go
// at maxpull, so a 50 ms stall would swing the ratio by some 900 ppm. A
// change beyond jumpsigmas times the jitter holds the loop for a block; it
// is a jump if the lead stays there. Positions that move in chunks come
// back instead, and a chunk that does not is within the threshold its
// jitter sets.
//
// After a re-step (a stall or a jump the engine put right at once) the loop
// keeps the drift it learned and locks again at the fast bandwidth; before
// following, the measurement starts afresh.
//
// Pure logic: no clock, no thread; the engine's worker owns it. Allocates
// nothing.
#pragma once

#include <cstdint>

namespace zelvane::audio {

enum class followmode {
    off,        // the ratio stays exactly 1
    on,         // follow from the first block
    automatic,  // follow once a drift is measured; until then exactly 1
};

class clockfollower {
public:
    static constexpr double blockseconds = 0.25;         // one block of 24000 frames at 96000 Hz
    static constexpr double blockframes = 24000;
    static constexpr double mindriftppm = 1.5;           // below this two devices are taken to share a clock
    static constexpr double engagesigmas = 8;            // how sure the measured drift must be
    static constexpr double patientsigmas = 4;           // ... or, once measured for patientblocks, this
    static constexpr int patientblocks = 240;            // 1 minute
    static constexpr int engageblocks = 8;               // ... and for how long (2 s)
    static constexpr int minfitblocks = 16;              // the fewest errors a slope is drawn from
    static constexpr int warmupblocks = 12;              // 3 s in step before the measurement starts
    static constexpr double driftmemoryblocks = 960;     // the measurement forgets over 4 minutes
    static constexpr double recentmemoryblocks = 40;     // the recent slope that must agree: 10 s
    static constexpr double agreesigmas = 4;             // how far the recent slope may fall short, in its own
    static constexpr double agreeshare = 0.25;           // ... standard errors plus this share of the drift
    static constexpr double fastbandwidthhz = 0.3;       // while locking
    static constexpr double slowbandwidthhz = 0.05;      // once locked
    static constexpr double damping = 0.707;
    static constexpr double lockedframes = 96;           // 1 ms: locked when the error stays within this
    static constexpr int lockblocks = 20;                // ... for 5 s
    static constexpr double unlockframes = 4 * lockedframes;  // a locked loop that strays this far locks again
    static constexpr double jumpsigmas = 8;              // a change of the lead beyond this many times the jitter
                                                         // ... (and beyond lockedframes) that stays is a jump
    static constexpr double maxcorrection = 0.01;        // the ratio stays within 1 +- 1 %
    static constexpr double maxpull = 0.001;             // the backlog's pace, and the loop's own pull: 0.1 %
    static constexpr double quietjitterframes = 4;       // position jitter the full bandwidths allow
    static constexpr double jittermemoryblocks = 64;     // how long the jitter measurement remembers
    static constexpr double settledtimeconstants = 4;    // the loop's first error down to 2 %, and
    static constexpr double sureshare = 0.02;            // the rate played is sure within 2 %
    static constexpr double sureppm = 1;                 // ... or 1 ppm, whichever is more
    static constexpr double suresigmas = 2;              // ... to this many standard errors

    explicit clockfollower(followmode mode = followmode::automatic) noexcept : mode_(mode) { restart(); }

    // A new stream: everything learned goes.
    void restart() noexcept;
    // The engine put the lead back at its set point at once.
    void restepped() noexcept;
    // One block's lead error in frames; returns the ratio for this block's
    // output (exactly 1 while not following). `rawerror` is the same error
    // from the frames the drivers have moved, where `leaderror` comes from
    // the converters' stamps (see the drift measurement above); without
    // stamps both are the frame counts' error.
    double update(double leaderror, double rawerror) noexcept;
    double update(double leaderror) noexcept { return update(leaderror, leaderror); }

    followmode mode() const noexcept { return mode_; }
    // Still in the first blocks in step, which are not measured.
    bool warmingup() const noexcept { return !following_ && warmup > 0; }
    double ratio() const noexcept { return ratio_; }
    bool following() const noexcept { return following_; }
    // Locked at least once since following began, and now.
    bool locked() const noexcept { return locked_; }
    // The drift: the rate played while following (see above), the one
    // measured before: the playback clock's rate against the capture clock,
    // in parts per million, > 0 when the playback clock runs fast.
    double driftppm() const noexcept;
    // The rate played is known within sureshare or sureppm, and the loop
    // has run settledtimeconstants (its first error decays as
    // exp(-damping * 2 pi * bandwidth * t)).
    bool sure() const noexcept;
    // The seconds over which the rate played was taken (the fit's
    // effective length).
    double playedseconds() const noexcept { return following_ ? longfit.sw * blockseconds : 0; }
    // What the loop's integrator holds: the drift as the loop has learned it.
    double integratorppm() const noexcept { return integrator * 1e6; }
    // The largest smoothed lead error, in frames, since the loop first locked.
    double largestlockederror() const noexcept { return largestlocked; }
    // The lead error smoothed over about a second, in frames.
    double smoothederror() const noexcept { return smoothed; }
    // The position jitter measured from one block to the next (rms, frames).
    double jitterframes() const noexcept;

private:
    // A straight line fitted by least squares to the errors, each weighted
    // by forget^age (age in blocks, 0 the newest).
    struct linefit {
        double forget;
        double sw = 0, sa = 0, saa = 0, sy = 0, say = 0, syy = 0;
        int fitted = 0;

        void add(double y) noexcept;
        // The slope as a drift in ppm (> 0: the error grows), and its
        // standard error.
        double driftppm() const noexcept;
        double errorppm() const noexcept;
        // The line's value at age 0: the newest error without its jitter.
        double newest() const noexcept;
        // The mean square of the errors around the line.
        double residualsquare() const noexcept;
    };

    void startfollowing(double drift, double gathered) noexcept;
    // Whether this block's error holds the loop: a change just seen that the
    // next block judges, or that block judging it (see jumpsigmas).
    bool holdforjump(double leaderror) noexcept;
    bool drifting() const noexcept;

    followmode mode_;
    // The block-to-block scatter of a series of errors, from how the change
    // from one block to the next changes: the change itself holds the drift
    // (at 2000 ppm, 48 frames a block), which is no jitter, and following
    // takes it away at once.
    struct stepjitter {
        double previous = 0, change = 0, meansquare = 0;  // of the change's change
        int steps = 0;

        void add(double y) noexcept;
        // rms, in frames: the change's change of uncorrelated jitter has six
        // times its variance (1 + 4 + 1).
        double frames() const noexcept;
    };
    // How unsure a fit's slope is, widened for jitter that is not white.
    static double uncertainty(const linefit& fit, const stepjitter& steps) noexcept;

    linefit longfit{1 - 1 / driftmemoryblocks};
    linefit recentfit{1 - 1 / recentmemoryblocks};
    linefit rawfit{1 - 1 / driftmemoryblocks};
    stepjitter rawsteps;
    int warmup = 0;  // blocks in step left before the measurement starts
    int beyond = 0;  // blocks in a row with the drift beyond the threshold

    bool following_ = false;
    bool locked_ = false;
    bool everlocked = false;
    int within = 0;          // blocks in a row within lockedframes
    double integrator = 0;   // the drift as a ratio offset
    double backlog = 0;      // frames of the error gathered before following or in jumps since, still to play off
    double settling = 0;     // time constants of the loop since following began
    double resampled = 0;    // frames the ratio has made up since following began
    double jumped = 0;       // frames the lead jumped by since following began (see jumpsigmas)
    bool jumpseen = false;   // the last block's error changed beyond the jump threshold
    double beforejump = 0;   // the error before it
    double jumpthreshold = 0;  // frames, from the jitter before it
    double ratio_ = 1;
    double smoothed = 0;
    double largestlocked = 0;
    stepjitter steps;        // of the errors the loop sees
};

}  // namespace zelvane::audio
