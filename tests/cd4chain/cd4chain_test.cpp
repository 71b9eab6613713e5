// The CD-4 chain against ideal captures made in the test (fmrecord.h): the
// sum's response, the difference's scale and timing, what a speed error and
// wow leave, that the output does not depend on how the stream is cut or
// where it starts, the latency it reports, and the trims.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include <cmath>
#include <cstdlib>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/chain.h"
#include "dsp/samples.h"
#include "fmrecord.h"
#include "testrecord/measurement.h"

namespace zelvane {
namespace {

using test::channel;
using test::db;
using test::makecapture;
using test::tone;
using test::toneat;
using test::wallsignal;

constexpr double pi = std::numbers::pi;

std::vector<std::byte> decode(decoderchain& chain, const std::vector<std::byte>& capture)
{
    std::vector<std::byte> playback(capture.size() * 2);
    chain.process(capture, playback);
    return playback;
}

// The chain's own stages: the worn-record stages (tested on their own) off,
// the difference on at full weight (the tests' carriers are clean; the
// carrier meter's choice is not what is measured here).
chainsettings cd4settings()
{
    chainsettings s;
    s.declick = false;
    s.crosstalkcancel = false;
    s.trackcarrier = false;
    s.forcedifference = true;
    return s;
}

// The phase a tone at hz is expected to have at the output, delayed by the
// chain's latency.
std::complex<double> delayed(double hz, double amplitude, double phase, double latency, int rate)
{
    return std::polar(amplitude, phase - 2 * pi * hz * latency / rate);
}

class cd4rates : public ::testing::TestWithParam<int> {};

// The sum alone (no difference on the carrier): every output is the sum, flat
// within 0.05 dB from 31.5 Hz to 12.5 kHz, in the phase the latency
// says, on a flat capture of a record cut with the RIAA recording curve.
TEST_P(cd4rates, sumaloneisflatandontime)
{
    const int rate = GetParam();
    const std::vector<double> freqs{31.5, 100, 1000, 5000, 10000, 12500};
    wallsignal left, right;
    for (double f : freqs) left.sum.push_back({f, 0.05, 0.3});
    for (double f : freqs) right.sum.push_back({f, 0.04, -1.1});
    const std::size_t frames = static_cast<std::size_t>(rate) * 4;
    decoderchain chain(rate);
    chain.configure(cd4settings());
    const auto out = decode(chain, makecapture(rate, frames, {left, right}));
    const double latency = chain.latencyframes();
    for (int ch = 0; ch < 4; ++ch) {
        const auto x = channel(out, ch);
        const wallsignal& w = ch % 2 == 0 ? left : right;
        for (const tone& t : w.sum) {
            const auto got = toneat(x, rate, t.hz, 2 * static_cast<std::size_t>(rate), 2 * static_cast<std::size_t>(rate));
            const auto want = delayed(t.hz, t.amplitude, t.phase, latency, rate);
            EXPECT_NEAR(db(std::abs(got) / t.amplitude), 0, 0.05) << "channel " << ch << " at " << t.hz << " Hz";
            // The subsonic high-pass turns the phase below a few kHz (2.2
            // degrees at 1 kHz); above, what is left is the latency's.
            if (t.hz >= 5000) {
                EXPECT_NEAR(std::arg(got / want), 0, 0.01) << "channel " << ch << " at " << t.hz << " Hz";
            }
        }
    }
}

// One channel alone (front or back): the difference comes back at the scale
// of the cut, lined up with the sum, so the opposite output of that wall is
// silent. A check of the demodulator, the de-emphasis and the alignment.
TEST_P(cd4rates, onechannelalonecancelsintheother)
{
    const int rate = GetParam();
    const std::vector<double> freqs{100, 1000, 4000, 6300};
    wallsignal left, right;
    for (double f : freqs) {
        left.sum.push_back({f, 0.05, 0.2});
        left.difference.push_back({f, 0.05, 0.2});  // front-left alone
        right.sum.push_back({f, 0.05, 1.0});
        right.difference.push_back({f, -0.05, 1.0});  // back-right alone
    }
    const std::size_t frames = static_cast<std::size_t>(rate) * 3;
    decoderchain chain(rate);
    chain.configure(cd4settings());
    const auto out = decode(chain, makecapture(rate, frames, {left, right}));
    const std::size_t from = static_cast<std::size_t>(rate), count = 2 * static_cast<std::size_t>(rate);
    const auto fl = channel(out, 0), fr = channel(out, 1), bl = channel(out, 2), br = channel(out, 3);
    for (double f : freqs) {
        const double playing = std::abs(toneat(fl, rate, f, from, count));
        const double silent = std::abs(toneat(bl, rate, f, from, count));
        EXPECT_NEAR(db(playing / 0.1), 0, 0.05) << f << " Hz";
        EXPECT_LT(db(silent / playing), -45) << "left at " << f << " Hz";
        const double rplaying = std::abs(toneat(br, rate, f, from, count));
        const double rsilent = std::abs(toneat(fr, rate, f, from, count));
        EXPECT_LT(db(rsilent / rplaying), -45) << "right at " << f << " Hz";
    }
}

// Above 10 kHz the cut keeps only the upper sideband of the difference (its
// lower sideband would fall below the 20 kHz band edge): the chain gives such
// a tone back at its full level, so one channel alone still cancels in the
// other. (A phase demodulator alone gives half of it: 9.5 dB of separation.)
TEST_P(cd4rates, differencewithoutitslowersideband)
{
    const int rate = GetParam();
    wallsignal left;
    left.sum = {{12000, 0.01, 0.4}};
    left.difference = {{12000, 0.01, 0.4}};  // front-left alone
    left.upperonly = true;
    const std::size_t frames = 2 * static_cast<std::size_t>(rate);
    decoderchain chain(rate);
    chain.configure(cd4settings());
    const auto out = decode(chain, makecapture(rate, frames, {left, left}));
    const std::size_t from = static_cast<std::size_t>(rate) / 2, count = static_cast<std::size_t>(rate);
    const double playing = std::abs(toneat(channel(out, 0), rate, 12000, from, count));
    const double silent = std::abs(toneat(channel(out, 2), rate, 12000, from, count));
    EXPECT_NEAR(db(playing / 0.02), 0, 0.5);
    EXPECT_LT(db(silent / playing), -25);
}

// A capture that starts with its carrier (a file cut from a side, a host's
// session) decodes without a burst: while the band-pass fills, its phase is
// not the carrier's, and the chain waits for it before the difference comes
// in. The largest sample-to-sample step of every output over its start is
// within 10 % of the programme's own once settled (the burst was 3 to 7
// times it; what is left is the sum's own start through the replay curve).
TEST_P(cd4rates, startswithoutaburst)
{
    const int rate = GetParam();
    wallsignal left, right;
    left.sum = {{1000, 0.2, -pi / 2}};
    left.difference = {{700, 0.2, 0.0}};
    right.sum = {{1500, 0.2, -pi / 2}};
    right.difference = {{400, 0.3, 0.0}};
    const std::size_t frames = static_cast<std::size_t>(rate);
    decoderchain chain(rate);
    chain.configure(cd4settings());
    const auto out = decode(chain, makecapture(rate, frames, {left, right}));
    const auto largeststep = [](const std::vector<double>& x, std::size_t from, std::size_t to) {
        double step = 0;
        for (std::size_t i = from + 1; i < to; ++i) step = std::max(step, std::abs(x[i] - x[i - 1]));
        return step;
    };
    const auto start = static_cast<std::size_t>(3 * chain.latencyframes());
    for (int ch = 0; ch < 4; ++ch) {
        const auto x = channel(out, ch);
        EXPECT_LE(largeststep(x, 0, start), 1.1 * largeststep(x, frames / 2, frames)) << "channel " << ch;
    }
}

// A 1 kHz difference tone at the largest deviation the band holds below full
// scale (9 kHz: the carrier swings down to 21 kHz) comes out with THD+N
// (20 Hz-20 kHz) of at most 0.3 %; at 3 kHz of deviation, 0.01 %.
TEST_P(cd4rates, distortionatfulldeviation)
{
    const int rate = GetParam();
    for (const double deviation : {3000.0, 9000.0}) {
        wallsignal w;
        const double amplitude = deviation / (cd4::deviationperunit * std::abs(std::complex<double>(1, 1000 / cd4::transitionhz)));
        w.difference = {{1000, amplitude, 0}};
        const std::size_t frames = 2 * static_cast<std::size_t>(rate);
        decoderchain chain(rate);
        chain.configure(cd4settings());
        const auto x = channel(decode(chain, makecapture(rate, frames, {w, w})), 0);
        const std::vector<float> settled(x.begin() + rate, x.end());
        EXPECT_LT(thdplusnoise(settled, rate, 1000), deviation > 5000 ? 3e-3 : 1e-4) << deviation << " Hz";
    }
}

// A capture through a phono stage (capturecurve::riaa): the sum is already
// flat and left so; the carrier, 23 dB down at 30 kHz under the replay
// curve, is lifted back, so the difference comes out at its own scale.
TEST_P(cd4rates, phonostagecapture)
{
    const int rate = GetParam();
    wallsignal left, right;
    left.sum = {{100, 0.05, 0.2}, {1000, 0.05, 0.2}, {10000, 0.05, 0.2}};
    left.difference = {{1000, 0.05, 0.2}};  // 1 kHz in front-left alone, 100 Hz and 10 kHz front and back
    right.sum = left.sum;
    right.difference = left.difference;
    test::cutting cut;
    cut.phonostage = true;
    const std::size_t frames = 3 * static_cast<std::size_t>(rate);
    decoderchain chain(rate);
    chainsettings s = cd4settings();
    s.capture = capturecurve::riaa;
    chain.configure(s);
    const auto in = makecapture(rate, frames, {left, right}, cut);
    std::vector<std::byte> out(in.size() * 2);
    const blockresult result = chain.process(in, out);
    const std::size_t from = static_cast<std::size_t>(rate), count = 2 * static_cast<std::size_t>(rate);
    for (int side = 0; side < 2; ++side) {
        // The carrier meter reads the carrier as cut (-20 dBFS), not as the
        // phono stage left it.
        EXPECT_NEAR(result.sides[static_cast<std::size_t>(side)].leveldbfs, -20, 1) << "side " << side;
        const auto front = channel(out, side), back = channel(out, 2 + side);
        for (double f : {100.0, 10000.0}) {
            EXPECT_NEAR(db(std::abs(toneat(front, rate, f, from, count)) / 0.05), 0, 0.05) << f << " Hz, side " << side;
            EXPECT_NEAR(db(std::abs(toneat(back, rate, f, from, count)) / 0.05), 0, 0.05) << f << " Hz, side " << side;
        }
        const double playing = std::abs(toneat(front, rate, 1000, from, count));
        EXPECT_NEAR(db(playing / 0.1), 0, 0.1) << "side " << side;
        EXPECT_LT(db(std::abs(toneat(back, rate, 1000, from, count)) / playing), -40) << "side " << side;
    }
}

INSTANTIATE_TEST_SUITE_P(rates, cd4rates, ::testing::Values(96000, 176400, 192000),
                         [](const auto& info) { return "at" + std::to_string(info.param); });

}  // namespace
}  // namespace zelvane

