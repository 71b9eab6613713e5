#include "testrecord/measurement.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <numbers>
#include <stdexcept>

#include <fmt/format.h>

#include "dsp/fft.h"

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

// The decoder's delay over a segment (frames), found on its playing output
// against the signal the scene cut: a sweep is read against its own phase,
// which a delay of a few hundred frames would turn by whole turns across a
// sixth of an octave.
int segmentlag(const scene& s, std::size_t index, const quadrecording& decoded)
{
    const segment& seg = s.segments[index];
    const int channel = seg.channel >= 0 ? seg.channel : 0;
    const std::vector<double> signal = segmentsignal(s, index, 1.0);
    std::vector<float> programme(signal.begin(), signal.end());
    const std::span<const float> output =
        std::span<const float>(decoded.channels[channel]).subspan(static_cast<std::size_t>(s.startframe(index)), programme.size());
    return estimatelag(programme, output, static_cast<int>(std::min<std::size_t>(2400, programme.size() / 8)));
}

measurementrow sweeprow(const segment& seg, std::int64_t start, double f, const quadrecording& decoded, int lag)
{
    // A sixth of an octave around f, clipped to the segment.
    const double centre = seg.sweepframe(f);
    const double halfspan = seg.sweepframe(f * std::pow(2.0, 1.0 / 12.0)) - centre;
    const auto from = static_cast<std::int64_t>(std::max(0.0, centre - halfspan));
    const auto to = static_cast<std::int64_t>(std::min(static_cast<double>(seg.frames()), centre + halfspan));
    std::vector<double> phase(static_cast<std::size_t>(to - from));
    for (std::size_t i = 0; i < phase.size(); ++i) phase[i] = seg.sweepphase(static_cast<double>(from - lag) + i);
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


// An iterative radix-2 transform, in place; n a power of two. Enough for the
// analysis windows here (a few per band); FFTW is not worth a dependency of
// the model's library.
// The forward transform in place, through the project's one FFT
// (dsp/fft.h), planned once per size and thread: the analyses use a handful
// of sizes over and over.
void transforminplace(std::vector<std::complex<double>>& a)
{
    thread_local std::vector<std::unique_ptr<fft>> plans;
    for (const auto& p : plans)
        if (p->size() == a.size()) return p->forward(a);
    plans.push_back(std::make_unique<fft>(a.size()));
    plans.back()->forward(a);
}

std::vector<double> makewindow(std::size_t n, spectralwindow kind)
{
    std::vector<double> w(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = 2.0 * std::numbers::pi * (static_cast<double>(i) + 0.5) / static_cast<double>(n);
        w[i] = kind == spectralwindow::hann
                   ? 0.5 - 0.5 * std::cos(x)
                   : 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    }
    return w;
}

// Segment starts of a half-overlapping Welch analysis of `frames` in windows
// of `length`: spread evenly so that the last window ends at the stretch's end.
std::vector<std::size_t> segmentstarts(std::size_t frames, std::size_t length)
{
    if (length == 0 || frames < length) return {};
    const std::size_t count = 1 + 2 * (frames - length) / length;
    std::vector<std::size_t> starts(count);
    for (std::size_t s = 0; s < count; ++s)
        starts[s] = count == 1 ? 0 : (frames - length) * s / (count - 1);
    return starts;
}

// The windowed transform of x[start, start + length).
std::vector<std::complex<double>> windowedtransform(std::span<const float> x, std::size_t start,
                                                     const std::vector<double>& window)
{
    std::vector<std::complex<double>> a(window.size());
    for (std::size_t i = 0; i < window.size(); ++i) a[i] = window[i] * static_cast<double>(x[start + i]);
    transforminplace(a);
    return a;
}

double meansquaretodb(double ms) { return ms > 0 ? std::max(floordb, 10.0 * std::log10(2.0 * ms)) : floordb; }

constexpr std::array<double, 43> nominalthirds = {
    10,   12.5, 16,   20,   25,   31.5, 40,   50,   63,   80,   100,  125,  160,  200,  250,
    315,  400,  500,  630,  800,  1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000,
    10000, 12500, 16000, 20000, 25000, 31500, 40000, 50000, 63000, 80000, 100000, 125000, 160000};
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
        const auto length = seg.frames() - 2 * static_cast<std::int64_t>(margin);
        switch (seg.kind) {
        case segmentkind::silence: {
            measurementrow row{seg.label, 0, -1, {}};
            for (int c = 0; c < 4; ++c) {
                double sum = 0;
                for (std::int64_t n = begin; n < begin + length; ++n) sum += double(decoded.channels[c][n]) * decoded.channels[c][n];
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
        case segmentkind::noise:  // read against its programme (coherentresponse), not here
            break;
        case segmentkind::sweep: {
            const int lag = segmentlag(s, i, decoded);
            for (double f : sweeppoints)
                if (f > seg.frequency && f < seg.endfrequency) rows.push_back(sweeprow(seg, start, f, decoded, lag));
            break;
        }
        }
    }
    return rows;
}

std::vector<measurementrow> sweepcurve(const scene& s, std::size_t segmentindex, const quadrecording& decoded)
{
    requireframes(s, decoded);
    if (segmentindex >= s.segments.size()) throw std::out_of_range("sweepcurve: no such segment");
    const segment& seg = s.segments[segmentindex];
    const int lag = segmentlag(s, segmentindex, decoded);
    std::vector<measurementrow> rows;
    const int first = static_cast<int>(std::ceil(12.0 * std::log2(seg.frequency * 1.1 / 1000.0)));
    const int last = static_cast<int>(std::floor(12.0 * std::log2(seg.endfrequency / 1.1 / 1000.0)));
    for (int k = first; k <= last; ++k)
        rows.push_back(sweeprow(seg, s.startframe(segmentindex), 1000.0 * std::pow(2.0, k / 12.0), decoded, lag));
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


std::vector<thirdoctave> thirdoctavebands(double fromhz, double tohz)
{
    std::vector<thirdoctave> bands;
    for (std::size_t i = 0; i < nominalthirds.size(); ++i) {
        const double nominal = nominalthirds[i];
        if (nominal < fromhz * 0.999 || nominal > tohz * 1.001) continue;
        const double centre = 10.0 * std::pow(10.0, static_cast<double>(i) / 10.0);  // 10 Hz is index 0
        bands.push_back({nominal, centre * std::pow(10.0, -0.05), centre * std::pow(10.0, 0.05)});
    }
    return bands;
}

std::size_t analysislength(std::size_t frames, std::size_t cap)
{
    std::size_t n = 1;
    while (n * 2 <= frames && n * 2 <= cap) n *= 2;
    return n;
}

int estimatelag(std::span<const float> programme, std::span<const float> output, int maxlag)
{
    // A stretch of the programme of up to 2^17 frames from the middle says as
    // much about one delay as the whole, for a fraction of the transform; the
    // output is taken maxlag wider on either side, so that every lag searched
    // compares whole stretches.
    maxlag = std::max(0, maxlag);
    const auto m = static_cast<std::size_t>(maxlag);
    if (programme.size() <= 2 * m || output.size() != programme.size()) return 0;
    const std::size_t length = std::min<std::size_t>(std::size_t{1} << 17, programme.size() - 2 * m);
    const std::size_t from = (programme.size() - length) / 2;  // at least m
    const std::span<const float> x = programme.subspan(from, length);
    const std::span<const float> y = output.subspan(from - m, length + 2 * m);
    const std::size_t n = std::bit_ceil(x.size() + y.size());
    std::vector<std::complex<double>> a(n), b(n);
    for (std::size_t i = 0; i < x.size(); ++i) a[i] = x[i];
    for (std::size_t i = 0; i < y.size(); ++i) b[i] = y[i];
    transforminplace(a);
    transforminplace(b);
    // c[k] = sum_j y[j + k] x[j], the inverse transform of B A*, taken as the
    // forward transform of its conjugate (ifft(z) = conj(fft(conj(z))) / n),
    // since only magnitudes are compared. k = lag + maxlag.
    for (std::size_t k = 0; k < n; ++k) a[k] = std::conj(b[k] * std::conj(a[k]));
    transforminplace(a);
    std::size_t best = m;
    double peak = -1;
    for (std::size_t k = 0; k <= 2 * m; ++k) {
        const double v = std::abs(a[k]);
        if (v > peak) {
            peak = v;
            best = k;
        }
    }
    return static_cast<int>(best) - maxlag;
}

namespace {

// Auto- and cross-spectra of the programme and the four outputs at one
// analysis length, summed over the half-overlapping segments.
struct spectraset {
    std::size_t length = 0;
    double segments = 0;
    std::vector<double> sxx;
    std::array<std::vector<double>, 4> syy;
    std::array<std::vector<std::complex<double>>, 4> sxy;
};

// The windowed transforms of two real stretches at once, as the real and
// imaginary part of one complex transform, parted again by symmetry:
// X[k] = (Z[k] + conj Z[N - k]) / 2, Y[k] = (Z[k] - conj Z[N - k]) / 2i.
void twotransforms(std::span<const float> x, std::span<const float> y, std::size_t start,
                   const std::vector<double>& window, std::vector<std::complex<double>>& z,
                   std::vector<std::complex<double>>& fx, std::vector<std::complex<double>>& fy)
{
    const std::size_t n = window.size();
    z.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        z[i] = {window[i] * static_cast<double>(x[start + i]), window[i] * static_cast<double>(y[start + i])};
    transforminplace(z);
    fx.resize(n / 2 + 1);
    fy.resize(n / 2 + 1);
    for (std::size_t k = 0; k <= n / 2; ++k) {
        const std::complex<double> a = z[k], b = std::conj(z[(n - k) % n]);
        fx[k] = 0.5 * (a + b);
        fy[k] = std::complex<double>(0, -0.5) * (a - b);
    }
}

spectraset analyse(std::span<const float> programme, const std::array<std::span<const float>, 4>& outputs,
                   std::size_t length)
{
    const std::vector<double> window = makewindow(length, spectralwindow::hann);
    const std::size_t half = length / 2;
    const std::vector<std::size_t> starts = segmentstarts(programme.size(), length);
    spectraset c{length, static_cast<double>(starts.size()), std::vector<double>(half + 1), {}, {}};
    for (auto& v : c.sxy) v.assign(half + 1, {});
    for (auto& v : c.syy) v.assign(half + 1, 0.0);
    std::vector<std::complex<double>> z, x, y0, y1, y2, y3;
    for (const std::size_t start : starts) {
        twotransforms(programme, outputs[0], start, window, z, x, y0);
        twotransforms(outputs[1], outputs[2], start, window, z, y1, y2);
        std::vector<std::complex<double>> unused;
        twotransforms(outputs[3], outputs[3], start, window, z, y3, unused);
        const std::array<const std::vector<std::complex<double>>*, 4> ys = {&y0, &y1, &y2, &y3};
        for (std::size_t k = 0; k <= half; ++k) c.sxx[k] += std::norm(x[k]);
        for (std::size_t o = 0; o < 4; ++o) {
            const auto& y = *ys[o];
            for (std::size_t k = 0; k <= half; ++k) {
                c.sxy[o][k] += y[k] * std::conj(x[k]);
                c.syy[o][k] += std::norm(y[k]);
            }
        }
    }
    return c;
}

}  // namespace

std::vector<thirdoctaverow> coherentresponse(std::span<const float> programme,
                                             const std::array<std::span<const float>, 4>& outputs, double rate,
                                             double fromhz, double tohz)
{
    for (const auto& o : outputs)
        if (o.size() != programme.size())
            throw std::invalid_argument("coherentresponse: the outputs and the programme differ in length");
    // The longest window: about 0.7 s, bins of 1.5 Hz at 96 kHz, five of them
    // in the 31.5 Hz band. Higher bands take shorter windows, so that each has
    // some sixteen bins and many segments: noise that does not follow the
    // programme then averages out of the cross-spectrum instead of biasing it.
    const std::size_t longest = analysislength(programme.size(), std::bit_ceil(static_cast<std::size_t>(rate * 0.6)));
    const std::size_t shortest = std::min<std::size_t>(longest, 2048);
    if (longest < 4096) throw std::invalid_argument("coherentresponse: the stretch is too short to analyse");

    // Line the programme up with the outputs first (the decoder's latency,
    // found on the loudest output): a delay left in would cost coherence in
    // the short windows.
    std::size_t loudest = 0;
    double loudestenergy = -1;
    for (std::size_t o = 0; o < 4; ++o) {
        double e = 0;
        for (float v : outputs[o]) e += double(v) * v;
        if (e > loudestenergy) {
            loudestenergy = e;
            loudest = o;
        }
    }
    const int maxlag = static_cast<int>(std::min<double>(0.05 * rate, static_cast<double>(programme.size()) / 8));
    const int lag = estimatelag(programme, outputs[loudest], maxlag);
    const std::size_t skip = static_cast<std::size_t>(std::abs(lag));
    const std::size_t frames = programme.size() - skip;
    const std::span<const float> x = lag >= 0 ? programme.first(frames) : programme.subspan(skip);
    std::array<std::span<const float>, 4> y;
    for (std::size_t o = 0; o < 4; ++o) y[o] = lag >= 0 ? outputs[o].subspan(skip) : outputs[o].first(frames);

    std::vector<spectraset> analyses;
    analyses.reserve(16);  // one per analysis length (at most 7): references stay valid
    auto at = [&](std::size_t length) -> const spectraset& {
        for (const spectraset& c : analyses)
            if (c.length == length) return c;
        analyses.push_back(analyse(x, y, length));
        return analyses.back();
    };

    std::vector<thirdoctaverow> rows;
    std::vector<double> bandpower;
    double strongest = 0;
    for (const thirdoctave& b : thirdoctavebands(fromhz, tohz)) {
        // Three lengths at most (the longest, an eighth and a thirty-second
        // of it): the shortest of them that gives the band its sixteen bins.
        const std::size_t wanted = static_cast<std::size_t>(16.0 * rate / (b.high - b.low));
        std::size_t length = longest;
        for (const std::size_t candidate : {std::max(shortest, longest / 32), std::max(shortest, longest / 8)})
            if (candidate >= wanted) {
                length = candidate;
                break;
            }
        const spectraset& c = at(length);
        const double binhz = rate / static_cast<double>(length);
        const std::size_t half = length / 2;
        thirdoctaverow row;
        row.frequency = b.nominal;
        double px = 0;
        std::array<double, 4> py{};
        const auto first = static_cast<std::size_t>(std::ceil(b.low / binhz));
        const auto last = std::min(half + 1, static_cast<std::size_t>(std::ceil(b.high / binhz)));
        for (std::size_t k = first; k < last; ++k) {
            px += c.sxx[k];
            // The coherent output power at bin k: |Sxy|^2 / Sxx, which is
            // Sxx |H|^2 with H = Sxy / Sxx. Over M segments the output's
            // incoherent part adds Sxx Syy / M to |Sxy|^2 on average; that
            // much is taken off again (the usual unbiased estimate), so that
            // noise in an output does not read as crosstalk.
            if (c.sxx[k] > 0)
                for (int o = 0; o < 4; ++o) {
                    const double m = c.segments;
                    const double unbiased = m > 1 ? (std::norm(c.sxy[o][k]) - c.sxx[k] * c.syy[o][k] / m) / (1 - 1 / m)
                                                  : std::norm(c.sxy[o][k]);
                    py[o] += std::max(0.0, unbiased) / c.sxx[k];
                }
        }
        double windowpower = 0;
        for (double w : makewindow(length, spectralwindow::hann)) windowpower += w * w;
        const double segments = c.segments;
        // Mean square of the programme in the band (one-sided: both signs of
        // frequency), comparable across analysis lengths.
        const double ms = 2.0 * px / (segments * static_cast<double>(length) * windowpower);
        row.programmedb = meansquaretodb(ms);
        for (int o = 0; o < 4; ++o) row.gaindb[o] = px > 0 && py[o] > 0 ? 10.0 * std::log10(py[o] / px) : floordb;
        strongest = std::max(strongest, ms);
        bandpower.push_back(ms);
        rows.push_back(row);
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].covered = bandpower[i] > 0 && bandpower[i] >= strongest * 1e-5;
        if (!rows[i].covered) rows[i].gaindb.fill(floordb);
    }
    return rows;
}

double powerspectrum::bandmeansquare(double lowhz, double highhz) const
{
    double sum = 0;
    for (std::size_t k = 0; k < bins.size(); ++k) {
        const double f = static_cast<double>(k) * binhz();
        if (f >= lowhz && f < highhz) sum += bins[k];
    }
    return sum;
}

powerspectrum welchspectrum(std::span<const float> x, double rate, std::size_t length, spectralwindow window)
{
    if (length == 0 || (length & (length - 1)) != 0 || length > x.size())
        throw std::invalid_argument("welchspectrum: the window must be a power of two no longer than the stretch");
    const std::vector<double> w = makewindow(length, window);
    double windowpower = 0;
    for (double v : w) windowpower += v * v;
    powerspectrum p{rate, length, std::vector<double>(length / 2 + 1)};
    const std::vector<std::size_t> starts = segmentstarts(x.size(), length);
    for (const std::size_t start : starts) {
        const auto a = windowedtransform(x, start, w);
        for (std::size_t k = 0; k <= length / 2; ++k) p.bins[k] += std::norm(a[k]);
    }
    const double scale = 1.0 / (static_cast<double>(starts.size()) * static_cast<double>(length) * windowpower);
    for (std::size_t k = 0; k <= length / 2; ++k)
        p.bins[k] *= (k == 0 || k == length / 2) ? scale : 2.0 * scale;
    return p;
}

double dcdbfs(std::span<const float> x)
{
    // Hann-weighted: a plain mean of a stretch that is not a whole number of
    // a tone's periods keeps some of the tone (a 1 kHz tone at -20 dBFS over
    // 10 s leaves about -110 dBFS), the weighted one next to nothing.
    double sum = 0, weight = 0;
    const auto n = static_cast<double>(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (static_cast<double>(i) + 0.5) / n);
        sum += w * x[i];
        weight += w;
    }
    return todb(weight > 0 ? std::abs(sum / weight) : 0.0);
}

