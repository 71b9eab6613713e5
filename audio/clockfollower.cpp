#include "clockfollower.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zelvane::audio {

namespace {

// The gains of a second-order loop updated once a block: proportional
// 2 zeta wn T and integral (wn T)^2, both per frame of error as a share of
// a block.
struct gains {
    double proportional, integral;
};
constexpr gains loopgains(double bandwidthhz)
{
    const double wt = 2 * std::numbers::pi * bandwidthhz * clockfollower::blockseconds;
    return {2 * clockfollower::damping * wt / clockfollower::blockframes, wt * wt / clockfollower::blockframes};
}

// About a second.
constexpr double smoothing = 0.25;

// The largest correlation the slope's doubt allows for (a factor of 10).
constexpr double maxcorrelation = 0.98;

// Positions are whole frames: even a perfect line leaves this much scatter.
constexpr double positionrounding = 0.25 / 12;

}  // namespace

void clockfollower::restart() noexcept
{
    longfit = linefit{longfit.forget};
    recentfit = linefit{recentfit.forget};
    warmup = warmupblocks;
    beyond = 0;
    following_ = locked_ = everlocked = false;
    within = 0;
    integrator = 0;
    ratio_ = 1;
    smoothed = 0;
    largestlocked = 0;
    steps = stepjitter{};
    rawfit = linefit{rawfit.forget};
    rawsteps = stepjitter{};
    backlog = 0;
    jumpseen = false;
    if (mode_ == followmode::on)
        startfollowing(0, 0);
}

void clockfollower::restepped() noexcept
{
    longfit = linefit{longfit.forget};
    recentfit = linefit{recentfit.forget};
    beyond = 0;
    smoothed = 0;
    locked_ = false;
    within = 0;
    backlog = 0;  // the lead is at its set point again
    jumpseen = false;
    resampled = 0;
    jumped = 0;
    rawfit = linefit{rawfit.forget};
    // The jump is no jitter.
    steps.steps = 0;
    rawsteps.steps = 0;
}

double clockfollower::jitterframes() const noexcept
{
    return steps.frames();
}

void clockfollower::stepjitter::add(double y) noexcept
{
    const double newchange = y - previous;
    if (steps > 1) {
        const double bend = newchange - change;
        const double weight = 1 / std::min(static_cast<double>(steps - 1), jittermemoryblocks);
        meansquare += weight * (bend * bend - meansquare);
    }
    change = newchange;
    previous = y;
    ++steps;
}

double clockfollower::stepjitter::frames() const noexcept
{
    return std::sqrt(meansquare / 6);
}

void clockfollower::startfollowing(double drift, double gathered) noexcept
{
    following_ = true;
    integrator = std::clamp(drift, -maxcorrection, maxcorrection);
    backlog = gathered;
    settling = 0;
    longfit = linefit{longfit.forget};
    resampled = 0;
    jumped = 0;
}

void clockfollower::linefit::add(double y) noexcept
{
    // Every error so far ages by a block, then the new one joins at age 0.
    saa = forget * (saa + 2 * sa + sw);
    say = forget * (say + sy);
    sa = forget * (sa + sw);
    sw = forget * sw + 1;
    sy = forget * sy + y;
    syy = forget * syy + y * y;
    ++fitted;
}

double clockfollower::linefit::driftppm() const noexcept
{
    const double vaa = saa - sa * sa / sw;
    if (fitted < 2 || vaa <= 0)
        return 0;
    // The error grows by the drift times a block each block; age runs the
    // other way.
    return -(say - sa * sy / sw) / vaa / blockframes * 1e6;
}

double clockfollower::linefit::newest() const noexcept
{
    const double vaa = saa - sa * sa / sw;
    if (fitted < 2 || vaa <= 0)
        return fitted > 0 ? sy / sw : 0;
    const double perblock = (say - sa * sy / sw) / vaa;  // the change per block of age
    return (sy - perblock * sa) / sw;
}

double clockfollower::linefit::errorppm() const noexcept
{
    const double vaa = saa - sa * sa / sw;
    if (fitted < 3 || vaa <= 0)
        return 0;
    return std::sqrt(std::max(residualsquare(), positionrounding) / vaa) / blockframes * 1e6;
}

double clockfollower::linefit::residualsquare() const noexcept
{
    const double vaa = saa - sa * sa / sw;
    if (fitted < 3 || vaa <= 0)
        return 0;
    const double vay = say - sa * sy / sw;
    const double vyy = syy - sy * sy / sw;
    // The scatter around the line, over the weights' effective count less
    // the two the line takes.
    return std::max(vyy - vay * vay / vaa, 0.0) / std::max(sw - 2, 1.0);
}

double clockfollower::driftppm() const noexcept
{
    if (!following_)
        return longfit.driftppm();
    // The first blocks of following have the measurement following began
    // from, until the fit since has enough to go on.
    return longfit.fitted >= minfitblocks ? longfit.driftppm() : integrator * 1e6;
}

bool clockfollower::sure() const noexcept
{
    if (!following_ || !everlocked || settling < settledtimeconstants || longfit.fitted < minfitblocks)
        return false;
    return suresigmas * uncertainty(longfit, steps) <= std::max(sureshare * std::abs(driftppm()), sureppm);
}

