// A filter object's filter() over a whole run of samples in one vectorised
// pass, with the kernels of the given vector level (kernels.h).
//
// padded holds filter.taps() - 1 scratch slots followed by the run's inputs
// (padded.size() == taps - 1 + out.size()); the scratch slots are overwritten
// with the filter's history. out[n] is what the n-th filter() call would have
// returned, and the filter ends as if those calls were made. Allocates
// nothing.
#pragma once

#include <cstdint>
#include <span>

#include "dsp/fir.h"
#include "simdlevel.h"

namespace zelvane {

void filterrun(fir& filter, std::span<std::int32_t> padded, std::span<std::int32_t> out,
               simdlevel level) noexcept;

}  // namespace zelvane