namespace zelvane {
namespace {

// What a turntable's speed error and wow leave in the outputs of a record
// with nothing but its carrier: 0.5 % fast or slow moves the carrier by
// 150 Hz (a DC of 0.03 on the difference before the subsonic filter), wow
// of 0.1 % at 0.55 Hz swings it by 30 Hz. Neither may reach the outputs.
struct speedcase {
    const char* name;
    double speed, wowdepth;
    double limitdb;  // the largest output level allowed, dBFS (rms as a sine's level)
};

void PrintTo(const speedcase& c, std::ostream* out) { *out << c.name; }

class cd4speed : public ::testing::TestWithParam<speedcase> {};

TEST_P(cd4speed, leavesneitherdcnorrumble)
{
    const speedcase& c = GetParam();
    constexpr int rate = 96000;
    wallsignal w;
    w.speed = c.speed;
    w.wowdepth = c.wowdepth;
    const std::size_t frames = 6 * rate;
    decoderchain chain(rate);
    chain.configure(cd4settings());
    const auto out = decode(chain, makecapture(rate, frames, {w, w}));
    for (int ch = 0; ch < 4; ++ch) {
        // After the filter's start (2 s), over whole wow periods (3.64 s).
        const auto x = channel(out, ch);
        double mean = 0, power = 0;
        const std::size_t from = 2 * rate, count = 4 * rate;
        for (std::size_t n = from; n < from + count; ++n) {
            mean += x[n];
            power += x[n] * x[n];
        }
        mean /= count;
        EXPECT_LT(db(std::abs(mean)), -90) << c.name << ", channel " << ch << ": DC";
        EXPECT_LT(db(std::sqrt(2 * power / count)), c.limitdb) << c.name << ", channel " << ch << ": level";
    }
}

INSTANTIATE_TEST_SUITE_P(turntable, cd4speed,
                         ::testing::Values(speedcase{"0.5 % fast", 1.005, 0, -90}, speedcase{"0.5 % slow", 0.995, 0, -90},
                                           speedcase{"0.1 % wow at 0.55 Hz", 1, 0.001, -70}),
                         [](const auto& info) { return std::string(info.param.speed > 1 ? "fast" : info.param.speed < 1 ? "slow" : "wow"); });

// The capture of a record with programme on both paths.
std::vector<std::byte> programme(int rate, std::size_t frames)
{
    wallsignal left, right;
    left.sum = {{440, 0.2, 0.1}, {3100, 0.05, 1.2}};
    left.difference = {{1000, 0.2, 0.4}, {5200, 0.02, 2.0}};
    right.sum = {{660, 0.15, -0.4}};
    right.difference = {{2500, 0.1, 0.3}};
    right.carrierdbfs = -26;
    return makecapture(rate, frames, {left, right});
}

// The same frames decoded in runs of any length give the same bytes, with
// the settings the front ends use (every worn-record stage on).
TEST(cd4chain, runlengthsdonotchangetheoutput)
{
    constexpr int rate = 96000;
    const auto in = programme(rate, rate / 2);
    decoderchain whole(rate);
    const auto expected = decode(whole, in);

    std::mt19937 random(7);
    for (int trial = 0; trial < 3; ++trial) {
        decoderchain chain(rate);
        std::vector<std::byte> out(expected.size());
        const std::size_t frames = in.size() / 6;
        for (std::size_t f = 0; f < frames;) {
            const std::size_t n = std::min<std::size_t>(frames - f, std::uniform_int_distribution<std::size_t>(1, 700)(random));
            chain.process(std::span(in).subspan(f * 6, n * 6), std::span(out).subspan(f * 12, n * 12));
            f += n;
        }
        ASSERT_EQ(out, expected) << "trial " << trial;
    }
}

// Where the material starts does not matter: the same record after any
// number of frames of silence decodes to the same output that many frames
// later, byte for byte (no oscillator or phase of the chain depends on the
// frame count).
TEST(cd4chain, wherethematerialstartsdoesnotmatter)
{
    constexpr int rate = 96000;
    const auto in = programme(rate, rate / 2);
    decoderchain plain(rate);
    plain.configure(cd4settings());
    const auto expected = decode(plain, in);
    for (std::size_t lead : {1u, 5u, 16u, 333u}) {
        std::vector<std::byte> shifted(lead * 6, std::byte{0});
        shifted.insert(shifted.end(), in.begin(), in.end());
        decoderchain chain(rate);
        chain.configure(cd4settings());
        const auto out = decode(chain, shifted);
        // From the end of the chain's own start (its latency: before it, the
        // carrier meter's weight has not yet come through its delay).
        const auto start = static_cast<std::ptrdiff_t>(12 * std::ceil(chain.latencyframes()));
        ASSERT_TRUE(std::equal(expected.begin() + start, expected.end(),
                               out.begin() + start + static_cast<std::ptrdiff_t>(lead * 12)))
            << lead << " frames of lead-in";
    }
}

// The meters and the carrier flag follow the standard chain's rules, so
// that a level means the same whichever chain runs: each output sample's
// metercontribution() summed over the run, over meterdivisor; the carrier
// counted open in the frames the difference was weighed in.
TEST(cd4chain, metersreadasthestandardchains)
{
    constexpr int rate = 96000;
    const auto in = programme(rate, 24000);
    decoderchain chain(rate);
    std::vector<std::byte> out(in.size() * 2);
    chainsettings s = cd4settings();
    chain.configure(s);
    const blockresult r = chain.process(in, out);
    for (int m = 0; m < 4; ++m) {
        // levels[] are front-left, back-left, front-right, back-right.
        const int ch = m / 2 + 2 * (m % 2);
        std::int64_t sum = 0;
        for (std::size_t n = 0; n < out.size() / 12; ++n) {
            const std::byte* p = out.data() + n * 12 + 3 * static_cast<std::size_t>(ch);
            const std::int32_t word = static_cast<std::int32_t>(std::to_integer<std::uint32_t>(p[0]) << 8 |
                                                                std::to_integer<std::uint32_t>(p[1]) << 16 |
                                                                std::to_integer<std::uint32_t>(p[2]) << 24);
            sum += metercontribution(word);
        }
        EXPECT_EQ(r.levels[static_cast<std::size_t>(m)], sum / meterdivisor) << "meter " << m;
        EXPECT_GT(r.levels[static_cast<std::size_t>(m)], 0) << "meter " << m;
    }
    EXPECT_TRUE(r.carrier);
    // Forced on, the difference is weighed in every frame once the weight
    // has come through its delay.
    EXPECT_GT(r.openframes[0], 24000 - static_cast<int>(chain.latencyframes()) - 1);
}

// latencyframes() is the delay measured through each path: the phase slope
// between two tones high enough that the subsonic filter's own delay is
// below 0.01 frame, for the sum and for the difference.
TEST_P(cd4rates, latencyisthemeasuredgroupdelay)
{
    const int rate = GetParam();
    const double f1 = 6000, f2 = 9000;
    wallsignal sumonly, diffonly;
    sumonly.sum = {{f1, 0.1, 0.3}, {f2, 0.1, -0.2}};
    diffonly.difference = {{f1, 0.02, 0.3}, {f2, 0.02, -0.2}};
    const std::size_t frames = 2 * static_cast<std::size_t>(rate);
    const auto in = makecapture(rate, frames, {sumonly, diffonly});
    // The chain's own stages, and the default with every worn-record stage
    // on (the carrier tracker and the click guard keep the same timing).
    chainsettings worn;
    worn.forcedifference = true;
    for (const chainsettings& settings : {cd4settings(), worn}) {
        decoderchain chain(rate);
        chain.configure(settings);
        const auto out = decode(chain, in);
        const auto measure = [&](int ch, const std::vector<tone>& tones) {
            const auto x = channel(out, ch);
            const auto a = toneat(x, rate, f1, rate, rate) / std::polar(1.0, tones[0].phase);
            const auto b = toneat(x, rate, f2, rate, rate) / std::polar(1.0, tones[1].phase);
            // The phase of b against a over the frequency step, unwrapped
            // near the latency the chain states.
            const double stated = chain.latencyframes();
            const double turn = 2 * pi * (f2 - f1) / rate;
            const double step = std::remainder(std::arg(b / a) + turn * stated, 2 * pi);
            return stated - step / turn;
        };
        const char* which = settings.trackcarrier ? "default" : "own stages";
        EXPECT_NEAR(measure(0, sumonly.sum), chain.latencyframes(), 0.05) << "sum, " << which;
        EXPECT_NEAR(measure(1, diffonly.difference), chain.latencyframes(), 0.05) << "difference, " << which;
    }
}

// A trim's gain scales the difference and its delay moves the difference
// against the sum by as much, continuously (fractions of a frame included).
struct trimcase {
    double gain, delayseconds;
};

void PrintTo(const trimcase& c, std::ostream* out) { *out << "gain " << c.gain << ", delay " << c.delayseconds * 1e6 << " us"; }

class cd4trim : public ::testing::TestWithParam<trimcase> {};

TEST_P(cd4trim, actsasstated)
{
    const trimcase& c = GetParam();
    constexpr int rate = 96000;
    wallsignal w;
    w.difference = {{1000, 0.1, 0.0}, {5000, 0.02, 0.5}};
    const std::size_t frames = 2 * rate;
    const auto in = makecapture(rate, frames, {w, w});
    decoderchain plain(rate), trimmed(rate);
    plain.configure(cd4settings());
    chainsettings s = cd4settings();
    s.trim[0].gain = c.gain;
    s.trim[0].delayseconds = c.delayseconds;
    trimmed.configure(s);
    const auto a = decode(plain, in), b = decode(trimmed, in);
    for (const tone& t : w.difference) {
        // front - back is twice the difference.
        const auto fa = channel(a, 0), ba = channel(a, 2), fb = channel(b, 0), bb = channel(b, 2);
        const auto da = toneat(fa, rate, t.hz, rate, rate) - toneat(ba, rate, t.hz, rate, rate);
        const auto dt = toneat(fb, rate, t.hz, rate, rate) - toneat(bb, rate, t.hz, rate, rate);
        const auto ratio = dt / da;
        EXPECT_NEAR(std::abs(ratio), std::abs(c.gain), 1e-3 * std::abs(c.gain)) << t.hz << " Hz";
        const double want = (c.gain < 0 ? pi : 0) - 2 * pi * t.hz * c.delayseconds;
        EXPECT_NEAR(std::remainder(std::arg(ratio) - want, 2 * pi), 0, 2e-3) << t.hz << " Hz";
        // The right side, untrimmed, stays as it was.
        const auto dr = toneat(channel(b, 1), rate, t.hz, rate, rate) - toneat(channel(b, 3), rate, t.hz, rate, rate);
        const auto dra = toneat(channel(a, 1), rate, t.hz, rate, rate) - toneat(channel(a, 3), rate, t.hz, rate, rate);
        EXPECT_NEAR(std::abs(dr / dra - 1.0), 0, 1e-6) << t.hz << " Hz, right";
    }
}

INSTANTIATE_TEST_SUITE_P(trims, cd4trim,
                         ::testing::Values(trimcase{0.5, 0}, trimcase{-1.25, 0}, trimcase{1, 37.3e-6},
                                           trimcase{1, -150e-6}, trimcase{0.8, 200e-6}),
                         [](const auto& info) {
                             // "gain0p5delay0us", "gainminus1p25delay0us", "gain1delay37p3us", ...
                             const auto word = [](double v) {
                                 std::ostringstream text;
                                 text << std::abs(v);
                                 std::string t = text.str();
                                 std::replace(t.begin(), t.end(), '.', 'p');
                                 return (v < 0 ? "minus" : "") + t;
                             };
                             return "gain" + word(info.param.gain) + "delay" + word(info.param.delayseconds * 1e6) + "us";
                         });

}  // namespace
}  // namespace zelvane
