// The CD-4 chain's hot loops, each over one run of frames, each a plain loop
// the compiler turns into vector code. Built twice: for processors with AVX2
// and FMA, and for the x86-64 baseline; the first call picks one for the
// process (by what the processor says it has, not by its model name), so the
// product runs anywhere and fast where it can.
//
// Every output is computed the same way wherever it falls in a run (the
// vector lanes are independent and the sums run in one order), so the output
// does not depend on how a stream is cut into runs. Lengths `n` are multiples
// of 8 (callers pad their buffers); no allocation, no lock.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zelvane::cd4 {

inline constexpr std::size_t kernelstep = 8;

// out[i] = sum_j taps[j] * x[i + j] for i in [0, n): a FIR whose taps are
// stored reversed (taps[0] multiplies the oldest sample). x holds
// taps.size() - 1 + n samples.
void firrun(std::span<const float> taps, const float* x, float* out, std::size_t n) noexcept;

// The same with the taps `stride` frames apart: out[i] = sum_j taps[j] *
// x[i + stride j]; x holds stride (taps.size() - 1) + n samples. A filter
// designed at half the rate runs this way at stride 2 (an interpolated FIR:
// the same transition in Hz for half the taps, its images removed by a short
// filter after it), and so does a Hilbert transformer, whose taps at even
// distances from its centre are zero.
void stridedfirrun(std::span<const float> taps, std::size_t stride, const float* x, float* out, std::size_t n) noexcept;

// The same on an x that is zero but at every period-th sample (a signal
// brought up to a higher rate with zeros between its samples): the same
// outputs, computed from the samples alone (a period-th of the work, or
// stride/period-th, as the taps meet them). The samples' phase is read from
// x; where x does not keep to one (the grid started afresh within the
// filter's memory) every product is computed, to the same result.
void sparsefirrun(std::span<const float> taps, std::size_t stride, const float* x, float* out, std::size_t n,
                  std::size_t period) noexcept;

// The same with two tap sets on one input: a complex FIR on a real signal.
void complexfirrun(std::span<const float> real, std::span<const float> imag, const float* x, float* outreal,
                   float* outimag, std::size_t n) noexcept;

// The same computed only at the frames listed: outreal[k] + j outimag[k] =
// sum_j (real[j] + j imag[j]) x[at[k] + j], the taps' count a multiple of 8
// (pad them with zeros at the oldest end). A band-pass whose output is then
// taken only every few frames (decimated) costs that much less.
void complexdots(std::span<const float> real, std::span<const float> imag, const float* x,
                 std::span<const std::uint32_t> at, float* outreal, float* outimag) noexcept;

// The same for taps h[c + m] = conj(h[c - m]) about a centre c (a real
// low-pass moved to a band's centre), given by their halves: outreal[k] +
// j outimag[k] = sum_m cosine[m] (x[at[k] - m] + x[at[k] + m]) + j sine[m]
// (x[at[k] - m] - x[at[k] + m]), m from 0 (cosine[0] half the centre tap,
// sine[0] zero) to the halves' last (any count). x + at[k] is
// the centre sample; the count of samples read either side is the halves'
// (at most 512). Half the multiplies of complexdots, and computed eight
// outputs at a time (one per vector lane, no sum across lanes): for a
// decimated grid a third of the work of one output at a time.
void symmetricdots(std::span<const float> cosine, std::span<const float> sine, const float* x,
                   std::span<const std::uint32_t> at, float* outreal, float* outimag) noexcept;

// Interleaves planar real and imaginary parts into complex samples.
void interleave(const float* real, const float* imag, std::complex<float>* out, std::size_t n) noexcept;

// The carrier's frequency from the phase step between neighbours:
// deviation[i] = arg(z[i] conj(z[i-1]) e^{-j rest}) * hzperradian, where z[-1]
// is the sample before the run. Rotating the step by the rest carrier's
// phase step before taking its angle centres the angle's range (+-rate/2) on
// the rest carrier, so no frequency within the carrier band ever wraps. The
// angle is a polynomial within 4e-8 rad of atan2 (0.0006 Hz at 96 kHz).
void phasesteps(const std::complex<float>* z, std::complex<float> rest, float hzperradian, float* deviation,
                std::size_t n) noexcept;

// The matrix of one wall and the outputs' 24-bit samples: d = gain *
// difference[i], front = sum + weight d, back = sum - weight d (monitor:
// back = d), each times 2^23 rounded to nearest (halves to even) and clipped
// to the 24-bit range.
void matrixrun(const float* sum, const float* difference, const float* weight, float gain, bool monitor,
               std::int32_t* front, std::int32_t* back, std::size_t n) noexcept;

// The sum of the level meter's contributions of n 24-bit samples
// (metercontribution() of each sample in bits 8..31, as the standard chain
// meters).
std::int64_t meterrun(const std::int32_t* samples, std::size_t n) noexcept;

// Four 24-bit outputs to playback frames: frame i is front-left[i],
// front-right[i], back-left[i], back-right[i], each 3 bytes little-endian
// (playbackframebytes = 12 a frame; n frames written, not a byte more).
void packframes(const std::int32_t* frontleft, const std::int32_t* frontright, const std::int32_t* backleft,
                const std::int32_t* backright, std::byte* playback, std::size_t n) noexcept;

}  // namespace zelvane::cd4