double bandleveldbfs(std::span<const float> x, double rate, double lowhz, double highhz, double resolutionhz)
{
    const std::size_t length = analysislength(x.size(), std::bit_ceil(static_cast<std::size_t>(rate / resolutionhz)));
    return meansquaretodb(welchspectrum(x, rate, length).bandmeansquare(lowhz, highhz));
}

double thdplusnoise(std::span<const float> x, double rate, double tonehz, double tohz)
{
    // The tone by least squares at its known frequency (with the stretch's
    // mean), taken out in the time domain: what is left has no window
    // leakage of the tone in it, so the floor is the analysis's, not the
    // window's side lobes.
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    const double w = 2.0 * std::numbers::pi * tonehz / rate;
    double mean = 0;
    for (float v : x) mean += v;
    mean /= static_cast<double>(std::max<std::size_t>(1, x.size()));
    for (std::size_t n = 0; n < x.size(); ++n) {
        const double c = std::cos(w * static_cast<double>(n)), s = std::sin(w * static_cast<double>(n));
        cc += c * c;
        ss += s * s;
        cs += c * s;
        xc += (x[n] - mean) * c;
        xs += (x[n] - mean) * s;
    }
    const double det = cc * ss - cs * cs;
    if (det <= 0) return 0;
    const double a = (xc * ss - xs * cs) / det, b = (xs * cc - xc * cs) / det;
    std::vector<float> residual(x.size());
    for (std::size_t n = 0; n < x.size(); ++n)
        residual[n] = static_cast<float>(x[n] - a * std::cos(w * static_cast<double>(n)) - b * std::sin(w * static_cast<double>(n)));
    const std::size_t length = analysislength(x.size(), std::bit_ceil(static_cast<std::size_t>(rate / 4)));
    const powerspectrum p = welchspectrum(residual, rate, length, spectralwindow::hann);
    // A few bins either side of the tone hold what the fit could not take out
    // of a tone whose level moves a little; they are the tone's.
    const double lobe = 4.0 * p.binhz();
    const double tone = (a * a + b * b) / 2 + p.bandmeansquare(tonehz - lobe, tonehz + lobe);
    const double rest = p.bandmeansquare(20.0, tonehz - lobe) + p.bandmeansquare(tonehz + lobe, tohz);
    return tone + rest > 0 ? std::sqrt(rest / (tone + rest)) : 0.0;
}

