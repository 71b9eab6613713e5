// CD-4 cutting model: the two channels a flat (non-equalised) wide-band
// pickup delivers from a CD-4 record of four channel signals.
//
// Per side: the sum front + back in the audio band, plus a 30 kHz carrier
// frequency-modulated by the difference front - back. The difference is first
// pre-emphasised by the exact inverse of the decoder's difference-only
// equaliser (anrseq, as it runs at 96 kHz), so that a perfect decoder restores
// it flat. No RIAA pre-emphasis: the decoder applies its RIAA cascade to the
// sum and the difference alike, so it shapes the response of both outputs the
// same way and leaves the separation alone.
//
// Signal scale: 1.0 is digital full scale (2^23 in 24-bit samples), on the
// input channels and on the output. Floating point (double) throughout; the
// encoder is an offline tool, not part of the real-time chain.
//
// One thread at a time; step() allocates nothing. The constructor allocates
// its small delay lines.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "dsp/samples.h"

namespace zelvane {

// Frequency deviation of the carrier for a difference of 1.0 (full scale).
//
// Derived from the decoder's scaling, with pre-gain 0 and separation
// position p:
//   sum path:  a capture sample X (24-bit units) becomes s = X / 256; lpfsum
//              multiplies by its DC gain 66206 (Q16, so the sum is
//              s * 66206 unshifted); riaasum by R; the matrix by p; packing
//              shifts right by 8. Output = p * R * X * 66206 / 65536.
//   difference path: a deviation df (Hz) gives the phase step
//              d = df * 65536 / 96000 per sample; lpfdif multiplies by 66206
//              (unshifted); riaadif by R; anrsdif by N; the matrix by 4;
//              packing shifts right by 8.
//              Output = 4 * N * R * 66206 * df * 65536 / (96000 * 256).
// With the pre-emphasis cancelling N, equal outputs at p = 1 for a sum X and
// a difference X need df = X * 96000 / 2^26 per 24-bit unit, and with
// X = 2^23 for full scale: df = 96000 / 8 = 12000 Hz per unit of difference.
// The lpfsum and lpfdif gains and R cancel because both paths have them.
inline constexpr double deviationperunit = 12000.0;

// Largest deviation the encoder cuts. The decoder's carrier band-pass is flat
// from 25 to 35 kHz and 3 dB down at about 21.6 and 38.3 kHz; beyond +-8 kHz
// the FM sidebands fall off its skirts. Larger deviations are clipped and
// counted.
inline constexpr double maxdeviation = 8000.0;

inline constexpr double recordcarrier = 30000.0;

// Four channel samples, in the decoder's output order.
struct quadsample {
    double frontleft = 0, frontright = 0, backleft = 0, backright = 0;
};

struct stereosample {
    double left = 0, right = 0;
};

// The exact inverse of the decoder's anrseq cascade at the stream rate, built
// from its own Q16 coefficients read as real numbers. Each peaking section is
// H = 1 + (G - 1) * 2a(1 - z^-2) / (1 - 2c z^-1 + 2b z^-2) (a, b, c = alpha,
// beta, gamma); all its zeros lie inside the unit circle, so 1/H is stable.
class anrsinverse {
public:
    anrsinverse();
    double filter(double x) noexcept;

private:
    struct section {
        std::array<double, 3> num{};  // of the inverse: the equaliser's denominator
        std::array<double, 3> den{};  // of the inverse: the equaliser's numerator
        std::array<double, 2> x{}, y{};
    };
    std::array<section, 2> sections;
};

// The phase a frequency signal adds over one sample interval. The pickup's
// carrier phase is the integral of its band-limited instantaneous frequency,
// and the decoder's phase difference measures exactly that integral, so the
// model integrates the sinc-interpolated frequency over [n - 1, n]. That is a
// short windowed FIR centred half a sample back; it needs a few samples of
// look-ahead, which the encoder's output latency absorbs.
class intervalintegrator {
public:
    static constexpr int lookahead = 31;
    intervalintegrator();
    // Takes the frequency at sample n + lookahead; returns the integral (in
    // the input's unit times samples) over [n - 1, n].
    double step(double x) noexcept;
    static const std::array<double, 2 * (lookahead + 1)>& taps();

private:
    std::array<double, 2 * (lookahead + 1)> hist{};
    int pos = 0;
};

struct encoderstats {
    std::int64_t frames = 0;
    std::int64_t deviationclipped = 0;  // samples whose deviation was limited to maxdeviation
    std::int64_t outputclipped = 0;     // output samples limited to full scale
    double peakdeviation = 0;           // Hz, before limiting
};

class cd4encoder {
public:
    // Output follows input by this many frames; flush() delivers the tail.
    static constexpr int latency = intervalintegrator::lookahead;

    cd4encoder();

    // One input frame, and the carrier amplitude (1.0 = full scale) that goes
    // with it. Returns the output frame `latency` frames back (silence at
    // first).
    stereosample step(const quadsample& in, double carrieramplitude) noexcept;

    const encoderstats& stats() const { return counts; }

private:
    struct side {
        anrsinverse emphasis;
        intervalintegrator integrator;
        double phase = 0;  // carrier phase deviation in turns, kept in [0, 1)
    };
    struct delayed {
        double sumleft = 0, sumright = 0, amplitude = 0;
    };

    double carrier(side& s, double difference, double amplitude, int k) noexcept;
    double limit(double v) noexcept;

    std::array<side, 2> sides;
    std::vector<delayed> delay;  // ring of `latency` frames for the sum and the amplitude
    int delaypos = 0;
    std::int64_t frame = 0;      // output frame index: the oscillator's position
    encoderstats counts;
};

}  // namespace zelvane
