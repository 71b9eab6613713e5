/*
 * Each stereo 24-bit capture frame becomes four 24-bit playback channels, with the low-passed sum
 * delayed to meet the difference signal. For each input channel, alignedblock() unpacks a sample,
 * runs the carrier and sum paths, and adds and subtracts the results. Filter history lives in
 * dspstate and delay history in sumdelay, so consecutive blocks need the same two objects, in
 * stream order.
 */
#include "sumalignment.h"

#include <algorithm>

#include "dsp/discriminator.h"
#include "dsp/wrap.h"

namespace zelvane {

namespace {

std::int32_t unpack(const std::byte* p) noexcept
{
    // The three little-endian bytes fill the top of the word, so the sign needs no extension: 01
    // 00 00 becomes 256.
    const std::uint32_t word = (std::to_integer<std::uint32_t>(p[0]) << 8) |
                               (std::to_integer<std::uint32_t>(p[1]) << 16) |
                               (std::to_integer<std::uint32_t>(p[2]) << 24);
    return static_cast<std::int32_t>(word);
}

void pack(std::int32_t v, std::byte* p) noexcept
{
    const auto word = static_cast<std::uint32_t>(v);
    p[0] = static_cast<std::byte>(word >> 8);
    p[1] = static_cast<std::byte>(word >> 16);
    p[2] = static_cast<std::byte>(word >> 24);
}

// Dividing first keeps the product within 32 bits, but magnitudes below 96000 count as 0.
std::int32_t metercontribution(std::int32_t v) noexcept { return ((wrapabs(v) / 96000) * 500) / 1000; }

}  // namespace

// The largest setting, 61, gives 30 whole samples plus a half and reads 31 samples back, the
// furthest a ring of 32 can reach.
sumdelay::sumdelay(int halfsamples) noexcept
    : whole(std::clamp(halfsamples, 0, maxhalfsamples) / 2), half(std::clamp(halfsamples, 0, maxhalfsamples) % 2 != 0)
{
}

std::int32_t sumdelay::step(int c, std::int32_t u) noexcept
{
    if (whole == 0 && !half) return u;
    auto& r = ring[c];
    const int n = static_cast<int>(r.size());
    r[pos[c]] = u;
    const std::int32_t a = r[(pos[c] + n - whole) % n];
    // Halving before adding keeps the mean in range; each shift drops the lowest bit, so 3 and 5
    // give 1 + 2 = 3.
    const std::int32_t out = half ? wrapadd(a >> 1, r[(pos[c] + n - whole - 1) % n] >> 1) : a;
    pos[c] = (pos[c] + 1) % n;
    return out;
}

blockresult alignedblock(dspstate& state, const blockpositions& positions, sumdelay& delay,
                         std::span<const std::byte> capture, std::span<std::byte> playback) noexcept
{
    const std::size_t frames = capture.size() / captureframebytes;
    blockresult out;
    std::array<std::int32_t, 4> meters{};
    const std::array<std::int32_t, 2> weight{positions.sepleft, positions.sepright};
    for (std::size_t i = 0; i < frames; ++i) {
        // Restarts at 0 with each block, so it runs on without a jump only if the block's frame
        // count is a multiple of loperiod.
        const int k = static_cast<int>(i % static_cast<std::size_t>(state.loperiod));
        const std::byte* in = capture.data() + i * captureframebytes;
        std::byte* outframe = playback.data() + i * playbackframebytes;
        for (int c = 0; c < 2; ++c) {
            const std::int32_t s = wrapshl(unpack(in + 3 * c), positions.gain) >> 16;
            const carrierresult carrier = carrierstep(state, c, k, s, positions.threshold);
            out.carrier = out.carrier || carrier.open;
            const std::int32_t A = state.anrsdif[c]->filter(state.riaadif[c]->filter(carrier.D));
            const std::int32_t u = delay.step(c, state.lpfsum[c]->filter(s));
            const std::int32_t v = state.riaasum[c]->filter(u);
            const std::int32_t sum = wrapmul(weight[c], v);
            const std::int32_t dif = wrapshl(A, 2);
            const std::int32_t F = wrapadd(sum, dif);
            const std::int32_t B = wrapsub(sum, dif);
            pack(F, outframe + 3 * c);
            // Playback holds both sums, then both differences, while meters pairs them by input
            // channel: F0, B0, F1, B1.
            pack(B, outframe + 6 + 3 * c);
            meters[2 * c] = wrapadd(meters[2 * c], metercontribution(F));
            meters[2 * c + 1] = wrapadd(meters[2 * c + 1], metercontribution(B));
        }
    }
    for (int m = 0; m < 4; ++m) out.levels[m] = meters[m] / meterdivisor;
    return out;
}

}  // namespace zelvane
