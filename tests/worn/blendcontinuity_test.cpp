// The soft blend through the whole chain, on a record from the record model
// whose carrier fades to nothing, stays away and comes back: the outputs move
// to stereo and back without a step, and with the carrier gone the rears are
// the sum exactly.
//
// The step is read as the largest sample-to-sample change of an output
// against the programme's own (the same record without the fade). While the
// carrier comes back the blend has to keep within it: a weight that moved in
// steps, or a difference path that kept the noise of the empty band and let
// it out as the weight returned, is a step far above it. The last tens of
// milliseconds before the carrier is gone are not read for steps: there the
// band's own floor (far under any pickup's carrier) beats with what is left
// of the carrier, whatever the blend does.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <span>
#include <vector>

#include "dsp/chain.h"
#include "testrecord/recordmodel.h"

namespace zelvane {
namespace {

constexpr double fadestart = 0.5, fadelength = 2.5, fadehold = 0.5;
constexpr double recordseconds = fadestart + 2 * fadelength + fadehold + 0.5;

// A 1 kHz tone at -26 dBFS in FL alone: the difference of the left wall
// carries it, the right wall plays nothing.
programme tone()
{
    const auto frames = static_cast<std::int64_t>(recordseconds * programmerate);
    auto n = std::make_shared<std::int64_t>(0);
    return {frames, [=](quadsample& q, double& carrier) {
                const double t = static_cast<double>((*n)++) / programmerate;
                q = {0.05 * std::sin(2 * std::numbers::pi * 1000 * t), 0, 0, 0};
                carrier = std::pow(10.0, -25.0 / 20);
            }};
}

using outputs = std::array<std::vector<float>, 4>;

// The four outputs lined up with the capture (the chain's latency taken
// off), decoded in runs of 2400 frames.
outputs decode(const std::vector<stereosample>& capture, int rate, const chainsettings& settings)
{
    decoderchain chain(rate);
    chain.configure(settings);
    const auto latency = static_cast<std::size_t>(std::llround(chain.latencyframes()));
    const std::size_t frames = capture.size() + latency;
    std::vector<std::byte> in(frames * 6), out(frames * 12);
    for (std::size_t i = 0; i < capture.size(); ++i)
        for (int w = 0; w < 2; ++w) {
            const double v = w == 0 ? capture[i].left : capture[i].right;
            const auto s = static_cast<std::uint32_t>(
                static_cast<std::int32_t>(std::clamp(std::lround(v * 8388608.0), -8388608L, 8388607L)));
            for (int b = 0; b < 3; ++b)
                in[i * 6 + static_cast<std::size_t>(3 * w + b)] = static_cast<std::byte>((s >> (8 * b)) & 0xff);
        }
    for (std::size_t at = 0; at < frames; at += 2400) {
        const std::size_t n = std::min<std::size_t>(2400, frames - at);
        chain.process(std::span(in).subspan(at * 6, n * 6), std::span(out).subspan(at * 12, n * 12));
    }
    outputs o;
    for (std::size_t c = 0; c < 4; ++c) {
        o[c].resize(capture.size());
        for (std::size_t i = 0; i < capture.size(); ++i) {
            const std::byte* p = &out[(i + latency) * 12 + 3 * c];
            const auto u = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                           static_cast<std::uint32_t>(p[2]) << 16;
            o[c][i] = static_cast<float>(static_cast<std::int32_t>(u << 8) >> 8) / 8388608.0f;
        }
    }
    return o;
}

struct stretch {
    std::size_t first, end;
};

stretch seconds(double from, double to, int rate)
{
    return {static_cast<std::size_t>(from * rate), static_cast<std::size_t>(to * rate)};
}

double largeststep(std::span<const float> x, stretch s)
{
    double largest = 0;
    for (std::size_t i = s.first + 1; i < s.end; ++i)
        largest = std::max(largest, std::abs(static_cast<double>(x[i]) - x[i - 1]));
    return largest;
}

double power(std::span<const float> x, stretch s)
{
    double sum = 0;
    for (std::size_t i = s.first; i < s.end; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return sum / static_cast<double>(s.end - s.first);
}

TEST(blendcontinuity, afadingcarriermovestostereoandbackwithoutastep)
{
    // 192 kHz is where a difference path charged while the carrier was away
    // once let a burst out as the carrier came back.
    for (const int rate : {96000, 192000}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        recordsettings steady;
        steady.capturerate = rate;
        steady.pickup.resonancehz = 40000;
        steady.pickup.carriercrosstalkdb = -20;
        recordsettings fading = steady;
        fading.wear.fade = {fadestart, fadelength, fadehold};
        const outputs faded = decode(makerecord(fading, tone()), rate, {});
        const outputs kept = decode(makerecord(steady, tone()), rate, {});

        const double own = largeststep(kept[0], seconds(fadestart, recordseconds - 0.25, rate));
        ASSERT_GT(own, 0.0);
        // Up to 150 ms before the carrier is gone, and all the way back.
        const double gone = fadestart + fadelength, back = gone + fadehold;
        for (std::size_t c = 0; c < 4; ++c) {
            SCOPED_TRACE(testing::Message() << "output " << c);
            EXPECT_LE(largeststep(faded[c], seconds(fadestart, gone - 0.15, rate)), own * 1.06);
            EXPECT_LE(largeststep(faded[c], seconds(gone, recordseconds - 0.25, rate)), own * 1.06);
        }
        // With the carrier gone: stereo in all four (the left's front and
        // back the same sum), and nothing on the right.
        const stretch away = seconds(gone + 0.2, back, rate);
        std::vector<float> frontless(faded[0].size());
        for (std::size_t i = 0; i < frontless.size(); ++i) frontless[i] = faded[0][i] - faded[2][i];
        EXPECT_LT(power(frontless, away), power(faded[0], away) * 1e-4);
        EXPECT_NEAR(10 * std::log10(power(faded[2], away) / power(faded[0], away)), 0.0, 0.1);
        EXPECT_LT(power(faded[1], away), 1e-12);
        EXPECT_LT(power(faded[3], away), 1e-12);
        // And CD-4 again once it is back: the left's back as quiet as on the
        // record that kept its carrier.
        const stretch again = seconds(recordseconds - 0.75, recordseconds - 0.25, rate);
        EXPECT_NEAR(10 * std::log10(power(faded[2], again) / power(kept[2], again)), 0.0, 1.0);
    }
}

}  // namespace
}  // namespace zelvane
