// The record model's own checks, each against the physics it claims, read
// with the test's own ideal demodulation (idealdemodulator.h), never with a
// decoder: what is cut into the sum and the difference comes back out where
// and when it was put, the carrier stays in its band, and the pickup, the
// turntable and the wear do what their settings say.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "tests/testrecord/idealdemodulator.h"
#include "testrecord/testrecord.h"

namespace zelvane {
namespace {

using cplx = std::complex<double>;
constexpr double pi = std::numbers::pi;

double db(double x) { return 20.0 * std::log10(x); }
double degrees(cplx z) { return std::arg(z) * 180.0 / pi; }

// One wall of a capture.
std::vector<double> wall(const std::vector<stereosample>& capture, int which)
{
    std::vector<double> x(capture.size());
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = which == 0 ? capture[i].left : capture[i].right;
    return x;
}

// A programme of `seconds` from a function of programme time giving the
// four channels; the carrier at the record's level.
programme signal(double seconds, double carrierdbfs, std::function<quadsample(double)> f)
{
    auto n = std::make_shared<std::int64_t>(0);
    const double amplitude = std::isinf(carrierdbfs) ? 0.0 : std::pow(10.0, carrierdbfs / 20.0);
    return {std::llround(seconds * programmerate), [n, f, amplitude](quadsample& q, double& a) {
                q = f(static_cast<double>((*n)++) / programmerate);
                a = amplitude;
            }};
}

// The RIAA recording curve against the published replay table (negated),
// relative to 1 kHz; the function and the sum as the model cuts it.
TEST(modelcut, theSumIsCutWithTheRiaaRecordingCurveAtEveryCaptureRate)
{
    struct riaapoint {
        double hz, db;
    };
    constexpr riaapoint table[] = {{20, -19.27}, {50, -16.95}, {100, -13.09}, {200, -8.22}, {500, -2.65},
                                   {1000, 0.0},  {2000, 2.59}, {5000, 8.21},  {10000, 13.73}};
    for (const riaapoint& p : table) EXPECT_NEAR(db(std::abs(riaarecording(p.hz))), p.db, 0.01) << p.hz;

    for (const int rate : {96000, 176400, 192000}) {
        recordsettings s;
        s.capturerate = rate;
        // The sum alone (front = back): every tone of the table at once, small.
        const auto programme = signal(0.8, -25.0, [&](double t) {
            double v = 0;
            for (const riaapoint& p : table) v += 0.01 * std::sin(2 * pi * p.hz * t);
            return quadsample{v, v, v, v};
        });
        const std::vector<double> left = wall(makerecord(s, programme), 0);
        // 0.5 s from 0.2 s: whole periods of every tone.
        const auto from = static_cast<std::size_t>(0.2 * rate), length = static_cast<std::size_t>(0.5 * rate);
        for (const riaapoint& p : table) {
            SCOPED_TRACE(::testing::Message() << rate << " Hz capture, " << p.hz << " Hz");
            // The programme's sum is 2 x 0.01 sin: complex amplitude -0.02 i.
            const cplx cut = testing::tone(left, rate, p.hz, from, length) / cplx(0.0, -0.02);
            EXPECT_NEAR(db(std::abs(cut)), p.db, 0.02);
            EXPECT_NEAR(degrees(cut), degrees(riaarecording(p.hz)), 0.05);
        }
    }
}

// The difference comes back from the carrier's phase with the curve's
// response and the deviation asked for, and at the same time as the sum (or
// as late as a timing error put in says): both read against the programme
// they were cut from, at every capture rate and on every cutting curve.
TEST(modelcut, theDifferenceComesBackFromTheCarrierWithItsCurveAndNoDelay)
{
    constexpr double tones[] = {100.0, 1000.0, 5000.0};
    constexpr double a = 0.02;
    for (const int rate : {96000, 192000}) {
        for (const cuttingcurve& curve : everycuttingcurve()) {
            recordsettings s;
            s.capturerate = rate;
            s.cut.curve = curve;
            s.cut.deviationperunit = 5000.0;
            // A timing error put in on the 192 kHz records comes back as it was put in.
            s.cut.differencedelayseconds = rate == 192000 ? 25e-6 : 0.0;
            // Front-left alone: the left wall's sum and difference are both the tone.
            const auto programme = signal(0.4, -25.0, [&](double t) {
                double v = 0;
                for (double f : tones) v += a * std::sin(2 * pi * f * t);
                return quadsample{v, 0, 0, 0};
            });
            const std::vector<double> left = wall(makerecord(s, programme), 0);
            const std::vector<double> phase = testing::carrierphase(left, rate, s.cut.carrierhz);
            const auto from = static_cast<std::size_t>(0.2 * rate), length = static_cast<std::size_t>(0.1 * rate);
            for (double f : tones) {
                SCOPED_TRACE(::testing::Message() << curve.describe() << ", " << rate << " Hz capture, " << f << " Hz");
                const cplx programmed(0.0, -a);
                // The deviation is the phase's derivative: j 2 pi f times its amplitude (turns).
                const cplx deviation = testing::tone(phase, rate, f, from, length) * cplx(0.0, 2 * pi * f);
                const cplx expected = curve.response(f) * s.cut.deviationperunit *
                                      std::polar(1.0, -2 * pi * f * s.cut.differencedelayseconds);
                EXPECT_NEAR(db(std::abs(deviation / programmed)), db(std::abs(expected)), 0.05);
                EXPECT_NEAR(degrees(deviation / programmed / expected), 0.0, 0.2);
                // And the sum, from the same capture, against the same programme.
                const cplx sum = testing::tone(left, rate, f, from, length) / programmed;
                EXPECT_NEAR(degrees(sum / riaarecording(f)), 0.0, 0.05);
            }
        }
    }
}

// What lies outside 20-45 kHz of the carrier, against the carrier's power:
// a carrier alone, and one deviated by a difference at up to 8 kHz.
TEST(modelcut, theModulatedCarrierStaysInTwentyToFortyFiveKilohertz)
{
    struct bandcase {
        double differencehz;
        double deviationhz;  // peak, where the curve is at 0 dB
        curvekind curve;
    };
    constexpr bandcase cases[] = {
        {0, 0, curvekind::none}, {1000, 8000, curvekind::none}, {300, 4000, curvekind::fmpm}, {5000, 1000, curvekind::fmpm},
    };
    for (const bandcase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.differencehz << " Hz difference at " << c.deviationhz << " Hz");
        recordsettings s;
        s.capturerate = 192000;
        s.cut.curve.kind = c.curve;
        s.cut.deviationperunit = c.deviationhz;
        // The difference alone (front = -back): no sum.
        const auto programme = signal(0.5, -25.0, [&](double t) {
            const double d = 0.5 * std::sin(2 * pi * c.differencehz * t);
            return quadsample{d, d, -d, -d};
        });
        const std::vector<double> left = wall(makerecord(s, programme), 0);
        std::vector<cplx> z = testing::padded(std::span(left).subspan(19200, 65536));
        fft(z.size()).forward(z);
        double inside = 0, outside = 0;
        for (std::size_t k = 0; k <= z.size() / 2; ++k) {
            const double f = binfrequency(k, z.size(), 192000), p = std::norm(z[k]);
            (f >= 20000 && f <= 45000 ? inside : outside) += p;
        }
        EXPECT_LT(10 * std::log10(outside / inside), -40.0);
    }
}

// A turntable running fast or slow moves the carrier by the same factor
// (0.5 % fast: 30.15 kHz); wow swings it at the wow's rate.
TEST(modelplay, speedErrorAndWowMoveTheCarrier)
{
    struct speedcase {
        double percent;
        wobble wow;
    };
    constexpr speedcase cases[] = {{0.5, {}}, {-0.5, {}}, {0.0, {}}, {0.0, {0.1, 2.0}}};
    for (const speedcase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.percent << " %, wow " << c.wow.percent << " % at " << c.wow.hz << " Hz");
        recordsettings s;
        s.capturerate = 192000;
        s.turntable.speedpercent = c.percent;
        s.turntable.wow = c.wow;
        const auto programme = signal(1.2, -25.0, [](double) { return quadsample{}; });
        const std::vector<double> phase = testing::carrierphase(wall(makerecord(s, programme), 1), 192000, 30000.0);
        // The mean frequency over whole wow periods, and the swing.
        const std::size_t from = 19200, to = from + 192000;
        const double mean = (phase[to] - phase[from]) * 192000 / double(to - from);
        EXPECT_NEAR(mean, 30000.0 * c.percent / 100.0, 0.05);
        if (c.wow.percent > 0) {
            std::vector<double> frequency(to - from);
            for (std::size_t i = from; i < to; ++i) frequency[i - from] = (phase[i + 1] - phase[i]) * 192000;
            const double swing = std::abs(testing::tone(frequency, 192000, c.wow.hz, 0, frequency.size()));
            EXPECT_NEAR(swing, 30000.0 * c.wow.percent / 100.0, 0.3);
        }
    }
}

