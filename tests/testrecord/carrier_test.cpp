// The record model's carrier, read back by the standard chain's own
// discriminator (a frequency meter of a different making from the model's
// integrator): a steady difference, cut with no pre-emphasis, must deviate
// the carrier by deviationperunit Hz per unit and come out of carrierstep as
// the phase step df * 65536 / 96000 per sample (times lpfdif's DC gain,
// 66206 in Q16).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/discriminator.h"
#include "dsp/dspstate.h"
#include "testrecord/recordmodel.h"

namespace zelvane {
namespace {

// Mean low-passed phase step of the left channel over a steady stretch.
double measuredphasestep(double difference, double deviationperunit)
{
    recordsettings settings;
    settings.cut.curve.kind = curvekind::none;
    settings.cut.deviationperunit = deviationperunit;
    settings.cut.carrierdbfs = -20.0;
    const programme p{9600, [&](quadsample& f, double& amplitude) {
                          f = {difference / 2, 0.0, -difference / 2, 0.0};  // sum 0, difference `difference`
                          amplitude = 0.1;
                      }};
    const std::vector<stereosample> record = makerecord(settings, p);

    dspstate state;
    double total = 0;
    int count = 0;
    for (std::size_t i = 0; i < record.size(); ++i) {
        // The capture sample at pre-gain 0: its top 16 bits.
        const auto s = static_cast<std::int32_t>(std::nearbyint(record[i].left * 8388608.0)) >> 8;
        const carrierresult r = carrierstep(state, 0, static_cast<int>(i % 16), s, 0);
        if (i >= 4800 && i < 8400) {
            EXPECT_TRUE(r.open);
            total += r.D / 66206.0;
            ++count;
        }
    }
    return total / count;
}

TEST(modelcarrier, deviationPerUnitOfDifferenceIsWhatTheDiscriminatorMeasures)
{
    struct deviationcase {
        double difference;
        double perunit;
        double hz;
    };
    const deviationcase cases[] = {
        {0.1, 4000.0, 400.0}, {-0.25, 4000.0, -1000.0}, {0.5, 4000.0, 2000.0},
        {1.0, 4000.0, 4000.0}, {-1.0, 4000.0, -4000.0}, {0.5, 12000.0, 6000.0},
    };
    for (const deviationcase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.difference << " at " << c.perunit << " Hz per unit");
        const double expected = c.hz * 65536.0 / 96000.0;
        EXPECT_NEAR(measuredphasestep(c.difference, c.perunit), expected, std::abs(expected) * 0.002);
    }
}

}  // namespace
}  // namespace zelvane
