#include "fft.h"

#include <fftw3.h>

#include <mutex>
#include <stdexcept>
#include <vector>

namespace zelvane {

namespace {

// FFTW's planner keeps process-wide state; executing a made plan on new
// arrays is safe from any thread.
std::mutex planning;

}  // namespace

struct fft::plans {
    fftw_plan forward = nullptr;
    fftw_plan inverse = nullptr;
    ~plans()
    {
        const std::lock_guard lock(planning);
        if (forward) fftw_destroy_plan(forward);
        if (inverse) fftw_destroy_plan(inverse);
    }
};

fft::fft(std::size_t size) : n(size), planned(std::make_unique<plans>())
{
    if (size == 0) throw std::invalid_argument("a transform needs at least one point");
    // Planned on an array of our own with FFTW_ESTIMATE (which leaves the
    // array untouched and picks the same plan every time) and FFTW_UNALIGNED,
    // so that the plan runs on any caller's array.
    std::vector<std::complex<double>> scratch(size);
    auto* data = reinterpret_cast<fftw_complex*>(scratch.data());
    const int points = static_cast<int>(size);
    const unsigned flags = FFTW_ESTIMATE | FFTW_UNALIGNED;
    const std::lock_guard lock(planning);
    planned->forward = fftw_plan_dft_1d(points, data, data, FFTW_FORWARD, flags);
    planned->inverse = fftw_plan_dft_1d(points, data, data, FFTW_BACKWARD, flags);
    if (!planned->forward || !planned->inverse) throw std::runtime_error("FFTW could not plan the transform");
}

fft::~fft() = default;

void fft::forward(std::span<std::complex<double>> x) const
{
    if (x.size() != n) throw std::invalid_argument("the array is not the transform's size");
    auto* data = reinterpret_cast<fftw_complex*>(x.data());
    fftw_execute_dft(planned->forward, data, data);
}

void fft::inverse(std::span<std::complex<double>> x) const
{
    if (x.size() != n) throw std::invalid_argument("the array is not the transform's size");
    auto* data = reinterpret_cast<fftw_complex*>(x.data());
    fftw_execute_dft(planned->inverse, data, data);
    const double scale = 1.0 / static_cast<double>(n);
    for (auto& v : x) v *= scale;
}

}  // namespace zelvane
