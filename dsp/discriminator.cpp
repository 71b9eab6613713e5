#include "discriminator.h"

#include <cmath>
#include <numbers>

#include "wrap.h"

namespace zelvane {

std::int32_t gcd(std::int32_t a, std::int32_t b)
{
    const std::int32_t r = a % b;
    return r == 0 ? b : gcd(b, r);
}

void buildlo(dspstate& state)
{
    const std::int32_t g = gcd(streamrate, carrierfrequency);
    state.loperiod = streamrate / g;
    state.costab.assign(static_cast<std::size_t>(state.loperiod), 0);
    state.sintab.assign(static_cast<std::size_t>(state.loperiod), 0);
    for (std::int32_t k = 0; k < state.loperiod; ++k) {
        // Evaluated left to right in double, then rounded to single precision;
        // the sine and cosine are the single-precision functions.
        const double theta = k * 2 * std::numbers::pi * carrierfrequency / streamrate;
        const float thetaf = static_cast<float>(theta);
        state.costab[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(std::cos(thetaf) * 32768.0f);
        state.sintab[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(std::sin(thetaf) * 32768.0f);
    }
}

std::int32_t measurephase(std::int32_t li, std::int32_t lq) noexcept
{
    const double y = static_cast<float>(li);
    const double x = static_cast<float>(lq);
    const float a = static_cast<float>(std::atan2(y, x));
    return static_cast<std::int32_t>(32768.0 * static_cast<double>(a) / std::numbers::pi);
}

std::int32_t wrapphasestep(std::int32_t d) noexcept
{
    if (d > halfturn) d -= fullturn;
    if (d < -halfturn) d += fullturn;
    return d;
}

bool gateopen(std::int32_t li, std::int32_t lq, std::int32_t threshold) noexcept
{
    const std::int32_t i = li >> 16;
    const std::int32_t q = lq >> 16;
    const std::int32_t m = wrapadd(wrapmul(i, i), wrapmul(q, q));
    return m > wrapmul(threshold, threshold);
}

carrierresult carrierstep(dspstate& state, int c, int k, std::int32_t s, std::int32_t threshold) noexcept
{
    const std::int32_t b = state.bpf[c]->filter(s) >> 16;
    const std::int32_t i = wrapmul(state.costab[static_cast<std::size_t>(k)], b) >> 16;
    const std::int32_t q = wrapmul(state.sintab[static_cast<std::size_t>(k)], b) >> 16;
    const std::int32_t li = state.lpfi[c]->filter(i);
    const std::int32_t lq = state.lpfq[c]->filter(q);

    const bool open = gateopen(li, lq, threshold);
    // With the gate shut the last phase is held, so the step is 0 and a
    // noise-only stretch adds nothing to the difference signal.
    const std::int32_t phase = open ? measurephase(li, lq) : state.prevphase[c];
    // Phases lie in -32768..32768, so the difference cannot overflow.
    const std::int32_t d = wrapphasestep(phase - state.prevphase[c]);
    state.prevphase[c] = phase;
    return {state.lpfdif[c]->filter(d), open};
}

}  // namespace zelvane
