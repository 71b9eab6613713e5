// The CD-4 chain's kernels that take their outputs in groups: each output the
// same whichever outputs it is computed with (so that run lengths and where
// the material starts change nothing, bit for bit), and each the sum it is
// meant to be.
#include "dsp/cd4/runkernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zelvane::cd4 {
namespace {

std::vector<float> randoms(std::size_t n, std::mt19937& random)
{
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<float> v(n);
    for (float& x : v) x = u(random);
    return v;
}

TEST(runkernels, sparsefirrunisthefullfilterofazerostuffedsignal)
{
    // The deviation brought up to the capture rate with zeros between its
    // samples: the sparse kernel gives the full filter's output to the bit,
    // on a regular grid of any phase, where the grid starts afresh in the
    // window (another phase after a gap), on silence, and at lengths past
    // one chunk of the kernel.
    struct row {
        std::size_t taps, stride, period, n;
        const char* grid;  // regular, restart, silent
    };
    for (const row r : {row{83, 1, 2, 256, "regular"}, row{83, 1, 2, 256, "restart"}, row{84, 2, 2, 128, "regular"},
                        row{83, 2, 4, 256, "regular"}, row{83, 2, 4, 264, "restart"}, row{15, 1, 2, 256, "regular"},
                        row{83, 1, 2, 8, "regular"}, row{83, 1, 4, 600, "regular"}, row{40, 1, 2, 64, "silent"},
                        row{9, 3, 3, 48, "regular"}}) {
        SCOPED_TRACE(testing::Message() << r.taps << " taps at stride " << r.stride << ", period " << r.period << ", "
                                        << r.n << " outputs, " << r.grid);
        std::mt19937 random(static_cast<unsigned>(r.taps + r.n));
        const auto taps = randoms(r.taps, random);
        const std::size_t length = r.stride * (r.taps - 1) + r.n;
        std::vector<float> x(length, 0.0f);
        const auto values = randoms(length, random);
        const std::size_t restartat = std::string(r.grid) == "restart" ? length / 3 : length;
        if (std::string(r.grid) != "silent")
            for (std::size_t m = 0; m < length; ++m) {
                const std::size_t phase = m < restartat ? 1 : 0;
                if (m % r.period == phase) x[m] = values[m];
            }
        std::vector<float> full(r.n), sparse(r.n, 99.0f);
        stridedfirrun(taps, r.stride, x.data(), full.data(), r.n);
        sparsefirrun(taps, r.stride, x.data(), sparse.data(), r.n, r.period);
        for (std::size_t i = 0; i < r.n; ++i) ASSERT_EQ(sparse[i], full[i]) << "output " << i;
    }
}

TEST(runkernels, symmetricdotsaresumsofthetapsandthesamealoneorinagroup)
{
    // Centres on a decimated grid (gaps of 2 and 4, a grid that starts
    // afresh at another phase, lone centres): each output within float
    // rounding of its sum in double precision, and the same to the bit as
    // the same centre computed on its own.
    struct row {
        std::size_t halves;
        std::vector<std::uint32_t> at;
    };
    std::vector<std::uint32_t> two, four, restart;
    for (std::uint32_t i = 0; i < 256; i += 2) two.push_back(i);
    for (std::uint32_t i = 1; i < 256; i += 4) four.push_back(i);
    for (std::uint32_t i = 0; i < 100; i += 2) restart.push_back(i);
    for (std::uint32_t i = 137; i < 256; i += 2) restart.push_back(i);
    for (const row& r : {row{84, two}, row{88, two}, row{167, four}, row{153, restart}, row{84, {5}},
                         row{84, {3, 4, 50, 51, 52}}}) {
        SCOPED_TRACE(testing::Message() << r.halves << " halves, " << r.at.size() << " centres");
        std::mt19937 random(static_cast<unsigned>(r.halves));
        const auto cosine = randoms(r.halves, random), sine = randoms(r.halves, random);
        const std::size_t margin = r.halves;
        const auto x = randoms(2 * margin + 256, random);
        const float* centre = x.data() + margin;
        std::vector<float> re(r.at.size()), im(r.at.size());
        symmetricdots(cosine, sine, centre, r.at, re.data(), im.data());
        for (std::size_t k = 0; k < r.at.size(); ++k) {
            double wantre = 0, wantim = 0;
            for (std::size_t m = 0; m < r.halves; ++m) {
                const double before = centre[r.at[k] - m], after = centre[r.at[k] + m];
                wantre += cosine[m] * (before + after);
                wantim += sine[m] * (before - after);
            }
            EXPECT_NEAR(re[k], wantre, 1e-4) << "centre " << r.at[k];
            EXPECT_NEAR(im[k], wantim, 1e-4) << "centre " << r.at[k];
            float alonere = 0, aloneim = 0;
            symmetricdots(cosine, sine, centre, std::span(r.at).subspan(k, 1), &alonere, &aloneim);
            ASSERT_EQ(re[k], alonere) << "centre " << r.at[k];
            ASSERT_EQ(im[k], aloneim) << "centre " << r.at[k];
        }
    }
}

}  // namespace
}  // namespace zelvane::cd4
