// Every vector level the chain has, so that each path is proven on a
// processor that has it and reported as skipped, by name, on one that lacks
// it, never silently left out.
#pragma once

#include <array>
#include <string>

#include "dsp/fast/simdlevel.h"

namespace zelvane {

inline constexpr std::array<simdlevel, 4> alllevels = {simdlevel::baseline, simdlevel::avx2, simdlevel::avx512,
                                                       simdlevel::avx512ifma};

inline const char* levelname(simdlevel level)
{
    switch (level) {
    case simdlevel::baseline: return "baseline";
    case simdlevel::avx2: return "avx2";
    case simdlevel::avx512: return "avx512";
    case simdlevel::avx512ifma: return "avx512ifma";
    }
    return "?";
}

inline bool runnable(simdlevel level) { return detectsimd() >= level; }

// What a skipped test says.
inline std::string lacking(simdlevel level)
{
    return std::string("this processor lacks the ") + levelname(level) + " vector level";
}

}  // namespace zelvane

