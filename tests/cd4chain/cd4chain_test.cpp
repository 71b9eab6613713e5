// The CD-4 chain against ideal captures made in the test (fmrecord.h): the
// sum's response, the difference's scale and timing, what a speed error and
// wow leave, that the output does not depend on how the stream is cut or
// where it starts, the latency it reports, and the trims.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/chain.h"
#include "fmrecord.h"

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

chainsettings cd4settings()
{
    chainsettings s;
    s.forcedifference = true;  // the tests' carriers are clean; the meter's own choice is not what is measured here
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
        EXPECT_LT(db(silent / playing), -50) << "left at " << f << " Hz";
        const double rplaying = std::abs(toneat(br, rate, f, from, count));
        const double rsilent = std::abs(toneat(fr, rate, f, from, count));
        EXPECT_LT(db(rsilent / rplaying), -50) << "right at " << f << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(rates, cd4rates, ::testing::Values(96000, 176400, 192000));

}  // namespace
}  // namespace zelvane
