#include "calibration.h"

#include <array>
#include <cmath>
#include <complex>

namespace zelvane {

namespace {

std::vector<crossspectra> spectraof(std::span<const bandsignals> signals, double rate)
{
    std::vector<crossspectra> out;
    for (const bandsignals& s : signals) out.push_back(measurespectra(s.sum, s.difference, rate));
    return out;
}

std::vector<responsepoint> sidepoints(std::span<const bandstretch> bands, const std::vector<crossspectra>& spectra, int side)
{
    std::vector<responsepoint> points;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        if (bands[i].side != side) continue;
        const auto p = correctionpoints(spectra[i], bands[i].playing);
        points.insert(points.end(), p.begin(), p.end());
    }
    return points;
}

// Each wall's share of the other wall's carrier, from the bands in which
// the other side plays (banddecoder.h); 0 where no band tells it.
std::array<std::complex<double>, 2> carriercrosstalk(std::span<const bandstretch> bands, std::span<const bandsignals> plain)
{
    // Weighed by the sideband power each band read it from.
    std::array<std::complex<double>, 2> cross{};
    std::array<double, 2> power{};
    for (std::size_t i = 0; i < bands.size() && i < plain.size(); ++i) {
        const int silent = 1 - bands[i].side;
        cross[silent] += plain[i].crosstalkweight * plain[i].crosstalk;
        power[silent] += plain[i].crosstalkweight;
    }
    std::array<std::complex<double>, 2> out{};
    for (int side = 0; side < 2; ++side) {
        // Below -60 dB it is lost in the hiss; above -6 dB no cartridge
        // sits (and the canceller would not take it).
        const std::complex<double> gain = power[side] > 0 ? cross[side] / power[side] : 0.0;
        if (std::abs(gain) > 1e-3 && std::abs(gain) < 0.5) out[side] = gain;
    }
    return out;
}

}  // namespace

double leakagedb(std::span<const responsepoint> points, const sidecorrection& correction)
{
    double sum = 0;
    for (const responsepoint& p : points) sum += std::norm(1.0 - correctionresponse(correction, p.hz) / p.correction);
    return points.empty() ? 0 : 10 * std::log10(std::max(sum / static_cast<double>(points.size()), 1e-30));
}

calibrationresult calibrate(std::span<const bandstretch> bands, std::span<const bandsignals> plain, double rate,
                            const std::function<std::vector<bandsignals>(const calibrationprofile&)>& decode,
                            const fitoptions& options, int rounds)
{
    calibrationresult out;
    out.before = spectraof(plain, rate);
    // The other wall's carrier first: with it left to the canceller, a band
    // in which one wall alone is modulated, and that weakly, shows a gain of
    // the difference that depends on where the two carriers' phases fell,
    // and a fit from it would hold for that band only. So the bands are
    // decoded with the canceller started from the crosstalk they show, and
    // the correction is fitted from that decode.
    const std::array<std::complex<double>, 2> crosstalk = carriercrosstalk(bands, plain);
    std::vector<crossspectra> fitfrom = out.before;
    if (crosstalk != std::array<std::complex<double>, 2>{}) {
        calibrationprofile neutral;
        for (int side = 0; side < 2; ++side) neutral.sides[side].carriercrosstalk = crosstalk[side];
        fitfrom = spectraof(decode(neutral), rate);
        ++out.decodes;
    }
    calibrationprofile trying;
    for (int side = 0; side < 2; ++side) {
        out.fits[side] = fitcorrection(sidepoints(bands, fitfrom, side), options);
        out.fits[side].correction.carriercrosstalk = crosstalk[side];
        trying.sides[side] = out.fits[side].correction;
    }

    // Each side keeps the profile whose decode measured best; the sides are
    // decoded together, each judged on its own bands.
    std::array<bool, 2> settled{};
    for (int round = 0; round <= rounds && !(settled[0] && settled[1]); ++round) {
        const std::vector<crossspectra> measured = spectraof(decode(trying), rate);
        ++out.decodes;
        if (out.after.empty()) out.after = measured;
        calibrationprofile next = trying;
        for (int side = 0; side < 2; ++side) {
            if (settled[side]) continue;
            const std::vector<responsepoint> after = sidepoints(bands, measured, side);
            const double leak = leakagedb(after);
            if (round > 0 && !(leak < out.measuredleakagedb[side])) {
                // No better than the last: keep that one and stop refining.
                settled[side] = true;
                next.sides[side] = out.profile.sides[side];
                continue;
            }
            out.profile.sides[side] = trying.sides[side];
            out.measuredleakagedb[side] = leak;
            for (std::size_t i = 0; i < bands.size(); ++i) {
                if (bands[i].side == side) out.after[i] = measured[i];
            }
            next.sides[side] =
                refinecorrection(refinedtargets(after, trying.sides[side]), trying.sides[side], options).correction;
            next.sides[side].carriercrosstalk = crosstalk[side];
        }
        trying = next;
    }
    return out;
}

}  // namespace zelvane
