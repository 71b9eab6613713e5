// Every vector level this processor can run, so that each path is proven,
// not only the one the processor would choose.
#pragma once

#include <vector>

#include "dsp/simdlevel.h"

namespace zelvane {

inline std::vector<simdlevel> runnablelevels()
{
    std::vector<simdlevel> levels{simdlevel::baseline};
    if (detectsimd() >= simdlevel::avx2) levels.push_back(simdlevel::avx2);
    if (detectsimd() >= simdlevel::avx512) levels.push_back(simdlevel::avx512);
    if (detectsimd() >= simdlevel::avx512ifma) levels.push_back(simdlevel::avx512ifma);
    return levels;
}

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

}  // namespace zelvane
