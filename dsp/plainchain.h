// The block processor written plainly: one frame at a time, each channel
// through the filter objects of the processing state themselves (fir,
// carrierstep, the equaliser cascades, the sum aligner), exactly in the order
// the algorithm is stated. It is the chain to read for the behaviour, and the
// one the fast chain (fastchain.h) is proven against byte for byte and
// measured against; the product runs the fast chain.
//
// Same contract as processblock(): capture holds n 6-byte frames, playback n
// 12-byte frames, every playback byte is written, the oscillator index
// restarts at 0 with the first frame. Allocates nothing.
#pragma once

#include <cstddef>
#include <span>

#include "dspstate.h"
#include "procbuf.h"

namespace zelvane {

blockresult plainchain(dspstate& state, const blockpositions& positions, std::span<const std::byte> capture,
                       std::span<std::byte> playback) noexcept;

}  // namespace zelvane
