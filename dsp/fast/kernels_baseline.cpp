// The baseline kernels: SSE2, which every x86-64 processor has. The plain
// loops of kernelbodies.h, and the equaliser cascades run section by section
// through the cascade objects themselves.
#include "kernelbodies.h"
#include "kernels.h"

namespace zelvane {

namespace {

using namespace kernelbodies;

void unpack(const std::byte* in, std::size_t n, int gain, std::int32_t* left, std::int32_t* right) noexcept
{
    unpackframes(in, n, gain, left, right);
}

// Both forms work eight outputs at a time; the AVX-512 kernel hands this same eight-wide loop its
// last n % 16 outputs, so n need not be a multiple of 8.
template <bool symmetric>
void fir21(const std::int32_t* coef, const std::int32_t* x, std::int32_t* out, std::size_t n) noexcept
{
    firrun<u32x8, firtaps, symmetric>(coef, x, out, n);
}

void mix(const std::int32_t* b, const std::int32_t* c, const std::int32_t* s, std::int32_t* i, std::int32_t* q,
         std::size_t n) noexcept
{
    mixbody(b, c, s, i, q, n);
}

// phaserun() also finishes the last n % 8 samples of the AVX-512 kernel, so a change to its
// results shows at that level too.
void phases(const std::int32_t* li, const std::int32_t* lq, std::int32_t threshold, std::int32_t* phase,
            std::uint8_t* open, std::uint8_t* needsexact, std::size_t n) noexcept
{
    phaserun(li, lq, threshold, phase, open, needsexact, n);
}

void steps(const std::int32_t* phase, std::int32_t* d, std::size_t n) noexcept { stepsbody(phase, d, n); }

// The sections' state stays in the cascade objects, so there is nothing to copy in, and no gain is
// refused: this is the form that hand-set gains outside the vector range can fall back on.
bool loadnothing(dspstate&, cascadework&) noexcept { return true; }

void cascades(dspstate& state, cascadework&, const cascadeout* in, cascadeout* out, std::size_t n) noexcept
{
    // The filters carry state from frame to frame, so frames must go through in order.
    for (std::size_t m = 0; m < n; ++m)
        for (std::size_t c = 0; c < 2; ++c) {
            // Channel c uses slots c and 2 + c: for c = 1, sum right is slot 1 and difference
            // right slot 3. Only the difference passes a second filter, which must take the first
            // one's output.
            out[m][c] = state.riaasum[c]->filter(in[m][c]);
            out[m][2 + c] = state.anrsdif[c]->filter(state.riaadif[c]->filter(in[m][2 + c]));
        }
}

// filter() has already updated the state in place.
void storenothing(cascadework&, dspstate&) noexcept {}

void matrix(const cascadeout* eq, std::size_t n, std::array<std::int32_t, 2> weight, std::byte* outframe,
            std::array<std::int32_t, 4>& meters) noexcept
{
    matrixframes(eq, n, weight, outframe, meters);
}

}  // namespace

// The extern matters: a const at namespace scope otherwise has internal linkage by default.
extern const chainkernels baselinekernels{
    .unpack = unpack,
    .fir = fir21<false>,
    .firfolded = fir21<true>,
    .mix = mix,
    .phases = phases,
    .steps = steps,
    .cascades = {loadnothing, cascades, storenothing, simdlevel::baseline},
    .matrix = matrix,
};

}  // namespace zelvane
