#include "dsp/cd4/carrierquality.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace zelvane {

namespace {

constexpr double windowseconds = 2e-3;
constexpr double fastseconds = 10e-3;
constexpr double slowseconds = 100e-3;
constexpr double attackseconds = 5e-3;
constexpr double releaseseconds = 0.4;
// A window whose mean power leaves this range around the running one, or
// whose envelope is this much less constant, is taken for a hit.
constexpr double jumpratio = 2.0;
constexpr double shapejump = 0.5;
constexpr int mostleftout = 5;
constexpr int settlewindows = 4;
// Each frame's power is capped at this many times the running mean before it
// enters the moments: a click 30 dB over the carrier would otherwise swamp
// the fourth moment for a second. Noise alone exceeds it in 0.25 % of frames.
constexpr double powercap = 6.0;
constexpr double dropfloor = 0.03;
constexpr double tiny = 1e-30;
// Longer than the medians look back (eleven windows, 22 ms).
constexpr double forgetseconds = 30e-3;
// The least noise a band is read with (-110 dBFS, 30 dB above a 24-bit
// capture's own floor in the band): with the carrier gone, what is left in
// the band may be a faint steady tone (a leak of the programme, a converter's
// idle tone) whose envelope is constant and would read as a clean carrier,
// and as the carrier comes back it beats against it.
constexpr double noisefloor = 1e-11;
// How far the blend looks ahead of a falling ratio: the fall over the ring's
// 16 ms beyond what the medians' own scatter gives (a cluster of clicks
// moves them by less), taken twice over.
constexpr float fallmargindb = 3.0f;
constexpr float leadfactor = 2.0f;
constexpr float lowestshownratiodb = -30.0f;

double perstep(double stepseconds, double seconds) { return 1.0 - std::exp(-stepseconds / seconds); }

// The carrier-to-noise ratio of the moments, as a power ratio.
double cnrof(double m2, double m4)
{
    const double c = std::sqrt(std::max(2 * m2 * m2 - m4, 0.0));
    const double n = std::max(m2 - c, tiny);
    return c / n;
}

// 1 when z is exactly zero (either sign), else 0: integer work that
// vectorises.
std::uint32_t silentframe(std::complex<float> z)
{
    return ((std::bit_cast<std::uint32_t>(z.real()) | std::bit_cast<std::uint32_t>(z.imag())) << 1) == 0 ? 1u : 0u;
}

float curve(float cnrdb, float topdb)
{
    const float x = std::clamp((cnrdb - (topdb - blendwidthdb)) / blendwidthdb, 0.0f, 1.0f);
    return 0.5f - 0.5f * std::cos(3.14159265f * x);
}

}  // namespace

carrierquality::carrierquality(double rate)
    : windowframes(std::max(1, static_cast<int>(std::lround(rate * windowseconds)))),
      fastsmoothing(perstep(windowframes / rate, fastseconds)),
      slowsmoothing(perstep(windowframes / rate, slowseconds)),
      attack(static_cast<float>(perstep(1.0 / rate, attackseconds))),
      release(static_cast<float>(perstep(1.0 / rate, releaseseconds))),
      forgetframes(std::max(1, static_cast<int>(std::lround(rate * forgetseconds))))
{
}

