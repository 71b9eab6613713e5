#include "dsp/cd4/crosstalk.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>

namespace zelvane {

namespace {

constexpr double settleseconds = 5e-3;
// The step, per second of carrier: with the normalisation below the gains
// settle within about 20 ms.
constexpr double stepperseconds = 20;
constexpr float weakest = 1e-8f;      // -80 dBFS
constexpr float mostcoherent = 0.9f;
constexpr float largestgain = 0.5f;
// The other carrier at -15 dB makes the envelope's power wander by 0.4 of
// its mean either way, at -8 dB by 0.8: beyond that it is a hit or a dropout
// (which the canceller must not learn from), or crosstalk so large that the
// frames at the beat's peaks may be spared.
constexpr float largestwander = 0.8f;
constexpr double holdoffseconds = 1e-3;
constexpr double restartseconds = 20e-3;
constexpr double spreadseconds = 20e-3;
// Longer than the running measures and the restart look back (20 ms).
constexpr double forgetseconds = 30e-3;

float perframe(double rate, double seconds) { return static_cast<float>(1.0 - std::exp(-1.0 / (rate * seconds))); }

// 1 when both walls are exactly zero (either sign), else 0: integer work
// that vectorises.
std::uint32_t silentframe(std::complex<float> l, std::complex<float> r)
{
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(l.real()) | std::bit_cast<std::uint32_t>(l.imag()) |
                               std::bit_cast<std::uint32_t>(r.real()) | std::bit_cast<std::uint32_t>(r.imag());
    return (bits << 1) == 0 ? 1u : 0u;
}

std::complex<float> limited(std::complex<float> g)
{
    const float m2 = std::norm(g);
    return m2 > largestgain * largestgain ? g * (largestgain / std::sqrt(m2)) : g;
}

}  // namespace

crosstalkcanceller::crosstalkcanceller(double rate)
    : step(static_cast<float>(stepperseconds / rate)), settle(perframe(rate, settleseconds)),
      holdoffframes(static_cast<int>(std::lround(rate * holdoffseconds))),
      restartframes(static_cast<int>(std::lround(rate * restartseconds))),
      spreadsettle(perframe(rate, spreadseconds)),
      forgetframes(std::max(1, static_cast<int>(std::lround(rate * forgetseconds))))
{
}

void crosstalkcanceller::advance(std::complex<float>& left, std::complex<float>& right) noexcept
{
    const std::complex<float> zl = left;
    const std::complex<float> zr = right;
    const std::complex<float> yl = zl - w[0] * zr;
    const std::complex<float> yr = zr - w[1] * zl;
    left = yl;
    right = yr;

    // A frame whose envelope is far from its running mean is a click or a
    // dropout, not the other carrier's beat: it teaches nothing (a click
    // 30 dB over the carrier would throw the gain to its limit), nor do
    // the frames just after it (the band-pass rings), and it does not
    // enter the running means either, which would otherwise carry it on
    // for milliseconds as a bias of the gradient. A wall out of line for
    // 20 ms has really changed level: its means start afresh.
    const float p[2] = {std::norm(yl), std::norm(yr)};
    // Upward the limit widens with the carrier's own noise (4 times the
    // spread the frames in line show), so that a noisy carrier with
    // crosstalk still teaches; downward it stays, so that every dropout
    // (the power 7 dB down and more) is out of line. The limits and the
    // means' inverses move over milliseconds: worked out every 16 frames,
    // counted from the stream's start.
    if ((frame++ & 15) == 0)
        for (int side = 0; side < 2; ++side) {
            upperlimit[side] = largestwander + 4 * std::sqrt(spread[side]);
            inversemodulus[side] = modulus[side] > 0 ? 1 / modulus[side] : 0.0f;
            inversepower[side] = power[side] > 0 ? 1 / power[side] : 0.0f;
        }
    bool clean = true;
    for (int side = 0; side < 2; ++side) {
        const float r = (p[side] - modulus[side]) * inversemodulus[side];
        wander[side] = r;
        if (r <= -largestwander || r >= upperlimit[side]) {
            holdoff[side] = holdoffframes;
            if (++outofline[side] > restartframes) {
                modulus[side] = p[side];
                power[side] = std::norm(side == 0 ? zl : zr);
                outofline[side] = 0;
            }
        } else {
            outofline[side] = 0;
            holdoff[side] -= holdoff[side] > 0 ? 1 : 0;
            spread[side] += spreadsettle * (std::min(r * r, 1.0f) - spread[side]);
        }
        clean = clean && holdoff[side] == 0;
    }
    if (clean || modulus[0] <= 0 || modulus[1] <= 0) {
        power[0] += settle * (std::norm(zl) - power[0]);
        power[1] += settle * (std::norm(zr) - power[1]);
        modulus[0] += settle * (p[0] - modulus[0]);
        modulus[1] += settle * (p[1] - modulus[1]);
        cross += settle * (zl * std::conj(zr) - cross);
    }
    const float both = power[0] * power[1];
    const bool weak = power[0] < weakest || power[1] < weakest;
    const bool coherent = std::norm(cross) > mostcoherent * mostcoherent * both;
    if (clean && !weak && !coherent) {
        // Down the gradient of (|y|^2 - E|y|^2)^2, normalised by |y|^2
        // and the other wall's power so that the step is the same at any
        // level; gathered over 8 frames and taken at once, so that no
        // frame waits for the gain its predecessor left.
        gradient[0] += (wander[0] * inversepower[1]) * yl * std::conj(zr);
        gradient[1] += (wander[1] * inversepower[0]) * yr * std::conj(zl);
    }
    if ((frame & 7) == 0) {
        w[0] = limited(w[0] + step * gradient[0]);
        w[1] = limited(w[1] + step * gradient[1]);
        gradient[0] = gradient[1] = {};
    }
}

void crosstalkcanceller::process(std::span<std::complex<float>> left, std::span<std::complex<float>> right) noexcept
{
    // Digital silence is looked for once per run, in a loop of its own: most
    // runs have none, and they take the plain loop.
    std::uint32_t silent = idle ? 1 : 0;
    for (std::size_t n = 0; n < left.size(); ++n)
        silent |= silentframe(left[n], right[n]);
    if (silent == 0) {
        for (std::size_t n = 0; n < left.size(); ++n)
            advance(left[n], right[n]);
        silentframes = 0;
        return;
    }
    for (std::size_t n = 0; n < left.size(); ++n) {
        // Digital silence: the output is zero whatever the gains; once it
        // has lasted, nothing of the passage before it is kept, and a
        // canceller as built lets silence pass without a count.
        if (left[n] == std::complex<float>{} && right[n] == std::complex<float>{}) {
            if (idle)
                continue;
            if (++silentframes >= forgetframes) {
                reset();
                continue;
            }
        } else {
            silentframes = 0;
            idle = false;
        }
        advance(left[n], right[n]);
    }
}

float crosstalkcanceller::crosstalkdb(int side) const noexcept
{
    const int own = side == 0 ? 0 : 1;
    const int other = 1 - own;
    const float g = std::norm(w[own]);
    if (g <= 0 || modulus[own] <= 0 || modulus[other] <= 0)
        return -200.0f;
    return 10.0f * std::log10(g * modulus[other] / modulus[own]);
}

std::complex<float> crosstalkcanceller::gain(int side) const noexcept { return w[side == 0 ? 0 : 1]; }

void crosstalkcanceller::startfrom(std::complex<float> left, std::complex<float> right) noexcept
{
    start[0] = limited(left);
    start[1] = limited(right);
    if (idle) {
        w[0] = start[0];
        w[1] = start[1];
    }
}

void crosstalkcanceller::reset() noexcept
{
    w[0] = start[0];
    w[1] = start[1];
    modulus[0] = modulus[1] = 0;
    power[0] = power[1] = 0;
    cross = {};
    holdoff[0] = holdoff[1] = 0;
    outofline[0] = outofline[1] = 0;
    spread[0] = spread[1] = 0;
    upperlimit[0] = upperlimit[1] = largestwander;
    inversemodulus[0] = inversemodulus[1] = 0;
    inversepower[0] = inversepower[1] = 0;
    frame = 0;
    gradient[0] = gradient[1] = {};
    silentframes = 0;
    idle = true;
}

}  // namespace zelvane
