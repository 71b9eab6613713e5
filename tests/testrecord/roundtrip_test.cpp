// A test record made by the encoder and decoded by the block processor must
// put each tone in its own channel, with the right polarity, at the scale the
// encoder promises, and with the separation the measurement reports.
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
constexpr double carrierdbfs = -20.0;

// Sum path at p = 1: front = 2 x the channel's signal, times lpfsum's DC gain
// (+0.09 dB) and the RIAA cascade's response at 96 kHz (-0.095 dB at 1 kHz).
constexpr double expected1k = leveldbfs + 6.02 + 0.09 - 0.095;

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

TEST_F(roundtrip, eachToneComesOutOfItsOwnChannelAtTheEncodersScale)
{
    // With the paths lined up, front and back come out at the same scale. The
    // standard chain adds sum and difference 20.5 samples apart, which takes
    // 20 log10(cos(pi f 20.5 / 96000)) off the wanted channel.
    const double misaligned = 20.0 * std::log10(std::cos(std::numbers::pi * 1000.0 * 20.5 / streamrate));
    for (const bool alignedchain : {false, true}) {
        for (const measurementrow& r : measurescene(*sc, alignedchain ? *aligned : *standard)) {
            if (r.wanted < 0 || r.frequency != 1000.0) continue;
            SCOPED_TRACE(r.label + (alignedchain ? " aligned" : " standard"));
            EXPECT_NEAR(r.dbfs[r.wanted], expected1k + (alignedchain ? 0.0 : misaligned), 0.1);
            for (int c = 0; c < 4; ++c) {
                if (c != r.wanted) {
                    EXPECT_LT(r.dbfs[c], r.dbfs[r.wanted]);
                }
            }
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

// The separation measured with zelvane-separation on the ident and sweep
// records (standard chain 2.0 dB at 1 kHz and 13.2 dB at 5 kHz, the sum-path
// alignment 68.3 and 33.1 dB), less half a dB to a few dB of margin for the
// floating-point encoder's differences between builds.
struct separationcase {
    double frequency;
    bool alignedchain;
    double atleast;  // dB, worst of the other three channels
};

TEST_F(roundtrip, separationIsAtLeastWhatWasMeasured)
{
    const separationcase cases[] = {
        {1000.0, false, 1.5}, {5000.0, false, 12.7},
        {1000.0, true, 65.0},  {5000.0, true, 32.0},
    };
    const auto standardrows = measurescene(*sc, *standard);
    const auto alignedrows = measurescene(*sc, *aligned);
    for (const separationcase& k : cases) {
        for (const measurementrow& r : k.alignedchain ? alignedrows : standardrows) {
            if (r.wanted < 0 || r.frequency != k.frequency) continue;
            SCOPED_TRACE(r.label + (k.alignedchain ? " aligned" : " standard"));
            EXPECT_GE(r.worst(), k.atleast);
        }
    }
}

}  // namespace
}  // namespace zelvane