// Crosstalk between the walls at the figures asked: in the audio band at
// 1 kHz (and about 6 dB more an octave up), and in the carrier band as a
// complex gain on the other wall's carrier.
TEST(modelplay, crosstalkBetweenTheWallsIsWhatWasAsked)
{
    struct crosstalkcase {
        double audiodb;
        double carrierdb;
        double carrierdegrees;
    };
    constexpr crosstalkcase cases[] = {{-25, -12, 30}, {-30, -20, -90}, {-20, -30, 180}};
    for (const crosstalkcase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.audiodb << " dB, carrier " << c.carrierdb << " dB at " << c.carrierdegrees);
        recordsettings s;
        s.capturerate = 192000;
        s.cut.curve.kind = curvekind::none;
        s.pickup.crosstalkdb = c.audiodb;
        s.pickup.carriercrosstalkdb = c.carrierdb;
        s.pickup.carriercrosstalkdegrees = c.carrierdegrees;
        // The left wall: a sum at 1 and 2 kHz and its carrier at 33 kHz; the
        // right wall: no sum, its carrier at 27 kHz.
        const double d = 3000.0 / s.cut.deviationperunit;
        const auto programme = signal(0.4, -25.0, [&](double t) {
            const double v = 0.05 * (std::sin(2 * pi * 1000 * t) + std::sin(2 * pi * 2000 * t));
            return quadsample{v / 2 + d / 2, -d / 2, v / 2 - d / 2, d / 2};
        });
        const std::vector<stereosample> capture = makerecord(s, programme);
        const std::vector<double> left = wall(capture, 0), right = wall(capture, 1);
        const std::size_t from = 19200, length = 38400;
        const auto ratio = [&](double f) {
            return testing::tone(right, 192000, f, from, length) / testing::tone(left, 192000, f, from, length);
        };
        EXPECT_NEAR(db(std::abs(ratio(1000))), c.audiodb, 0.05);
        // A first-order high-pass shape through the 1 kHz figure, towards the cap.
        const double x = std::pow(10.0, c.audiodb / 20), cap = std::pow(10.0, s.pickup.crosstalkcapdb / 20);
        const double u = 2 * x / std::sqrt(cap * cap - x * x);  // 2 kHz over the corner
        EXPECT_NEAR(db(std::abs(ratio(2000))), db(cap * u / std::sqrt(1 + u * u)), 0.05);
        EXPECT_GT(db(std::abs(ratio(2000))), c.audiodb + 4.5);
        EXPECT_NEAR(db(std::abs(ratio(33000))), c.carrierdb, 0.05);
        EXPECT_NEAR(std::remainder(degrees(ratio(33000)) - c.carrierdegrees, 360.0), 0.0, 0.2);
    }
}

