/*
 * Computes a block of the signal chain with its own filters and state, the arithmetic written out
 * sample by sample. The dspstate constructor prepares the coefficient and oscillator tables;
 * processblock then takes each frame through channel 0 and channel 1, splitting a sample into a
 * demodulated difference path and a low-passed sum path that meet in the output matrix. Filter
 * histories and the last phase stay in channelstate between calls, so results depend on feeding
 * blocks in order.
 */
#include "reference.h"

#include <cassert>
#include <cmath>
#include <numbers>

#include "dsp/samples.h"
#include "dsp/wrap.h"

namespace zelvane::reference {

std::int32_t fir::filter(std::int32_t x) noexcept
{
    hist[static_cast<std::size_t>(pos)] = x;
    std::int32_t sum = 0;
    // Walks back from the newest sample at pos. Adding firtaps keeps the dividend positive: with
    // pos = 0 and i = 1 the index is 20, the slot written one call earlier.
    for (int i = 0; i < firtaps; ++i)
        sum = wrapadd(sum, wrapmul(hist[static_cast<std::size_t>((firtaps + pos - i) % firtaps)],
                                   coef[static_cast<std::size_t>(i)]));
    pos = (pos + 1) % firtaps;
    return sum;
}

std::int32_t section(eqstate& state, std::int32_t x, std::int32_t alpha, std::int32_t beta,
                       std::int32_t gamma, std::int32_t gain) noexcept
{
    // state.x[1] still holds the input of two calls ago here, so the histories may shift only
    // after acc is formed.
    const std::int32_t d = wrapsub(x, state.x[1]);
    const std::int64_t acc = std::int64_t{alpha} * d + std::int64_t{gamma} * state.y[0] -
                             std::int64_t{beta} * state.y[1];
    const std::int64_t v = acc >> 15;
    state.x[1] = state.x[0];
    state.x[0] = x;
    state.y[1] = state.y[0];
    // The feedback history keeps only the low 32 bits, while the gain product below uses the full
    // 64-bit v.
    state.y[0] = low32(v);
    // Gain is Q16 with 65536 as unity: there p is 0 and x passes unchanged, while 131072 adds the
    // whole of v.
    const std::int64_t p = wrapmul64(std::int64_t{gain} - 65536, v) >> 16;
    return wrapadd(x, low32(p));
}

template <std::size_t N>
cascade<N>::cascade(const std::array<eqband, N>& bands)
{
    for (std::size_t i = 0; i < N; ++i) coefs[i] = designsection(bands[i].f, bands[i].g, eqdesignrate);
}

template <std::size_t N>
std::int32_t cascade<N>::filter(std::int32_t x) noexcept
{
    for (std::size_t i = 0; i < N; ++i)
        x = section(sec[i], x, coefs[i].alpha, coefs[i].beta, coefs[i].gamma, coefs[i].gain);
    return x;
}

// Takes li as the sine and lq as the cosine part and scales pi to 32768, so the result lies in
// -32768..32768. Equal positive inputs give pi/4, hence 8192.
std::int32_t measurephase(std::int32_t li, std::int32_t lq) noexcept
{
    const double y = static_cast<float>(li);
    const double x = static_cast<float>(lq);
    const float a = static_cast<float>(std::atan2(y, x));
    return static_cast<std::int32_t>(32768.0 * static_cast<double>(a) / std::numbers::pi);
}

channelstate::channelstate(const q16table& bp, const q16table& lp)
    : bpf(bp), lpfi(lp), lpfq(lp), lpfsum(lp), lpfdif(lp), riaasum(riaabands()), riaadif(riaabands()),
      anrsdif(anrsbands)
{
}

// The channels are built from bpcoef and lpcoef, so both tables must be declared ahead of channel:
// members are initialised in declaration order.
dspstate::dspstate()
    : bpcoef([] {
          q16table t{};
          tofixed(16, bptab, t);
          return t;
      }()),
      lpcoef([] {
          q16table t{};
          tofixed(16, lptab, t);
          return t;
      }()),
      channel{channelstate(bpcoef, lpcoef), channelstate(bpcoef, lpcoef)}
{
    // Sixteen entries close the cycle at 96 kHz, where they span exactly 16 * 30000 / 96000 = 5
    // carrier periods.
    for (int k = 0; k < 16; ++k) {
        const double theta = k * 2 * std::numbers::pi * 30000 / streamrate;
        const float thetaf = static_cast<float>(theta);
        costab[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(std::cos(thetaf) * 32768.0f);
        sintab[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(std::sin(thetaf) * 32768.0f);
    }
}

blockresult processblock(dspstate& state, const blockpositions& positions,
                         std::span<const std::byte> capture, std::span<std::byte> playback) noexcept
{
    const std::size_t frames = capture.size() / captureframebytes;
    assert(playback.size() >= frames * playbackframebytes);
    blockresult out;
    std::array<std::int32_t, 4> meters{};
    const std::int32_t T = positions.threshold;
    for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t k = i % 16;
        for (std::size_t c = 0; c < 2; ++c) {
            channelstate& ch = state.channel[c];
            const std::byte* in = capture.data() + i * captureframebytes + 3 * c;
            const auto word = (std::to_integer<std::uint32_t>(in[0]) << 8) |
                              (std::to_integer<std::uint32_t>(in[1]) << 16) |
                              (std::to_integer<std::uint32_t>(in[2]) << 24);
            // The 24-bit sample sits in bits 8..31, so its sign is already in place. Gain can wrap
            // it: word 0x40000000 gives 16384 at gain 0 but -32768 at gain 1.
            const std::int32_t s = wrapshl(static_cast<std::int32_t>(word), positions.gain) >> 16;

            // Carrier discriminator.
            const std::int32_t b = ch.bpf.filter(s) >> 16;
            const std::int32_t I = wrapmul(state.costab[k], b) >> 16;
            const std::int32_t Q = wrapmul(state.sintab[k], b) >> 16;
            const std::int32_t LI = ch.lpfi.filter(I);
            const std::int32_t LQ = ch.lpfq.filter(Q);
            const std::int32_t M = wrapadd(wrapmul(LI >> 16, LI >> 16), wrapmul(LQ >> 16, LQ >> 16));
            const bool open = M > wrapmul(T, T);
            // A closed gate holds the previous phase, which makes d zero, yet the filters below
            // still run and their histories stay in step.
            const std::int32_t phase = open ? measurephase(LI, LQ) : ch.prevphase;
            std::int32_t d = phase - ch.prevphase;
            // Takes the short way round the circle: from -30000 to 30000 the raw step of 60000
            // becomes -5536. One correction is enough, as two phases differ by at most 65536.
            if (d > 32768) d -= 65536;
            if (d < -32768) d += 65536;
            ch.prevphase = phase;
            const std::int32_t D = ch.lpfdif.filter(d);
            if (open) {
                out.carrier = true;
                ++out.openframes[c];
            }

            const std::int32_t A = ch.anrsdif.filter(ch.riaadif.filter(D));
            const std::int32_t u = ch.lpfsum.filter(s);
            const std::int32_t aligned = ch.align.filter(u);
            const std::int32_t v = ch.riaasum.filter(positions.alignsum ? aligned : u);

            const std::int32_t p = c == 0 ? positions.sepleft : positions.sepright;
            const std::int32_t F = wrapadd(wrapmul(p, v), wrapshl(A, 2));
            const std::int32_t B = wrapsub(wrapmul(p, v), wrapshl(A, 2));
            std::byte* o = playback.data() + i * playbackframebytes;
            for (int j = 0; j < 3; ++j) {
                // Drops the low 8 bits and writes the rest low byte first: 0x12345678 is stored as
                // 56 34 12.
                o[3 * c + static_cast<std::size_t>(j)] = static_cast<std::byte>(static_cast<std::uint32_t>(F) >> (8 * j + 8));
                o[6 + 3 * c + static_cast<std::size_t>(j)] = static_cast<std::byte>(static_cast<std::uint32_t>(B) >> (8 * j + 8));
            }
            // Dividing before multiplying by 500 keeps the product within 32 bits. At 96 kHz, F =
            // 960000000 gives 10000, then 5000000, and adds 5000.
            meters[2 * c] = wrapadd(meters[2 * c], ((wrapabs(F) / streamrate) * 500) / 1000);
            meters[2 * c + 1] = wrapadd(meters[2 * c + 1], ((wrapabs(B) / streamrate) * 500) / 1000);
        }
    }
    for (std::size_t m = 0; m < 4; ++m) out.levels[m] = meters[m] / meterdivisor;
    return out;
}

// The member definitions are visible only in this source file, so a cascade of another length
// needs its own instantiation here to link.
template class cascade<10>;
template class cascade<2>;

}  // namespace zelvane::reference
