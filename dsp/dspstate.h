// The one processing state of the decoder: every filter object, the Q16
// coefficient tables, the local-oscillator tables and the previous phases of
// both input channels (index 0 left, 1 right).
//
// Built once at start-up, in a fixed order (tables, the ten FIRs, the
// oscillator, the six equalisers), and never reset except prevphase, which
// every Start zeroes. After construction only the worker thread touches it.
// The filters refer to bpcoef/lpcoef, so the record never moves.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "equalisers.h"
#include "fir.h"
#include "sumalign.h"

namespace zelvane {

struct dspstate {
    dspstate();
    dspstate(const dspstate&) = delete;
    dspstate& operator=(const dspstate&) = delete;

    template <class T>
    using perchannel = std::array<std::unique_ptr<T>, 2>;

    perchannel<fir> bpf;     // carrier band-pass
    perchannel<fir> lpfq;    // low-pass of the quadrature product
    perchannel<fir> lpfi;    // low-pass of the in-phase product
    perchannel<fir> lpfsum;  // low-pass on the sum path
    perchannel<fir> lpfdif;  // low-pass of the phase step
    q16table bpcoef{};
    q16table lpcoef{};
    std::array<std::int32_t, 2> prevphase{};  // phase units: a full turn is 65536
    std::vector<std::int32_t> sintab;         // oscillator sine, scaled by 32768
    std::vector<std::int32_t> costab;         // oscillator cosine, scaled by 32768
    std::int32_t loperiod = 0;                // oscillator table length (16)
    perchannel<riaaeq> riaasum;               // RIAA equaliser, sum path
    perchannel<riaaeq> riaadif;               // RIAA equaliser, difference path
    perchannel<anrseq> anrsdif;               // difference-only equaliser, after riaadif
    std::array<sumaligner, 2> sumalign;       // optional sum-path delay (off in the standard output)
};

}  // namespace zelvane
