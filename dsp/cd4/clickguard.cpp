#include "dsp/cd4/clickguard.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>

namespace zelvane {

namespace {

constexpr double lookaheadseconds = 6e-3;
constexpr double guardseconds = 0.3e-3;
// The predictor for a stretch of up to 2 ms: order 22 fitted to 10 ms; a
// lower order there keeps the noise of a worn carrier out of the fit. A
// longer stretch (a click with the dropout after it, up to 5 ms) needs a
// model that carries the programme's tones further: order 32 fitted to
// 20 ms (with 10 ms and 22, such stretches ended with an error of a tenth of
// the programme, 0.5 ms before the end).
constexpr double contextseconds = 10e-3;
constexpr int order = 22;
constexpr double longcontextseconds = 20e-3;
constexpr int longorder = 32;
constexpr double longstretchseconds = 2e-3;
// A fill louder than this times the loudest point on either side of it has
// run away: a fill that runs away reaches tens of times its sides, while one
// across the faint ends of a click may fairly reach a few times them (and is
// then better than a line: at 2 the line cost a cluster of clicks on a bare
// carrier at 192 kHz 1 dB).
constexpr double runawayratio = 8;
// Where the good frames after a stretch run into another hit.
constexpr std::array<std::size_t, 3> shorterorders{16, 12, 8};
// The grid the predictor works on: about 32 kHz.
constexpr double gridhz = 32000;
constexpr double levelseconds = 2e-3;
constexpr double hitlevelseconds = 200e-3;
constexpr double spreadseconds = 10e-3;
constexpr double noisyseconds = 300e-3;
constexpr double settleseconds = 2e-3;
// The deviation the band allows: the carrier band is 20-45 kHz around 30 kHz.
constexpr float lowestdeviation = -19000;
constexpr float highestdeviation = 24000;
constexpr float spreadsigmas = 6;
constexpr float leastjump = 1;       // power twice the mean at least
constexpr float leastdrop = 0.5f;    // power half the mean at least
constexpr float deepestdrop = 0.05f; // power a twentieth of the mean at most
// Above this relative spread of the power (about 13 dB carrier-to-noise)
// the guard stands aside: its detections there are mostly the noise's own,
// and concealing them costs the difference more than the clicks would (the
// tracker already keeps FM clicks out, and the blend starts at 12 dB).
constexpr float noisiest = 0.3f;
constexpr float mostfound = 0.7f;
constexpr float tiny = 1e-20f;
// A dropped carrier whose power moves by less than this from one frame to
// the next is clean, only weaker: read from its own phase step.
constexpr float steadyratio = 1.4f;
// After a drop the carrier tracker takes up the phase it did not follow
// while the carrier was weak; the frames until it has are read from z too.
constexpr double plainseconds = 0.3e-3;
// Longer than the look-ahead with the predictor's context (16 ms) and the
// envelope's measures between hits.
constexpr double forgetseconds = 30e-3;

float perframe(double rate, double seconds) { return static_cast<float>(1.0 - std::exp(-1.0 / (rate * seconds))); }

}  // namespace

clickguard::clickguard(double rate, double resthz)
    : lookahead(static_cast<int>(std::lround(rate * lookaheadseconds))),
      guard(static_cast<int>(std::lround(rate * guardseconds))),
      settle(perframe(rate, levelseconds)),
      slowsettle(perframe(rate, hitlevelseconds)),
      spreadsettle(perframe(rate, spreadseconds)),
      noisysettle(perframe(rate, noisyseconds)),
      settleframes(static_cast<int>(std::lround(rate * settleseconds))),
      deviations(std::bit_ceil(static_cast<std::size_t>(lookahead + 1)), 0.0f),
      written(std::bit_ceil(static_cast<std::size_t>(std::lround(rate * longcontextseconds)) + 8), 0.0f),
      writtenmask(written.size() - 1),
      gridstep(std::max(1, static_cast<int>(std::lround(rate / gridhz)))),
      contextframes(static_cast<int>(std::lround(rate * contextseconds / gridstep))),
      longcontextframes(static_cast<int>(std::lround(rate * longcontextseconds / gridstep))),
      longstretch(static_cast<std::size_t>(std::lround(rate * longstretchseconds))),
      context(static_cast<std::size_t>(longcontextframes)),
      backward(static_cast<std::size_t>(longcontextframes)),
      coefficients(longorder + 1),
      fill(static_cast<std::size_t>(lookahead)),
      share(static_cast<std::size_t>(lookahead + longorder + 2)),
      right(static_cast<std::size_t>(lookahead)),
      band(static_cast<std::size_t>(lookahead) * (longorder + 1)),
      hits(deviations.size(), 0),
      mask(deviations.size() - 1),
      rest(std::polar(1.0f, static_cast<float>(2 * std::numbers::pi * resthz / rate))),
      hzperradian(static_cast<float>(rate / (2 * std::numbers::pi))),
      plainframes(std::max(1, static_cast<int>(std::lround(rate * plainseconds)))),
      forgetframes(std::max(lookahead + guard + 1, static_cast<int>(std::lround(rate * forgetseconds))))
{
}

int clickguard::delayframes() const noexcept { return lookahead; }

clickguard::verdict clickguard::detect(std::complex<float> z, float deviation) noexcept
{
    const float p = std::norm(z);
    const float before = std::exchange(previouspower, p);
    // While the band-pass settles (and after silence) the level only follows:
    // its rise from nothing is no click.
    if (settling > 0 || level <= tiny) {
        settling -= settling > 0 ? 1 : 0;
        level = level <= tiny ? p : level + 4 * settle * (p - level);
        return verdict::good;
    }
    // The limits follow the spread, which moves over milliseconds: they are
    // worked out every 16 frames (counted from the stream's start, so that
    // how it is cut into runs changes nothing), with the level's inverse.
    if ((frame & 15) == 0) {
        const float s = std::sqrt(spread);
        jumplimit = 1 + std::max(leastjump, spreadsigmas * s);
        droplimit = std::clamp(1 - spreadsigmas * s, deepestdrop, leastdrop);
        inverselevel = 1 / level;
    }
    const float relative = (p - level) * inverselevel;
    const float capped = std::min(relative * relative, 1.0f);
    const bool outofband = deviation < lowestdeviation || deviation > highestdeviation;
    const bool jump = p > level * jumplimit;
    const bool drop = p < level * droplimit;
    const bool found = outofband || jump || drop;
    // A carrier dropped but steady (its power moving from frame to frame by
    // no more than a clean carrier's does) is as good as ever, only weaker.
    const bool steady = drop && !outofband && p * steadyratio > before && before * steadyratio > p;
    // The share of frames found over 300 ms: where most frames look hit
    // there is no carrier to guard (noise alone), so stand aside as well.
    foundshare += noisysettle * ((found ? 1.0f : 0.0f) - foundshare);
    const bool aside = noisiness > noisiest * noisiest || foundshare > mostfound;
    const bool hit = found && !steady && !aside;
    if (!found || aside) {
        level += settle * (p - level);
        // Frames just after a hit are not the carrier's own either.
        if (forward == 0)
            spread += spreadsettle * (capped - spread);
    }
    if (!found) {
        // The slow copy says how noisy the carrier itself is over 300 ms, the
        // frames found hit left out.
        noisiness += noisysettle * (capped - noisiness);
    } else {
        // Across a hit the measure moves slowly, capped, so a click cannot
        // drag it but a carrier that really changed is taken up in a while.
        level += slowsettle * (std::min(p, 4 * level) - level);
    }
    if (drop && !aside)
        plainleft = plainframes + 1;
    return hit ? verdict::hit : steady && !aside ? verdict::steady : verdict::good;
}

std::uint64_t clickguard::predict(std::uint64_t m, std::uint64_t e, std::uint64_t n) noexcept
{
    if (e - m > longstretch) {
        const std::uint64_t r = predict(m, e, n, longorder, static_cast<std::size_t>(longcontextframes));
        if (r == bridged)
            return r;
    }
    std::uint64_t r = predict(m, e, n, order, static_cast<std::size_t>(contextframes));
    // Another hit soon after the stretch (the rough end of a drop, a second
    // click): a lower order needs fewer good frames after it, and the good
    // frames between the two are then read, not bridged with them. A fill
    // that ran away is tried at a lower order too, and failing that the
    // stretch is bridged by a line.
    for (const std::size_t lower : shorterorders)
        if (r != bridged && r != unbridgeable)
            r = predict(m, e, n, lower, static_cast<std::size_t>(contextframes));
    return r == runaway ? unbridgeable : r;
}

std::uint64_t clickguard::predict(std::uint64_t m, std::uint64_t e, std::uint64_t n, std::size_t order,
                                  std::size_t c) noexcept
{
    // Everything below works on every step-th frame: at the capture rate the
    // programme is oversampled three times or more, and a predictor fitted
    // there spends itself on the demodulator's treble noise and carries the
    // tones badly across milliseconds; at about 32 kHz it carries them well.
    // The grid is anchored on the last good frame before the stretch.
    const auto d = static_cast<std::uint64_t>(gridstep);
    // Each grid point is the triangle average of the 2 d - 1 frames around
    // it, which takes the demodulator's noise above the grid's band out
    // before it can alias. The last left point's triangle ends at m - 1, the
    // first right point's starts at e or later.
    const std::uint64_t anchor = m - d;
    const auto unknown = static_cast<std::size_t>((e + d - 1 - anchor + d - 1) / d - 1);  // grid points between
    const std::uint64_t firstright = anchor + (unknown + 1) * d;
    const std::size_t length = static_cast<std::size_t>(e - m);
    if (m < (c + 2) * d || length > fill.size() || unknown > right.size())
        return unbridgeable;
    const std::uint64_t lastneeded = firstright + (order + 2) * d;
    if (lastneeded > n)
        return unbridgeable;
    for (std::uint64_t k = e; k <= lastneeded; ++k)
        if (hits[k & mask] != 0)
            return k;
    const auto raw = [&](std::uint64_t t) -> double {
        return t < m ? written[t & writtenmask] : deviations[t & mask];
    };
    const double norm = 1.0 / static_cast<double>(d * d);
    const auto smoothed = [&](std::uint64_t t) -> double {
        double acc = static_cast<double>(d) * raw(t);
        for (std::uint64_t j = 1; j < d; ++j)
            acc += static_cast<double>(d - j) * (raw(t - j) + raw(t + j));
        return acc * norm;
    };

    // The left context on the grid (ending at the anchor), fitted by Burg's
    // method: no window, always stable.
    double loudest = 0;
    for (std::size_t k = 0; k < c; ++k) {
        context[k] = smoothed(anchor - (c - 1 - k) * d);
        backward[k] = context[k];
        loudest = std::max(loudest, std::abs(context[k]));
    }
    double* const a = coefficients.data();
    std::fill_n(a, order + 1, 0.0);
    a[0] = 1;
    for (std::size_t i = 1; i <= order; ++i) {
        double num = 0;
        double den = 0;
        for (std::size_t k = i; k < c; ++k) {
            num += context[k] * backward[k - 1];
            den += context[k] * context[k] + backward[k - 1] * backward[k - 1];
        }
        if (den <= 0)
            return unbridgeable;
        const double reflection = -2 * num / den;
        for (std::size_t k = c - 1; k >= i; --k) {
            const double f = context[k] + reflection * backward[k - 1];
            backward[k] = backward[k - 1] + reflection * context[k];
            context[k] = f;
        }
        // Levinson's update in place, from both ends toward the middle.
        for (std::size_t j = 1, k = i - 1; j <= k; ++j, --k) {
            const double aj = a[j], ak = a[k];
            a[j] = aj + reflection * ak;
            if (j != k)
                a[k] = ak + reflection * aj;
        }
        a[i] = reflection;
    }

    // The grid points inside the stretch that best continue both sides
    // under that predictor (least-squares autoregressive interpolation):
    // banded normal equations, positive definite, solved in place.
    std::array<double, longorder + 1> ra{};
    for (std::size_t dd = 0; dd <= order; ++dd)
        for (std::size_t k = 0; k + dd <= order; ++k)
            ra[dd] += a[k] * a[k + dd];
    // Grid point i (0 the anchor, 1..unknown inside, beyond: the right side).
    const auto gridvalue = [&](std::ptrdiff_t i) -> double {
        return i <= 0 ? smoothed(anchor - static_cast<std::uint64_t>(-i) * d)
                      : smoothed(anchor + static_cast<std::uint64_t>(i) * d);
    };
    const std::size_t span = unknown + order;
    for (std::size_t i = 0; i < span; ++i) {
        const auto t = static_cast<std::ptrdiff_t>(i + 1);  // the error at grid point t
        double acc = 0;
        for (std::size_t j = 0; j <= order; ++j) {
            const std::ptrdiff_t at = t - static_cast<std::ptrdiff_t>(j);
            if (at <= 0 || at > static_cast<std::ptrdiff_t>(unknown))
                acc += a[j] * gridvalue(at);
        }
        share[i] = acc;
    }
    for (std::size_t i = 0; i < unknown; ++i) {
        double acc = 0;
        for (std::size_t k = 0; k <= order; ++k)
            acc += a[k] * share[i + k];
        right[i] = -acc;
    }
    const std::size_t w = order + 1;
    for (std::size_t i = 0; i < unknown; ++i) {
        for (std::size_t dd = std::min<std::size_t>(i, order) + 1; dd-- > 0;) {
            const std::size_t j = i - dd;
            double acc = ra[dd];
            for (std::size_t k = 1; k + dd <= order && k <= j; ++k)
                acc -= band[i * w + dd + k] * band[j * w + k];
            if (dd == 0) {
                if (acc <= 0)
                    return unbridgeable;
                band[i * w] = std::sqrt(acc);
            } else {
                band[i * w + dd] = acc / band[j * w];
            }
        }
    }
    for (std::size_t i = 0; i < unknown; ++i) {
        double acc = right[i];
        for (std::size_t dd = 1; dd <= std::min<std::size_t>(i, order); ++dd)
            acc -= band[i * w + dd] * right[i - dd];
        right[i] = acc / band[i * w];
    }
    for (std::size_t i = unknown; i-- > 0;) {
        double acc = right[i];
        for (std::size_t dd = 1; dd <= order && i + dd < unknown; ++dd)
            acc -= band[(i + dd) * w + dd] * right[i + dd];
        right[i] = acc / band[i * w];
    }

    // A predictor fitted to a near-silent context (a carrier with no
    // programme, only the demodulator's faint, nearly pure residue) is all
    // but singular, and against right-hand frames far louder than that
    // context (a click's last ringing) its interpolation runs away, to tens
    // of kHz. Music carried across a click is never far louder than both
    // its sides.
    for (std::size_t i = unknown + 1; i <= unknown + order + 2; ++i)
        loudest = std::max(loudest, std::abs(gridvalue(static_cast<std::ptrdiff_t>(i))));
    for (std::size_t i = 0; i < unknown; ++i)
        if (!(std::abs(right[i]) <= runawayratio * loudest))
            return runaway;

    // Back to every frame: a cubic (Catmull-Rom) through the grid points.
    const auto point = [&](std::ptrdiff_t i) -> double {
        return i >= 1 && i <= static_cast<std::ptrdiff_t>(unknown) ? right[static_cast<std::size_t>(i - 1)] : gridvalue(i);
    };
    for (std::size_t k = 0; k < length; ++k) {
        const std::uint64_t t = m + k;
        const auto i = static_cast<std::ptrdiff_t>((t - anchor) / d);
        const double x = static_cast<double>((t - anchor) % d) / static_cast<double>(d);
        const double p0 = point(i - 1), p1 = point(i), p2 = point(i + 1), p3 = point(i + 2);
        fill[k] = static_cast<float>(p1 + 0.5 * x * (p2 - p0 + x * (2 * p0 - 5 * p1 + 4 * p2 - p3 + x * (3 * (p1 - p2) + p3 - p0))));
    }
    fillat = 0;
    filllength = length;
    return bridged;
}

float clickguard::conceal(std::uint64_t m, std::uint64_t n) noexcept
{
    // A stretch being bridged is written from its fill to its end, whatever
    // the frames inside it were: clean frames between two hits are bridged
    // with them.
    if (filling) {
        last = fill[fillat++];
        filling = fillat < filllength;
        ingap = filling;
        return last;
    }
    const float raw = deviations[m & mask];
    if (hits[m & mask] == 0) {
        ingap = false;
        last = raw;
        return raw;
    }
    // Frames up to n - guard are final.
    const std::uint64_t finalthrough = n >= static_cast<std::uint64_t>(guard) ? n - static_cast<std::uint64_t>(guard) : 0;
    if (!ingap) {
        ingap = true;
        endknown = false;
        clicks += counting ? 1 : 0;
        // The stretch's end; a hit among the clean frames after it that the
        // predictor needs joins the stretch, with the frames between, so
        // that neighbouring hits are bridged as one.
        std::uint64_t e = m + 1;
        for (;;) {
            while (e <= finalthrough && hits[e & mask] != 0)
                ++e;
            if (e > finalthrough)
                break;
            if (!endknown) {
                endknown = true;
                step = (deviations[e & mask] - last) / static_cast<float>(e - m + 1);
            }
            const std::uint64_t blocked = predict(m, e, n);
            if (blocked == bridged) {
                last = fill[fillat++];
                filling = fillat < filllength;
                ingap = filling;
                return last;
            }
            if (blocked == unbridgeable)
                break;
            e = blocked;
        }
    } else if (!endknown && finalthrough > m && hits[finalthrough & mask] == 0) {
        endknown = true;
        step = (deviations[finalthrough & mask] - last) / static_cast<float>(finalthrough - m + 1);
    }
    if (endknown)
        last += step;
    return last;
}

namespace {

// 1 when z is exactly zero (either sign), else 0: integer work that
// vectorises.
std::uint32_t silentframe(std::complex<float> z)
{
    return ((std::bit_cast<std::uint32_t>(z.real()) | std::bit_cast<std::uint32_t>(z.imag())) << 1) == 0 ? 1u : 0u;
}

}  // namespace

void clickguard::process(std::span<const std::complex<float>> z, std::span<const float> deviationhz,
                         std::span<float> out, bool enabled) noexcept
{
    const auto d = static_cast<std::uint64_t>(lookahead);
    counting = enabled;
    // Digital silence is looked for once per run, in a loop of its own: most
    // runs have none, and take the loop below without a look at it.
    std::uint32_t silent = idle ? 1 : 0;
    for (std::size_t i = 0; i < z.size(); ++i)
        silent |= silentframe(z[i]);
    if (silent == 0)
        silentframes = 0;
    for (std::size_t i = 0; i < z.size(); ++i) {
        // Digital silence: once it has lasted, nothing of the passage before
        // it is kept (all of it has been written out), and a guard as built
        // lets silence pass without a count.
        if (silent != 0) {
            if (silentframe(z[i]) != 0) {
                if (idle) {
                    out[i] = 0;
                    continue;
                }
                if (++silentframes >= forgetframes) {
                    forget();
                    out[i] = 0;
                    continue;
                }
            } else {
                silentframes = 0;
                idle = false;
            }
        }
        const std::uint64_t n = frame++;
        const verdict v = detect(z[i], deviationhz[i]);
        // Where the carrier dropped but stayed clean, and just after, the
        // deviation is read from z's own phase step: a tracker coasts there
        // on its heading as if noise had taken the carrier.
        const bool plain = enabled && v != verdict::hit && plainleft > 0;
        plainleft -= plainleft > 0 ? 1 : 0;
        deviations[n & mask] = plain ? hzperradian * std::arg(z[i] * std::conj(previousz) * std::conj(rest)) : deviationhz[i];
        previousz = z[i];
        if (v == verdict::hit) {
            const std::uint64_t from = std::max(n >= static_cast<std::uint64_t>(guard) ? n - static_cast<std::uint64_t>(guard) : 0,
                                                anymarked ? markedthrough + 1 : 0);
            for (std::uint64_t k = from; k <= n; ++k)
                hits[k & mask] = 1;
            markedthrough = n;
            anymarked = true;
            forward = guard;
        } else if (forward > 0) {
            hits[n & mask] = 1;
            markedthrough = n;
            --forward;
        } else {
            hits[n & mask] = 0;
        }
        if (n < d) {
            out[i] = 0;
            continue;
        }
        const std::uint64_t m = n - d;
        const float concealed = conceal(m, n);
        out[i] = enabled ? concealed : deviations[m & mask];
        written[m & writtenmask] = out[i];
    }
}

std::uint32_t clickguard::takeclicks() noexcept { return std::exchange(clicks, 0u); }

void clickguard::reset() noexcept
{
    forget();
    clicks = 0;
}

void clickguard::forget() noexcept
{
    std::fill(deviations.begin(), deviations.end(), 0.0f);
    std::fill(hits.begin(), hits.end(), std::uint8_t{0});
    std::fill(written.begin(), written.end(), 0.0f);
    fillat = filllength = 0;
    filling = false;
    frame = 0;
    level = spread = noisiness = foundshare = 0;
    jumplimit = 2;
    droplimit = 0.5f;
    inverselevel = 0;
    settling = settleframes;
    forward = 0;
    markedthrough = 0;
    anymarked = false;
    ingap = endknown = false;
    last = step = 0;
    silentframes = 0;
    idle = true;
    previousz = {};
    previouspower = 0;
    plainleft = 0;
}

}  // namespace zelvane
