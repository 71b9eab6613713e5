// Which vector instructions the signal chain may use. The binary is built for
// the x86-64 baseline, so every wider path is chosen at run time, once per
// block, never per sample. Tests ask for each level explicitly to prove that
// every path gives the same bytes.
#pragma once

namespace zelvane {

enum class simdlevel {
    baseline,  // SSE2 only: runs on every x86-64 processor
    avx2,      // 256-bit integer vectors (AVX2)
    avx512,    // AVX2, FMA and the AVX-512 F, VL and DQ instructions, on 256- and 512-bit vectors
    avx512ifma,  // avx512 and the 52-bit integer multiply-adds (IFMA), which shorten the equaliser step
};

// The widest level this processor supports. Cheap after the first call.
simdlevel detectsimd() noexcept;

}  // namespace zelvane
