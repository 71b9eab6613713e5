// The carrier meter against carriers whose carrier-to-noise ratio the test
// set, and the blend it drives: full CD-4 on a clean carrier, stereo with
// none, smooth in between, unmoved by clicks.
#include "dsp/cd4/carrierquality.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "tests/worn/carriersignal.h"

namespace zelvane {
namespace {

using namespace worntest;

constexpr blendsettings standardblend{0, true, false};

struct metered {
    std::vector<float> weight;
    float leveldbfs;
    float cnrdb;
};

metered meter(double rate, const complexrun& z, const blendsettings& settings = standardblend, std::size_t run = 480)
{
    carrierquality q(rate);
    std::vector<float> deviation(z.size(), 0.0f);
    std::vector<float> weight(z.size());
    for (std::size_t at = 0; at < z.size(); at += run) {
        const std::size_t n = std::min(run, z.size() - at);
        q.process(std::span(z).subspan(at, n), std::span(deviation).subspan(at, n), std::span(weight).subspan(at, n),
                  settings);
    }
    EXPECT_EQ(q.blend(), weight.back());
    return {weight, q.leveldbfs(), q.cnrdb()};
}

// A carrier of -30 dBFS with music-like modulation (a loud low tone and some
// treble) in noise at the given carrier-to-noise ratio.
complexrun noisycarrier(double rate, double seconds, double cnrdb, unsigned seed)
{
    const auto frames = static_cast<std::size_t>(seconds * rate);
    const double amplitude = std::pow(10.0, -30.0 / 20);
    const auto deviation = tones(rate, frames, {{440, 6000}, {3100, 1500}, {9000, 400}});
    complexrun z = fmcarrier(rate, deviation, amplitude);
    std::mt19937 random(seed);
    if (std::isfinite(cnrdb))
        add(z, bandnoise(rate, frames, amplitude * amplitude / std::pow(10.0, cnrdb / 10), random));
    return z;
}

TEST(carrierquality, readscarriertonoiseandlevelasputin)
{
    struct row {
        double rate;
        double cnrdb;
        double tolerancedb;
    };
    for (const row r : {row{96000, 30, 2}, row{96000, 20, 1}, row{96000, 15, 1}, row{96000, 10, 1},
                        row{96000, 5, 1.5}, row{192000, 20, 1}, row{176400, 10, 1}, row{48000, 20, 1},
                        row{48000, 10, 1}}) {
        SCOPED_TRACE(testing::Message() << r.rate << " Hz, CNR " << r.cnrdb << " dB");
        const metered m = meter(r.rate, noisycarrier(r.rate, 0.6, r.cnrdb, 7));
        EXPECT_NEAR(m.cnrdb, r.cnrdb, r.tolerancedb);
        const double total = -30 + 10 * std::log10(1 + std::pow(10.0, -r.cnrdb / 10));
        EXPECT_NEAR(m.leveldbfs, total, 0.3);
    }
}

TEST(carrierquality, cleanisfullcd4andnocarrierisstereo)
{
    const double rate = 96000;
    const metered clean = meter(rate, noisycarrier(rate, 1.5, 40, 3));
    EXPECT_GT(clean.weight.back(), 0.999f);
    EXPECT_GT(clean.cnrdb, 30);

    std::mt19937 random(5);
    const metered none = meter(rate, bandnoise(rate, 96000, 1e-6, random));
    EXPECT_EQ(none.weight.back(), 0.0f);
    EXPECT_LT(none.cnrdb, 0);
    // It starts at full CD-4 and is stereo within 150 ms.
    EXPECT_EQ(*std::max_element(none.weight.begin() + static_cast<long>(0.15 * rate), none.weight.end()), 0.0f);

    // The threshold moves the curve: at T = 100 the blend starts at 36 dB,
    // so a 25 dB carrier is stereo and a 33 dB one partly blended.
    EXPECT_EQ(meter(rate, noisycarrier(rate, 1.5, 25, 3), {100, true, false}).weight.back(), 0.0f);
    const float partly = meter(rate, noisycarrier(rate, 1.5, 33, 3), {100, true, false}).weight.back();
    EXPECT_GT(partly, 0.2f);
    EXPECT_LT(partly, 0.95f);
}

TEST(carrierquality, forcedandgatedweights)
{
    const double rate = 96000;
    std::mt19937 random(11);
    const metered forced = meter(rate, bandnoise(rate, 48000, 1e-6, random), {0, true, true});
    EXPECT_TRUE(std::all_of(forced.weight.begin(), forced.weight.end(), [](float w) { return w == 1.0f; }));

    // The hard gate: only 0 or 1; open on 20 dB, shut on 8 dB.
    for (const double cnr : {20.0, 8.0}) {
        const metered gated = meter(rate, noisycarrier(rate, 0.5, cnr, 2), {0, false, false});
        EXPECT_TRUE(std::all_of(gated.weight.begin(), gated.weight.end(), [](float w) { return w == 0.0f || w == 1.0f; }));
        EXPECT_EQ(gated.weight.back(), cnr > 12 ? 1.0f : 0.0f);
    }
}

TEST(carrierquality, followsafadingcarriersmoothly)
{
    // The carrier fades by 60 dB over 3 s and back over 3 s above a fixed
    // noise floor (CNR 40 dB at full level): the weight goes to 0 and back to
    // 1, never stepping faster than its attack allows.
    const double rate = 96000;
    const double seconds = 8;
    complexrun z = noisycarrier(rate, seconds, INFINITY, 1);
    const auto frames = z.size();
    for (std::size_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / rate;
        const double db = t < 1 ? 0 : t < 4 ? -20 * (t - 1) : t < 7 ? -20 * (7 - t) : 0;
        const double g = std::pow(10.0, db / 20);
        z[n] *= static_cast<float>(g);
    }
    std::mt19937 random(9);
    add(z, bandnoise(rate, frames, 1e-3 * 1e-4, random));
    const metered m = meter(rate, z, standardblend, 333);
    float largeststep = 0;
    for (std::size_t n = 1; n < frames; ++n)
        largeststep = std::max(largeststep, std::abs(m.weight[n] - m.weight[n - 1]));
    EXPECT_LT(largeststep, 1.0f / (5e-3f * 96000) * 1.01f);
    EXPECT_GT(m.weight[static_cast<std::size_t>(0.99 * rate)], 0.999f);
    // Once the carrier is under the noise floor (from 3 s to 5 s), stereo.
    for (const double t : {3.0, 4.0, 5.0})
        EXPECT_LT(m.weight[static_cast<std::size_t>(t * rate)], 1e-4f) << t;
    EXPECT_GT(m.weight.back(), 0.99f);
}

TEST(carrierquality, acarrierthatgoesisblendedawaybeforeitsnoisetakesover)
{
    // At the chain's complex rate of 48 kHz: a carrier whose amplitude falls
    // in a straight line to nothing, over a fixed noise floor (40 dB under
    // its full level), so that its ratio falls ever faster at the end. By
    // the frame where the true ratio is 3 dB under the bottom of the blend's
    // curve, where the difference's FM noise has risen by tens of dB, the
    // weight has to be down already (soft) or the gate shut; the medians and
    // the weight's own fall alone lag by some 15 ms.
    struct fadecase {
        double seconds;  // from full level to nothing
        blendsettings settings;
        float mostweight;
    };
    const fadecase cases[] = {{3, standardblend, 0.1f}, {1, standardblend, 0.4f}, {3, {0, false, false}, 0.0f}};
    const double rate = 48000;
    for (const fadecase& c : cases) {
        const double start = 0.5;
        complexrun z = noisycarrier(rate, start + c.seconds + 0.5, INFINITY, 2);
        const double full = power(std::span(z).first(static_cast<std::size_t>(0.1 * rate)));
        for (std::size_t n = 0; n < z.size(); ++n) {
            const double t = static_cast<double>(n) / rate;
            z[n] *= static_cast<float>(std::clamp(1 - (t - start) / c.seconds, 0.0, 1.0));
        }
        const double noisepower = full * 1e-4;
        std::mt19937 random(5);
        add(z, bandnoise(rate, z.size(), noisepower, random));
        const metered m = meter(rate, z, c.settings);
        // The true ratio is 3 dB under the curve's bottom where the amplitude
        // is 10^((3 - 40) / 20) of full: a 1 s fade crosses the whole curve
        // in 20 ms there, faster than the weight's 5 ms fall takes it down.
        const double left = std::pow(10.0, (thresholdcnrdb(0) - blendwidthdb - 3 - 40) / 20);
        const auto at = static_cast<std::size_t>((start + (1 - left) * c.seconds) * rate);
        EXPECT_LE(m.weight[at], c.mostweight) << c.seconds << " s, soft " << c.settings.soft;
        EXPECT_GT(m.weight[static_cast<std::size_t>(start * rate)], 0.999f);
    }
}

TEST(carrierquality, thereadingsgoandcomebackwiththecarrier)
{
    // A carrier at 40 dB over its noise that stops dead for half a second
    // and comes back: the readings (about 100 ms) say "no carrier" and the
    // noise's level within 350 ms of it going, rather than trailing the
    // carrier by a second, and the carrier again within 350 ms of its return;
    // the blend is back at full CD-4 by the end, rather than held at stereo
    // by a meter that lost the level.
    const double rate = 96000;
    const double amplitude = std::pow(10.0, -30.0 / 20);
    complexrun z = noisycarrier(rate, 3, INFINITY, 6);
    for (std::size_t n = 0; n < z.size(); ++n) {
        const double t = static_cast<double>(n) / rate;
        if (t >= 1 && t < 1.5) z[n] = 0;
    }
    std::mt19937 random(12);
    add(z, bandnoise(rate, z.size(), amplitude * amplitude * 1e-4, random));
    carrierquality q(rate);
    std::vector<float> deviation(z.size(), 0.0f), weight(z.size());
    struct reading {
        double seconds;
        float leveldbfs, cnrdb;
    };
    std::vector<reading> readings;
    const std::size_t run = 480;
    for (std::size_t at = 0; at < z.size(); at += run) {
        const std::size_t n = std::min(run, z.size() - at);
        q.process(std::span(z).subspan(at, n), std::span(deviation).subspan(at, n), std::span(weight).subspan(at, n),
                  standardblend);
        readings.push_back({static_cast<double>(at + n) / rate, q.leveldbfs(), q.cnrdb()});
    }
    const auto at = [&](double seconds) {
        return *std::find_if(readings.begin(), readings.end(), [&](const reading& r) { return r.seconds >= seconds; });
    };
    EXPECT_GT(at(0.95).cnrdb, 35);
    EXPECT_NEAR(at(0.95).leveldbfs, -30, 0.5);
    EXPECT_LT(at(1.35).cnrdb, 3);
    EXPECT_NEAR(at(1.35).leveldbfs, -70, 3);
    EXPECT_EQ(weight[static_cast<std::size_t>(1.35 * rate)], 0.0f);
    EXPECT_GT(at(1.85).cnrdb, 30);
    EXPECT_NEAR(at(1.85).leveldbfs, -30, 2);
    EXPECT_GT(weight.back(), 0.95f);
}

TEST(carrierquality, afaintsteadytonewiththecarriergoneisnocarrier)
{
    // What is left in the band once the carrier has gone may be a steady tone
    // far under any pickup's carrier (-120 dBFS here, no noise at all): its
    // envelope is constant, but it must not read as a clean carrier.
    const double rate = 48000;
    const auto frames = static_cast<std::size_t>(0.5 * rate);
    const std::vector<float> still(frames, 0.0f);
    const complexrun z = fmcarrier(rate, still, 1e-6);
    const metered m = meter(rate, z);
    EXPECT_LT(m.weight.back(), 1e-4f);
}

TEST(carrierquality, clicksleavetheweightwhereitwas)
{
    const double rate = 96000;
    complexrun z = noisycarrier(rate, 2, 30, 4);
    std::mt19937 random(21);
    const double p = power(z);
    addclicks(rate, z, p, {.persecond = 20, .longestseconds = 2e-3, .overdb = 25, .dropdb = 20}, random);
    const metered m = meter(rate, z);
    const float lowest = *std::min_element(m.weight.begin() + static_cast<long>(rate), m.weight.end());
    EXPECT_GT(lowest, 0.98f);
}

TEST(carrierquality, theoutputdoesnotdependonhowthestreamiscut)
{
    const double rate = 96000;
    const complexrun z = noisycarrier(rate, 0.5, 12, 8);
    const metered whole = meter(rate, z, standardblend, z.size());
    for (const std::size_t run : {1u, 37u, 1024u}) {
        const metered cut = meter(rate, z, standardblend, run);
        EXPECT_EQ(cut.weight, whole.weight) << run;
        EXPECT_EQ(cut.cnrdb, whole.cnrdb) << run;
    }
}

}  // namespace
}  // namespace zelvane
