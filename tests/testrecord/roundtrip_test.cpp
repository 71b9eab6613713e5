// A record made by the model (cut as the system cuts it, not as this decoder
// expects) and decoded by the standard chain's block processor: each tone
// comes out loudest in its own channel, with its polarity, and at the levels
// and separation measured when the model was written. The standard chain
// assumes neither the model's deviation nor its curves, so these figures are
// what it really makes of such a record (about 10 dB at 1 kHz aligned), not
// the "matched" figures of a record cut to fit it.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "testrecord/roundtrip.h"

namespace zelvane {
namespace {

// A short ident: each channel in turn at 1 kHz and at 5 kHz.
scene shortident()
{
    scene s{"short", "", {}};
    for (int c = 0; c < 4; ++c)
        for (double f : {1000.0, 5000.0}) {
            segment gap;
            gap.label = "silence";
            gap.seconds = 0.1;
            s.segments.push_back(gap);
            segment t;
            t.label = std::string(channelnames[c]);
            t.kind = segmentkind::tone;
            t.channel = c;
            t.seconds = 0.35;
            t.frequency = f;
            s.segments.push_back(t);
        }
    return s;
}

constexpr double leveldbfs = -12.0;
constexpr double carrierdbfs = -25.0;

struct roundtrip : ::testing::Test {
    static void SetUpTestSuite()
    {
        sc = new scene(shortident());
        const auto capture = encodetobytes(*sc, leveldbfs, carrierdbfs);
        standard = new quadrecording(decodebytes(capture, {0, 0, 1, 1}));
        aligned = new quadrecording(decodebytes(capture, {0, 0, 1, 1, true}));
    }
    static void TearDownTestSuite()
    {
        delete sc;
        delete standard;
        delete aligned;
    }
    static scene* sc;
    static quadrecording* standard;
    static quadrecording* aligned;
};
scene* roundtrip::sc = nullptr;
quadrecording* roundtrip::standard = nullptr;
quadrecording* roundtrip::aligned = nullptr;

// The wanted channel's level and the worst separation, as measured with
// zelvane-separation's reading on the short ident, for both chains.
struct levelcase {
    double frequency;
    bool alignedchain;
    double wanteddbfs;
    double separation;  // dB, worst of the other three channels
};
constexpr levelcase levelcases[] = {
    {1000.0, false, -10.29, 1.41}, {5000.0, false, -5.66, 6.17},
    {1000.0, true, -8.32, 10.30},  {5000.0, true, -5.29, 9.31},
};

TEST_F(roundtrip, eachToneComesOutLoudestInItsOwnChannelAtTheMeasuredLevel)
{
    const auto standardrows = measurescene(*sc, *standard);
    const auto alignedrows = measurescene(*sc, *aligned);
    for (const levelcase& k : levelcases) {
        for (const measurementrow& r : k.alignedchain ? alignedrows : standardrows) {
            if (r.wanted < 0 || r.frequency != k.frequency) continue;
            SCOPED_TRACE(r.label + (k.alignedchain ? " aligned" : " standard"));
            EXPECT_NEAR(r.dbfs[r.wanted], k.wanteddbfs, 0.2);
            EXPECT_NEAR(r.worst(), k.separation, 0.3);
            EXPECT_GT(r.worst(), 0.0);
        }
    }
}

TEST_F(roundtrip, eachToneKeepsItsPolarity)
{
    // Correlate the wanted output with the programme tone, allowing for the
    // sum path's 10-sample delay: a sign error in the difference path or the
    // matrix turns the back channels over.
    for (std::size_t i = 0; i < sc->segments.size(); ++i) {
        const segment& seg = sc->segments[i];
        if (seg.kind != segmentkind::tone || seg.frequency != 1000.0) continue;
        SCOPED_TRACE(seg.label);
        const std::int64_t start = sc->startframe(i) + 4800;
        double correlation = 0;
        for (std::int64_t n = start; n < start + 19200; ++n)
            correlation += standard->channels[seg.channel][n] *
                           std::sin(2.0 * std::numbers::pi * seg.frequency * static_cast<double>(n - 10) / streamrate);
        EXPECT_GT(correlation, 0.0);
    }
}

}  // namespace
}  // namespace zelvane
