// The chain's carrier meter on records from the record model, against what
// the model put in: the carrier-to-noise ratio, the other wall's carrier,
// the clicks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "dsp/chain.h"
#include "testrecord/recordmodel.h"

namespace zelvane {
namespace {

programme tones(double seconds)
{
    const auto frames = static_cast<std::int64_t>(seconds * programmerate);
    auto n = std::make_shared<std::int64_t>(0);
    return {frames, [=](quadsample& q, double& carrier) {
                const double t = static_cast<double>((*n)++) / programmerate;
                const auto tone = [t](double hz) { return 0.1 * std::sin(2 * std::numbers::pi * hz * t); };
                q = {tone(440), tone(700), tone(1100), tone(1900)};
                carrier = std::pow(10.0, -25.0 / 20);
            }};
}

struct readings {
    carrierreading last[2];
    std::uint32_t clicks[2] = {0, 0};
};

// Decodes the record in 4800-frame runs; the readings of the last run, the
// clicks of all.
readings decode(const std::vector<stereosample>& capture, int rate)
{
    std::vector<std::byte> in(capture.size() * 6), out(capture.size() * 12);
    for (std::size_t i = 0; i < capture.size(); ++i)
        for (int w = 0; w < 2; ++w) {
            const double v = w == 0 ? capture[i].left : capture[i].right;
            const auto s = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::clamp(std::lround(v * 8388608.0), -8388608L, 8388607L)));
            for (int b = 0; b < 3; ++b)
                in[i * 6 + static_cast<std::size_t>(3 * w + b)] = static_cast<std::byte>((s >> (8 * b)) & 0xff);
        }
    decoderchain chain(rate);
    chain.configure({});
    readings r;
    const std::size_t run = 4800;
    for (std::size_t at = 0; at < capture.size(); at += run) {
        const std::size_t n = std::min(run, capture.size() - at);
        const blockresult b = chain.process(std::span(in).subspan(at * 6, n * 6), std::span(out).subspan(at * 12, n * 12));
        for (int w = 0; w < 2; ++w) {
            r.last[w] = b.sides[static_cast<std::size_t>(w)];
            r.clicks[w] += b.sides[static_cast<std::size_t>(w)].clicks;
        }
    }
    return r;
}

TEST(carriermeter, readswhatthemodelputin)
{
    struct row {
        int rate;
        double cnrdb;
        double crosstalkdb;
        double tolerancedb;
    };
    for (const row r : {row{96000, 25, -20, 2}, row{96000, 15, -15, 1.5}, row{192000, 20, -25, 2}}) {
        SCOPED_TRACE(testing::Message() << r.rate << " Hz, CNR " << r.cnrdb << " dB, crosstalk " << r.crosstalkdb << " dB");
        recordsettings s;
        s.capturerate = r.rate;
        s.wear.noisecnrdb = r.cnrdb;
        s.pickup.carriercrosstalkdb = r.crosstalkdb;
        s.pickup.carriercrosstalkdegrees = 30;
        const readings m = decode(makerecord(s, tones(1.5)), r.rate);
        for (int w = 0; w < 2; ++w) {
            EXPECT_NEAR(m.last[w].cnrdb, r.cnrdb, r.tolerancedb) << "wall " << w;
            // The other wall's hiss comes over with its carrier and reads
            // as crosstalk too: up to 2 dB high on a noisy record.
            EXPECT_NEAR(m.last[w].crosstalkdb, r.crosstalkdb, 2.5) << "wall " << w;
            EXPECT_NEAR(m.last[w].leveldbfs, -25, 1.5) << "wall " << w;
            EXPECT_GT(m.last[w].blend, 0.99f) << "wall " << w;
            // A carrier at 15 dB has a deep fade of its own now and then.
            EXPECT_LE(m.clicks[w], r.cnrdb < 20 ? 2u : 0u) << "wall " << w;
        }
    }
}

TEST(carriermeter, countstheclicksthemodelputin)
{
    recordsettings s;
    s.wear.noisecnrdb = 35;
    s.wear.clicks.persecond = 10;
    recordtruth truth;
    const readings m = decode(makerecord(s, tones(3), &truth), s.capturerate);
    for (int w = 0; w < 2; ++w) {
        const auto put = std::count_if(truth.events.clicks.begin(), truth.events.clicks.end(),
                                       [w](const clickevent& c) { return (c.walls & (w == 0 ? leftwall : rightwall)) != 0; });
        SCOPED_TRACE(testing::Message() << "wall " << w << ": " << put << " clicks put in, " << m.clicks[w] << " counted");
        EXPECT_GE(m.clicks[w], static_cast<std::uint32_t>(put * 8 / 10));
        EXPECT_LE(m.clicks[w], static_cast<std::uint32_t>(put * 13 / 10 + 2));
        EXPECT_GT(m.last[w].blend, 0.95f);
    }
}

}  // namespace
}  // namespace zelvane
