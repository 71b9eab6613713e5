#include "dspstate.h"

#include "discriminator.h"
#include "fast/fastchain.h"

namespace zelvane {

dspstate::dspstate()
{
    // The order is part of the behaviour: tables first, so no filter ever sees
    // an unfilled table; then per channel the five FIRs, the oscillator, and
    // per channel the three equalisers.
    tofixed(16, bptab, bpcoef);
    tofixed(16, lptab, lpcoef);
    for (int c = 0; c < 2; ++c) {
        bpf[c] = std::make_unique<fir>(firtaps, bpcoef.data());
        lpfi[c] = std::make_unique<fir>(firtaps, lpcoef.data());
        lpfq[c] = std::make_unique<fir>(firtaps, lpcoef.data());
        lpfsum[c] = std::make_unique<fir>(firtaps, lpcoef.data());
        lpfdif[c] = std::make_unique<fir>(firtaps, lpcoef.data());
    }
    buildlo(*this);
    for (int c = 0; c < 2; ++c) {
        riaasum[c] = std::make_unique<riaaeq>(eqdesignrate);
        riaadif[c] = std::make_unique<riaaeq>(eqdesignrate);
        anrsdif[c] = std::make_unique<anrseq>(eqdesignrate);
    }
    // The fast chain's tables are built here, at start-up, rather than by the
    // worker's first block.
    preparechain();
}

}  // namespace zelvane
