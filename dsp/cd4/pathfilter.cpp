/*
 * Filters a stream run by run, either through one FIR or through a strided model FIR whose output
 * goes into middle and on through the mask FIR. The caller keeps the model's history in front of
 * x, while middle carries the mask's history between runs, so runs must follow the stream in
 * order.
 */
#include "dsp/cd4/pathfilter.h"

#include <algorithm>

#include "dsp/cd4/runkernels.h"

namespace zelvane::cd4 {

namespace {

std::vector<float> reversedfloats(const std::vector<double>& h) { return {h.rbegin(), h.rend()}; }

}  // namespace

pathfilter::pathfilter(const std::vector<double>& m, std::size_t s, const std::vector<double>& k, std::size_t run)
    : model(reversedfloats(m)), mask(reversedfloats(k)), stride(s)
{
    if (!mask.empty()) middle.assign(mask.size() - 1 + run + kernelstep, 0.0f);
}

double pathfilter::delay() const noexcept
{
    // Half of each filter's span, kept fractional: 5 model taps at stride 2 and 3 mask taps give 4
    // + 1 = 5 frames.
    return static_cast<double>(stride * (model.size() - 1)) / 2 + (mask.empty() ? 0.0 : (mask.size() - 1) / 2.0);
}

void pathfilter::run(const float* x, float* out, std::size_t n) noexcept
{
    const std::size_t np = (n + kernelstep - 1) / kernelstep * kernelstep;
    if (mask.empty()) {
        if (stride == 1)
            firrun(model, x, out, np);
        else
            stridedfirrun(model, stride, x, out, np);
        return;
    }
    const std::size_t kept = mask.size() - 1;
    stridedfirrun(model, stride, x, middle.data() + kept, np);
    firrun(mask, middle.data(), out, np);
    // Taken from n, not np, since outputs past n come from padding. With 5 mask taps and n = 10,
    // middle[10..13] moves to the front.
    std::copy(middle.begin() + static_cast<std::ptrdiff_t>(n),
              middle.begin() + static_cast<std::ptrdiff_t>(n + kept), middle.begin());
}

void pathfilter::run(const float* x, float* out, std::size_t n, std::size_t period) noexcept
{
    const std::size_t np = (n + kernelstep - 1) / kernelstep * kernelstep;
    if (mask.empty()) {
        sparsefirrun(model, stride, x, out, np, period);
        return;
    }
    // The model's output is zero but at every (common divisor of stride
    // and period)-th frame.
    std::size_t common = period;
    // Euclid's algorithm: stride 2 gives 2 for period 4, but 1 for period 3, where the mask needs
    // the dense kernel.
    for (std::size_t a = stride % period; a != 0;) {
        const std::size_t b = common % a;
        common = a;
        a = b;
    }
    const std::size_t kept = mask.size() - 1;
    sparsefirrun(model, stride, x, middle.data() + kept, np, period);
    if (common > 1)
        sparsefirrun(mask, 1, middle.data(), out, np, common);
    else
        firrun(mask, middle.data(), out, np);
    std::copy(middle.begin() + static_cast<std::ptrdiff_t>(n),
              middle.begin() + static_cast<std::ptrdiff_t>(n + kept), middle.begin());
}

void pathfilter::reset() noexcept { std::fill(middle.begin(), middle.end(), 0.0f); }

}  // namespace zelvane::cd4
