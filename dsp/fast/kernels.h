// The fast chain's kernels: the passes it makes over a run of frames, each in
// one form per vector level, every form with exactly the integer semantics of
// the plain chain (dsp/plainchain.h). Each level's file (kernels_baseline.cpp,
// kernels_avx2.cpp, kernels_avx512.cpp, kernels_avx512ifma.cpp) fills in the
// passes that level does better; kernelsfor() completes each level's set
// from the level below, once, into one table. The chain (fastchain.cpp), the
// FIR runs (firrun.cpp) and the phase meter (fastphase.cpp) pick their kernels
// only through that table.
//
// Internal to dsp/fast/. The kernels allocate nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "dsp/dspstate.h"
#include "simdlevel.h"

namespace zelvane {

// The equaliser inputs or outputs of one frame: sum left, sum right,
// difference left, difference right (the lane order of the vector cascades).
using cascadeout = std::array<std::int32_t, 4>;

// Working storage of the vector cascades for one block (cascadelanes.h).
struct cascadework;

// The kernels' types.
using unpackfn = void(const std::byte* in, std::size_t n, int gain, std::int32_t* left, std::int32_t* right) noexcept;
using firfn = void(const std::int32_t* coef, const std::int32_t* x, std::int32_t* out, std::size_t n) noexcept;
using mixfn = void(const std::int32_t* b, const std::int32_t* cos, const std::int32_t* sin, std::int32_t* i,
                   std::int32_t* q, std::size_t n) noexcept;
using phasesfn = void(const std::int32_t* li, const std::int32_t* lq, std::int32_t threshold, std::int32_t* phase,
                      std::uint8_t* open, std::uint8_t* needsexact, std::size_t n) noexcept;
using stepsfn = void(const std::int32_t* phase, std::int32_t* d, std::size_t n) noexcept;
using cascadeloadfn = bool(dspstate& state, cascadework& work) noexcept;
using cascaderunfn = void(dspstate& state, cascadework& work, const cascadeout* in, cascadeout* out,
                          std::size_t n) noexcept;
using cascadestorefn = void(cascadework& work, dspstate& state) noexcept;
using matrixfn = void(const cascadeout* eq, std::size_t n, std::array<std::int32_t, 2> weight, std::byte* outframe,
                      std::array<std::int32_t, 4>& meters) noexcept;

// One way of running the four equaliser cascades: load takes the sections'
// state and coefficients from the processing state at the start of a block
// and answers false when this way cannot take those coefficients (only
// hand-set gains can be out of its range), in which case the cascades of
// level `fallback` are used instead; run steps the cascades through n frames;
// store hands the state back at the end of the block.
struct cascadekernel {
    cascadeloadfn* load = nullptr;
    cascaderunfn* run = nullptr;
    cascadestorefn* store = nullptr;
    simdlevel fallback = simdlevel::baseline;
};

struct chainkernels {
    // Capture frames to pre-gained samples of both channels.
    unpackfn* unpack = nullptr;
    // A 21-tap FIR over a run: out[m] = sum of coef[i] * x[m - i] modulo 2^32,
    // x[-20 .. -1] holding the history. folded: for a symmetric table, adding
    // the two samples that share a coefficient first.
    firfn* fir = nullptr;
    firfn* firfolded = nullptr;
    // i[m] = (cos[m] * (b[m] >> 16)) >> 16 and the same with sin for q.
    mixfn* mix = nullptr;
    // The gate and the fast phase of each sample; needsexact marks the open
    // samples whose phase must come from measurephase() (fastphase.h).
    phasesfn* phases = nullptr;
    // Phase steps of a run whose gate is open throughout: phase[-1] is the
    // previous phase.
    stepsfn* steps = nullptr;
    cascadekernel cascades{};
    // The cascades' outputs to playback frames, adding each output's
    // metercontribution() to meters (front-left, back-left, front-right,
    // back-right).
    matrixfn* matrix = nullptr;
};

// What each level's file provides; a null entry (or a cascade kernel without
// load) is taken from the level below.
extern const chainkernels baselinekernels, avx2kernels, avx512kernels, avx512ifmakernels;

// The complete set for a level, from a table filled once.
const chainkernels& kernelsfor(simdlevel level) noexcept;

}  // namespace zelvane
