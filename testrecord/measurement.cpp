/*
 * Measures how strongly each channel of a decoded record carries the signal its scene put there.
 * measurescene and sweepcurve check the recording's length, then derive frame ranges and an
 * expected phase track from the scene; trackedlevels correlates the four channels with that track.
 * The resulting rows feed formattable and worstseparation. No state is kept between calls, but the
 * scene must be the one the record was made from, since positions and phases come from it alone.
 */
#include "testrecord/measurement.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <stdexcept>

#include <fmt/format.h>

namespace zelvane {

namespace {

constexpr double margin = 0.1 * streamrate;  // frames kept clear of a segment's ends
// Keeps digital zero finite: two silent channels would otherwise give -inf minus -inf, which is
// NaN. formattable detects silence by comparing with this value.
constexpr double floordb = -200.0;

double todb(double amplitude) { return amplitude > 0 ? std::max(floordb, 20.0 * std::log10(amplitude)) : floordb; }

// Measures all four channels against one phase track over [begin, begin + n).
std::array<double, 4> trackedlevels(const quadrecording& decoded, std::int64_t begin, std::span<const double> phase)
{
    std::array<double, 4> db{};
    for (int c = 0; c < 4; ++c) {
        // The span is not checked against the channel's size, so requireframes must have passed
        // first.
        const std::span<const float> x(decoded.channels[c].data() + begin, phase.size());
        db[c] = todb(trackedamplitude(x, phase));
    }
    return db;
}

// A logarithmic sweep spends equal time on equal frequency ratios: from 20 Hz to 15 kHz in 8 s an
// octave takes about 0.84 s, so the window reaches about 0.07 s to either side of f. f must lie
// inside the sweep's range, or `to` can fall below `from`.
measurementrow sweeprow(const segment& seg, std::int64_t start, double f, const quadrecording& decoded)
{
    // A sixth of an octave around f, clipped to the segment.
    const double centre = seg.sweepframe(f);
    const double halfspan = seg.sweepframe(f * std::pow(2.0, 1.0 / 12.0)) - centre;
    const auto from = static_cast<std::int64_t>(std::max(0.0, centre - halfspan));
    const auto to = static_cast<std::int64_t>(std::min(static_cast<double>(seg.frames()), centre + halfspan));
    std::vector<double> phase(static_cast<std::size_t>(to - from));
    // Counted from the segment's start, as the renderer does for sweeps; only the read position
    // adds the record offset.
    for (std::size_t i = 0; i < phase.size(); ++i) phase[i] = seg.sweepphase(static_cast<double>(from) + i);
    return {seg.label, f, seg.channel, trackedlevels(decoded, start + from, phase)};
}

// Every segment is read where the scene puts it: a shorter recording would be
// read past its end.
void requireframes(const scene& s, const quadrecording& decoded)
{
    for (const auto& channel : decoded.channels) {
        if (static_cast<std::int64_t>(channel.size()) < s.frames()) {
            throw std::invalid_argument("the recording is shorter than the scene " + s.name);
        }
    }
}

}  // namespace

// Needs wanted >= 0, because separation() indexes dbfs with it.
double measurementrow::worst() const
{
    double w = std::numeric_limits<double>::infinity();
    for (int c = 0; c < 4; ++c)
        if (c != wanted) w = std::min(w, separation(c));
    return w;
}

// Rotating x back by the phase makes the wanted component stand still and add up, while other
// frequencies keep turning and largely cancel. The magnitude ignores a constant phase offset, such
// as a fixed delay gives a tone. Half of a real sine's amplitude lands in this product, hence the
// factor 2: a sine of 0.1 averages to 0.05 and returns 0.1.
double trackedamplitude(std::span<const float> x, std::span<const double> phase)
{
    const std::size_t n = std::min(x.size(), phase.size());
    if (n < 2) return 0;
    std::complex<double> acc;
    double weight = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The half-sample offset keeps the window symmetric: n = 4 gives weights of about 0.15,
        // 0.85, 0.85, 0.15.
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / n);
        acc += w * x[i] * std::polar(1.0, -2.0 * std::numbers::pi * phase[i]);
        weight += w;
    }
    return 2.0 * std::abs(acc) / weight;
}

