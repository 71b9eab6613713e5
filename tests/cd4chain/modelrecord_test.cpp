// The CD-4 chain on the record model (testrecord/): a record cut as the
// system cuts it (RIAA on the sum, the difference through the default
// cutting curve at the model's own deviation, the carrier band-limited to
// 20-45 kHz) and captured flat. The chain is not told the model's settings.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "dsp/chain.h"
#include "fmrecord.h"
#include "testrecord/testrecord.h"

namespace zelvane {
namespace {

constexpr double pi = std::numbers::pi;

// Tones in the channels `mask` selects (FL, FR, BL, BR), the carrier at
// -26 dBFS (the programme's amplitude is absolute: 1 is a full-scale carrier).
programme tones(const std::vector<double>& freqs, double amplitude, std::array<bool, 4> mask, double seconds)
{
    programme p;
    p.frames = static_cast<std::int64_t>(seconds * programmerate);
    auto n = std::make_shared<std::int64_t>(0);
    p.next = [=](quadsample& q, double& carrier) {
        const double t = static_cast<double>((*n)++) / programmerate;
        double v = 0;
        for (double f : freqs) v += amplitude * std::cos(2 * pi * f * t + f / 1000);
        q = {mask[0] ? v : 0, mask[1] ? v : 0, mask[2] ? v : 0, mask[3] ? v : 0};
        carrier = 0.05;
    };
    return p;
}

std::vector<std::byte> capture(const recordsettings& s, const programme& p)
{
    std::vector<std::byte> bytes;
    appendcapture(makerecord(s, p), bytes);
    return bytes;
}

// Every output's response against 1 kHz from 31.5 Hz to 12.5 kHz, the sum
// alone (all four channels) and one channel alone, within 1 dB at 96 and
// 192 kHz captures, uncalibrated.
class modelrates : public ::testing::TestWithParam<int> {};

TEST_P(modelrates, responsewithinonedb)
{
    const int rate = GetParam();
    const std::vector<double> freqs{31.5, 100, 1000, 4000, 8000, 10000, 12500};
    recordsettings s;
    s.capturerate = rate;
    struct band {
        const char* name;
        std::array<bool, 4> mask;
        int channel;  // the output read
    };
    for (const band& b : {band{"sum alone", {true, true, true, true}, 2}, band{"front-left alone", {true, false, false, false}, 0},
                          band{"back-right alone", {false, false, false, true}, 3}}) {
        decoderchain chain(rate);
        const auto in = capture(s, tones(freqs, 0.02, b.mask, 3));
        std::vector<std::byte> out(in.size() * 2);
        chain.process(in, out);
        const auto x = test::channel(out, b.channel);
        const std::size_t from = static_cast<std::size_t>(rate), count = 2 * static_cast<std::size_t>(rate);
        const double at1k = std::abs(test::toneat(x, rate, 1000, from, count));
        for (double f : freqs)
            EXPECT_NEAR(test::db(std::abs(test::toneat(x, rate, f, from, count)) / at1k), 0, 1) << b.name << " at " << f << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(rates, modelrates, ::testing::Values(96000, 192000),
                         [](const auto& info) { return "at" + std::to_string(info.param); });

}  // namespace
}  // namespace zelvane
