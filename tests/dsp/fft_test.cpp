// The transforms against the defining sum, both ways, at sizes FFTW handles
// by different algorithms (powers of two, small primes, a large prime).
#include "dsp/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

namespace zelvane {
namespace {

using cplx = std::complex<double>;

TEST(fft, agreesWithTheDefiningSumBothWays)
{
    // The fixed seed gives each run the same input.
    std::mt19937_64 random(3);
    std::normal_distribution<double> g;
    for (const std::size_t n : {1u, 2u, 8u, 12u, 128u, 243u, 512u, 1009u}) {
        SCOPED_TRACE(n);
        std::vector<cplx> x(n);
        for (cplx& v : x) v = {g(random), g(random)};
        std::vector<cplx> y = x;
        const fft t(n);
        t.forward(y);
        for (std::size_t k = 0; k < n; ++k) {
            cplx direct = 0;
            // Reducing k * i modulo n keeps the angle under one turn, so large products cost no
            // accuracy: for n = 8, k = 3, i = 5, 15 becomes 7, or 7/8 of a turn.
            for (std::size_t i = 0; i < n; ++i)
                direct += x[i] * std::polar(1.0, -2.0 * std::numbers::pi * double(k * i % n) / double(n));
            // Bins of random input grow as sqrt(n), and the tolerance with them.
            EXPECT_LT(std::abs(y[k] - direct), 1e-9 * std::sqrt(double(n)));
        }
        // The inverse must include the 1/n scaling: without it, n = 8 would return 8 times x.
        t.inverse(y);
        for (std::size_t i = 0; i < n; ++i) EXPECT_LT(std::abs(y[i] - x[i]), 1e-12);
    }
}

TEST(fft, refusesAnEmptyTransformAndAnArrayOfTheWrongSize)
{
    EXPECT_THROW(fft(0), std::invalid_argument);
    const fft t(16);
    // One element short of the 16 that t was built for.
    std::vector<cplx> wrong(15);
    EXPECT_THROW(t.forward(wrong), std::invalid_argument);
    EXPECT_THROW(t.inverse(wrong), std::invalid_argument);
}

}  // namespace
}  // namespace zelvane