double largeststep(std::span<const float> x)
{
    double step = 0;
    for (std::size_t i = 1; i < x.size(); ++i) step = std::max(step, std::abs(double(x[i]) - double(x[i - 1])));
    return step;
}

double energydb(std::span<const float> x)
{
    double sum = 0;
    for (float v : x) sum += double(v) * v;
    return x.empty() || sum <= 0 ? floordb : std::max(floordb, 10.0 * std::log10(sum / static_cast<double>(x.size())));
}

const thirdoctaverow* bandmeasurement::reference() const
{
    const thirdoctaverow* best = nullptr;
    for (const thirdoctaverow& r : rows)
        if (r.covered && (!best || std::abs(std::log(r.frequency / 1000)) < std::abs(std::log(best->frequency / 1000))))
            best = &r;
    return best;
}

std::vector<std::vector<float>> scenesignals(const scene& s, double level)
{
    std::vector<std::vector<float>> signals(s.segments.size());
    scenerenderer renderer(s, level, -std::numeric_limits<double>::infinity());
    quadsample q;
    double amplitude = 0;
    for (std::size_t i = 0; i < s.segments.size(); ++i) {
        const segment& seg = s.segments[i];
        const bool plays = seg.kind != segmentkind::silence && (seg.channel >= 0 || seg.sumalone);
        if (plays) signals[i].reserve(static_cast<std::size_t>(seg.frames()));
        for (std::int64_t n = 0; n < seg.frames(); ++n) {
            renderer.next(q, amplitude);
            if (!plays) continue;
            const std::array<double, 4> c = {q.frontleft, q.frontright, q.backleft, q.backright};
            signals[i].push_back(static_cast<float>(seg.sumalone ? c[0] : c[static_cast<std::size_t>(seg.channel)]));
        }
    }
    return signals;
}