void carrierquality::endwindow(const blendsettings& settings) noexcept
{
    const int kept = windowframes - dropped;
    // A window mostly dropped out: nothing of a carrier in it.
    const bool gone = 2 * kept < windowframes;
    const double m2 = gone ? sum2 / windowframes : sum2 / kept;
    const double m4 = gone ? sum4 / windowframes : sum4 / kept;
    sum2 = sum4 = 0;
    inwindow = 0;
    dropped = 0;
    // The band-pass's own start is no carrier to judge.
    if (windows < settlewindows) {
        ++windows;
        return;
    }

    bool keep = true;
    if (primed && fast.m2 > tiny) {
        const double ratio = m2 / fast.m2;
        const double shape = m4 / std::max(m2 * m2, tiny);
        const double runningshape = fast.m4 / (fast.m2 * fast.m2);
        keep = ratio < jumpratio && ratio > 1 / jumpratio && shape < runningshape + shapejump;
    }
    if (!keep && ++leftout <= mostleftout) {
        // A hit: the running measures keep what they had.
    } else if (!primed || !keep) {
        // The first window, or the carrier has really changed: start afresh
        // rather than mix two levels (which reads as noise).
        // Should the carrier have gone for good (the window mostly made of
        // frames left out), they start from the next window instead, every
        // frame of it taken: started from this one's kept frames they would
        // start from next to nothing, every frame after would be capped to
        // it and read as a dropout, and the blend would stay at stereo for
        // as long as the band is not digital silence.
        fast = slow = moments{m2, m4};
        primed = !gone;
        leftout = 0;
    } else {
        leftout = 0;
        fast.m2 += fastsmoothing * (m2 - fast.m2);
        fast.m4 += fastsmoothing * (m4 - fast.m4);
        slow.m2 += slowsmoothing * (m2 - slow.m2);
        slow.m4 += slowsmoothing * (m4 - slow.m4);
    }

    // The blend follows the medians of the last windows' own power and noise
    // (the noise as each window's moments give it, signed: at a good ratio a
    // window's noise estimate scatters around zero, and a median of signed
    // values keeps its centre where clamping each would not). A window is
    // self-consistent whatever the level did, and a cluster of clicks with
    // their dropouts in fewer than half of them does not move the medians.
    recentpower[nextrecent] = static_cast<float>(m2);
    recentnoise[nextrecent] = gone ? static_cast<float>(m2) : static_cast<float>(m2 - std::sqrt(std::max(2 * m2 * m2 - m4, 0.0)));
    nextrecent = (nextrecent + 1) % recentpower.size();
    if (filled < recentpower.size()) {
        ++filled;
        return;
    }
    std::array<float, medianwindows> sorted = recentpower;
    std::nth_element(sorted.begin(), sorted.begin() + medianwindows / 2, sorted.end());
    const double power = sorted[medianwindows / 2];
    sorted = recentnoise;
    std::nth_element(sorted.begin(), sorted.begin() + medianwindows / 2, sorted.end());
    const double noise = std::max({static_cast<double>(sorted[medianwindows / 2]), power * 1e-6, noisefloor});
    const float ratio = power > tiny ? static_cast<float>(10 * std::log10(std::max(power - noise, tiny) / noise)) : -200.0f;
    // The readings: the same medians over about 100 ms, in dB. Smoothed as
    // powers they would fall no faster than the smoothing's own 43 dB a
    // second, and a carrier that has gone would read as one for a second.
    // Where the ratio says plainly that there is no carrier it is read as
    // -30 dB, so that the reading comes back with the carrier rather than
    // from the depths of a band with nothing in it.
    const float level = power > tiny ? static_cast<float>(10 * std::log10(power)) : -200.0f;
    const float shownratio = std::max(ratio, lowestshownratiodb);
    nopower = power <= tiny;
    if (!readingprimed) {
        readinglevel = level;
        readingratio = shownratio;
        readingprimed = true;
    } else {
        readinglevel += static_cast<float>(slowsmoothing) * (level - readinglevel);
        readingratio += static_cast<float>(slowsmoothing) * (shownratio - readingratio);
    }
    // A carrier that is going falls faster than the medians and the weight's
    // own fall follow it (together about 15 ms behind), and in those last
    // milliseconds the difference's FM noise rises by tens of dB. While the
    // ratio is falling fast, the blend takes the ratio it is heading for.
    const float ahead = ratio - leadfactor * std::max(0.0f, fallof(ratio) - fallmargindb);
    recentratio[nextratio] = ratio;
    nextratio = (nextratio + 1) % recentratio.size();
    ratiosseen = std::min<std::size_t>(ratiosseen + 1, recentratio.size());
    const float top = thresholdcnrdb(settings.threshold);
    if (settings.force) {
        target = 1;
    } else if (settings.soft) {
        target = curve(ahead, top);
    } else {
        gateopen = gateopen ? ahead >= top - 1.0f : ahead >= top;
        target = gateopen ? 1.0f : 0.0f;
    }
}

void carrierquality::gather(std::span<const std::complex<float>> z) noexcept
{
    const double cap = primed ? powercap * fast.m2 : INFINITY;
    const double floor = primed ? dropfloor * fast.m2 : -INFINITY;
    double s2 = sum2, s4 = sum4;
    int drops = dropped;
    for (const std::complex<float> v : z) {
        const double raw = std::norm(v);
        const double p = std::min(raw, cap);
        const bool out = raw < floor;
        s2 += out ? 0.0 : p;
        s4 += out ? 0.0 : p * p;
        drops += out ? 1 : 0;
    }
    sum2 = s2;
    sum4 = s4;
    dropped = drops;
}

