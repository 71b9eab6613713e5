/*
 * Evaluates the candidate pre-emphasis curves as complex gains at one frequency and translates
 * between curve kinds and their names. The RIAA shape is first computed unscaled from its time
 * constants, then divided by its own 1 kHz level, and response() uses that result for the riaa
 * kind. Nothing is filtered here: a caller multiplies a spectrum by these gains.
 */
#include "testrecord/cuttingcurve.h"

#include <cmath>
#include <numbers>

#include <fmt/format.h>

namespace zelvane {

namespace {

constexpr double twopi = 2.0 * std::numbers::pi;

// The RIAA time constants (seconds).
constexpr double riaabass = 3180e-6, riaamid = 318e-6, riaatreble = 75e-6;

std::complex<double> riaaraw(double hz)
{
    const std::complex<double> s{0.0, twopi * hz};
    return (1.0 + s * riaabass) * (1.0 + s * riaatreble) / (1.0 + s * riaamid);
}

// Indexed by the enumerator's value and read in parallel with curvekinds, so the enum and both
// arrays must keep one order.
constexpr std::array<std::string_view, 4> names = {"none", "fmpm", "riaa", "shelf"};

}  // namespace

std::complex<double> riaarecording(double hz)
{
    // Only the magnitude, about 9.9, is divided out, so the curve keeps its phase.
    static const double at1k = std::abs(riaaraw(1000.0));
    return riaaraw(hz) / at1k;
}

std::complex<double> cuttingcurve::response(double hz) const
{
    const std::complex<double> jf{0.0, hz};
    switch (kind) {
    case curvekind::none: return 1.0;
    case curvekind::fmpm: return 1.0 + jf / transitionhz;
    case curvekind::riaa: return riaarecording(hz);
    case curvekind::shelf: {
        // The pole lies above the zero by the shelf's gain: 10 dB from 1600 Hz puts it near 5060
        // Hz.
        const double highhz = shelflowhz * std::pow(10.0, shelfdb / 20.0);
        return (1.0 + jf / shelflowhz) / (1.0 + jf / highhz);
    }
    }
    return 1.0;
}

std::string cuttingcurve::describe() const
{
    switch (kind) {
    case curvekind::none: return "none";
    case curvekind::fmpm: return fmt::format("fmpm {:g} Hz", transitionhz);
    case curvekind::riaa: return "riaa";
    case curvekind::shelf: return fmt::format("shelf {:g} dB from {:g} Hz", shelfdb, shelflowhz);
    }
    return "?";
}

const std::array<cuttingcurve, 4>& everycuttingcurve()
{
    static const std::array<cuttingcurve, 4> all = [] {
        std::array<cuttingcurve, 4> c{};
        for (std::size_t i = 0; i < c.size(); ++i) c[i].kind = curvekinds[i];
        return c;
    }();
    return all;
}

std::string_view curvename(curvekind kind) { return names[static_cast<std::size_t>(kind)]; }

std::optional<curvekind> findcurvekind(std::string_view name)
{
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return curvekinds[i];
    return std::nullopt;
}

std::string curvenames()
{
    std::string all;
    for (std::string_view n : names) all += (all.empty() ? "" : ", ") + std::string(n);
    return all;
}

}  // namespace zelvane
