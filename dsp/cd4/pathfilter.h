// One path's linear-phase low-pass over runs: a single FIR, or at the high
// capture rates an interpolated FIR, a model filter designed at half the rate
// run with its taps two frames apart (the transition in Hz of the model for
// half the taps a filter at the full rate would need) and a short masking
// filter after it that removes the model's images about half the rate.
//
// Both are time-invariant (no decimation), so the output does not depend on
// where the material starts. Construction allocates; run() does not.
#pragma once

#include <cstddef>
#include <vector>

namespace zelvane::cd4 {

class pathfilter {
public:
    pathfilter() = default;
    // Taps in their natural order (h[0] for the newest sample); mask empty:
    // a single FIR at stride 1.
    pathfilter(const std::vector<double>& model, std::size_t stride, const std::vector<double>& mask, std::size_t run);

    // Samples before the run the input must hold.
    std::size_t history() const noexcept { return stride * (model.size() - 1); }
    // The whole delay in frames.
    double delay() const noexcept;

    // x: history() samples, then the run (n, with room up to the next
    // multiple of 8); out: n (the same room).
    void run(const float* x, float* out, std::size_t n) noexcept;
    // The same for an x that is zero but at every period-th frame (a signal
    // brought up to the rate with zeros between its samples): the same
    // output for a period-th of the work.
    void run(const float* x, float* out, std::size_t n, std::size_t period) noexcept;
    void reset() noexcept;

private:
    std::vector<float> model, mask;  // reversed, as the kernels read them
    std::size_t stride = 1;
    std::vector<float> middle;       // the model's output: the mask's history, then the run
};

}  // namespace zelvane::cd4
