// The wrapping helpers at the edges where plain signed arithmetic would be
// undefined: each case would trip the undefined-behaviour sanitizer if the
// helper computed in signed arithmetic.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "dsp/wrap.h"

namespace zelvane {
namespace {

constexpr std::int32_t imin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t imax = std::numeric_limits<std::int32_t>::max();

TEST(wrap, ThirtyTwoBitOperationsWrapModulo2To32)
{
    EXPECT_EQ(wrapadd(imax, 1), imin);
    EXPECT_EQ(wrapsub(imin, 1), imax);
    EXPECT_EQ(wrapmul(65536, 32768), imin);         // 2^31
    EXPECT_EQ(wrapmul(32768, 66206), -2125529088);  // 2169438208 - 2^32
    EXPECT_EQ(wrapshl(0x00ABCDEF << 8, 8), static_cast<std::int32_t>(0xCDEF0000u));
    EXPECT_EQ(wrapshl(-1, 31), imin);
}

TEST(wrap, AbsoluteValueIsTwosComplement)
{
    EXPECT_EQ(wrapabs(-5), 5);
    EXPECT_EQ(wrapabs(imax), imax);
    EXPECT_EQ(wrapabs(imin), imin);
}

TEST(wrap, SixtyFourBitHelpersKeepTheLowBits)
{
    EXPECT_EQ(low32(3996123136LL), static_cast<std::int32_t>(3996123136u));
    EXPECT_EQ(low32(-1LL), -1);
    EXPECT_EQ(wrapmul64(std::numeric_limits<std::int64_t>::min(), -1), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(wrapsub64(std::numeric_limits<std::int64_t>::min(), 1), std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace zelvane
