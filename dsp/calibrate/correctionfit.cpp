#include "correctionfit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace zelvane {

namespace {

constexpr double delayscale = 10e-6;  // the delay's parameter in tens of microseconds: the other parameters' size
constexpr double lowestcorner = 10;
constexpr double highestcorner = 40000;
// One more shelf must take off at least this share of the leakage's power.
constexpr double shelfgain = 2.0 / 3.0;
// Leakage this small (-70 dB) needs no more shelves.
constexpr double goodenough = 1e-7;
// A tone band: its points span less than a third of an octave.
const double toneoctaves = 1.0 / 3.0;
// The centres and the ratio zero / pole a new shelf starts from: a rise and
// a fall in each part of the band.
constexpr std::array<double, 6> shelfstarts{150, 400, 1000, 2500, 6000, 12000};
constexpr std::array<double, 2> shelfratios{1.6, 1 / 1.6};

using complex = std::complex<double>;

struct weighted {
    double hz;
    complex correction;
    double weight;
    double power;  // the sum's density, dB against the strongest
};

// Equal weight for every point measured well (coherence 0.99 and up), less
// for the noisier ones: the variance of the ratio grows as (1 - g) / g.
double weightof(const responsepoint& p)
{
    const double g = std::clamp(p.coherence, 0.0, 1.0 - 1e-12);
    return std::min(1.0, g / (1 - g) / 99);
}

struct model {
    double sign = 1;
    std::vector<double> theta;  // log|gain|, delay / delayscale, then log zero, log pole per shelf

    int shelves() const { return static_cast<int>(theta.size() - 2) / 2; }

    sidecorrection correction() const
    {
        sidecorrection c;
        c.gain = sign * std::exp(theta[0]);
        c.delayseconds = theta[1] * delayscale;
        for (int k = 0; k < shelves(); ++k) {
            const double z = std::exp(theta[2 + 2 * k]), p = std::exp(theta[3 + 2 * k]);
            // A shelf whose corners met does nothing: leave it out.
            if (std::abs(std::log(z / p)) < 1e-6) continue;
            c.shelves[c.shelfcount++] = {z, p};
        }
        return c;
    }

