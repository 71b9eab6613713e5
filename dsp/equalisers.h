// Peaking equalisers: cascades of second-order sections, each a unity-gain
// band-pass whose output is added back to the input with weight G - 1, so a
// section has gain G at its centre and 1 far from it.
//
// riaaeq: ten sections a third of an octave apart following the RIAA replay
// curve. anrseq: two sections (2000 Hz at -6 dB, 8000 Hz at -10 dB) for the
// demodulated difference signal.
//
// Coefficients are designed once, in double precision, by the constructors and
// stored as Q16 integers; filter() uses integer arithmetic only and allocates
// nothing. The decoder designs both at a nominal rate of 30000 Hz and runs them
// at 96000 Hz, so every section acts at 3.2 times its nominal frequency.
#pragma once

#include <array>
#include <cstdint>

namespace zelvane {

inline constexpr int eqdesignrate = 30000;

// The state of one section.
struct eqstate {
    std::array<std::int32_t, 2> x{};  // previous input, the one before it
    std::array<std::int32_t, 2> y{};  // previous band value, the one before it
};

// One step of a section. The band value is formed in 64 bits and shifted right
// by 15 (floor); the gain product (gain - 65536) * v is shifted right by 16.
// The input difference, the stored band value and the output keep their low
// 32 bits.
std::int32_t eqsection(eqstate& state, std::int32_t x, std::int32_t alpha, std::int32_t beta,
                       std::int32_t gamma, std::int32_t gain) noexcept;

// The four Q16 integers of one section.
struct eqcoefs {
    std::int32_t alpha, beta, gamma, gain;
};

// Designs one section for centre f (Hz), gain g (dB) and design rate (Hz).
eqcoefs designsection(double f, double g, int rate);

// The centre frequencies and gains of the RIAA cascade's ten sections.
struct eqband {
    double f, g;
};
std::array<eqband, 10> riaabands();
inline constexpr std::array<eqband, 2> anrsbands = {{{2000.0, -6.0}, {8000.0, -10.0}}};

// A cascade of N sections, each designed once from its band; filter() runs
// eqsection() through them in order. The block processor's vector paths run
// the same sections lane by lane, so they read each section's coefficients
// and carry its state through coefs() and state().
template <int N>
class eqcascade {
public:
    static constexpr int sections = N;

    eqcascade(const std::array<eqband, N>& bands, int rate)
    {
        for (int i = 0; i < N; ++i) coef[i] = designsection(bands[i].f, bands[i].g, rate);
    }

    std::int32_t filter(std::int32_t x) noexcept;

    const eqcoefs& coefs(int i) const noexcept { return coef[i]; }
    eqstate& state(int i) noexcept { return sec[i]; }
    // Replaces a designed section; only tests of the vector paths' edges use it.
    void setcoefs(int i, const eqcoefs& c) noexcept { coef[i] = c; }

private:
    std::array<eqstate, N> sec{};
    std::array<eqcoefs, N> coef{};
};

// Compiled once, in equalisers.cpp, beside eqsection(), which it inlines.
extern template class eqcascade<10>;
extern template class eqcascade<2>;

// The two designs the decoder uses.
class riaaeq : public eqcascade<10> {
public:
    explicit riaaeq(int rate) : eqcascade(riaabands(), rate) {}
};

class anrseq : public eqcascade<2> {
public:
    explicit anrseq(int rate) : eqcascade(anrsbands, rate) {}
};

}  // namespace zelvane
