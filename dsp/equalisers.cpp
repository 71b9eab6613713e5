#include "equalisers.h"

#include <cmath>
#include <numbers>

#include "wrap.h"

namespace zelvane {

std::int32_t eqsection(eqstate& state, std::int32_t x, std::int32_t alpha, std::int32_t beta,
                       std::int32_t gamma, std::int32_t gain) noexcept
{
    const std::int32_t d = wrapsub(x, state.x[1]);
    // Coefficients stay below 2^16 in magnitude, so the 64-bit products and
    // their sum cannot overflow; the wrapping helpers keep that a non-issue.
    const std::int64_t acc = wrapsub64(wrapadd64(wrapmul64(alpha, d), wrapmul64(gamma, state.y[0])),
                                       wrapmul64(beta, state.y[1]));
    const std::int64_t v = acc >> 15;  // floor division by 32768
    state.x[1] = state.x[0];
    state.x[0] = x;
    state.y[1] = state.y[0];
    state.y[0] = low32(v);
    const std::int64_t p = wrapmul64(static_cast<std::int64_t>(gain) - 65536, v) >> 16;
    return wrapadd(x, low32(p));
}

eqcoefs designsection(double f, double g, int rate)
{
    // sqrt(2) in single precision, as the reference design used it.
    constexpr double sqrt2 = static_cast<double>(static_cast<float>(std::numbers::sqrt2));
    const double w0 = 2.0 * std::numbers::pi * f / rate;
    const double t = std::tan(w0 / (6.0 * sqrt2));
    const double G = std::pow(10.0, g / 20.0);
    const double k = 4.0 / (1.0 + G) * t;
    const double beta = (1.0 - k) / (1.0 + k) / 2.0;
    const double gamma = std::cos(w0) * (0.5 + beta);
    const double alpha = (0.5 - beta) / 2.0;
    auto q16 = [](double v) { return static_cast<std::int32_t>(v * 65536.0); };
    return {q16(alpha), q16(beta), q16(gamma), q16(G)};
}

std::array<eqband, 10> riaabands()
{
    // RIAA time constants (s) and the replay curve's value at 1 kHz, which the
    // design adds (rather than subtracts), lifting every band by 0.178 dB.
    constexpr double T1 = 0.00318, T2 = 0.000318, T3 = 0.000075;
    constexpr double offset1k = 0.08898158095803546;
    std::array<eqband, 10> bands{};
    for (int i = 0; i < 10; ++i) {
        const double f = 15000.0 * std::pow(2.0, (i - 10) / 3.0);
        const double w = 2.0 * std::numbers::pi * f;
        const double q = ((1.0 / ((w * T1) * (w * T1)) + 1.0) / (1.0 / ((w * T2) * (w * T2)) + 1.0)) *
                         ((w * T3) * (w * T3) + 1.0);
        bands[i] = {f, -20.0 * std::log10(std::sqrt(q)) + offset1k};
    }
    return bands;
}

template <int N>
std::int32_t eqcascade<N>::filter(std::int32_t x) noexcept
{
    for (int i = 0; i < N; ++i) x = eqsection(sec[i], x, coef[i].alpha, coef[i].beta, coef[i].gamma, coef[i].gain);
    return x;
}

template class eqcascade<10>;
template class eqcascade<2>;

}  // namespace zelvane