// A cartridge resonance lifts and turns the carrier as a second-order
// low-pass would: the carrier's level and phase against a flat pickup's.
TEST(modelplay, theResonanceShapesTheCarrierBand)
{
    struct resonancecase {
        double hz, q;
    };
    constexpr resonancecase cases[] = {{40000, 1.5}, {35000, 3.0}, {55000, 1.0}};
    const auto carrierof = [](const recordsettings& s) {
        const auto programme = signal(0.3, -25.0, [](double) { return quadsample{}; });
        return testing::tone(wall(makerecord(s, programme), 0), 192000, 30000, 19200, 19200);
    };
    recordsettings flat;
    flat.capturerate = 192000;
    const cplx reference = carrierof(flat);
    EXPECT_NEAR(db(std::abs(reference)), -25.0, 0.01);
    for (const resonancecase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.hz << " Hz, Q " << c.q);
        recordsettings s = flat;
        s.pickup.resonancehz = c.hz;
        s.pickup.resonanceq = c.q;
        const double u = 30000 / c.hz;
        const cplx expected = 1.0 / cplx(1 - u * u, u / c.q);
        const cplx measured = carrierof(s) / reference;
        EXPECT_NEAR(db(std::abs(measured)), db(std::abs(expected)), 0.02);
        EXPECT_NEAR(degrees(measured), degrees(expected), 0.1);
    }
}

