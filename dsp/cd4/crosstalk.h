// Taking the other wall's carrier out of each wall's carrier band.
//
// A real cartridge does not keep the two walls of the groove apart at 30 kHz:
// each channel's capture holds its own carrier and a little of the other
// one, zL = CL + a CR and zR = CR + b CL, with a and b small complex gains
// (-12 to -30 dB) that drift with the stylus's seat in the groove. Two FM
// carriers of nearly the same frequency beat in the demodulator and leave a
// distortion of the difference that no filter after it can remove, so the
// canceller takes them apart before demodulation.
//
// process() works in place on one run of both walls' analytic carriers (the
// same length); no allocation, no lock; the result does not depend on how the
// stream is cut into runs. One object per chain, the worker's thread only.
#pragma once

#include <complex>
#include <span>

namespace zelvane {

class crosstalkcanceller {
public:
    explicit crosstalkcanceller(double rate);
    void process(std::span<std::complex<float>> left, std::span<std::complex<float>> right) noexcept;
    // The other wall's carrier found in this wall (0 left, 1 right), in dB
    // against this wall's own carrier; -200 when none is found.
    float crosstalkdb(int side) const noexcept;
    void reset() noexcept;

private:
    double rate;
};

}  // namespace zelvane
