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
    return loadwidecascades(state, work) && loadifma(state, work.wc);
}

}  // namespace

extern const chainkernels avx512ifmakernels{
    .cascades = {load, runwidecascades<true>, storewidecascades, simdlevel::avx512},
};

}  // namespace zelvane
