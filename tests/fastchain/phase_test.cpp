// The fast gate and phase meter against gateopen() and measurephase(), and the
// error bound its proof rests on.
//
// The proof: measurephase() only scales and truncates the float that the
// exact atan2 rounds to, and gatedphases() keeps its own angle only when the
// whole interval of relative half-width 2^-32 around it rounds to one float.
// That float is then the exact call's as long as both angles are within 2^-33
// of the true one; the exact call is within an ulp, and the series is checked
// here to stay within 2^-40 over a dense sweep of every octant, of the
// reduction boundaries and of the magnitudes the low-pass outputs take.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/discriminator.h"
#include "dsp/fast/fastphase.h"
#include "levels.h"

namespace zelvane {
namespace {

// Relative error of approxatan2 at the float-converted inputs, against a
// long-double atan2 (64-bit mantissa, far finer than the bound).
double relerror(std::int32_t li, std::int32_t lq)
{
    const double y = static_cast<float>(li), x = static_cast<float>(lq);
    const long double exact = std::atan2(static_cast<long double>(y), static_cast<long double>(x));
    return static_cast<double>(std::fabs((static_cast<long double>(approxatan2(y, x)) - exact) / exact));
}

// Points on circles of many radii at a dense set of angles, including the
// axes, the diagonals and the reduction boundary tan(pi/8) in every octant,
// each nudged by a few units either way.
std::vector<std::pair<std::int32_t, std::int32_t>> densepoints()
{
    std::vector<std::pair<std::int32_t, std::int32_t>> points;
    const double radii[] = {1, 3, 70000, 1.5e6, 3e7, 4e8, 2.1e9};
    constexpr int steps = 1 << 16;
    for (double r : radii)
        for (int k = 0; k < steps; ++k) {
            const double theta = 2 * std::numbers::pi * k / steps;
            const double y = r * std::sin(theta), x = r * std::cos(theta);
            if (std::fabs(y) > 2.1e9 || std::fabs(x) > 2.1e9) continue;
            points.emplace_back(static_cast<std::int32_t>(y), static_cast<std::int32_t>(x));
        }
    const double t8 = std::tan(std::numbers::pi / 8);
    for (double r : radii)
        for (int oct = 0; oct < 8; ++oct)
            for (int d = -40; d <= 40; ++d) {
                const double lo = r * t8 / std::sqrt(1 + t8 * t8) + d, hi = r / std::sqrt(1 + t8 * t8);
                const double a = (oct & 1) ? lo : hi, b = (oct & 1) ? hi : lo;
                points.emplace_back(static_cast<std::int32_t>((oct & 2) ? -a : a),
                                    static_cast<std::int32_t>((oct & 4) ? -b : b));
                points.emplace_back(static_cast<std::int32_t>((oct & 2) ? -r : r) + d,
                                    static_cast<std::int32_t>((oct & 4) ? -r : r));
            }
    return points;
}

TEST(approxatan2, StaysWellInsideTheToleranceEverywhere)
{
    double worst = 0;
    for (auto [li, lq] : densepoints())
        if (li != 0 || lq != 0) worst = std::max(worst, relerror(li, lq));
    std::mt19937 rng(5);
    for (int i = 0; i < 1000000; ++i) {
        const auto li = static_cast<std::int32_t>(rng()), lq = static_cast<std::int32_t>(rng());
        if (li != 0 || lq != 0) worst = std::max(worst, relerror(li, lq));
    }
    EXPECT_LT(worst, 0x1p-40);
}

void expectsameasexact(simdlevel level, const std::vector<std::int32_t>& li, const std::vector<std::int32_t>& lq,
                       std::int32_t threshold)
{
    std::vector<std::int32_t> phase(li.size());
    std::vector<std::uint8_t> open(li.size());
    gatedphases(li, lq, threshold, phase, open, level);
    std::size_t opened = 0;
    for (std::size_t n = 0; n < li.size(); ++n) {
        ASSERT_EQ(open[n] != 0, gateopen(li[n], lq[n], threshold))
            << "LI " << li[n] << " LQ " << lq[n] << " T " << threshold;
        if (open[n] == 0) continue;
        ++opened;
        ASSERT_EQ(phase[n], measurephase(li[n], lq[n])) << "LI " << li[n] << " LQ " << lq[n];
    }
    EXPECT_GT(opened, 0u);
}

class phasemeter : public testing::TestWithParam<simdlevel> {};

TEST_P(phasemeter, MatchesTheExactPhaseOnDensePoints)
{
    const simdlevel level = GetParam();
    if (!runnable(level)) GTEST_SKIP() << lacking(level);
    std::vector<std::int32_t> li, lq;
    for (auto [y, x] : densepoints()) li.push_back(y), lq.push_back(x);
    expectsameasexact(level, li, lq, 0);
}

// Every pair on a lattice of the gate's own resolution around the origin, at
// odd offsets below it, and random pairs of every magnitude: phases near every
// float boundary, where the exact fallback must take over.
TEST_P(phasemeter, MatchesTheExactPhaseOnLatticeAndRandomPairs)
{
    const simdlevel level = GetParam();
    if (!runnable(level)) GTEST_SKIP() << lacking(level);
    std::vector<std::int32_t> li, lq;
    for (int a = -100; a <= 100; ++a)
        for (int b = -100; b <= 100; ++b)
            for (std::int32_t off : {0, 1, 32767, 65535}) {
                li.push_back(a * 65536 + off);
                lq.push_back(b * 65536 + off / 3);
            }
    std::mt19937 rng(11);
    for (int i = 0; i < 1000000; ++i) {
        const int shift = static_cast<int>(rng() % 16);
        li.push_back(static_cast<std::int32_t>(rng()) >> shift);
        lq.push_back(static_cast<std::int32_t>(rng()) >> (15 - shift));
    }
    // The extreme values and the axes.
    const std::int32_t edges[] = {std::numeric_limits<std::int32_t>::min(), -65536, -1, 0, 1, 65536,
                                  std::numeric_limits<std::int32_t>::max()};
    for (std::int32_t y : edges)
        for (std::int32_t x : edges) li.push_back(y), lq.push_back(x);
    for (std::int32_t threshold : {0, 1, 12, 100}) expectsameasexact(level, li, lq, threshold);
}

INSTANTIATE_TEST_SUITE_P(levels, phasemeter, testing::ValuesIn(alllevels),
                         [](const auto& info) { return levelname(info.param); });

}  // namespace
}  // namespace zelvane
