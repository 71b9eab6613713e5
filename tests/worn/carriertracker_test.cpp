// The carrier tracker against the plain demodulator: the same reading above
// threshold, at any deviation the band allows, at the capture's rate and on
// the band mixed down to complex baseband; fewer clicks below threshold; the
// fresh state again after digital silence; and frame for frame the loop as
// it is defined, however the fast form computes it.
#include "dsp/cd4/carriertracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "dsp/cd4/runkernels.h"
#include "tests/worn/carriersignal.h"

namespace zelvane {
namespace {

using namespace worntest;

std::vector<float> track(carriertracker& t, const complexrun& z, std::size_t run = 512)
{
    std::vector<float> out(z.size());
    for (std::size_t at = 0; at < z.size(); at += run) {
        const std::size_t n = std::min(run, z.size() - at);
        t.process(std::span(z).subspan(at, n), std::span(out).subspan(at, n));
    }
    return out;
}

std::vector<float> track(double rate, const complexrun& z, std::size_t run = 512)
{
    carriertracker t(rate);
    EXPECT_EQ(t.delayframes(), 0);
    return track(t, z, run);
}

// The de-emphasis the difference gets (a first-order transition at 800 Hz),
// so that the figure weighs noise as a listener hears it.
std::vector<double> deemphasised(double rate, std::vector<double> x)
{
    const double a = std::exp(-2 * std::numbers::pi * 800 / rate);
    double y = 0;
    for (double& v : x) {
        y = a * y + (1 - a) * v;
        v = y;
    }
    return x;
}

// Signal to noise and distortion of a tone of `hz` in x, from `from` on (dB).
double sinad(double rate, const std::vector<double>& x, std::size_t from, double hz)
{
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0, mean = 0;
    const auto count = static_cast<double>(x.size() - from);
    for (std::size_t n = from; n < x.size(); ++n)
        mean += x[n] / count;
    for (std::size_t n = from; n < x.size(); ++n) {
        const double s = std::sin(2 * std::numbers::pi * hz * static_cast<double>(n) / rate);
        const double c = std::cos(2 * std::numbers::pi * hz * static_cast<double>(n) / rate);
        ss += s * s, cc += c * c, sc += s * c, xs += (x[n] - mean) * s, xc += (x[n] - mean) * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det;
    const double b = (xc * ss - xs * sc) / det;
    double rest = 0, tone = 0;
    for (std::size_t n = from; n < x.size(); ++n) {
        const double f = a * std::sin(2 * std::numbers::pi * hz * static_cast<double>(n) / rate) +
                         b * std::cos(2 * std::numbers::pi * hz * static_cast<double>(n) / rate);
        rest += (x[n] - mean - f) * (x[n] - mean - f);
        tone += f * f;
    }
    return 10 * std::log10(tone / rest);
}

// The largest difference of two deviations in the audio band (Hz), past the
// low-pass's start.
float largestdifference(double rate, const std::vector<float>& a, const std::vector<float>& b)
{
    const auto x = audioband(rate, a), y = audioband(rate, b);
    double worst = 0;
    for (std::size_t n = 64; n < x.size(); ++n)
        worst = std::max(worst, std::abs(x[n] - y[n]));
    return static_cast<float>(worst);
}

// The loop as it is defined, frame by frame, in double precision: its phase
// theta and heading, the step read within half a turn of the rest carrier's,
// weighed by the phasor's power against the carrier's mean; the fresh state
// after digital silence. Deviation in Hz from the rest carrier.
std::vector<float> definedloop(double rate, const complexrun& z, double rest)
{
    const double twopi = 2 * std::numbers::pi;
    const double reststep = twopi * rest / rate;
    const double follow = 1 - std::exp(-twopi * 2000 / rate);
    const double levelfollow = 1 - std::exp(-1 / (0.005 * rate));
    double theta = 0, heading = reststep, mean = 0;
    std::size_t zeros = 16;
    std::vector<float> out(z.size());
    for (std::size_t n = 0; n < z.size(); ++n) {
        const double p = std::norm(std::complex<double>(z[n]));
        zeros = p == 0 ? std::min<std::size_t>(zeros + 1, 16) : 0;
        if (zeros == 16) {
            theta = 0, heading = reststep, mean = 0, out[n] = 0;
            continue;
        }
        const double plain = std::remainder(std::arg(std::complex<double>(z[n])) - theta - reststep, twopi) + reststep;
        const double weak = 0.81 * mean;
        const double ratio = p < weak ? p / weak : 1;
        const double step = heading + ratio * std::sqrt(ratio) * (plain - heading);
        theta = std::remainder(theta + step, twopi);
        heading += follow * (step - heading);
        mean += levelfollow * ((mean > 0 ? std::min(p, 4 * mean) : p) - mean);
        out[n] = static_cast<float>((step - reststep) * rate / twopi);
    }
    return out;
}

TEST(carriertracker, followsitsdefinitionframeforframe)
{
    // Above and far below threshold, with clicks, lone zero samples inside
    // the material and digital silence, in runs of an odd length: every
    // frame within a fraction of a Hz of the loop as defined (the float
    // rounding of phases read at 1e-7 of a turn).
    struct row {
        double rate;
        double rest;
        double cnrdb;
        bool clicks;
    };
    for (const row r : {row{96000, resthz, 40, false}, row{96000, resthz, 12, true}, row{96000, resthz, 5, false},
                        row{96000, resthz, 3, true}, row{48000, resthz, 30, true}, row{48000, resthz, 8, false},
                        row{48000, resthz, 3, false}, row{48000, -2500, 10, true}}) {
        SCOPED_TRACE(testing::Message() << r.rate << " Hz, rest " << r.rest << " Hz, CNR " << r.cnrdb << " dB"
                                        << (r.clicks ? ", clicks" : ""));
        const auto frames = static_cast<std::size_t>(0.4 * r.rate);
        auto deviation = tones(r.rate, frames, {{1000, 6000}, {5300, 2000}});
        for (float& d : deviation)
            d += static_cast<float>(r.rest - resthz);
        complexrun z = fmcarrier(r.rate, deviation, 0.03);
        std::mt19937 random(5);
        add(z, bandnoise(r.rate, frames, 0.03 * 0.03 / std::pow(10.0, r.cnrdb / 10), random));
        if (r.clicks)
            addclicks(r.rate, z, 0.03 * 0.03, {}, random);
        for (const std::size_t at : {1000u, 1001u, 1002u, 2500u})
            z[at] = 0;
        std::fill_n(z.begin() + 4000, 200, std::complex<float>(0, 0));
        carriertracker t(r.rate, r.rest);
        const auto tracked = track(t, z, 333);
        const auto defined = definedloop(r.rate, z, r.rest);
        float worst = 0;
        for (std::size_t n = 0; n < frames; ++n)
            worst = std::max(worst, std::abs(tracked[n] - defined[n]));
        EXPECT_LT(worst, 1.0f);
    }
}

TEST(carriertracker, readsacleancarrierasexactlytheplainsteps)
{
    // Every frame of a clean carrier is strong: after the first (which has
    // no sample before it) the tracker's reading is the plain demodulator's
    // to the bit, so that switching it on changes nothing on a good record.
    const double rate = 48000;
    const complexrun z = fmcarrier(rate, tones(rate, 9600, {{1000, 9000}, {7000, 1000}}), 0.03, 0.4);
    const auto tracked = track(rate, z, 1000);
    complexrun padded(1 + z.size() + cd4::kernelstep);
    std::copy(z.begin(), z.end(), padded.begin() + 1);
    std::vector<float> plain(z.size() + cd4::kernelstep);
    const double w = 2 * std::numbers::pi * resthz / rate;
    cd4::phasesteps(padded.data() + 1, {static_cast<float>(std::cos(w)), static_cast<float>(std::sin(w))},
                    static_cast<float>(rate / (2 * std::numbers::pi)), plain.data(), z.size());
    for (std::size_t n = 1; n < z.size(); ++n)
        ASSERT_EQ(tracked[n], plain[n]) << "frame " << n;
}

TEST(carriertracker, readsastheplaindemodulatorabovethreshold)
{
    struct row {
        double rate;
        double hz;
        double peakhz;
        double offsethz;  // a turntable off speed moves the rest carrier
    };
    for (const row r : {row{96000, 1000, 10000, 0}, row{96000, 5000, 9000, 0}, row{96000, 12000, 3000, 0},
                        row{96000, 100, 12000, 150}, row{192000, 8000, 8000, -150}, row{176400, 1000, 10000, 0},
                        // The chain's complex rate: the band's 30 kHz read as -18 kHz.
                        row{48000, 1000, 9000, 0}, row{48000, 7000, 3000, 150}}) {
        SCOPED_TRACE(testing::Message() << r.rate << " Hz: " << r.hz << " Hz at " << r.peakhz << " Hz deviation");
        const auto frames = static_cast<std::size_t>(0.3 * r.rate);
        auto deviation = tones(r.rate, frames, {{r.hz, r.peakhz}});
        for (float& d : deviation)
            d += static_cast<float>(r.offsethz);
        complexrun z = fmcarrier(r.rate, deviation, 0.03);
        std::mt19937 random(3);
        add(z, bandnoise(r.rate, frames, 0.03 * 0.03 * 1e-4, random));  // 40 dB
        // Frame for frame within the noise's own wander of the phasor's
        // length (the weight is below 1 in the frames where the noise
        // shortens it); in the audio band within a few Hz.
        EXPECT_LT(largestdifference(r.rate, track(r.rate, z), plaindeviation(r.rate, z)), 3.0f);
    }
}

TEST(carriertracker, readsthebandmixeddowntobaseband)
{
    // The band centred on 32.5 kHz mixed to 0 Hz at 48 kHz: the carrier
    // rests at -2500 Hz; a clean carrier reads as the plain demodulator's
    // phase step, which needs no weight.
    const double rate = 48000, rest = -2500;
    const auto frames = static_cast<std::size_t>(0.2 * rate);
    const auto deviation = tones(rate, frames, {{1000, 9000}, {7000, 1000}});
    complexrun z(frames);
    double phase = 0.3;
    for (std::size_t n = 0; n < frames; ++n) {
        phase = std::remainder(phase + 2 * std::numbers::pi * (rest + deviation[n]) / rate, 2 * std::numbers::pi);
        z[n] = std::complex<float>(std::polar(0.03, phase));
    }
    carriertracker t(rate, rest);
    const auto tracked = track(t, z);
    float worst = 0;
    for (std::size_t n = 1; n < frames; ++n)
        worst = std::max(worst, std::abs(tracked[n] - deviation[n]));
    EXPECT_LT(worst, 2.0f);  // Hz: float rounding of the phases
}

TEST(carriertracker, lowersthethreshold)
{
    // A 1 kHz difference tone at 6 kHz deviation in band noise: the tracker's
    // S/N (de-emphasised) against the plain demodulator's.
    struct row {
        double rate;
        double cnrdb;
        double leastgaindb;
        double mostgaindb;
    };
    // Above threshold the weight takes a little from the noisiest frames
    // (a few tenths of a dB); below, the clicks it keeps out give dB. At
    // the chain's complex rate of 48 kHz, where the plain demodulator's own
    // threshold is lower, less.
    for (const row r : {row{96000, 30, -0.1, 0.1}, row{96000, 15, -0.4, 0.2}, row{96000, 12, -0.5, 0.3},
                        row{96000, 10, 1, 4}, row{96000, 8, 3.5, 8}, row{96000, 6, 5, 10}, row{48000, 30, -0.1, 0.1},
                        row{48000, 10, -0.8, 0.5}, row{48000, 6, 1.5, 5}}) {
        const double rate = r.rate;
        SCOPED_TRACE(testing::Message() << rate << " Hz, CNR " << r.cnrdb << " dB");
        const auto frames = static_cast<std::size_t>(1.0 * rate);
        complexrun z = fmcarrier(rate, tones(rate, frames, {{1000, 6000}}), 0.03);
        std::mt19937 random(1);
        add(z, bandnoise(rate, frames, 0.03 * 0.03 / std::pow(10.0, r.cnrdb / 10), random));
        const auto plain = plaindeviation(rate, z);
        const auto tracked = track(rate, z);
        const double before = sinad(rate, deemphasised(rate, audioband(rate, plain)), 4800, 1000);
        const double after = sinad(rate, deemphasised(rate, audioband(rate, tracked)), 4800, 1000);
        EXPECT_GE(after - before, r.leastgaindb) << before << " -> " << after;
        EXPECT_LE(after - before, r.mostgaindb) << before << " -> " << after;
    }
}

TEST(carriertracker, theoutputdoesnotdependonhowthestreamiscut)
{
    const double rate = 96000;
    complexrun z = fmcarrier(rate, tones(rate, 30000, {{700, 7000}}), 0.03);
    std::mt19937 random(2);
    add(z, bandnoise(rate, z.size(), 0.03 * 0.03 / 10, random));
    const auto whole = track(rate, z, z.size());
    for (const std::size_t run : {1u, 97u, 4096u, 5000u})
        EXPECT_EQ(track(rate, z, run), whole) << run;
}

TEST(carriertracker, digitalsilencebringsbackthefreshstate)
{
    // A noisy carrier, then digital silence, then another: after silence the
    // tracker reads the second exactly as a new tracker does, and reads 0 Hz
    // through the silence once it has lasted.
    const double rate = 96000;
    complexrun first = fmcarrier(rate, tones(rate, 20000, {{700, 7000}}), 0.03);
    complexrun second = fmcarrier(rate, tones(rate, 20000, {{1300, 5000}}), 0.02, 1.0);
    std::mt19937 random(4);
    add(first, bandnoise(rate, first.size(), 0.03 * 0.03 / 5, random));
    add(second, bandnoise(rate, second.size(), 0.02 * 0.02 / 5, random));
    const auto alone = track(rate, second);
    for (const std::size_t silence : {16u, 17u, 3000u}) {
        complexrun z = first;
        z.resize(first.size() + silence);
        z.insert(z.end(), second.begin(), second.end());
        const auto out = track(rate, z, 333);
        EXPECT_TRUE(std::equal(alone.begin(), alone.end(), out.end() - static_cast<std::ptrdiff_t>(alone.size())))
            << silence << " frames of silence";
        EXPECT_EQ(out[first.size() + silence - 1], 0.0f) << silence;
    }
}

}  // namespace
}  // namespace zelvane