std::vector<measurementrow> measurescene(const scene& s, const quadrecording& decoded)
{
    requireframes(s, decoded);
    std::vector<measurementrow> rows;
    for (std::size_t i = 0; i < s.segments.size(); ++i) {
        const segment& seg = s.segments[i];
        const std::int64_t start = s.startframe(i);
        const auto begin = start + static_cast<std::int64_t>(margin);
        // Segments must last longer than the two margins together; the shortest built-in silence,
        // 0.5 s, leaves 0.3 s.
        const auto length = seg.frames() - 2 * static_cast<std::int64_t>(margin);
        switch (seg.kind) {
        case segmentkind::silence: {
            measurementrow row{seg.label, 0, -1, {}};
            for (int c = 0; c < 4; ++c) {
                double sum = 0;
                for (std::int64_t n = begin; n < begin + length; ++n) sum += double(decoded.channels[c][n]) * decoded.channels[c][n];
                // Doubling the mean square puts a full-scale sine, whose mean square is 0.5, at 0
                // dB like the tone levels.
                row.dbfs[c] = todb(std::sqrt(2.0 * sum / static_cast<double>(std::max<std::int64_t>(1, length))));
            }
            rows.push_back(row);
            break;
        }
        case segmentkind::tone: {
            // Phase on the record's own clock, as the tone was made.
            std::vector<double> phase(static_cast<std::size_t>(length));
            for (std::size_t k = 0; k < phase.size(); ++k) phase[k] = seg.frequency * static_cast<double>(begin + k) / streamrate;
            rows.push_back({seg.label, seg.frequency, seg.channel, trackedlevels(decoded, begin, phase)});
            break;
        }
        case segmentkind::sweep:
            for (double f : sweeppoints)
                if (f > seg.frequency && f < seg.endfrequency) rows.push_back(sweeprow(seg, start, f, decoded));
            break;
        }
    }
    return rows;
}

std::vector<measurementrow> sweepcurve(const scene& s, std::size_t segmentindex, const quadrecording& decoded)
{
    requireframes(s, decoded);
    if (segmentindex >= s.segments.size()) throw std::out_of_range("sweepcurve: no such segment");
    const segment& seg = s.segments[segmentindex];
    std::vector<measurementrow> rows;
    // Steps count semitones from 1 kHz, where k = 0. Staying 10% inside both ends leaves room for
    // sweeprow's window, which reaches only about 6% in frequency. A sweep from 20 Hz to 15 kHz
    // gives k = -66 to 45, about 22 Hz to 13.5 kHz.
    const int first = static_cast<int>(std::ceil(12.0 * std::log2(seg.frequency * 1.1 / 1000.0)));
    const int last = static_cast<int>(std::floor(12.0 * std::log2(seg.endfrequency / 1.1 / 1000.0)));
    for (int k = first; k <= last; ++k)
        rows.push_back(sweeprow(seg, s.startframe(segmentindex), 1000.0 * std::pow(2.0, k / 12.0), decoded));
    return rows;
}

std::string formattable(const std::vector<measurementrow>& rows)
{
    std::string out = fmt::format("{:<22} {:>7} {:>6}  {:>8} {:>8} {:>8} {:>8}   {:>7} {:>7} {:>7} {:>7}  {:>7}\n",
                                  "segment", "Hz", "wanted", "FL dBFS", "FR dBFS", "BL dBFS", "BR dBFS", "sep FL",
                                  "sep FR", "sep BL", "sep BR", "worst");
    for (const measurementrow& r : rows) {
        // A channel with nothing at all in it (digital silence) reads -inf, and
        // the separation from it inf; any other separation prints as measured,
        // however large.
        auto level = [](double db) { return db <= floordb ? std::string("-inf") : fmt::format("{:.2f}", db); };
        auto sep = [](double db) { return std::isinf(db) ? std::string("inf") : fmt::format("{:.1f}", db); };
        out += fmt::format("{:<22} {:>7} {:>6}  {:>8} {:>8} {:>8} {:>8}  ", r.label,
                           r.frequency > 0 ? fmt::format("{:.0f}", r.frequency) : std::string("-"),
                           r.wanted >= 0 ? std::string(channelshort[r.wanted]) : std::string("-"), level(r.dbfs[0]),
                           level(r.dbfs[1]), level(r.dbfs[2]), level(r.dbfs[3]));
        for (int c = 0; c < 4; ++c) {
            // The test for wanted < 0 must come first, since the last one indexes dbfs with it. A
            // wanted channel at the floor has no separation to report, so its row shows dashes.
            const bool none = r.wanted < 0 || c == r.wanted || r.dbfs[r.wanted] <= floordb;
            out += fmt::format(" {:>7}", none ? std::string("-") : r.dbfs[c] <= floordb ? "inf" : sep(r.separation(c)));
        }
        out += r.wanted < 0 ? fmt::format("  {:>7}\n", "-") : fmt::format("  {:>7.1f}\n", r.worst());
    }
    return out;
}

// Returns infinity when no row has a wanted channel, as for a scene of silence alone.
double worstseparation(const std::vector<measurementrow>& rows)
{
    double w = std::numeric_limits<double>::infinity();
    for (const measurementrow& r : rows)
        if (r.wanted >= 0) w = std::min(w, r.worst());
    return w;
}

}  // namespace zelvane
