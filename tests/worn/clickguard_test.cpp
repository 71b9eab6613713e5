// The click guard against carriers with clicks put in where the test knows
// them: what reaches the difference after the 15 kHz low-pass, against the
// same carrier without the clicks.
#include "dsp/cd4/clickguard.h"

#include <gtest/gtest.h>

#include "dsp/cd4/carriertracker.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "tests/worn/carriersignal.h"

namespace zelvane {
namespace {

using namespace worntest;

struct guarded {
    std::vector<float> out;
    std::uint32_t clicks;
};

guarded runguard(double rate, const complexrun& z, const std::vector<float>& deviation, bool enabled = true,
                 std::size_t run = 512)
{
    clickguard g(rate);
    guarded r{std::vector<float>(z.size()), 0};
    for (std::size_t at = 0; at < z.size(); at += run) {
        const std::size_t n = std::min(run, z.size() - at);
        g.process(std::span(z).subspan(at, n), std::span(deviation).subspan(at, n), std::span(r.out).subspan(at, n),
                  enabled);
        r.clicks += g.takeclicks();
    }
    return r;
}

// A -30 dBFS carrier with music-like modulation and band noise at `cnrdb`.
struct scene {
    complexrun z;
    std::vector<float> deviation;
};
scene carrier(double rate, double seconds, double cnrdb, unsigned seed)
{
    const auto frames = static_cast<std::size_t>(seconds * rate);
    const double amplitude = std::pow(10.0, -30.0 / 20);
    const auto deviation = tones(rate, frames, {{1000, 4000}, {170, 2500}, {5300, 800}});
    scene s{fmcarrier(rate, deviation, amplitude), {}};
    std::mt19937 random(seed);
    add(s.z, bandnoise(rate, frames, amplitude * amplitude / std::pow(10.0, cnrdb / 10), random));
    s.deviation = plaindeviation(rate, s.z);
    return s;
}

TEST(clickguard, leavesacleancarrieruntouched)
{
    for (const double rate : {48000.0, 96000.0, 192000.0}) {
        for (const double cnr : {40.0, 25.0}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, CNR " << cnr);
            const scene s = carrier(rate, 1, cnr, 3);
            const guarded g = runguard(rate, s.z, s.deviation);
            const auto d = static_cast<std::size_t>(clickguard(rate).delayframes());
            EXPECT_EQ(d, static_cast<std::size_t>(std::lround(rate * 6e-3)));
            EXPECT_EQ(g.clicks, 0u);
            for (std::size_t n = 0; n < d; ++n)
                ASSERT_EQ(g.out[n], 0.0f);
            for (std::size_t n = d; n < g.out.size(); ++n)
                ASSERT_EQ(g.out[n], s.deviation[n - d]) << n;
            // Switched off it is the same plain delay.
            EXPECT_EQ(runguard(rate, s.z, s.deviation, false).out, g.out);
        }
    }
}

struct clickcase {
    const char* name;
    double rate;
    double cnrdb;
    clickplan plan;
    double leastgaindb;  // how much less error energy than with no concealment (measured less 1.5 dB)
};

TEST(clickguard, concealsclicksacrosstheirwholelength)
{
    const clickcase cases[] = {
        {"short loud clicks with the carrier gone under them", 96000, 30, {20, 20e-6, 1e-3, 20, 20}, 22},
        {"clicks up to 2 ms", 96000, 30, {20, 20e-6, 2e-3, 20, 30}, 20},
        {"soft clicks, carrier kept", 96000, 30, {20, 50e-6, 1e-3, 6, 0}, 27},
        // A dropout alone does little harm uncorrected: the figure is smaller.
        {"dropouts alone", 96000, 30, {20, 0.2e-3, 1.5e-3, -30, 25}, 12},
        {"many clicks on a noisy carrier", 96000, 18, {50, 20e-6, 1e-3, 20, 20}, 15},
        {"clicks at 192 kHz", 192000, 30, {20, 20e-6, 2e-3, 20, 20}, 15.5},
        // A click with the dropout after it runs to 5 ms: the long predictor.
        {"long hits, 2 to 4.5 ms", 96000, 30, {10, 2e-3, 4.5e-3, 20, 30}, 8.8},
        {"long hits at 192 kHz", 192000, 30, {10, 2e-3, 4.5e-3, 20, 30}, 16},
        // The chain's decimated band.
        {"clicks at 48 kHz", 48000, 30, {20, 20e-6, 2e-3, 20, 20}, 18.3},
        {"long hits at 48 kHz", 48000, 30, {10, 2e-3, 4.5e-3, 20, 30}, 5.8},
    };
    for (const clickcase& c : cases) {
        SCOPED_TRACE(c.name);
        const double seconds = 2;
        const scene clean = carrier(c.rate, seconds, c.cnrdb, 5);
        complexrun hitz = clean.z;
        std::mt19937 random(17);
        const auto put = addclicks(c.rate, hitz, power(clean.z), c.plan, random);
        const auto hitdeviation = plaindeviation(c.rate, hitz);

        const guarded ref = runguard(c.rate, clean.z, clean.deviation);
        const guarded fixed = runguard(c.rate, hitz, hitdeviation);
        const guarded raw = runguard(c.rate, hitz, hitdeviation, false);
        const auto a = audioband(c.rate, ref.out);
        const auto b = audioband(c.rate, fixed.out);
        const auto u = audioband(c.rate, raw.out);
        double fixederror = 0;
        double rawerror = 0;
        for (std::size_t n = 0; n < a.size(); ++n) {
            fixederror += (b[n] - a[n]) * (b[n] - a[n]);
            rawerror += (u[n] - a[n]) * (u[n] - a[n]);
        }
        const double gaindb = 10 * std::log10(rawerror / fixederror);
        EXPECT_GT(gaindb, c.leastgaindb);
        // Every click put in is found, and not many more than that.
        EXPECT_GE(fixed.clicks, put.size() * 9 / 10);
        EXPECT_LE(fixed.clicks, put.size() * 3 / 2 + 2);

        // No burst outlasts its click by more than 2 ms: every frame where
        // the concealed difference is off by more than 300 Hz (about 4 % of
        // the programme's peak) lies within a click or 2 ms after it.
        const auto d = static_cast<std::size_t>(clickguard(c.rate).delayframes());
        const auto after = static_cast<std::size_t>(2e-3 * c.rate);
        std::size_t outside = 0;
        std::size_t h = 0;
        for (std::size_t n = d; n < a.size(); ++n) {
            if (std::abs(b[n] - a[n]) < 300)
                continue;
            const std::size_t at = n - d;
            while (h + 1 < put.size() && put[h].end + after < at)
                ++h;
            if (h >= put.size() || at + after < put[h].start || at > put[h].end + after)
                ++outside;
        }
        EXPECT_EQ(outside, 0u);
    }
}

// A click with the carrier held down after it, as a stylus that left the
// groove's wall for a moment gives: the burst of band noise, then the
// carrier `dropdb` under its level, clean, for `heldseconds`, back over
// 40 us. Returns where each click's burst starts and ends.
std::vector<hit> addheldclicks(double rate, complexrun& z, double carrierpower, double heldseconds, double dropdb,
                               std::mt19937& random)
{
    const double drop = std::pow(10.0, -dropdb / 20);
    const auto held = static_cast<std::size_t>(heldseconds * rate);
    const auto edge = static_cast<std::size_t>(std::max(2.0, 40e-6 * rate));
    std::vector<hit> put = addclicks(rate, z, carrierpower, {10, 50e-6, 0.5e-3, 20, dropdb}, random);
    for (const hit& h : put) {
        const std::size_t from = h.end, to = std::min(z.size(), h.end + held + edge);
        for (std::size_t n = from; n < to; ++n) {
            const double back = n < from + held ? 0 : static_cast<double>(n - from - held) / static_cast<double>(edge);
            z[n] *= static_cast<float>(drop + (1 - drop) * (0.5 - 0.5 * std::cos(std::numbers::pi * back)));
        }
    }
    return put;
}

struct heldcase {
    const char* name;
    double rate;
    double heldseconds;
    double dropdb;
    bool tracked;  // the deviation from the carrier tracker, as the chain reads it
};

TEST(clickguard, readsthecarrierthatstaysdownafteraclick)
{
    // The carrier down for milliseconds after the click is clean, only
    // weaker: what the guard gives there is the carrier's own reading, not
    // a bridge (which cannot carry the music that long) and not the
    // tracker's coasting through a weak carrier (a held frequency, then a
    // step). No error beyond 300 Hz more than 2 ms after a click's burst.
    const heldcase cases[] = {
        {"tracked, 25 dB down for 3 ms", 48000, 3e-3, 25, true},
        {"tracked, 12 dB down for 1.5 ms", 48000, 1.5e-3, 12, true},
        {"plain, 30 dB down for 3 ms", 48000, 3e-3, 30, false},
        {"tracked at 96 kHz, 25 dB down for 3 ms", 96000, 3e-3, 25, true},
    };
    for (const heldcase& c : cases) {
        SCOPED_TRACE(c.name);
        const scene clean = carrier(c.rate, 1, 45, 11);
        complexrun hitz = clean.z;
        std::mt19937 random(23);
        const auto put = addheldclicks(c.rate, hitz, power(clean.z), c.heldseconds, c.dropdb, random);
        ASSERT_GE(put.size(), 4u);
        const auto demodulate = [&](const complexrun& z) {
            if (!c.tracked)
                return plaindeviation(c.rate, z);
            carriertracker tracker(c.rate);
            std::vector<float> d(z.size());
            tracker.process(z, d);
            return d;
        };
        const guarded ref = runguard(c.rate, clean.z, demodulate(clean.z));
        const guarded fixed = runguard(c.rate, hitz, demodulate(hitz));
        const auto a = audioband(c.rate, ref.out);
        const auto b = audioband(c.rate, fixed.out);
        const auto d = static_cast<std::size_t>(clickguard(c.rate).delayframes());
        const auto after = static_cast<std::size_t>(2e-3 * c.rate);
        std::size_t outside = 0;
        double worst = 0;
        for (std::size_t n = d; n < a.size(); ++n) {
            const double error = std::abs(b[n] - a[n]);
            const std::size_t at = n - d;
            bool near = false;
            for (const hit& h : put)
                near = near || (at + after >= h.start && at <= h.end + after);
            if (!near && error >= 300) {
                ++outside;
                worst = std::max(worst, error);
            }
        }
        EXPECT_EQ(outside, 0u) << "worst " << worst << " Hz";
    }
}

TEST(clickguard, holdsacrossathumpandcomesbacksmoothly)
{
    const double rate = 96000;
    const scene clean = carrier(rate, 1, 30, 8);
    complexrun hitz = clean.z;
    std::mt19937 random(2);
    // One 60 ms thump with the carrier gone under it.
    addclicks(rate, hitz, power(clean.z), {2, 60e-3, 60e-3, 10, 30}, random);
    const auto hitdeviation = plaindeviation(rate, hitz);
    const guarded fixed = runguard(rate, hitz, hitdeviation);
    const float peak = *std::max_element(clean.deviation.begin(), clean.deviation.end());
    float largeststep = 0;
    for (std::size_t n = 1; n < fixed.out.size(); ++n) {
        EXPECT_LE(std::abs(fixed.out[n]), peak * 1.1f) << n;
        largeststep = std::max(largeststep, std::abs(fixed.out[n] - fixed.out[n - 1]));
    }
    float cleanstep = 0;
    for (std::size_t n = 1; n < clean.deviation.size(); ++n)
        cleanstep = std::max(cleanstep, std::abs(clean.deviation[n] - clean.deviation[n - 1]));
    EXPECT_LE(largeststep, cleanstep * 1.5f);
}

TEST(clickguard, standsasidewherethereisnocarrier)
{
    // Band noise alone: after a second the guard leaves it as it is (the
    // blend has taken the difference away), instead of holding one value.
    const double rate = 96000;
    std::mt19937 random(3);
    const complexrun z = bandnoise(rate, 2 * 96000, 1e-3, random);
    const auto deviation = plaindeviation(rate, z);
    const guarded g = runguard(rate, z, deviation);
    const auto d = static_cast<std::size_t>(clickguard(rate).delayframes());
    for (std::size_t n = 96000; n < z.size(); ++n)
        ASSERT_EQ(g.out[n], deviation[n - d]) << n;
}

TEST(clickguard, neverrunsawayonacarrierwithoutprogramme)
{
    // Between a record's tracks the carrier runs on with no programme: the
    // deviation is the demodulator's faint residue, nearly a pure tone, and a
    // predictor fitted to it is all but singular. With the click's onset
    // spread ahead of it and its last ringing just after the stretch (both
    // too faint in the envelope to be marked) the fill must stay within
    // what surrounds the click, not run away toward the band's edge (kHz to
    // tens of kHz: a burst of -10 dBFS in the rears).
    for (const double rate : {48000.0, 96000.0}) {
        for (const double ringhz : {300.0, 800.0}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, ringing " << ringhz << " Hz");
            const auto frames = static_cast<std::size_t>(0.5 * rate);
            complexrun z = fmcarrier(rate, std::vector<float>(frames, 0.0f), 0.03);
            std::mt19937 random(9);
            // The demodulator's faint residue on a bare carrier: a steady
            // tone at the top of the guard's grid, nearly pure.
            std::normal_distribution<float> faint(0.0f, 0.002f);
            const double residuehz = rate / (2 * std::lround(rate / 32000));
            std::vector<float> deviation(frames);
            for (std::size_t n = 0; n < frames; ++n)
                deviation[n] = static_cast<float>(0.1 * std::cos(2 * std::numbers::pi * residuehz * n / rate)) + faint(random);
            const auto at = static_cast<std::size_t>(0.25 * rate);
            const auto length = static_cast<std::size_t>(1.2e-3 * rate);
            // The band-pass spreads the click's onset ahead of it, faint
            // at first, growing until the envelope shows it.
            for (std::size_t n = at - static_cast<std::size_t>(2e-3 * rate); n < at; ++n) {
                const double t = static_cast<double>(at - n) / rate;
                deviation[n] += static_cast<float>(200 * std::exp(-t / 0.25e-3) * std::sin(2 * std::numbers::pi * 9000 * t));
            }
            for (std::size_t n = at; n < at + length; ++n) {
                z[n] *= 10.0f;
                deviation[n] = (n % 2 == 0 ? 1 : -1) * 6000.0f;
            }
            for (std::size_t n = at + length; n < at + length + static_cast<std::size_t>(2e-3 * rate); ++n) {
                const double t = static_cast<double>(n - at - length) / rate;
                deviation[n] += static_cast<float>(ringhz * std::exp(-t / 0.7e-3) * std::sin(2 * std::numbers::pi * 3000 * t));
            }
            const guarded g = runguard(rate, z, deviation);
            EXPECT_EQ(g.clicks, 1u);
            float loudest = 0;
            for (const float v : g.out)
                loudest = std::max(loudest, std::abs(v));
            EXPECT_LE(loudest, static_cast<float>(2 * ringhz));
        }
    }
}
TEST(clickguard, theoutputdoesnotdependonhowthestreamiscut)
{
    const double rate = 96000;
    scene s = carrier(rate, 0.5, 25, 4);
    std::mt19937 random(6);
    addclicks(rate, s.z, power(s.z), {40, 20e-6, 3e-3, 20, 20}, random);
    s.deviation = plaindeviation(rate, s.z);
    const guarded whole = runguard(rate, s.z, s.deviation, true, s.z.size());
    for (const std::size_t run : {1u, 100u, 4096u}) {
        const guarded cut = runguard(rate, s.z, s.deviation, true, run);
        EXPECT_EQ(cut.out, whole.out) << run;
        EXPECT_EQ(cut.clicks, whole.clicks) << run;
    }
}

}  // namespace
}  // namespace zelvane
