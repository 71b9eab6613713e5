#include "testrecord/cd4encoder.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/equalisers.h"

namespace zelvane {

namespace {

constexpr double fullscale = 1.0 - 1.0 / 8388608.0;  // the largest 24-bit sample

double sinc(double u)
{
    if (u == 0.0) return 1.0;
    const double x = std::numbers::pi * u;
    return std::sin(x) / x;
}

// The integral of sinc over [a, a + 1], by Simpson's rule (sinc is smooth).
double sincintegral(double a)
{
    constexpr int steps = 256;
    const double h = 1.0 / steps;
    double sum = sinc(a) + sinc(a + 1.0);
    for (int i = 1; i < steps; ++i) sum += (i % 2 ? 4.0 : 2.0) * sinc(a + i * h);
    return sum * h / 3.0;
}

}  // namespace

anrsinverse::anrsinverse()
{
    // The decoder's own coefficients, exactly as it quantised them.
    const anrseq decoder(eqdesignrate);
    for (int i = 0; i < anrseq::sections; ++i) {
        const double a = decoder.coefs(i).alpha / 65536.0;
        const double b = decoder.coefs(i).beta / 65536.0;
        const double c = decoder.coefs(i).gamma / 65536.0;
        const double g = decoder.coefs(i).gain / 65536.0;
        const double m = 2.0 * a * (g - 1.0);
        section& s = sections[i];
        s.num = {1.0, -2.0 * c, 2.0 * b};
        s.den = {1.0 + m, -2.0 * c, 2.0 * b - m};
    }
}

double anrsinverse::filter(double x) noexcept
{
    for (section& s : sections) {
        const double y = (s.num[0] * x + s.num[1] * s.x[0] + s.num[2] * s.x[1] - s.den[1] * s.y[0] -
                          s.den[2] * s.y[1]) /
                         s.den[0];
        s.x = {x, s.x[0]};
        s.y = {y, s.y[0]};
        x = y;
    }
    return x;
}

const std::array<double, 2 * (intervalintegrator::lookahead + 1)>& intervalintegrator::taps()
{
    // Tap i weights the input i samples before the newest one, which is the
    // frequency at n + lookahead; the interval [n - 1, n] is centred on tap
    // lookahead + 0.5. Blackman-windowed, then scaled to a DC gain of exactly 1.
    static const auto table = [] {
        constexpr int n = 2 * (lookahead + 1);
        std::array<double, n> h{};
        const double centre = lookahead + 0.5;
        const double halfwidth = lookahead + 1.0;
        double total = 0;
        for (int i = 0; i < n; ++i) {
            const double j = i - lookahead;  // the sample is x[n - j]
            const double r = (i - centre) / halfwidth;
            const double w = 0.42 + 0.5 * std::cos(std::numbers::pi * r) + 0.08 * std::cos(2 * std::numbers::pi * r);
            h[i] = sincintegral(j - 1.0) * w;
            total += h[i];
        }
        for (double& v : h) v /= total;
        return h;
    }();
    return table;
}

intervalintegrator::intervalintegrator() = default;

double intervalintegrator::step(double x) noexcept
{
    constexpr int n = 2 * (lookahead + 1);
    pos = (pos + n - 1) % n;
    hist[pos] = x;
    const auto& h = taps();
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += h[i] * hist[(pos + i) % n];
    return sum;
}

cd4encoder::cd4encoder() : delay(latency) {}

double cd4encoder::carrier(side& s, double difference, double amplitude, int k) noexcept
{
    double deviation = s.emphasis.filter(difference) * deviationperunit;
    counts.peakdeviation = std::max(counts.peakdeviation, std::abs(deviation));
    if (std::abs(deviation) > maxdeviation) {
        deviation = std::copysign(maxdeviation, deviation);
        ++counts.deviationclipped;
    }
    s.phase += s.integrator.step(deviation) / streamrate;
    s.phase -= std::floor(s.phase);
    // 30 kHz is 5/16 of a turn per sample at 96 kHz: an exact 16-sample cycle.
    const double turns = 5.0 * k / 16.0 + s.phase;
    return amplitude * std::cos(2.0 * std::numbers::pi * turns);
}

double cd4encoder::limit(double v) noexcept
{
    if (std::abs(v) <= fullscale) return v;
    ++counts.outputclipped;
    return std::copysign(fullscale, v);
}

stereosample cd4encoder::step(const quadsample& in, double carrieramplitude) noexcept
{
    // The carrier of output frame m comes out of the integrators when input
    // frame m + latency goes in; the sums and the amplitude wait as long.
    const delayed out = delay[delaypos];
    delay[delaypos] = {in.frontleft + in.backleft, in.frontright + in.backright, carrieramplitude};
    delaypos = (delaypos + 1) % latency;

    const int k = static_cast<int>(((frame - latency) % 16 + 16) % 16);
    const double left = carrier(sides[0], in.frontleft - in.backleft, out.amplitude, k);
    const double right = carrier(sides[1], in.frontright - in.backright, out.amplitude, k);
    ++frame;
    ++counts.frames;
    return {limit(out.sumleft + left), limit(out.sumright + right)};
}

}  // namespace zelvane