// Hiss across the carrier band at the carrier-to-noise ratio asked: the
// power from 20 to 45 kHz other than the carrier's own bins.
TEST(modelwear, hissSitsAtTheCarrierToNoiseRatioAsked)
{
    for (const double cnr : {40.0, 20.0, 10.0}) {
        SCOPED_TRACE(cnr);
        recordsettings s;
        s.capturerate = 192000;
        s.wear.noisecnrdb = cnr;
        const auto programme = signal(1.0, -25.0, [](double) { return quadsample{}; });
        const std::vector<double> left = wall(makerecord(s, programme), 0);
        std::vector<cplx> z = testing::padded(std::span(left).subspan(19200, 131072));
        fft(z.size()).forward(z);
        double carrier = 0, noise = 0;
        for (std::size_t k = 0; k <= z.size() / 2; ++k) {
            const double f = binfrequency(k, z.size(), 192000), p = std::norm(z[k]);
            if (std::abs(f - 30000) < 20) carrier += p;
            else if (f >= 20000 && f <= 45000) noise += p;
        }
        EXPECT_NEAR(10 * std::log10(carrier / noise), cnr, 0.3);
    }
}

// Clicks and thumps appear where the truth says, in the walls it names, and
// nowhere else; the carrier falls under each click as the truth says.
TEST(modelwear, clicksThumpsAndDropoutsAreWhereTheTruthSays)
{
    struct clickcase {
        double clicks, thumps;
    };
    constexpr clickcase cases[] = {{20, 0}, {0, 3}};
    for (const clickcase& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.clicks << " clicks, " << k.thumps << " thumps a second");
        recordsettings s;
        s.capturerate = 96000;
        s.cut.carrierdbfs = -std::numeric_limits<double>::infinity();  // nothing but the clicks
        s.wear.clicks.persecond = k.clicks;
        s.wear.clicks.thumpspersecond = k.thumps;
        s.wear.clicks.onewallshare = 0.5;
        s.keepcarrierenvelope = true;
        recordtruth truth;
        const std::vector<stereosample> capture =
            makerecord(s, signal(3.0, s.cut.carrierdbfs, [](double) { return quadsample{}; }), &truth);
        const double expected = 3.0 * (k.clicks + k.thumps);
        ASSERT_GT(static_cast<double>(truth.events.clicks.size()), expected / 2);
        ASSERT_LT(static_cast<double>(truth.events.clicks.size()), expected * 2);
        for (int w = 0; w < 2; ++w) {
            const std::vector<double> x = wall(capture, w);
            std::vector<bool> covered(x.size());
            for (const clickevent& c : truth.events.clicks) {
                EXPECT_EQ(c.thump, k.thumps > 0);
                if (!(c.walls & (w == 0 ? leftwall : rightwall))) continue;
                // The converter's filter rings for a millisecond around a
                // click; a thump's tonearm rings for up to 0.3 s after it.
                const std::int64_t after = c.thump ? 28800 + 96 : 96;
                for (auto i = std::max<std::int64_t>(0, c.frame - 96); i < std::min(truth.frames, c.frame + c.frames + after); ++i)
                    covered[static_cast<std::size_t>(i)] = true;
                double peak = 0;
                for (auto i = c.frame; i < std::min<std::int64_t>(truth.frames, c.frame + c.frames + 2); ++i)
                    peak = std::max(peak, std::abs(x[static_cast<std::size_t>(i)]));
                // The shortest clicks (20 us, two frames) lose most of their
                // peak to that filter.
                EXPECT_GT(peak, 0.1 * std::abs(c.peak)) << "wall " << w << " frame " << c.frame;
                if (c.thump && c.frame + c.frames + 9600 < truth.frames) {
                    double ring = 0;
                    for (auto i = c.frame + c.frames; i < c.frame + c.frames + 9600; ++i)
                        ring = std::max(ring, std::abs(x[static_cast<std::size_t>(i)]));
                    EXPECT_GT(ring, 0.01 * std::abs(c.peak)) << "frame " << c.frame;
                }
            }
            for (std::size_t i = 0; i < x.size(); ++i)
                if (!covered[i]) {
                    ASSERT_LT(std::abs(x[i]), 1e-5) << "wall " << w << " frame " << i;
                }
        }
        // A dropout under each click, none under a thump; no carrier in this
        // record, so the envelope is 0 throughout.
        ASSERT_EQ(truth.events.dropouts.size(), k.thumps > 0 ? 0u : truth.events.clicks.size());
        for (std::size_t i = 0; i < truth.events.dropouts.size(); ++i) {
            const dropoutevent& d = truth.events.dropouts[i];
            EXPECT_TRUE(d.underclick);
            EXPECT_EQ(d.frame, truth.events.clicks[i].frame);
            EXPECT_GT(d.frames, truth.events.clicks[i].frames);
            EXPECT_GE(d.depthdb, 10.0);
            EXPECT_LE(d.depthdb, 40.0);
            EXPECT_EQ(truth.carrierenvelope[0][static_cast<std::size_t>(d.frame)], 0.0f);
        }
    }
}