void carrierquality::weigh(std::span<float> weight, const blendsettings& settings) noexcept
{
    std::size_t n = 0;
    if (settings.force) {
        weightnow = 1;
    } else if (!settings.soft) {
        weightnow = target;
    } else {
        for (; n < weight.size() && weightnow != target; ++n) {
            weightnow += (target < weightnow ? attack : release) * (target - weightnow);
            if (std::abs(target - weightnow) < 1e-6f)
                weightnow = target;
            weight[n] = weightnow;
        }
    }
    std::fill(weight.begin() + static_cast<std::ptrdiff_t>(n), weight.end(), weightnow);
}

void carrierquality::process(std::span<const std::complex<float>> z, std::span<const float>, std::span<float> weight,
                             const blendsettings& settings) noexcept
{
    const bool follow = settings.soft && !settings.force;
    // Digital silence is looked for once per run, in a loop of its own: most
    // runs have none, and take the loop below without a look at it.
    std::uint32_t silent = idle ? 1 : 0;
    for (std::size_t n = 0; n < z.size(); ++n)
        silent |= silentframe(z[n]);
    if (silent == 0) {
        silentframes = 0;
        // A window's frames at a time: the moments in a loop of their own,
        // and the weight, which moves only between windows, written in one
        // go once it has landed on its target.
        for (std::size_t n = 0; n < z.size();) {
            const auto chunk = std::min(z.size() - n, static_cast<std::size_t>(windowframes - inwindow));
            gather(z.subspan(n, chunk));
            weigh(weight.subspan(n, chunk), settings);
            n += chunk;
            inwindow += static_cast<int>(chunk);
            if (inwindow == windowframes)
                endwindow(settings);
        }
        return;
    }
    for (std::size_t n = 0; n < z.size(); ++n) {
        // Digital silence: once it has lasted, nothing of the passage before
        // it is kept, and a meter as built lets silence pass without a count.
        if (silent != 0) {
            if (silentframe(z[n]) != 0) {
                if (idle) {
                    weight[n] = 0;
                    continue;
                }
                if (++silentframes >= forgetframes) {
                    reset();
                    weight[n] = 0;
                    continue;
                }
            } else {
                silentframes = 0;
                idle = false;
            }
        }
        const double raw = std::norm(z[n]);
        const double p = std::min(raw, primed ? powercap * fast.m2 : INFINITY);
        // A frame 15 dB under the running level is a dropout under a click
        // (noise alone goes there in 3 % of frames, a carrier at 10 dB almost
        // never): the window's moments leave it out and count it.
        if (primed && raw < dropfloor * fast.m2) {
            ++dropped;
        } else {
            sum2 += p;
            sum4 += p * p;
        }
        if (settings.force) {
            weightnow = 1;
        } else if (follow) {
            weightnow += (target < weightnow ? attack : release) * (target - weightnow);
            // Land on the target rather than creep toward it through denormals.
            if (std::abs(target - weightnow) < 1e-6f)
                weightnow = target;
        } else {
            weightnow = target;
        }
        weight[n] = weightnow;
        if (++inwindow == windowframes)
            endwindow(settings);
    }
}

float carrierquality::fallof(float ratio) const noexcept
{
    // The oldest ratio in the ring against the newest; none until it is full.
    return ratiosseen < recentratio.size() ? 0.0f : recentratio[nextratio] - ratio;
}

float carrierquality::leveldbfs() const noexcept
{
    // Before the medians have their windows, the running moments.
    if (readingprimed)
        return nopower ? -200.0f : readinglevel;
    return slow.m2 > tiny ? static_cast<float>(10 * std::log10(slow.m2)) : -200.0f;
}

float carrierquality::cnrdb() const noexcept
{
    if (!readingprimed)
        return slow.m2 > tiny ? static_cast<float>(10 * std::log10(cnrof(slow.m2, slow.m4))) : -200.0f;
    return nopower ? -200.0f : readingratio;
}

float carrierquality::blend() const noexcept { return idle ? 0.0f : weightnow; }

void carrierquality::reset() noexcept
{
    inwindow = 0;
    dropped = 0;
    sum2 = sum4 = 0;
    fast = slow = moments{};
    primed = false;
    leftout = 0;
    windows = 0;
    readingprimed = false;
    readinglevel = readingratio = -200.0f;
    nopower = false;
    recentpower.fill(0);
    recentnoise.fill(0);
    nextrecent = 0;
    filled = 0;
    gateopen = false;
    recentratio.fill(0);
    nextratio = 0;
    ratiosseen = 0;
    target = 1;
    weightnow = 1;
    silentframes = 0;
    idle = true;
}

}  // namespace zelvane