double clockfollower::uncertainty(const linefit& fit, const stepjitter& steps) noexcept
{
    // Jitter that is not white (a loaded server whose positions lag for
    // seconds, then catch up) scatters the errors around the line far more
    // than from one block to the next; such errors are worth fewer
    // independent ones, so the slope is less sure by the usual factor for
    // correlated noise, sqrt((1 + rho) / (1 - rho)), with the correlation rho
    // from the two scatters.
    const double scatter = std::max(fit.residualsquare(), positionrounding);
    const double stepwise = std::max(steps.frames() * steps.frames(), positionrounding);
    // The correlation is capped: a drift that changes (a warming crystal)
    // bends the errors away from any straight line, which must widen the
    // doubt about the slope but not without end where the positions are
    // clean.
    const double rho = std::clamp(1 - stepwise / scatter, 0.0, maxcorrelation);
    return fit.errorppm() * std::sqrt((1 + rho) / (1 - rho));
}

bool clockfollower::drifting() const noexcept
{
    const double drift = longfit.driftppm();
    const double allowed = agreeshare * std::abs(drift);
    const double sigmas = longfit.fitted >= patientblocks ? patientsigmas : engagesigmas;
    const bool sure = longfit.fitted >= minfitblocks && std::abs(drift) >= mindriftppm
                      && std::abs(drift) >= sigmas * uncertainty(longfit, steps);
    // A server that has settled leaves the recent slope far below the long
    // one; a clock keeps it there or, warming, beyond it.
    const double recent = drift < 0 ? -recentfit.driftppm() : recentfit.driftppm();
    const bool steady = recent >= std::abs(drift) - allowed - agreesigmas * recentfit.errorppm();
    // The frame counts must see the drift too: the same way, beyond their
    // own doubt, and agreeing with the stamps within it.
    const double raw = drift < 0 ? -rawfit.driftppm() : rawfit.driftppm();
    const double doubt = std::hypot(uncertainty(rawfit, rawsteps), uncertainty(longfit, steps));
    const bool witnessed = std::abs(raw - std::abs(drift)) <= agreesigmas * doubt + allowed;
    return sure && steady && witnessed;
}

bool clockfollower::holdforjump(double leaderror) noexcept
{
    const double previous = steps.previous;
    if (jumpseen) {
        jumpseen = false;
        const double jump = leaderror - beforejump;
        if (std::abs(jump) > jumpthreshold && (jump > 0) == (previous > beforejump)) {
            backlog += jump;
            jumped += jump;
        }
        return false;
    }
    jumpthreshold = std::max(lockedframes, jumpsigmas * jitterframes());
    jumpseen = std::abs(leaderror - previous) > jumpthreshold;
    beforejump = previous;
    return jumpseen;
}

double clockfollower::update(double leaderror, double rawerror) noexcept
{
    // Judged against the jitter before this block's change.
    const bool hold = following_ && steps.steps > 0 && holdforjump(leaderror);
    smoothed = steps.steps == 0 ? leaderror : smoothed + smoothing * (leaderror - smoothed);
    steps.add(leaderror);
    rawsteps.add(rawerror);
    if (mode_ == followmode::off)
        return ratio_ = 1;
    if (hold) {
        resampled += (ratio_ - 1) * blockframes;
        return ratio_;
    }

    if (!following_ && warmup > 0) {
        --warmup;
        return ratio_ = 1;
    }
    if (!following_) {
        longfit.add(leaderror);
        recentfit.add(leaderror);
        rawfit.add(rawerror);
        beyond = drifting() ? beyond + 1 : 0;
        if (beyond < engageblocks)
            return ratio_ = 1;
        startfollowing(longfit.driftppm() * 1e-6, longfit.newest());
    }
    // The lead as the clocks alone moved it since following began: neither
    // what the resampling made up nor a jump is the clocks'.
    longfit.add(leaderror + resampled - jumped);

    // Chunky positions: narrower bandwidths (the proportional gain shrinks
    // with the bandwidth, the integral gain with its square).
    const double narrowing = std::min(1.0, quietjitterframes / std::max(jitterframes(), 1e-9));
    const double bandwidth = (locked_ ? slowbandwidthhz : fastbandwidthhz) * narrowing;
    const gains g = loopgains(bandwidth);
    settling += damping * 2 * std::numbers::pi * bandwidth * blockseconds;
    // The backlog is played off at maxpull, fed forward, and the loop acts
    // on the error against it. Acting on the whole error instead, the
    // integrator would learn the playing-off as drift and carry the ratio
    // to several times the drift before it came back.
    const double tracking = leaderror - backlog;
    const double playedoff = std::clamp(backlog, -maxpull * blockframes, maxpull * blockframes);
    backlog -= playedoff;
    // While the pull is at its limit the integrator learns only from the
    // error the limit lets through, so it does not wind up.
    const double pull = std::clamp(g.proportional * tracking, -maxpull, maxpull);
    const double learned = g.proportional > 0 ? pull / g.proportional : tracking;
    integrator = std::clamp(integrator + g.integral * learned, -maxcorrection, maxcorrection);
    const double correction = std::clamp(integrator + playedoff / blockframes + pull, -maxcorrection, maxcorrection);
    ratio_ = 1 + correction;
    resampled += correction * blockframes;

    within = std::abs(smoothed) <= lockedframes ? within + 1 : 0;
    if (!locked_ && within >= lockblocks)
        locked_ = everlocked = true;
    else if (locked_ && std::abs(smoothed) > unlockframes)
        locked_ = false;
    if (everlocked)
        largestlocked = std::max(largestlocked, std::abs(smoothed));
    return ratio_;
}

}  // namespace zelvane::audio