// The carrier envelope as the truth gives it, with a carrier: dropouts as
// deep as drawn, a fade to nothing and back, the inner-groove fall; and the
// capture's carrier following it.
TEST(modelwear, theCarrierFollowsItsEnvelope)
{
    recordsettings s;
    s.capturerate = 96000;
    s.wear.wornpersecond = 5;
    s.wear.innergroovedb = 6;
    s.wear.fade = {1.0, 0.5, 0.5};
    s.pickup.rightcarrierdb = -6;
    s.keepcarrierenvelope = true;
    recordtruth truth;
    const std::vector<stereosample> capture = makerecord(s, signal(4.0, -25.0, [](double) { return quadsample{}; }), &truth);
    const double carrier = std::pow(10.0, -25.0 / 20.0);
    const auto& env = truth.carrierenvelope[0];
    EXPECT_NEAR(env[10], carrier, 1e-4 * carrier);
    // The right wall's carrier 6 dB down, in and out of the fade.
    for (const std::size_t i : {std::size_t{10}, std::size_t{200000}}) {
        EXPECT_NEAR(db(truth.carrierenvelope[1][i] / env[i]), -6.0, 0.01) << i;
    }
    EXPECT_EQ(env[static_cast<std::size_t>(1.75 * 96000)], 0.0f);  // in the hold
    EXPECT_NEAR(db(env.back() / carrier), -6.0, 0.05);
    ASSERT_FALSE(truth.events.dropouts.empty());
    const auto& drops = truth.events.dropouts;
    for (std::size_t i = 0; i < drops.size(); ++i) {
        const dropoutevent& d = drops[i];
        const double t = static_cast<double>(d.frame) / 96000;
        if (t > 0.9 && t < 2.6) continue;  // inside the fade
        // Where two overlap the deeper holds.
        if ((i > 0 && drops[i - 1].frame + drops[i - 1].frames + 10 > d.frame) ||
            (i + 1 < drops.size() && d.frame + d.frames + 10 > drops[i + 1].frame))
            continue;
        const auto middle = static_cast<std::size_t>(d.frame + d.frames / 2);
        const double fall = db(env[middle] / carrier) + 6.0 * (static_cast<double>(middle) / double(truth.frames));
        EXPECT_NEAR(fall, -d.depthdb, 0.05);
    }
    // The capture's carrier over 10 ms stretches against the envelope's mean.
    const std::vector<double> left = wall(capture, 0);
    for (const double t : {0.5, 1.75, 3.5}) {
        const auto from = static_cast<std::size_t>(t * 96000);
        double mean = 0;
        for (std::size_t i = from; i < from + 960; ++i) mean += env[i] / 960.0;
        const double level = std::abs(testing::tone(left, 96000, 30000, from, 960));
        EXPECT_NEAR(level, mean, 0.02 * carrier) << t;
    }
}

TEST(modelwear, aRecordIsTheSameOnEveryRunAndItsSeedDecides)
{
    recordsettings s;
    s.wear.clicks.persecond = 10;
    s.wear.noisecnrdb = 30;
    const auto make = [&](std::uint64_t seed, std::uint64_t clickseed) {
        recordsettings t = s;
        t.seed = seed;
        t.wear.clicks.seed = clickseed;
        recordtruth truth;
        const auto capture = makerecord(t, signal(1.0, -25.0, [](double x) {
                                            return quadsample{0.1 * std::sin(2 * pi * 440 * x), 0, 0, 0};
                                        }), &truth);
        return std::pair(capture, truth.events.clicks.size() ? truth.events.clicks.front().frame : -1);
    };
    const auto a = make(7, 0), b = make(7, 0), c = make(8, 0), d = make(8, 5), e = make(9, 5);
    EXPECT_TRUE(std::equal(a.first.begin(), a.first.end(), b.first.begin(), [](auto x, auto y) {
        return x.left == y.left && x.right == y.right;
    }));
    EXPECT_NE(a.second, c.second);
    EXPECT_EQ(d.second, e.second);  // the clicks follow their own seed
}