std::vector<bandmeasurement> measurebands(const scene& s, const quadrecording& decoded, double level)
{
    requireframes(s, decoded);
    const std::vector<std::vector<float>> signals = scenesignals(s, level);
    std::vector<bandmeasurement> bands;
    const auto edge = static_cast<std::int64_t>(0.25 * programmerate);
    for (std::size_t i = 0; i < s.segments.size(); ++i) {
        const segment& seg = s.segments[i];
        if (seg.kind == segmentkind::silence || (seg.channel < 0 && !seg.sumalone)) continue;
        const std::int64_t first = s.startframe(i) + edge;
        const std::int64_t frames = seg.frames() - 2 * edge;
        if (frames < 8192) continue;
        const std::span<const float> programme = std::span<const float>(signals[i]).subspan(static_cast<std::size_t>(edge), static_cast<std::size_t>(frames));
        std::array<std::span<const float>, 4> outputs;
        for (std::size_t c = 0; c < 4; ++c)
            outputs[c] = std::span<const float>(decoded.channels[c]).subspan(static_cast<std::size_t>(first), programme.size());
        bandmeasurement b;
        b.segment = i;
        b.label = seg.label;
        b.channel = seg.sumalone ? -1 : seg.channel;
        b.startseconds = static_cast<double>(s.startframe(i)) / programmerate;
        b.endseconds = static_cast<double>(s.startframe(i) + seg.frames()) / programmerate;
        b.rows = coherentresponse(programme, outputs, programmerate);
        bands.push_back(std::move(b));
    }
    return bands;
}

