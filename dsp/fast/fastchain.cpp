#include "fastchain.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>

#include "cascadelanes.h"
#include "dsp/discriminator.h"
#include "dsp/samples.h"
#include "dsp/wrap.h"
#include "fastphase.h"
#include "firrun.h"
#include "intrinsics.h"
#include "kernels.h"

namespace zelvane {

namespace {

constexpr std::size_t run = 512;          // frames per stage pass; a multiple of 8
constexpr std::size_t pad = firtaps - 1;  // FIR history slots in front of a run
constexpr std::size_t maxperiod = 64;     // oscillator periods up to this use the table built once per call

struct channelrun {
    std::array<std::int32_t, pad + run> s, i, q, d, phase;  // FIR inputs after their history slots; phase
                                                           // after the previous one at pad - 1
    std::array<std::int32_t, run> b, li, lq, D, u;
    std::array<std::uint8_t, run> open;
};

// The oscillator over a run: cos[m], sin[m] for the frame m places after the
// table's start.
struct oscillator {
    alignas(32) std::array<std::int32_t, run + maxperiod> cos, sin;
};

// Carrier discriminator and sum-path low-pass of one channel over one run:
// fills D and u from s, the oscillator table starting at this run's first
// frame; returns in how many frames the gate was open.
std::size_t channelstage(dspstate& state, int c, channelrun& r, const std::int32_t* cos, const std::int32_t* sin,
                         std::size_t n, const blockpositions& positions, simdlevel level,
                         const chainkernels& k) noexcept
{
    const auto padded = [n](std::array<std::int32_t, pad + run>& a) { return std::span(a).first(pad + n); };
    filterrun(*state.bpf[c], padded(r.s), std::span(r.b).first(n), level);
    k.mix(r.b.data(), cos, sin, r.i.data() + pad, r.q.data() + pad, n);
    filterrun(*state.lpfi[c], padded(r.i), std::span(r.li).first(n), level);
    filterrun(*state.lpfq[c], padded(r.q), std::span(r.lq).first(n), level);

    std::int32_t* phase = r.phase.data() + pad;
    gatedphases(std::span(r.li).first(n), std::span(r.lq).first(n), positions.threshold,
                std::span(phase, n), std::span(r.open).first(n), level);
    std::size_t opened = 0;
    for (std::size_t m = 0; m < n; ++m) opened += r.open[m];
    std::int32_t& prev = state.prevphase[c];
    std::int32_t* d = r.d.data() + pad;
    if (opened == n) {
        // The usual case while a CD-4 record plays: no phase is held.
        phase[-1] = prev;
        k.steps(phase, d, n);
        prev = phase[n - 1];
    } else if (opened == 0) {
        std::fill_n(d, n, 0);
    } else {
        for (std::size_t m = 0; m < n; ++m) {
            // A shut gate holds the last phase, so its step is 0.
            const std::int32_t p = r.open[m] ? phase[m] : prev;
            d[m] = wrapphasestep(p - prev);
            prev = p;
        }
    }
    filterrun(*state.lpfdif[c], padded(r.d), std::span(r.D).first(n), level);
    filterrun(*state.lpfsum[c], padded(r.s), std::span(r.u).first(n), level);
    sumaligner& aligner = state.sumalign[static_cast<std::size_t>(c)];
    if (positions.alignsum) {
        for (std::size_t m = 0; m < n; ++m) r.u[m] = aligner.filter(r.u[m]);
    } else {
        // Its output unused, the aligner only has to end up holding the
        // newest samples in order; the ring's starting point is invisible.
        const std::size_t keep = std::min<std::size_t>(n, sumaligner::wholesamples + 2);
        for (std::size_t m = n - keep; m < n; ++m) aligner.filter(r.u[m]);
    }
    return opened;
}

// The cascades' inputs of each frame side by side: (u L, u R, D L, D R).
void interleave(const std::array<channelrun, 2>& r, cascadeout* in, std::size_t n) noexcept
{
    std::size_t m = 0;
    for (; m + 4 <= n; m += 4) {
        const auto load = [m](const std::array<std::int32_t, run>& a) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data() + m));
        };
        const __m128i u0 = load(r[0].u), u1 = load(r[1].u), d0 = load(r[0].D), d1 = load(r[1].D);
        const __m128i ulo = _mm_unpacklo_epi32(u0, u1), uhi = _mm_unpackhi_epi32(u0, u1);
        const __m128i dlo = _mm_unpacklo_epi32(d0, d1), dhi = _mm_unpackhi_epi32(d0, d1);
        auto* out = reinterpret_cast<__m128i*>(in[m].data());
        _mm_storeu_si128(out, _mm_unpacklo_epi64(ulo, dlo));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi64(ulo, dlo));
        _mm_storeu_si128(out + 2, _mm_unpacklo_epi64(uhi, dhi));
        _mm_storeu_si128(out + 3, _mm_unpackhi_epi64(uhi, dhi));
    }
    for (; m < n; ++m) in[m] = {r[0].u[m], r[1].u[m], r[0].D[m], r[1].D[m]};
}

}  // namespace

