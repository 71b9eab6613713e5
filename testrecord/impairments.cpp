/*
 * Draws a record's damage as lists of events, then evaluates those lists at whatever time or
 * sample is asked for. drawimpairments() advances the random generator and leaves clicks and
 * dropouts sorted by frame; carrierenvelope and addclicks() need that order to find nearby events
 * by binary search. Both convert capture frames to seconds, so the signal may run at another rate
 * than the capture. Noise inside clicks is hashed from a key and the sample index, not drawn in
 * sequence, so a signal can be built in separate stretches.
 */
#include "testrecord/impairments.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zelvane {

namespace {

constexpr double edgeseconds = 20e-6;     // a dropout's ramps
// gain() looks back only this far, so a longer dropout would end early. Worn passages reach 30 ms;
// dropouts under clicks reach longestseconds plus 3 ms.
constexpr double longestdropout = 0.05;   // seconds, edges included: bounds the search
// Must exceed the longest thump, 0.2 s plus ringlength = 0.5 s, or addclicks() would lose the tail
// of one that began before its stretch.
constexpr double longestclick = 0.6;      // a thump's pulse (0.2 s) and its ringing
constexpr double ringseconds = 0.05;      // the tonearm's ringing decays by e in this time
constexpr double ringlength = 0.3;

double uniform(std::mt19937_64& random, double lo, double hi)
{
    return std::uniform_real_distribution<double>(lo, hi)(random);
}

// Equal ratios are equally likely: between 20 us and 2 ms, half the draws fall below 200 us. Both
// bounds must be positive.
double loguniform(std::mt19937_64& random, double lo, double hi)
{
    return std::exp(uniform(random, std::log(lo), std::log(hi)));
}

// Poisson arrival times over [0, seconds).
std::vector<double> arrivals(std::mt19937_64& random, double persecond, double seconds)
{
    std::vector<double> t;
    // Written as a negation so that NaN also yields no events; the distribution needs a positive
    // rate.
    if (!(persecond > 0.0)) return t;
    std::exponential_distribution<double> gap(persecond);
    for (double at = gap(random); at < seconds; at += gap(random)) t.push_back(at);
    return t;
}

// A fixed 64-bit mix with no state. Each step is reversible, so different inputs never give the
// same output.
std::uint64_t splitmix(std::uint64_t x)
{
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// Rises from 0 to 1 and holds those values outside [0, 1]; callers rely on the clamp to evaluate
// times before or after a ramp.
double raisedcosine(double x) { return 0.5 - 0.5 * std::cos(std::numbers::pi * std::clamp(x, 0.0, 1.0)); }

}  // namespace

impairmentevents drawimpairments(const wearsettings& w, std::int64_t frames, double rate, std::mt19937_64& random)
{
    impairmentevents e;
    const double seconds = static_cast<double>(frames) / rate;
    // Rounding can land one past the end: at 96 kHz, 0.999996 s of a one-second record gives
    // 96000, which is held to 95999.
    const auto frameof = [&](double t) { return std::min<std::int64_t>(std::llround(t * rate), frames - 1); };
    const clicksettings& c = w.clicks;
    for (const double t : arrivals(random, c.persecond, seconds)) {
        clickevent k;
        k.frame = frameof(t);
        k.frames = std::max<std::int64_t>(1, std::llround(loguniform(random, c.shortestseconds, c.longestseconds) * rate));
        const double share = uniform(random, 0.0, 1.0);
        // One draw decides both questions: with a share of 0.3, below 0.15 is left, from there to
        // 0.3 right, and the rest hit both walls.
        k.walls = share < c.onewallshare / 2 ? leftwall : share < c.onewallshare ? rightwall : bothwalls;
        const double sign = uniform(random, 0.0, 1.0) < 0.5 ? -1.0 : 1.0;
        k.peak = sign * std::pow(10.0, uniform(random, c.quietestdbfs, c.loudestdbfs) / 20.0);
        e.clicks.push_back(k);
        if (c.dropouts) {
            dropoutevent d;
            d.frame = k.frame;
            d.frames = k.frames + std::llround(uniform(random, 0.5e-3, 3e-3) * rate);
            d.depthdb = uniform(random, 10.0, 40.0);
            d.walls = k.walls;
            d.underclick = true;
            e.dropouts.push_back(d);
        }
    }
    for (const double t : arrivals(random, c.thumpspersecond, seconds)) {
        clickevent k;
        k.frame = frameof(t);
        k.frames = std::max<std::int64_t>(1, std::llround(loguniform(random, 2e-3, 0.2) * rate));
        k.walls = bothwalls;
        const double sign = uniform(random, 0.0, 1.0) < 0.5 ? -1.0 : 1.0;
        k.peak = sign * std::pow(10.0, uniform(random, c.quietestdbfs, c.loudestdbfs) / 20.0);
        k.thump = true;
        e.clicks.push_back(k);
    }
    for (const double t : arrivals(random, w.wornpersecond, seconds)) {
        dropoutevent d;
        d.frame = frameof(t);
        d.frames = std::llround(uniform(random, 1e-3, 30e-3) * rate);
        d.depthdb = uniform(random, 10.0, 40.0);
        e.dropouts.push_back(d);
    }
    const auto byframe = [](const auto& a, const auto& b) { return a.frame < b.frame; };
    // Thumps were appended after the clicks, and worn passages after the click dropouts, so the
    // lists need merging by frame. A stable sort keeps ties in drawing order, which matters
    // because addclicks() derives a click's key from its index.
    std::stable_sort(e.clicks.begin(), e.clicks.end(), byframe);
    std::stable_sort(e.dropouts.begin(), e.dropouts.end(), byframe);
    return e;
}

carrierenvelope::carrierenvelope(const wearsettings& w, const impairmentevents& e, double length, double r)
    : wear(w), dropouts(e.dropouts), seconds(length), rate(r)
{
}

// Here wall is a wallmask bit, tested against the event's mask, whereas addclicks() takes the
// index 0 or 1.
double carrierenvelope::gain(double t, int wall) const
{
    double g = 1.0;
    if (wear.innergroovedb != 0.0 && seconds > 0.0)
        g *= std::pow(10.0, -wear.innergroovedb * std::clamp(t / seconds, 0.0, 1.0) / 20.0);
    const carrierfade& f = wear.fade;
    if (f.startseconds >= 0.0) {
        const double u = t - f.startseconds;
        // A zero length becomes a near-instant step instead of a division by zero. With a start of
        // 10 s and the default lengths, the carrier falls over 10-13 s, is absent until 14 s and
        // is back at 17 s.
        const double len = std::max(f.lengthseconds, 1e-9);
        if (u >= 0.0) {
            if (u < len) g *= 1.0 - raisedcosine(u / len);
            else if (u < len + f.holdseconds) g = 0.0;
            else if (u < 2 * len + f.holdseconds) g *= raisedcosine((u - len - f.holdseconds) / len);
        }
    }
    // The deepest dropout that covers t (they may overlap).
    double depthdb = 0.0;
    const auto first = std::lower_bound(dropouts.begin(), dropouts.end(), (t - longestdropout) * rate,
                                        [](const dropoutevent& d, double frame) { return static_cast<double>(d.frame) < frame; });
    for (auto d = first; d != dropouts.end() && static_cast<double>(d->frame) / rate <= t + edgeseconds; ++d) {
        if (!(d->walls & wall)) continue;
        const double begin = static_cast<double>(d->frame) / rate;
        const double end = static_cast<double>(d->frame + d->frames) / rate;
        double share = 1.0;  // how far down the ramps are
        if (t < begin) share = raisedcosine((t - (begin - edgeseconds)) / edgeseconds);
        else if (t > end) share = 1.0 - raisedcosine((t - end) / edgeseconds);
        // The ramp scales decibels, not gain: halfway down a 20 dB dropout the loss is 10 dB.
        // Overlaps take the maximum, so they don't add up.
        depthdb = std::max(depthdb, share * d->depthdb);
    }
    return depthdb > 0.0 ? g * std::pow(10.0, -depthdb / 20.0) : g;
}

double hiss(std::uint64_t seed, int wall, std::int64_t n)
{
    // Box-Muller from two uniforms hashed out of (seed, wall, n).
    const std::uint64_t key = splitmix(seed ^ splitmix(static_cast<std::uint64_t>(n) * 2 + static_cast<std::uint64_t>(wall)));
    // The top 53 bits fit a double exactly; the added half keeps u1 above zero, where the
    // logarithm would be infinite.
    const double u1 = (static_cast<double>(key >> 11) + 0.5) / 9007199254740992.0;
    const double u2 = static_cast<double>(splitmix(key) >> 11) / 9007199254740992.0;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

void addclicks(const impairmentevents& e, double capturerate, int wall, double rate, std::int64_t first,
               std::span<double> out, std::uint64_t seed)
{
    const int mask = wall == 0 ? leftwall : rightwall;
    const double from = static_cast<double>(first) / rate;
    const double to = static_cast<double>(first + static_cast<std::int64_t>(out.size())) / rate;
    const auto begin = std::lower_bound(e.clicks.begin(), e.clicks.end(), (from - longestclick) * capturerate,
                                        [](const clickevent& c, double frame) { return static_cast<double>(c.frame) < frame; });
    for (auto c = begin; c != e.clicks.end() && static_cast<double>(c->frame) / capturerate < to; ++c) {
        if (!(c->walls & mask)) continue;
        const double start = static_cast<double>(c->frame) / capturerate;
        const double length = static_cast<double>(c->frames) / capturerate;
        const double extent = c->thump ? length + ringlength : length;
        // The first sample at or after the start, so tau isn't negative: capture frame 101 at 96
        // kHz falls at 50.5 in a 48 kHz signal, and sample 51 is the first touched.
        const auto n0 = std::max<std::int64_t>(first, static_cast<std::int64_t>(std::ceil(start * rate)));
        const auto n1 = std::min<std::int64_t>(first + static_cast<std::int64_t>(out.size()),
                                               static_cast<std::int64_t>(std::ceil((start + extent) * rate)));
        // Keyed by the event's place in the list, not by wall or stretch, so both walls and
        // adjoining stretches get the same arm frequency, between 8 and 16 Hz.
        const std::uint64_t key = splitmix(seed ^ static_cast<std::uint64_t>(c - e.clicks.begin()));
        const double armhz = 8.0 + 8.0 * static_cast<double>(key >> 11) / 9007199254740992.0;
        for (std::int64_t n = n0; n < n1; ++n) {
            const double tau = static_cast<double>(n) / rate - start;
            double v = 0.0;
            if (!c->thump) {
                // A sharp edge that dies away over the click's length, rough
                // with noise: broadband, so it reaches the carrier band.
                const double grain = std::clamp(hiss(key, wall, n), -1.0, 1.0);
                // The noise factor stays within 0.2 to 1, so the click never exceeds its peak; the
                // decay reaches about 2% at the end.
                v = std::exp(-4.0 * tau / length) * (0.6 + 0.4 * grain);
            } else if (tau < length) {
                v = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * tau / length);
            } else {
                const double u = tau - length;
                // Faded out over its last 50 ms rather than cut off.
                const double fade = 1.0 - raisedcosine((u - (ringlength - 0.05)) / 0.05);
                // The sine starts at zero, where the pulse has just returned to zero, so the two
                // join without a step.
                v = 0.3 * std::exp(-u / ringseconds) * std::sin(2.0 * std::numbers::pi * armhz * u) * fade;
            }
            out[static_cast<std::size_t>(n - first)] += c->peak * v;
        }
    }
}

}  // namespace zelvane