std::string formatbandtable(const std::vector<bandmeasurement>& bands)
{
    std::string out;
    for (const bandmeasurement& b : bands) {
        const thirdoctaverow* ref = b.reference();
        out += fmt::format("{} ({:.2f}-{:.2f} s): {}\n", b.label, b.startseconds, b.endseconds,
                           b.channel < 0 ? "the sum alone; response of every output against its own 1 kHz"
                                         : fmt::format("{} alone; response of {} against its 1 kHz, separation from {} "
                                                       "(front/back) and from the worst of the other three",
                                                       channelshort[b.channel], channelshort[b.channel],
                                                       channelshort[b.partner()]));
        out += fmt::format("{:>7}  {:>7} {:>7} {:>7} {:>7}  ", "Hz", "FL dB", "FR dB", "BL dB", "BR dB");
        out += b.channel < 0 ? fmt::format("{:>7} {:>7} {:>7} {:>7}\n", "FL rsp", "FR rsp", "BL rsp", "BR rsp")
                             : fmt::format("{:>7} {:>7} {:>7}\n", "resp", "sep f/b", "worst");
        for (const thirdoctaverow& r : b.rows) {
            if (!r.covered) continue;
            out += fmt::format("{:>7g} ", r.frequency);
            for (double g : r.gaindb) out += fmt::format(" {:>7}", formatdb(g));
            out += "  ";
            if (b.channel < 0) {
                for (int c = 0; c < 4; ++c) out += fmt::format(" {:>7.2f}", r.gaindb[c] - (ref ? ref->gaindb[c] : 0.0));
            } else {
                const double own = r.gaindb[b.channel];
                // From an output with nothing in it at all the separation is
                // unbounded.
                auto separation = [&](double other) { return other <= floordb ? std::string("inf") : formatdb(own - other); };
                double loudestother = floordb;
                for (int c = 0; c < 4; ++c)
                    if (c != b.channel) loudestother = std::max(loudestother, r.gaindb[c]);
                out += fmt::format(" {:>7.2f} {:>7} {:>7}", own - (ref ? ref->gaindb[b.channel] : 0.0),
                                   separation(r.gaindb[b.partner()]), separation(loudestother));
            }
            out += "\n";
        }
    }
    return out;
}

std::string formatdb(double db)
{
    if (db <= floordb) return "-inf";
    if (std::isinf(db)) return db > 0 ? "inf" : "-inf";
    return fmt::format("{:.1f}", db);
}

}  // namespace zelvane
