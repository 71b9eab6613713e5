/*
 * Finds the highest vector level the processor supports and builds, on first use, one full kernel
 * set per level. Both results are function-local statics, so concurrent first calls initialise
 * them once.
 */
#include "kernels.h"

namespace zelvane {

simdlevel detectsimd() noexcept
{
    static const simdlevel level = [] {
        // Required for the higher levels too, since they can inherit AVX2 kernels.
        if (!__builtin_cpu_supports("avx2")) return simdlevel::baseline;
        const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                            __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("fma");
        if (!avx512) return simdlevel::avx2;
        return __builtin_cpu_supports("avx512ifma") ? simdlevel::avx512ifma : simdlevel::avx512;
    }();
    return level;
}

namespace {

template <class T>
void inherit(T& entry, T below) noexcept
{
    if (entry == nullptr) entry = below;
}

// A level's own kernels over the complete set of the level below.
chainkernels complete(chainkernels own, const chainkernels& below) noexcept
{
    inherit(own.unpack, below.unpack);
    inherit(own.fir, below.fir);
    inherit(own.firfolded, below.firfolded);
    inherit(own.mix, below.mix);
    inherit(own.phases, below.phases);
    inherit(own.steps, below.steps);
    // Taken as a group: load, run and store must agree on how cascadework is laid out, and
    // fallback belongs to that load.
    if (own.cascades.load == nullptr) own.cascades = below.cascades;
    inherit(own.matrix, below.matrix);
    return own;
}

}  // namespace

const chainkernels& kernelsfor(simdlevel level) noexcept
{
    static const std::array<chainkernels, 4> table = [] {
        std::array<chainkernels, 4> t{};
        t[0] = baselinekernels;
        // Bottom up, because each level inherits from the completed set below it.
        t[1] = complete(avx2kernels, t[0]);
        t[2] = complete(avx512kernels, t[1]);
        t[3] = complete(avx512ifmakernels, t[2]);
        return t;
    }();
    return table[static_cast<std::size_t>(level)];
}

}  // namespace zelvane
