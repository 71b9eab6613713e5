// The AVX-512 kernels with the 52-bit integer multiply-adds (IFMA), which
// shorten the equaliser sections' output step (widecascade.h). Everything
// else comes from the AVX-512 kernels.
#include "intrinsics.h"
#include "kernels.h"
#include "widecascade.h"

namespace zelvane {

namespace {

// False also when some section gain lies outside the IFMA step's range (only
// hand-set gains can); the AVX-512 cascades then take over.
[[gnu::target("avx2,avx512f,avx512vl,avx512dq,avx512ifma")]] bool load(dspstate& state, cascadework& work) noexcept
{
    if (!gainsfit(state)) return false;
    loadcascade(state, work.v);
    loadwide(work.v, work.w, work.wc);
    return loadifma(state, work.wc);
}

[[gnu::target("avx2,avx512f,avx512vl,avx512dq,avx512ifma")]] void run(dspstate&, cascadework& work, const cascadeout* in, cascadeout* out,
                                std::size_t n) noexcept
{
    cascadesavx512<true>(work.w, work.wc, in, out, n);
}

[[gnu::target("avx2,avx512f,avx512vl,avx512dq,avx512ifma")]] void store(cascadework& work, dspstate& state) noexcept
{
    storewide(work.w, work.v);
    storecascade(state, work.v);
}

}  // namespace

extern const chainkernels avx512ifmakernels{
    .cascades = {load, run, store, simdlevel::avx512},
};

}  // namespace zelvane