TEST(modelsettings, badSettingsAreRefusedNamingTheValue)
{
    struct badcase {
        void (*change)(recordsettings&);
        const char* named;
    };
    const badcase cases[] = {
        {[](recordsettings& s) { s.capturerate = 44100; }, "44100"},
        {[](recordsettings& s) { s.cut.deviationperunit = std::nan(""); }, "deviation"},
        {[](recordsettings& s) { s.cut.carrierdbfs = 3; }, "carrier level"},
        {[](recordsettings& s) { s.pickup.resonancehz = 10000; }, "resonance"},
        {[](recordsettings& s) { s.pickup.crosstalkdb = -5; s.pickup.crosstalkcapdb = -10; }, "crosstalk cap"},
        {[](recordsettings& s) { s.turntable.speedpercent = 20; }, "speed"},
        {[](recordsettings& s) { s.pickup.rightcarrierdb = std::nan(""); }, "right wall"},
        {[](recordsettings& s) { s.turntable.wow = {-1, 0.5}; }, "wow"},
        {[](recordsettings& s) { s.wear.clicks.persecond = -1; }, "clicks"},
        {[](recordsettings& s) { s.wear.fade = {1, 0, 1}; }, "fade"},
    };
    for (const badcase& c : cases) {
        recordsettings s;
        c.change(s);
        const auto why = checksettings(s);
        ASSERT_TRUE(why.has_value()) << c.named;
        EXPECT_NE(why->find(c.named), std::string::npos) << *why;
        EXPECT_THROW(makerecord(s, signal(0.01, -25, [](double) { return quadsample{}; })), std::invalid_argument);
    }
    EXPECT_FALSE(checksettings(recordsettings{}).has_value());
}

// The bands scene lists each band where it plays, and a band's programme is
// what the record was cut from.
TEST(modelscenes, theBandsAreListedWhereTheyPlay)
{
    const scene& bands = *findscene("bands");
    const std::vector<bandinfo> list = bandlisting(bands);
    const std::string text = formatbands(bands);
    for (const char* line : {"FL@0.50-3.50 1000 Hz tone\n", "FL@4.00-8.00 pink noise\n", "FL@8.50-14.50 sweep 20-15000 Hz\n",
                             "SUM@58.50-61.50 1000 Hz tone\n", "CARRIER@73.00-76.00 carrier only\n",
                             "NOCARRIER@76.00-77.00 no carrier\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_EQ(list.size(), 4u * 3 + 3 + 2);
    for (std::size_t i = 0; i < bands.segments.size(); ++i) {
        const segment& seg = bands.segments[i];
        if (seg.kind != segmentkind::noise) continue;
        SCOPED_TRACE(seg.label);
        const std::vector<double> x = segmentsignal(bands, i, 0.25);
        double power = 0;
        for (double v : x) power += v * v / static_cast<double>(x.size());
        // Pink noise with the power of a sine at its amplitude, ramps aside.
        EXPECT_NEAR(10 * std::log10(2 * power), db(seg.amplitude(0.25)), 0.3);
    }
    // The programme the record is cut from plays each band's signal where
    // the scene puts it: in its channel, or (the sum alone) in all four.
    const programme p = sceneprogramme(bands, db(0.25), -25);
    std::vector<std::array<double, 4>> played(static_cast<std::size_t>(p.frames));
    for (auto& f : played) {
        quadsample q;
        double carrier = 0;
        p.next(q, carrier);
        f = {q.frontleft, q.frontright, q.backleft, q.backright};
    }
    for (std::size_t i = 0; i < bands.segments.size(); ++i) {
        const segment& seg = bands.segments[i];
        if (seg.kind == segmentkind::silence || (seg.channel != 2 && !seg.sumalone)) continue;
        SCOPED_TRACE(seg.label);
        const std::vector<double> x = segmentsignal(bands, i, 0.25);
        const auto start = static_cast<std::size_t>(bands.startframe(i));
        for (std::size_t n = 0; n < x.size(); n += 97)
            for (int c = 0; c < 4; ++c) {
                ASSERT_EQ(played[start + n][static_cast<std::size_t>(c)], seg.sumalone || c == 2 ? x[n] : 0.0) << n;
            }
    }
}

}  // namespace
}  // namespace zelvane
