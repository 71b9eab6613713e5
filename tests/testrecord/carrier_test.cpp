// The encoder's carrier, read back by the decoder's own discriminator: a
// steady difference must deviate the carrier by deviationperunit Hz per unit,
// limited to maxdeviation, and come out of carrierstep as the phase step
// df * 65536 / 96000 per sample (times lpfdif's DC gain, 66206 in Q16).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/discriminator.h"
#include "dsp/dspstate.h"
#include "testrecord/recordmaker.h"

namespace zelvane {
namespace {

// Mean low-passed phase step of the left channel over a steady stretch.
double measuredphasestep(double difference)
{
    std::vector<std::int32_t> left;
    int frames = 0;
    encodeprogramme(
        [&](quadsample& f, double& amplitude) {
            if (frames++ == 9600) return false;
            f = {difference / 2, 0.0, -difference / 2, 0.0};  // sum 0, difference `difference`
            amplitude = 0.1;
            return true;
        },
        [&](const stereosample& s) { left.push_back(static_cast<std::int32_t>(std::nearbyint(s.left * 8388608.0))); });

    dspstate state;
    double total = 0;
    int count = 0;
    for (std::size_t i = 0; i < left.size(); ++i) {
        // The capture sample at pre-gain 0: its top 16 bits.
        const std::int32_t s = left[i] >> 8;
        const carrierresult r = carrierstep(state, 0, static_cast<int>(i % 16), s, 0);
        if (i >= 4800) {
            EXPECT_TRUE(r.open);
            total += r.D / 66206.0;
            ++count;
        }
    }
    return total / count;
}

TEST(encodercarrier, deviationPerUnitOfDifferenceIsWhatTheDiscriminatorMeasures)
{
    struct deviationcase {
        double difference;
        double hz;
    };
    const deviationcase cases[] = {
        {0.1, 1200.0}, {-0.25, -3000.0}, {0.5, 6000.0}, {1.0, maxdeviation}, {-1.0, -maxdeviation},
    };
    for (const deviationcase& c : cases) {
        SCOPED_TRACE(c.difference);
        const double expected = c.hz * 65536.0 / streamrate;
        EXPECT_NEAR(measuredphasestep(c.difference), expected, std::abs(expected) * 0.002);
    }
}

}  // namespace
}  // namespace zelvane
