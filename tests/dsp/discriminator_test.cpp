#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "dsp/discriminator.h"

namespace zelvane {
namespace {

TEST(oscillator, SixteenEntriesHoldingFiveCarrierCycles)
{
    EXPECT_EQ(gcd(streamrate, carrierfrequency), 6000);
    dspstate state;
    ASSERT_EQ(state.loperiod, 16);
    const std::array<std::int32_t, 16> cosines = {32768,  -12539, -23170, 30273, 0,      -30273, 23170,  12539,
                                                  -32768, 12539,  23170,  -30273, 0,     30273,  -23170, -12539};
    const std::array<std::int32_t, 16> sines = {0,     30273, -23170, -12539, 32768, -12539, -23170, 30273,
                                                0,     -30273, 23170, 12539,  -32768, 12539, 23170,  -30273};
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(state.costab[k], cosines[k]) << "k = " << k;
        EXPECT_EQ(state.sintab[k], sines[k]) << "k = " << k;
    }
}

struct gatecase {
    std::int32_t li, lq, threshold;
    bool open;
};

TEST(gate, OpensOnlyAboveTheSquaredThreshold)
{
    constexpr std::array<gatecase, 8> cases = {{
        {10 << 16, 0, 10, false},             // M = 100 = T^2: strict
        {10 << 16, 1 << 16, 10, true},        // M = 101
        {0, 0, 0, false},                     // silence never opens at T = 0
        {65535, -1, 0, true},                 // -1 >> 16 is -1 (arithmetic shift): M = 1
        {65535, 0, 0, false},                 // 65535 >> 16 is 0
        {1 << 16, 0, 0, true},                // smallest level that opens at T = 0
        {INT32_MIN, INT32_MIN, 0, false},     // M = 2^31 wraps negative: stays shut
        {-(100 << 16), 0, 99, true},          // signs don't matter to the level
    }};
    for (const gatecase& g : cases)
        EXPECT_EQ(gateopen(g.li, g.lq, g.threshold), g.open) << g.li << ", " << g.lq << ", T = " << g.threshold;
}

struct phasecase {
    std::int32_t li, lq, phase;
};

TEST(phase, ScaledAtanOfInPhaseOverQuadrature)
{
    constexpr std::array<phasecase, 6> cases = {{
        {0, 1000, 0},
        {1000, 0, 16384},
        {-1000, 0, -16384},
        {0, -1000, 32768},        // single-precision pi lies above pi
        {-1, -1073741824, -32768},  // tiny negative y against negative x
        {1000, 1000, 8192},
    }};
    for (const phasecase& p : cases) EXPECT_EQ(measurephase(p.li, p.lq), p.phase) << p.li << ", " << p.lq;
}

TEST(phase, StepWrapsIntoHalfTurns)
{
    constexpr std::array<std::array<std::int32_t, 2>, 7> cases = {{
        {-64000, 1536},  // from 32000 to -32000
        {65536, 0},      // from -32768 to 32768
        {32768, 32768},
        {-32768, -32768},
        {32769, -32767},
        {-32769, 32767},
        {0, 0},
    }};
    for (const auto& [d, wrapped] : cases) EXPECT_EQ(wrapphasestep(d), wrapped) << d;
}

// Runs a cosine carrier at f Hz through channel 0 and returns the mean phase
// step over the steady part; the step is recovered from prevphase.
double meanphasestep(double f, double amplitude)
{
    dspstate state;
    const double w = 2.0 * std::numbers::pi * f / streamrate;
    long long total = 0;
    int counted = 0, shut = 0;
    for (int n = 0; n < 9600; ++n) {
        const std::int32_t before = state.prevphase[0];
        const auto s = static_cast<std::int32_t>(std::lround(amplitude * std::cos(w * n)));
        const carrierresult r = carrierstep(state, 0, n % state.loperiod, s, 0);
        if (n >= 200) {
            total += wrapphasestep(state.prevphase[0] - before);
            ++counted;
            shut += r.open ? 0 : 1;
        }
    }
    EXPECT_EQ(shut, 0);
    return static_cast<double>(total) / counted;
}

TEST(carrierstep, PhaseStepMeasuresTheCarrierOffset)
{
    EXPECT_NEAR(meanphasestep(31500, 10000), 1024, 5);
    EXPECT_NEAR(meanphasestep(28500, 10000), -1024, 5);
    EXPECT_NEAR(meanphasestep(30000, 10000), 0, 1);
}

TEST(carrierstep, SilenceKeepsTheGateShutAndTheOutputZero)
{
    dspstate state;
    for (int n = 0; n < 100; ++n) {
        const carrierresult r = carrierstep(state, 1, n % 16, 0, 0);
        EXPECT_FALSE(r.open);
        EXPECT_EQ(r.D, 0);
    }
}

TEST(carrierstep, ShutGateHoldsThePhaseAndTheStepDrainsToZero)
{
    dspstate state;
    const double w = 2.0 * std::numbers::pi * 31000.0 / streamrate;
    int n = 0;
    for (; n < 500; ++n)
        carrierstep(state, 0, n % 16, static_cast<std::int32_t>(std::lround(8000 * std::cos(w * n))), 0);
    ASSERT_NE(state.prevphase[0], 0);
    // Silence: a shut gate holds the phase. The band-pass and the mixer
    // low-passes are empty after 2 x 21 samples, so the gate is shut from
    // then on, and 21 zero steps later the low-passed step is exactly zero.
    for (int i = 0; i < 100; ++i, ++n) {
        const std::int32_t held = state.prevphase[0];
        const carrierresult r = carrierstep(state, 0, n % 16, 0, 0);
        if (!r.open) {
            EXPECT_EQ(state.prevphase[0], held) << i;
        }
        if (i >= 2 * firtaps) {
            EXPECT_FALSE(r.open) << i;
        }
        if (i >= 3 * firtaps) {
            EXPECT_EQ(r.D, 0) << i;
        }
    }
    // The other channel was never touched.
    EXPECT_EQ(state.prevphase[1], 0);
}

}  // namespace
}  // namespace zelvane