    void clamp()
    {
        theta[1] = std::clamp(theta[1], -maxcorrectiondelay / delayscale, maxcorrectiondelay / delayscale);
        for (std::size_t i = 2; i < theta.size(); ++i) {
            theta[i] = std::clamp(theta[i], std::log(lowestcorner), std::log(highestcorner));
        }
    }
};

complex modelresponse(const model& m, double hz)
{
    complex lnm(m.theta[0], -2 * std::numbers::pi * hz * m.theta[1] * delayscale);
    for (int k = 0; k < m.shelves(); ++k) {
        lnm += std::log(complex(1, hz / std::exp(m.theta[2 + 2 * k]))) - std::log(complex(1, hz / std::exp(m.theta[3 + 2 * k])));
    }
    return m.sign * std::exp(lnm);
}

double cost(const model& m, std::span<const weighted> points)
{
    double sum = 0, weights = 0;
    for (const weighted& p : points) {
        sum += p.weight * std::norm(1.0 - modelresponse(m, p.hz) / p.correction);
        weights += p.weight;
    }
    return sum / weights;
}

// Solves a x = b in place (b becomes x) by elimination with partial
// pivoting; false when a is singular.
bool solve(std::vector<double>& a, std::vector<double>& b)
{
    const std::size_t n = b.size();
    for (std::size_t col = 0; col < n; ++col) {
        std::size_t pivot = col;
        for (std::size_t row = col + 1; row < n; ++row) {
            if (std::abs(a[row * n + col]) > std::abs(a[pivot * n + col])) pivot = row;
        }
        if (!(std::abs(a[pivot * n + col]) > 1e-300)) return false;
        if (pivot != col) {
            for (std::size_t k = 0; k < n; ++k) std::swap(a[col * n + k], a[pivot * n + k]);
            std::swap(b[col], b[pivot]);
        }
        for (std::size_t row = col + 1; row < n; ++row) {
            const double f = a[row * n + col] / a[col * n + col];
            for (std::size_t k = col; k < n; ++k) a[row * n + k] -= f * a[col * n + k];
            b[row] -= f * b[col];
        }
    }
    for (std::size_t col = n; col-- > 0;) {
        for (std::size_t k = col + 1; k < n; ++k) b[col] -= a[col * n + k] * b[k];
        b[col] /= a[col * n + col];
    }
    return true;
}

// Levenberg-Marquardt from m; returns the cost reached.
double refine(model& m, std::span<const weighted> points)
{
    const std::size_t n = m.theta.size();
    double current = cost(m, points);
    double lambda = 1e-3;
    std::vector<double> jtj(n * n), jtr(n), a(n * n), step(n);
    std::vector<complex> dlnm(n);
    for (int iteration = 0; iteration < 300 && current > 1e-14; ++iteration) {
        std::fill(jtj.begin(), jtj.end(), 0.0);
        std::fill(jtr.begin(), jtr.end(), 0.0);
        for (const weighted& p : points) {
            const complex ratio = modelresponse(m, p.hz) / p.correction;
            const complex residual = 1.0 - ratio;
            dlnm[0] = 1;
            dlnm[1] = complex(0, -2 * std::numbers::pi * p.hz * delayscale);
            for (int k = 0; k < m.shelves(); ++k) {
                const complex jz(0, p.hz / std::exp(m.theta[2 + 2 * k]));
                const complex jp(0, p.hz / std::exp(m.theta[3 + 2 * k]));
                dlnm[2 + 2 * k] = -jz / (1.0 + jz);
                dlnm[3 + 2 * k] = jp / (1.0 + jp);
            }
            // d residual / d theta = -ratio * d ln M / d theta; real and
            // imaginary parts are two residuals of their own.
            for (std::size_t i = 0; i < n; ++i) {
                const complex ji = -ratio * dlnm[i];
                jtr[i] += p.weight * (ji.real() * residual.real() + ji.imag() * residual.imag());
                for (std::size_t j = 0; j <= i; ++j) {
                    const complex jj = -ratio * dlnm[j];
                    jtj[i * n + j] += p.weight * (ji.real() * jj.real() + ji.imag() * jj.imag());
                }
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < i; ++j) jtj[j * n + i] = jtj[i * n + j];
        }
        bool improved = false;
        while (lambda < 1e12) {
            a = jtj;
            for (std::size_t i = 0; i < n; ++i) {
                a[i * n + i] += lambda * jtj[i * n + i] + 1e-12;
                step[i] = -jtr[i];
            }
            model trial = m;
            if (solve(a, step)) {
                for (std::size_t i = 0; i < n; ++i) trial.theta[i] += step[i];
                trial.clamp();
                const double next = cost(trial, points);
                if (next < current) {
                    const double before = current;
                    m = trial;
                    current = next;
                    lambda = std::max(lambda / 3, 1e-9);
                    improved = before - next > 1e-12 * before;
                    break;
                }
            }
            lambda *= 4;
        }
        if (!improved) break;
    }
    return current;
}

// A first guess of gain, delay and polarity: the delay from the slope of the
// unwrapped phase, the polarity and gain from what is left.
model firstguess(std::span<const weighted> points)
{
    double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    double previous = 0, unwrapped = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double phase = std::arg(points[i].correction);
        if (i == 0) {
            unwrapped = phase;
        } else {
            double step = phase - previous;
            step -= 2 * std::numbers::pi * std::round(step / (2 * std::numbers::pi));
            unwrapped += step;
        }
        previous = phase;
        const double w = points[i].weight, x = 2 * std::numbers::pi * points[i].hz;
        sw += w;
        sx += w * x;
        sy += w * unwrapped;
        sxx += w * x * x;
        sxy += w * x * unwrapped;
    }
    const double spread = sw * sxx - sx * sx;
    const double delay = spread > 0 ? -(sw * sxy - sx * sy) / spread : 0;
    model m;
    m.theta = {0, delay / delayscale};
    m.clamp();
    complex mean;
    double logmagnitude = 0;
    for (const weighted& p : points) {
        mean += p.weight * p.correction * std::polar(1.0, 2 * std::numbers::pi * p.hz * m.theta[1] * delayscale);
        logmagnitude += p.weight * std::log(std::abs(p.correction));
    }
    m.sign = mean.real() < 0 ? -1 : 1;
    m.theta[0] = logmagnitude / sw;
    return m;
}

// A tone: the gain at its strongest point and the smallest delay that gives
// the phase there (the polarity turned over only if the delay would not fit
// otherwise).
sidecorrection tonecorrection(std::span<const weighted> points, double& tonehz)
{
    const weighted& strongest = *std::max_element(
        points.begin(), points.end(), [](const weighted& a, const weighted& b) { return a.power < b.power; });
    tonehz = strongest.hz;
    sidecorrection c;
    const double omega = 2 * std::numbers::pi * strongest.hz;
    const double phase = std::arg(strongest.correction);  // -pi..pi: the smallest delay
    c.gain = std::abs(strongest.correction);
    c.delayseconds = -phase / omega;
    if (std::abs(c.delayseconds) > maxcorrectiondelay) {
        const double turned = phase > 0 ? phase - std::numbers::pi : phase + std::numbers::pi;
        c.gain = -c.gain;
        c.delayseconds = std::clamp(-turned / omega, -maxcorrectiondelay, maxcorrectiondelay);
    }
    return c;
}

}  // namespace

std::complex<double> correctionresponse(const sidecorrection& correction, double hz)
{
    complex response = std::polar(correction.gain, -2 * std::numbers::pi * hz * correction.delayseconds);
    for (int k = 0; k < correction.shelfcount && k < maxshelves; ++k) {
        const correctionshelf& s = correction.shelves[k];
        response *= complex(1, hz / s.zerohz) / complex(1, hz / s.polehz);
    }
    return response;
}

