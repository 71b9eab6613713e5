// The crosstalk canceller against two walls' carriers mixed at a known
// complex gain: the difference's distortion with and without it, the gain it
// reads, and that it holds still where the mixture says nothing.
#include "dsp/cd4/crosstalk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "tests/worn/carriersignal.h"

namespace zelvane {
namespace {

using namespace worntest;

// THD+N of the 1 kHz tone in x from frame `from` on: all but the fitted tone
// (and the mean), against the tone.
double thdn(double rate, const std::vector<double>& x, std::size_t from)
{
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0, mean = 0;
    const auto count = static_cast<double>(x.size() - from);
    for (std::size_t n = from; n < x.size(); ++n)
        mean += x[n] / count;
    for (std::size_t n = from; n < x.size(); ++n) {
        const double s = std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(n) / rate);
        const double c = std::cos(2 * std::numbers::pi * 1000 * static_cast<double>(n) / rate);
        ss += s * s, cc += c * c, sc += s * c, xs += (x[n] - mean) * s, xc += (x[n] - mean) * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det;
    const double b = (xc * ss - xs * sc) / det;
    double rest = 0, tone = 0;
    for (std::size_t n = from; n < x.size(); ++n) {
        const double f = a * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(n) / rate) +
                         b * std::cos(2 * std::numbers::pi * 1000 * static_cast<double>(n) / rate);
        rest += (x[n] - mean - f) * (x[n] - mean - f);
        tone += f * f;
    }
    return std::sqrt(rest / tone);
}

struct walls {
    complexrun left;
    complexrun right;
};

// Left carries a 1 kHz difference tone at 6 kHz deviation (half the band's
// reach), right its own programme; each holds the other at the given gains.
walls mixed(double rate, double seconds, std::complex<float> a, std::complex<float> b, bool mono = false)
{
    const auto frames = static_cast<std::size_t>(seconds * rate);
    const double amplitude = std::pow(10.0, -30.0 / 20);
    const auto dl = tones(rate, frames, {{1000, 6000}});
    const auto dr = mono ? dl : tones(rate, frames, {{1700, 6000}, {330, 2000}});
    const complexrun cl = fmcarrier(rate, dl, amplitude);
    const complexrun cr = fmcarrier(rate, dr, amplitude * 0.8, mono ? 0.0 : 1.0);
    walls w{complexrun(frames), complexrun(frames)};
    for (std::size_t n = 0; n < frames; ++n) {
        w.left[n] = cl[n] + a * cr[n];
        w.right[n] = cr[n] + b * cl[n];
    }
    std::mt19937 random(1);
    add(w.left, bandnoise(rate, frames, amplitude * amplitude * 1e-6, random));
    add(w.right, bandnoise(rate, frames, amplitude * amplitude * 1e-6, random));
    return w;
}

void cancel(crosstalkcanceller& c, walls& w, std::size_t run = 480)
{
    for (std::size_t at = 0; at < w.left.size(); at += run) {
        const std::size_t n = std::min(run, w.left.size() - at);
        c.process(std::span(w.left).subspan(at, n), std::span(w.right).subspan(at, n));
    }
}

TEST(crosstalkcanceller, takestheotherwallscarrierout)
{
    struct row {
        double rate;
        double leftdb;  // the right wall's carrier in the left capture
        float phase;
        double worstwithout;  // THD+N the canceller must improve on (per cent, at least)
    };
    for (const row r : {row{96000, -12, 0.4f, 10}, row{96000, -15, 2.5f, 5}, row{96000, -20, -1.3f, 2},
                        row{96000, -30, 1.0f, 0.5}, row{192000, -15, -2.8f, 5}, row{48000, -15, 2.0f, 5}}) {
        SCOPED_TRACE(testing::Message() << r.rate << " Hz, " << r.leftdb << " dB at " << r.phase << " rad");
        const auto a = std::polar(static_cast<float>(std::pow(10.0, r.leftdb / 20)), r.phase);
        const auto b = std::polar(static_cast<float>(std::pow(10.0, (r.leftdb - 4) / 20)), -r.phase);
        walls plain = mixed(r.rate, 1, a, b);
        walls w = plain;
        crosstalkcanceller c(r.rate);
        cancel(c, w);
        const auto from = static_cast<std::size_t>(0.3 * r.rate);
        const double without = thdn(r.rate, audioband(r.rate, plaindeviation(r.rate, plain.left)), from);
        const double with = thdn(r.rate, audioband(r.rate, plaindeviation(r.rate, w.left)), from);
        EXPECT_GT(without * 100, r.worstwithout);
        EXPECT_LT(with * 100, 0.5);
        EXPECT_LT(std::abs(c.gain(0) - a), 0.02 * std::abs(a) + 1e-3);
        EXPECT_LT(std::abs(c.gain(1) - b), 0.02 * std::abs(b) + 1e-3);
        // The meter: the right carrier (0.8 of the left's amplitude) at a in the left wall.
        EXPECT_NEAR(c.crosstalkdb(0), r.leftdb + 20 * std::log10(0.8), 0.5);
    }
}

TEST(crosstalkcanceller, holdsstillonmonoandonsilence)
{
    const double rate = 96000;
    const auto a = std::polar(0.18f, 0.9f);
    const auto b = std::polar(0.12f, -0.3f);
    crosstalkcanceller c(rate);
    walls learn = mixed(rate, 0.4, a, b);
    cancel(c, learn);
    const auto learnt = c.gain(0);
    ASSERT_LT(std::abs(learnt - a), 0.01f);

    // Both walls the same programme in step: nothing to learn, nothing lost.
    walls mono = mixed(rate, 0.5, a, b, true);
    cancel(c, mono);
    EXPECT_LT(std::abs(c.gain(0) - learnt), 0.01f);

    // No carrier at all, only the band's noise far down: held.
    std::mt19937 random(4);
    walls quiet{bandnoise(rate, 48000, 1e-12, random), bandnoise(rate, 48000, 1e-12, random)};
    cancel(c, quiet);
    EXPECT_LT(std::abs(c.gain(0) - learnt), 0.01f);

    // Digital silence shorter than a pause (20 ms): held, and no sample made up.
    walls silent{complexrun(1920), complexrun(1920)};
    cancel(c, silent);
    EXPECT_LT(std::abs(c.gain(0) - learnt), 0.01f);
    for (std::size_t n = 0; n < silent.left.size(); ++n)
        ASSERT_EQ(silent.left[n], std::complex<float>{});
}

// The left wall weakly modulated (a phase swing of 0.1 rad), the right
// resting: the share of the right carrier that harms the left's
// demodulation moves only its phase, in step with the left's own swing, so
// the passage cannot teach it and a fresh canceller leaves the difference's
// gain off by several per cent. Started from the gains a calibration
// measured, it takes the crosstalk out at once, and comes back to them after
// digital silence.
TEST(crosstalkcanceller, startsfromthegainsitisgivenwherethepassagecannotteachthem)
{
    const double rate = 96000;
    const auto a = std::polar(0.1f, 2.6f);
    const auto b = std::polar(0.08f, -1.0f);
    const auto frames = static_cast<std::size_t>(0.5 * rate);
    const complexrun cl = fmcarrier(rate, tones(rate, frames, {{1000, 100}}), 0.03);
    const complexrun cr = fmcarrier(rate, std::vector<float>(frames), 0.024, 1.0);
    walls mixture{complexrun(frames), complexrun(frames)};
    for (std::size_t n = 0; n < frames; ++n) {
        mixture.left[n] = cl[n] + a * cr[n];
        mixture.right[n] = cr[n] + b * cl[n];
    }
    const std::vector<double> clean = audioband(rate, plaindeviation(rate, cl));
    const auto from = static_cast<std::size_t>(0.1 * rate);
    auto error = [&](const walls& w) {
        const std::vector<double> got = audioband(rate, plaindeviation(rate, w.left));
        double e = 0, p = 0;
        for (std::size_t n = from; n < frames; ++n) e += (got[n] - clean[n]) * (got[n] - clean[n]), p += clean[n] * clean[n];
        return std::sqrt(e / p);
    };
    {
        walls w = mixture;
        crosstalkcanceller fresh(rate);
        cancel(fresh, w);
        EXPECT_GT(error(w), 0.03);
    }
    walls w = mixture;
    crosstalkcanceller started(rate);
    started.startfrom(a, b);
    EXPECT_EQ(started.gain(0), a);
    cancel(started, w);
    EXPECT_LT(error(w), 0.005);
    EXPECT_LT(std::abs(started.gain(0) - a), 0.005f);

    // Digital silence longer than a pause: back to where it started.
    walls silent{complexrun(static_cast<std::size_t>(0.04 * rate)), complexrun(static_cast<std::size_t>(0.04 * rate))};
    cancel(started, silent);
    EXPECT_EQ(started.gain(0), a);
    EXPECT_EQ(started.gain(1), b);
}

TEST(crosstalkcanceller, theoutputdoesnotdependonhowthestreamiscut)
{
    const double rate = 96000;
    walls whole = mixed(rate, 0.3, std::polar(0.2f, 1.0f), std::polar(0.1f, 2.0f));
    walls cut = whole;
    crosstalkcanceller one(rate);
    cancel(one, whole, whole.left.size());
    for (const std::size_t run : {1u, 333u}) {
        walls again = cut;
        crosstalkcanceller other(rate);
        cancel(other, again, run);
        EXPECT_EQ(again.left, whole.left) << run;
        EXPECT_EQ(again.right, whole.right) << run;
    }
}

}  // namespace
}  // namespace zelvane
