// What one band of a test record says about a side's difference path.
//
// In a band where one channel plays alone, the sum S and the difference D of
// that side carry the same programme: D = +S when the front channel plays,
// D = -S when the back one does. Whatever the record's cutting curve, the
// pickup and the demodulator did to the difference shows as the ratio of the
// two, and the correction the difference path needs is
//     C(f) = +-S(f) / D(f)        (+ front, - back),
// estimated here as the Welch cross-spectral ratio S D* / |D|^2, which
// averages out whatever in D is not S (FM noise, surface noise), and only at
// frequencies where the band has signal (the sum's level near its strongest,
// the two coherent).
//
// S and D are the CD-4 chain's outputs with the rears monitoring the
// difference (back = D, front = S + D) and no correction in force, so that
// S = front - back; see banddecoder.h. Samples are floats, 1.0 full scale.
// Pure maths over arrays: any thread, allocates, no I/O.
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <vector>

#include "dsp/chainsettings.h"

namespace zelvane {

// Which of a side's two outputs plays alone in a band.
enum class playingoutput : std::uint8_t {
    front,  // FL or FR: the difference follows the sum
    back,   // BL or BR: the difference is the sum turned over
};

// The sign the difference has against the sum when `playing` plays alone.
constexpr double differencesign(playingoutput playing) noexcept
{
    return playing == playingoutput::front ? 1.0 : -1.0;
}

// Hann-windowed, half-overlapping averages over one stretch; bins 0..N/2.
struct crossspectra {
    double rate = 0;
    double binhz = 0;
    int segments = 0;                         // 0: the stretch was too short to measure
    std::vector<double> sumpower;             // E|S|^2
    std::vector<double> differencepower;      // E|D|^2
    std::vector<std::complex<double>> cross;  // E S D*
};

// The segment is about a sixth of a second (a power of two: 16384 frames at
// 96 kHz, 32768 at 176.4 and 192 kHz), 5.9 Hz per bin, so that 100 Hz is
// resolved; a stretch too short for two half-overlapping segments uses
// shorter ones, down to minimumsegment frames (shorter still: segments 0).
// The segments are spread evenly over the whole stretch, its last frames
// included. `sum` and `difference` of equal length.
inline constexpr int minimumsegment = 4096;
crossspectra measurespectra(std::span<const float> sum, std::span<const float> difference, double rate);

// One frequency's estimate of the correction the difference path needs.
struct responsepoint {
    double hz = 0;                    // the sum's power-weighted mean frequency over the point's bins
    std::complex<double> correction;  // +-S/D there (the sign of the playing output taken out)
    double coherence = 0;             // |E S D*|^2 / (E|S|^2 E|D|^2), 0..1
    double sumdb = 0;                 // the sum's density there, dB against the band's strongest point
};

struct pointoptions {
    double lowhz = 100;         // the range the correction is fitted over
    double highhz = 10000;
    int peroctave = 12;         // analysis points, log-spaced
    double mincoherence = 0.8;  // below: D holds more than S there (noise, another channel)
    double rangedb = 50;        // a point weaker than the band's strongest by more has no signal
};

// The estimates at log-spaced frequencies (each averaged over its 1/peroctave
// octave of bins) where the band has signal, ascending. Empty when it has
// none (or the spectra are empty).
std::vector<responsepoint> correctionpoints(const crossspectra& spectra, playingoutput playing,
                                            const pointoptions& options = {});

// The sum's level over the stretch as the level of one sine (0 dBFS: a
// full-scale sine); -inf for silence.
double sumleveldbfs(std::span<const float> sum);

}  // namespace zelvane