double leakage(const sidecorrection& correction, const responsepoint& point)
{
    return std::abs(1.0 - correctionresponse(correction, point.hz) / point.correction);
}

namespace {

std::vector<weighted> prepared(std::span<const responsepoint> measured)
{
    std::vector<weighted> points;
    for (const responsepoint& p : measured) {
        if (std::abs(p.correction) > 0 && std::isfinite(std::abs(p.correction))) {
            points.push_back({p.hz, p.correction, weightof(p), p.sumdb});
        }
    }
    std::sort(points.begin(), points.end(), [](const weighted& a, const weighted& b) { return a.hz < b.hz; });
    return points;
}

double rmsdb(std::span<const weighted> points, const sidecorrection& c)
{
    double sum = 0, weights = 0;
    for (const weighted& p : points) {
        sum += p.weight * std::norm(1.0 - correctionresponse(c, p.hz) / p.correction);
        weights += p.weight;
    }
    return 10 * std::log10(std::max(sum / weights, 1e-30));
}

bool istone(std::span<const weighted> points)
{
    return std::log2(points.back().hz / points.front().hz) < toneoctaves;
}

// The parameters of a correction, for a fit to start from.
model modelof(const sidecorrection& c)
{
    model m;
    m.sign = c.gain < 0 ? -1 : 1;
    m.theta = {std::log(std::abs(c.gain)), c.delayseconds / delayscale};
    for (int k = 0; k < c.shelfcount && k < maxshelves; ++k) {
        m.theta.push_back(std::log(c.shelves[k].zerohz));
        m.theta.push_back(std::log(c.shelves[k].polehz));
    }
    m.clamp();
    return m;
}

// From a fit, one shelf more at a time up to `most` (each round's starts add
// one shelf to the best fit with one fewer), keeping the fewest shelves that
// the data supports: one more only while it takes off shelfgain of the
// leakage's power.
model withshelves(model best, double bestcost, std::span<const weighted> points, int most)
{
    model chosen = best;
    double chosencost = bestcost;
    most = std::clamp(most, 0, maxshelves);
    for (int k = best.shelves() + 1; k <= most && chosencost > goodenough; ++k) {
        model round = best;
        double roundcost = std::numeric_limits<double>::infinity();
        for (const double centre : shelfstarts) {
            for (const double ratio : shelfratios) {
                model m = best;
                m.theta.push_back(std::log(centre * std::sqrt(ratio)));
                m.theta.push_back(std::log(centre / std::sqrt(ratio)));
                m.clamp();
                const double c = refine(m, points);
                if (c < roundcost) {
                    roundcost = c;
                    round = m;
                }
            }
        }
        best = round;
        bestcost = roundcost;
        if (bestcost < shelfgain * chosencost) {
            chosen = best;
            chosencost = bestcost;
        }
    }
    return chosen;
}

}  // namespace

correctionfit fitcorrection(std::span<const responsepoint> measured, const fitoptions& options)
{
    correctionfit out;
    const std::vector<weighted> points = prepared(measured);
    out.points = static_cast<int>(points.size());
    if (points.empty()) return out;
    out.leakagebeforedb = rmsdb(points, sidecorrection{});

    if (istone(points)) {
        out.tone = true;
        out.correction = tonecorrection(points, out.tonehz);
        out.leakageafterdb = rmsdb(points, out.correction);
        return out;
    }

    model best = firstguess(points);
    const double cost = refine(best, points);
    const model chosen = withshelves(best, cost, points, options.shelves);
    out.correction = chosen.correction();
    out.leakageafterdb = rmsdb(points, out.correction);
    return out;
}

std::vector<responsepoint> refinedtargets(std::span<const responsepoint> after, const sidecorrection& applied)
{
    std::vector<responsepoint> targets(after.begin(), after.end());
    for (responsepoint& p : targets) p.correction *= correctionresponse(applied, p.hz);
    return targets;
}

correctionfit refinecorrection(std::span<const responsepoint> targets, const sidecorrection& applied,
                               const fitoptions& options)
{
    correctionfit out;
    const std::vector<weighted> points = prepared(targets);
    out.points = static_cast<int>(points.size());
    if (points.empty()) {
        out.correction = applied;
        return out;
    }
    out.leakagebeforedb = rmsdb(points, applied);
    if (istone(points)) {
        out.tone = true;
        out.correction = tonecorrection(points, out.tonehz);
    } else {
        model m = modelof(applied);
        const double cost = refine(m, points);
        // One shelf more at most per round: the rounds are few, and each
        // start of a new shelf is a whole fit.
        out.correction = withshelves(m, cost, points, std::min(options.shelves, m.shelves() + 1)).correction();
    }
    out.leakageafterdb = rmsdb(points, out.correction);
    return out;
}

}  // namespace zelvane
