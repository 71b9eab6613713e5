/*
 * Checks the integer FIR filter and the tofixed conversion that makes its coefficients from float
 * tables. The expected tables are first matched against tofixed and then serve as the known answer
 * for impulse, constant and overflowing input. Beyond those, the filter runs beside a plain model
 * of its ring, statedfilter, on noise and awkward coefficients, and beside other filters on the
 * same table. Apart from the conversion, results follow 32-bit wrapping arithmetic and are
 * compared exactly.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "dsp/fir.h"
#include "dsp/wrap.h"

namespace zelvane {
namespace {

// The Q16 tables as the tap values truncate (toward zero) at 2^16.
constexpr q16table bpexpected = {149,   -151,   1863,  -1223, -1905, 517,  58,   10588, -13643, -9332, 26955,
                                 -9332, -13643, 10588, 58,    517,   -1905, -1223, 1863, -151,  149};
constexpr q16table lpexpected = {-287, 449,  1067,  882,  -767, -2924, -3031, 1149, 9132, 17161, 20544,
                                 17161, 9132, 1149, -3031, -2924, -767, 882,  1067, 449,  -287};

q16table quantised(const std::array<float, firtaps>& table)
{
    q16table q{};
    tofixed(16, table, q);
    return q;
}

TEST(tofixed, CoefficientTablesComeOutExactly)
{
    EXPECT_EQ(quantised(bptab), bpexpected);
    EXPECT_EQ(quantised(lptab), lpexpected);
}

TEST(tofixed, TruncatesTowardZero)
{
    // Times 65536 the first two are about 149.51 and -1223.72. Rounding to nearest would give 150
    // and -1224, and a floor would also give -1224, so 149 and -1223 show truncation.
    const std::array<float, 4> source = {0.00228128955f, -0.0186724421f, 0.99999f, -0.99999f};
    std::array<std::int32_t, 4> q{};
    tofixed(16, source, q);
    EXPECT_EQ(q, (std::array<std::int32_t, 4>{149, -1223, 65535, -65535}));
}

TEST(fir, ImpulseGivesTheCoefficientsInTapOrderThenZero)
{
    const q16table coef = quantised(bptab);
    fir f(firtaps, coef.data());
    for (int i = 0; i < 40; ++i) {
        const std::int32_t y = f.filter(i == 0 ? 1000 : 0);
        // The one nonzero input sits under tap i on call i + 1 and has left the history after
        // firtaps calls.
        EXPECT_EQ(y, i < firtaps ? 1000 * bpexpected[i] : 0) << "call " << i + 1;
    }
}

TEST(fir, ConstantInputSettlesAtTheSumOfTheCoefficients)
{
    const q16table coef = quantised(lptab);
    fir f(firtaps, coef.data());
    std::int32_t partial = 0;
    for (int i = 0; i < 50; ++i) {
        // After n calls the newest n taps see 100 and the rest still see zero, so the expected
        // value grows by one tap per call and stands still once the history is full.
        if (i < firtaps) partial += 100 * lpexpected[i];
        EXPECT_EQ(f.filter(100), partial) << "call " << i + 1;
    }
    EXPECT_EQ(partial, 6620600);
}

TEST(fir, SumWrapsInsteadOfSaturating)
{
    const q16table coef = quantised(lptab);
    fir f(firtaps, coef.data());
    std::int32_t y = 0;
    // The coefficients add up to 66206, just over 2^16, so with the history full an input of 32768
    // is enough to pass 2^31.
    for (int i = 0; i < firtaps; ++i) y = f.filter(32768);
    EXPECT_EQ(y, -2125529088);  // 32768 * 66206 = 2169438208, wrapped
}

TEST(fir, FiltersSharingATableKeepTheirOwnHistory)
{
    const q16table coef = quantised(lptab);
    fir a(firtaps, coef.data()), b(firtaps, coef.data()), reference(firtaps, coef.data());
    for (int i = 0; i < 100; ++i) {
        const std::int32_t x = (i * 7919) % 20001 - 10000;
        const std::int32_t ya = a.filter(x);
        // A different signal goes through b between the calls to a and reference; any shared
        // history would make those two differ.
        b.filter(-3 * x + 17);
        EXPECT_EQ(ya, reference.filter(x)) << "call " << i + 1;
    }
}

// The filter as its definition reads: a ring of the last ntaps inputs written
// at pos, tap i reading (ntaps + pos - i) mod ntaps, pos then moving up; every
// product and the sum wrapping modulo 2^32.
std::int32_t statedfilter(std::vector<std::int32_t>& ring, int& pos, const std::int32_t* coef, std::int32_t x)
{
    // The caller owns the state: the ring starts as ntaps zeros with pos 0. Adding ntaps keeps the
    // index from going negative: with 5 taps and pos 0, tap 1 reads (5 + 0 - 1) % 5 = 4, the slot
    // written last before this one.
    const int ntaps = static_cast<int>(ring.size());
    ring[static_cast<std::size_t>(pos)] = x;
    std::int32_t sum = 0;
    for (int i = 0; i < ntaps; ++i)
        sum = wrapadd(sum, wrapmul(ring[static_cast<std::size_t>((ntaps + pos - i) % ntaps)], coef[i]));
    pos = (pos + 1) % ntaps;
    return sum;
}

TEST(fir, MatchesTheStatedRingOnFullScaleNoise)
{
    const q16table bp = quantised(bptab);
    // Both ends of the 32-bit range are here to force wrapping products. The lowest value is
    // written as a subtraction because 2147483648 does not fit an int.
    const std::array<std::int32_t, 5> odd = {-7, 65536, 2147483647, -2147483647 - 1, 3};
    struct ringcase {
        int ntaps;
        const std::int32_t* coef;
    };
    // The fixed seed gives the same noise on each run, so a failing call number can be reproduced.
    std::mt19937 rng(21);
    // The last case starts at the third coefficient, a single tap of 2147483647.
    for (const ringcase rc : {ringcase{firtaps, bp.data()}, ringcase{5, odd.data()}, ringcase{1, odd.data() + 2}}) {
        fir f(rc.ntaps, rc.coef);
        std::vector<std::int32_t> ring(static_cast<std::size_t>(rc.ntaps));
        int pos = 0;
        for (int n = 0; n < 2000; ++n) {
            const auto x = static_cast<std::int32_t>(rng());
            ASSERT_EQ(f.filter(x), statedfilter(ring, pos, rc.coef, x)) << rc.ntaps << " taps, call " << n + 1;
        }
    }
}

TEST(fir, ShortFiltersRingCorrectly)
{
    // One and two taps exercise the ring's turn-around at its smallest.
    const std::array<std::int32_t, 2> coef = {3, 5};
    // Unequal coefficients make the tap order visible: 3 goes with the newest input, so 10 after 1
    // gives 3 * 10 + 5 * 1 = 35.
    fir one(1, coef.data()), two(2, coef.data());
    const std::array<std::int32_t, 5> x = {1, 10, 100, 1000, -7};
    std::int32_t prev = 0;
    for (std::int32_t v : x) {
        EXPECT_EQ(one.filter(v), 3 * v);
        EXPECT_EQ(two.filter(v), 3 * v + 5 * prev);
        prev = v;
    }
}

}  // namespace
}  // namespace zelvane
