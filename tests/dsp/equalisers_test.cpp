/*
 * Pins the fixed-point cascades riaaeq and anrseq at three depths: the integer coefficients worked
 * out for a sampling rate, the arithmetic of one section, and the output of a whole cascade.
 * Integer results are compared exactly; only the measured frequency response has a tolerance. The
 * helper templates that run a signal take the cascade type and build a fresh one per call, so no
 * filter history passes from one measurement to the next.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "dsp/equalisers.h"
#include "dsp/samples.h"

namespace zelvane {
namespace {

// In the rows below, 2 * alpha + beta comes to 32766 or 32767, just under 2^15, as in 2 * 2385 +
// 27997 = 32767. That is a quick check on a mistyped row.
struct q16row {
    std::int32_t alpha, beta, gamma, gain;
};

template <class Cascade>
void expectcoefficients(const Cascade& eq, const auto& rows)
{
    // The cascade sets the count, so rows needs at least Cascade::sections entries.
    for (int i = 0; i < Cascade::sections; ++i) {
        SCOPED_TRACE(testing::Message() << "section " << i);
        EXPECT_EQ(eq.coefs(i).alpha, rows[i].alpha);
        EXPECT_EQ(eq.coefs(i).beta, rows[i].beta);
        EXPECT_EQ(eq.coefs(i).gamma, rows[i].gamma);
        EXPECT_EQ(eq.coefs(i).gain, rows[i].gain);
    }
}

TEST(equaliserdesign, RiaaCascadeAtTheDesignRate)
{
    constexpr std::array<q16row, 10> rows = {{{2385, 27997, 57837, 57160},
                                              {3083, 26600, 54849, 51336},
                                              {3977, 24812, 50675, 45217},
                                              {5106, 22554, 44917, 38971},
                                              {6495, 19777, 37155, 32894},
                                              {8146, 16474, 27037, 27277},
                                              {10038, 12691, 14474, 22310},
                                              {12122, 8522, 0, 18065},
                                              {14336, 4095, -14635, 14527},
                                              {16610, -453, -25762, 11628}}};
    expectcoefficients(riaaeq(eqdesignrate), rows);
}

TEST(equaliserdesign, AnrsCascadeAtTheDesignRateAndAt96000)
{
    constexpr std::array<q16row, 2> rows = {{{3811, 25144, 52905, 32845}, {12389, 7988, -4260, 20724}}};
    expectcoefficients(anrseq(eqdesignrate), rows);
    const anrseq at96k(streamrate);
    EXPECT_EQ(at96k.coefs(0).alpha, 1293);
    EXPECT_EQ(at96k.coefs(0).beta, 30180);
    EXPECT_EQ(at96k.coefs(0).gamma, 62409);
    // The same gain as at the design rate: for this section only alpha, beta and gamma move with
    // the rate.
    EXPECT_EQ(at96k.coefs(0).gain, 32845);
}

TEST(eqsection, WorkedExampleStepByStep)
{
    // Section 0 of the difference equaliser; the first band sum (3996123136)
    // does not fit in 32 bits, so it must be formed in 64.
    eqstate st;
    // With no history the band value is 3811 * 1048576 >> 15 = 121952. The result agrees with the
    // input less the band plus the band times gain / 2^16: 1048576 - 121952 + 61119 = 987743.
    EXPECT_EQ(eqsection(st, 1048576, 3811, 25144, 52905, 32845), 987743);
    EXPECT_EQ(st.x, (std::array<std::int32_t, 2>{1048576, 0}));
    // y keeps the band value, not the section's output of 987743.
    EXPECT_EQ(st.y, (std::array<std::int32_t, 2>{121952, 0}));
    // With no input, the band lives on its own feedback: 52905 * 121952 >> 15 = 196895, and 0 -
    // 196895 + 98678 = -98217.
    EXPECT_EQ(eqsection(st, 0, 3811, 25144, 52905, 32845), -98217);
    EXPECT_EQ(st.y[0], 196895);
}

template <class Cascade>
std::array<std::int32_t, 3> impulseresponse()
{
    Cascade eq(eqdesignrate);
    // The elements of a braced list are evaluated left to right, so the three calls are sure to
    // run in this order.
    return {eq.filter(1048576), eq.filter(0), eq.filter(0)};
}

TEST(eqcascade, ImpulseResponses)
{
    EXPECT_EQ(impulseresponse<riaaeq>(), (std::array<std::int32_t, 3>{158770, 33728, 224784}));
    // The first anrseq value carries on from 987743 in the worked example: the second section's
    // band is 12389 * 987743 >> 15 = 373448, and 987743 - 373448 + 118092 = 732387.
    EXPECT_EQ(impulseresponse<anrseq>(), (std::array<std::int32_t, 3>{732387, -39628, 272126}));
}

template <class Cascade>
std::int32_t settled(std::int32_t x)
{
    Cascade eq(eqdesignrate);
    std::int32_t y = 0;
    for (int i = 0; i < 20000; ++i) y = eq.filter(x);
    return y;
}

TEST(eqcascade, ZeroStaysZeroAndAConstantKeepsItsFloorOffset)
{
    EXPECT_EQ(settled<riaaeq>(0), 0);
    EXPECT_EQ(settled<anrseq>(0), 0);
    // The floor of the arithmetic shifts leaves a small standing offset.
    EXPECT_EQ(settled<riaaeq>(1000000), 1000002);
    EXPECT_EQ(settled<anrseq>(1000000), 1000002);
}

// Steady-state gain in dB of a fresh cascade for a cosine at f Hz sampled at
// 96000 Hz, measured by correlation over 9600 samples (a whole number of
// cycles at every frequency used) after the transient has died away.
template <class Cascade>
double measuregain(double f, double amplitude)
{
    // The coefficients are those for eqdesignrate while the cosine is counted at streamrate. The
    // expected gains belong to that pairing, and changing either rate moves them.
    Cascade eq(eqdesignrate);
    const double w = 2.0 * std::numbers::pi * f / streamrate;
    auto input = [&](int n) { return static_cast<std::int32_t>(std::lround(amplitude * std::cos(w * n))); };
    for (int n = 0; n < 20000; ++n) eq.filter(input(n));
    double c = 0, s = 0, ci = 0, si = 0;
    for (int n = 20000; n < 29600; ++n) {
        // filter advances the history, so it is called once per sample; input(n) is a pure
        // function of n and can be worked out again for x.
        const double y = eq.filter(input(n));
        const double x = input(n);
        c += y * std::cos(w * n);
        s += y * std::sin(w * n);
        ci += x * std::cos(w * n);
        si += x * std::sin(w * n);
    }
    // These are squared magnitudes, hence 10 and not 20 times the logarithm. Correlating the input
    // the same way cancels the amplitude and window length, also at 0 Hz, where the sine sums
    // vanish.
    return 10.0 * std::log10((c * c + s * s) / (ci * ci + si * si));
}

struct gaincase {
    double f, riaadb, anrsdb;
};

TEST(eqcascade, SteadyStateGainsDoNotDependOnLevel)
{
    constexpr std::array<gaincase, 7> cases = {{{0, 0, 0},
                                                {1000, -0.095, -0.039},
                                                {6400, -7.868, -6.221},
                                                {10000, -14.358, -1.746},
                                                {24000, -26.778, -9.068},
                                                {25600, -26.198, -10.052},
                                                {48000, 0, 0}}};
    // From 2^12 to 2^29: coarse rounding would shift the gain at the low end, an overflow at the
    // high end.
    for (double amplitude : {4096.0, 1048576.0, 33554432.0, 536870912.0}) {
        for (const gaincase& gc : cases) {
            SCOPED_TRACE(testing::Message() << gc.f << " Hz at amplitude " << amplitude);
            EXPECT_NEAR(measuregain<riaaeq>(gc.f, amplitude), gc.riaadb, 0.02);
            EXPECT_NEAR(measuregain<anrseq>(gc.f, amplitude), gc.anrsdb, 0.02);
        }
    }
}

}  // namespace
}  // namespace zelvane
