#include "dsp/cd4/crosstalk.h"

namespace zelvane {

crosstalkcanceller::crosstalkcanceller(double rate) : rate(rate) {}

void crosstalkcanceller::process(std::span<std::complex<float>>, std::span<std::complex<float>>) noexcept {}

float crosstalkcanceller::crosstalkdb(int) const noexcept { return -200.0f; }

void crosstalkcanceller::reset() noexcept {}

}  // namespace zelvane
