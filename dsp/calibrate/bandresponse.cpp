#include "bandresponse.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>
#include <stdexcept>

#include "dsp/fft.h"

namespace zelvane {

namespace {

std::size_t segmentlength(std::size_t frames, double rate)
{
    std::size_t n = minimumsegment;
    while (static_cast<double>(n) < rate / 6) n *= 2;
    // Two segments at least, so that the cross-spectral ratio averages
    // something: shorter stretches get shorter segments.
    while (n > static_cast<std::size_t>(minimumsegment) && frames < 2 * n) n /= 2;
    return frames >= n + n / 2 ? n : 0;
}

}  // namespace

crossspectra measurespectra(std::span<const float> sum, std::span<const float> difference, double rate)
{
    if (sum.size() != difference.size()) throw std::invalid_argument("measurespectra: sum and difference differ in length");
    crossspectra out;
    out.rate = rate;
    const std::size_t n = segmentlength(sum.size(), rate);
    if (n == 0) return out;
    out.binhz = rate / static_cast<double>(n);
    const std::size_t bins = n / 2 + 1;
    out.sumpower.assign(bins, 0.0);
    out.differencepower.assign(bins, 0.0);
    out.cross.assign(bins, {});

    std::vector<double> window(n);
    for (std::size_t i = 0; i < n; ++i) {
        window[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
    }
    const fft transform(n);
    std::vector<std::complex<double>> s(n), d(n);
    // Half-overlapping segments spread evenly from the first frame to the
    // last, so that the end of the stretch (where a sweep is at its top)
    // counts as much as its start.
    const std::size_t span = sum.size() - n;
    const std::size_t count = (span + n / 2 - 1) / (n / 2) + 1;
    for (std::size_t segment = 0; segment < count; ++segment) {
        const std::size_t start = count == 1 ? 0 : span * segment / (count - 1);
        for (std::size_t i = 0; i < n; ++i) {
            s[i] = window[i] * static_cast<double>(sum[start + i]);
            d[i] = window[i] * static_cast<double>(difference[start + i]);
        }
        transform.forward(s);
        transform.forward(d);
        for (std::size_t k = 0; k < bins; ++k) {
            out.sumpower[k] += std::norm(s[k]);
            out.differencepower[k] += std::norm(d[k]);
            out.cross[k] += s[k] * std::conj(d[k]);
        }
        ++out.segments;
    }
    const double scale = 1.0 / out.segments;
    for (std::size_t k = 0; k < bins; ++k) {
        out.sumpower[k] *= scale;
        out.differencepower[k] *= scale;
        out.cross[k] *= scale;
    }
    return out;
}

namespace {

// The points with the bins' cross-spectra turned back by a bulk delay first
// (the correction's phase then varies slowly across each point, and the
// average over its bins does not lose magnitude to the phase turning), the
// delay put back at each point's own frequency.
std::vector<responsepoint> averagedpoints(const crossspectra& spectra, playingoutput playing, const pointoptions& options,
                                          double bulkdelay)
{
    std::vector<responsepoint> all;
    const double sign = differencesign(playing);
    const double halfwidth = std::pow(2.0, 0.5 / options.peroctave);
    const int count = static_cast<int>(std::floor(options.peroctave * std::log2(options.highhz / options.lowhz) + 1e-9)) + 1;
    const auto lastbin = static_cast<std::ptrdiff_t>(spectra.sumpower.size()) - 1;
    double strongest = 0;
    for (int i = 0; i < count; ++i) {
        const double hz = options.lowhz * std::pow(2.0, static_cast<double>(i) / options.peroctave);
        if (hz >= spectra.rate / 2) break;
        // The bins within the point's share of an octave; at least the
        // nearest one where the bins are wider than that share.
        auto first = static_cast<std::ptrdiff_t>(std::ceil(hz / halfwidth / spectra.binhz));
        auto last = static_cast<std::ptrdiff_t>(std::floor(hz * halfwidth / spectra.binhz));
        if (last < first) first = last = static_cast<std::ptrdiff_t>(std::lround(hz / spectra.binhz));
        first = std::clamp<std::ptrdiff_t>(first, 1, lastbin);
        last = std::clamp<std::ptrdiff_t>(last, first, lastbin);
        double ss = 0, dd = 0, moment = 0;
        std::complex<double> sd;
        for (auto k = first; k <= last; ++k) {
            const double binhz = static_cast<double>(k) * spectra.binhz;
            ss += spectra.sumpower[k];
            moment += spectra.sumpower[k] * binhz;
            dd += spectra.differencepower[k];
            sd += spectra.cross[k] * std::polar(1.0, 2 * std::numbers::pi * binhz * bulkdelay);
        }
        if (!(dd > 0) || !(ss > 0)) continue;
        responsepoint p;
        // The frequency the estimate belongs to is where its power is: the
        // point's centre for a broad band, the tone's own for a tone.
        p.hz = moment / ss;
        p.correction = sign * sd / dd * std::polar(1.0, -2 * std::numbers::pi * p.hz * bulkdelay);
        p.coherence = std::norm(sd) / (ss * dd);
        p.sumdb = ss / static_cast<double>(last - first + 1);  // a density until scaled below
        strongest = std::max(strongest, p.sumdb);
        all.push_back(p);
    }
    std::vector<responsepoint> kept;
    for (responsepoint p : all) {
        p.sumdb = 10 * std::log10(p.sumdb / strongest);
        if (p.sumdb >= -options.rangedb && p.coherence >= options.mincoherence) kept.push_back(p);
    }
    return kept;
}

// The delay that the points' phase slope says (weighted by coherence), 0
// for fewer than two points.
double phaseslopedelay(std::span<const responsepoint> points)
{
    if (points.size() < 2) return 0;
    double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, unwrapped = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double phase = std::arg(points[i].correction);
        if (i == 0) {
            unwrapped = phase;
        } else {
            double step = phase - std::arg(points[i - 1].correction);
            step -= 2 * std::numbers::pi * std::round(step / (2 * std::numbers::pi));
            unwrapped += step;
        }
        const double w = points[i].coherence, x = 2 * std::numbers::pi * points[i].hz;
        sw += w;
        sx += w * x;
        sy += w * unwrapped;
        sxx += w * x * x;
        sxy += w * x * unwrapped;
    }
    const double spread = sw * sxx - sx * sx;
    return spread > 0 ? -(sw * sxy - sx * sy) / spread : 0;
}

}  // namespace

std::vector<responsepoint> correctionpoints(const crossspectra& spectra, playingoutput playing, const pointoptions& options)
{
    if (spectra.segments == 0) return {};
    const std::vector<responsepoint> rough = averagedpoints(spectra, playing, options, 0);
    return averagedpoints(spectra, playing, options, phaseslopedelay(rough));
}

double sumleveldbfs(std::span<const float> sum)
{
    if (sum.empty()) return -std::numeric_limits<double>::infinity();
    double power = 0;
    for (const float x : sum) power += static_cast<double>(x) * x;
    power /= static_cast<double>(sum.size());
    // A sine of peak 1 has a mean power of 1/2.
    return power > 0 ? 10 * std::log10(2 * power) : -std::numeric_limits<double>::infinity();
}

}  // namespace zelvane
