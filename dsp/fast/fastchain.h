// The block processor's signal chain, run stage by stage over runs of 512
// frames instead of sample by sample through every filter object: each FIR
// filters a whole run in one vectorised pass, the gate and phase meter work on
// a run (fastphase.h), and the four equaliser cascades of a frame (sum and
// difference, left and right) step together as the lanes of one vector, two
// sections to a register where registers are 512 bits wide. Unpacking, the
// oscillator, the matrix, packing and the meters are vector passes too; the
// passes of each vector level live in its kernel file and are picked through
// one table (kernels.h). Every integer operation is the one the plain chain
// (dsp/plainchain.h) performs, so the output is bit-identical; tests/fastchain
// proves it against the plain chain on every vector level.
//
// Worker thread only; allocates nothing (about 70 KB of stack).
#pragma once

#include <cstddef>
#include <span>

#include "dsp/dspstate.h"
#include "dsp/procbuf.h"
#include "simdlevel.h"

namespace zelvane {

// Builds the chain's tables for this processor once, so that the worker's
// first block does not. Any thread; cheap after the first call.
void preparechain() noexcept;

blockresult runchain(dspstate& state, const blockpositions& positions, std::span<const std::byte> capture,
                     std::span<std::byte> playback, simdlevel level) noexcept;

}  // namespace zelvane