void preparechain() noexcept { kernelsfor(detectsimd()); }

blockresult runchain(dspstate& state, const blockpositions& positions, std::span<const std::byte> capture,
                     std::span<std::byte> playback, simdlevel level) noexcept
{
    const std::size_t frames = capture.size() / captureframebytes;
    assert(playback.size() >= frames * playbackframebytes);
    const chainkernels& k = kernelsfor(level);

    std::array<channelrun, 2> r;
    std::array<cascadeout, run> in, eq;
    std::array<std::int32_t, 4> meters{};  // front-left, back-left, front-right, back-right
    std::array<std::size_t, 2> openframes{};
    const std::int32_t gain = positions.gain;
    const std::array<std::int32_t, 2> weight{positions.sepleft, positions.sepright};

    // The oscillator index restarts at 0 with the first frame, and each run
    // starts first % period entries into a table that begins at index 0.
    const auto period = static_cast<std::size_t>(state.loperiod);
    const bool onetable = period <= maxperiod;
    oscillator osc;
    const auto filltable = [&](std::size_t from) {
        for (std::size_t m = 0, i = from % period; m < osc.cos.size(); ++m, i = i + 1 == period ? 0 : i + 1)
            osc.cos[m] = state.costab[i], osc.sin[m] = state.sintab[i];
    };
    if (onetable) filltable(0);

    // The cascades of this level, or of the level it falls back to when they
    // cannot take the sections' coefficients.
    cascadework work;
    const cascadekernel* cascades = &k.cascades;
    while (!cascades->load(state, work)) cascades = &kernelsfor(cascades->fallback).cascades;

    for (std::size_t first = 0; first < frames; first += run) {
        const std::size_t n = std::min(run, frames - first);
        k.unpack(capture.data() + first * captureframebytes, n, gain, r[0].s.data() + pad, r[1].s.data() + pad);

        if (!onetable) filltable(first);
        const std::size_t start = onetable ? first % period : 0;
        for (std::size_t c = 0; c < 2; ++c)
            openframes[c] += channelstage(state, static_cast<int>(c), r[c], osc.cos.data() + start,
                                          osc.sin.data() + start, n, positions, level, k);

        interleave(r, in.data(), n);
        cascades->run(state, work, in.data(), eq.data(), n);
        k.matrix(eq.data(), n, weight, playback.data() + first * playbackframebytes, meters);
    }
    cascades->store(work, state);

    blockresult out;
    out.carrier = openframes[0] + openframes[1] != 0;
    for (std::size_t c = 0; c < 2; ++c) out.openframes[c] = static_cast<std::int32_t>(openframes[c]);
    for (std::size_t m = 0; m < 4; ++m) out.levels[m] = meters[m] / meterdivisor;
    return out;
}

}  // namespace zelvane
