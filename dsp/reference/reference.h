// The decode chain written as plainly as possible, one sample and one filter
// call at a time, exactly as the algorithm is stated. It is the yardstick the
// optimised block processor is proven against (tests/fastchain) and measured
// against (bench/speed); nothing in the product uses it.
//
// It owns its own filters and state, so nothing the fast path does to the
// production classes can leak into it. Same conventions: 32-bit wrapping
// integer arithmetic, the one atan2 per sample while the gate is open.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "dsp/equalisers.h"
#include "dsp/fir.h"
#include "dsp/procbuf.h"
#include "dsp/sumalign.h"

namespace zelvane::reference {

// The ring as stated: write at pos, tap i reads (ntaps + pos - i) mod ntaps,
// then pos moves up.
class fir {
public:
    explicit fir(const q16table& coef) : coef(coef) {}
    std::int32_t filter(std::int32_t x) noexcept;

private:
    q16table hist{};
    int pos = 0;
    const q16table& coef;
};

std::int32_t section(eqstate& state, std::int32_t x, std::int32_t alpha, std::int32_t beta,
                       std::int32_t gamma, std::int32_t gain) noexcept;

template <std::size_t N>
class cascade {
public:
    explicit cascade(const std::array<eqband, N>& bands);
    std::int32_t filter(std::int32_t x) noexcept;

private:
    std::array<eqstate, N> sec{};
    std::array<eqcoefs, N> coefs{};
};

std::int32_t measurephase(std::int32_t li, std::int32_t lq) noexcept;

struct channelstate {
    explicit channelstate(const q16table& bp, const q16table& lp);
    fir bpf, lpfi, lpfq, lpfsum, lpfdif;
    cascade<10> riaasum, riaadif;
    cascade<2> anrsdif;
    sumaligner align;  // fed on every sample; its output used only when asked for
    std::int32_t prevphase = 0;
};

// Same shape of state as the production dspstate: both built fresh are in the
// same state and stay in step when fed the same blocks.
struct dspstate {
    dspstate();
    dspstate(const dspstate&) = delete;
    dspstate& operator=(const dspstate&) = delete;

    q16table bpcoef{};
    q16table lpcoef{};
    std::array<std::int32_t, 16> costab{};
    std::array<std::int32_t, 16> sintab{};
    std::array<channelstate, 2> channel;
};

blockresult processblock(dspstate& state, const blockpositions& positions,
                         std::span<const std::byte> capture, std::span<std::byte> playback) noexcept;

}  // namespace zelvane::reference
