// Channel separation of a decoded test record.
//
// Levels are read selectively, as a crosstalk meter with a tracking band-pass
// would: for a tone, the Hann-windowed amplitude at the tone's frequency over
// the segment's middle (0.1 s clear of either end); for a sweep, the same
// against the sweep's own phase in a window of a sixth of an octave around
// each frequency of interest. Silences read as RMS. Levels are in dBFS with a
// full-scale sine at 0 dB. The separation of a row is the wanted channel's
// level minus each other channel's level.
//
// Decoded files keep the record's frame positions, so each segment is found
// where the scene puts it; the decoder's delay falls inside the margins, and
// for a sweep it is found (estimatelag below) and the sweep's phase read that
// much later.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "testrecord/scenes.h"

namespace zelvane {

// A decoded file in memory: four channels in output order, 1.0 = full scale.
// 24-bit samples are exact in single precision.
struct quadrecording {
    std::array<std::vector<float>, 4> channels;
    std::int64_t frames() const { return static_cast<std::int64_t>(channels[0].size()); }
};

struct measurementrow {
    std::string label;
    double frequency = 0;  // Hz; 0 for silences
    int wanted = -1;       // channel index, -1 for silences (no separation)
    std::array<double, 4> dbfs{};

    double separation(int other) const { return dbfs[wanted] - dbfs[other]; }
    double worst() const;  // the smallest separation against the other three
};

// The frequencies at which a sweep segment gets a row.
inline constexpr std::array<double, 9> sweeppoints = {50, 100, 200, 500, 1000, 2000, 5000, 10000, 12500};

// One row per tone and silence segment, and one per point of sweeppoints
// (within the sweep's range) for each sweep segment. The recording must hold
// at least scene.frames() frames in every channel (std::invalid_argument
// otherwise: nothing is read past its end).
std::vector<measurementrow> measurescene(const scene& s, const quadrecording& decoded);

// Rows for a sweep segment at twelve points per octave, for the plot.
std::vector<measurementrow> sweepcurve(const scene& s, std::size_t segmentindex, const quadrecording& decoded);

// The amplitude (1.0 = full scale) of the component that follows `phase`
// (in turns, one value per sample of x), Hann-windowed.
double trackedamplitude(std::span<const float> x, std::span<const double> phase);

// The text table: one line per row, separation against each other channel.
std::string formattable(const std::vector<measurementrow>& rows);

// The smallest separation over all rows that have a wanted channel (dB).
double worstseparation(const std::vector<measurementrow>& rows);

// ---------------------------------------------------------------------------
// Per third octave, against the programme that was cut.
//
// A band of a test record plays one known programme (a tone, pink noise or a
// sweep) in one channel, or in all four at once (the sum alone). Each output's
// response is the part of that output that follows the programme: the
// cross-spectrum of output and programme over the programme's own power
// spectrum (Welch, Hann windows of about 0.7 s, half overlapping), so that
// noise, distortion and anything else not coherent with the programme is left
// out, as a tracking meter would leave it out. Per third octave the bins are
// added with the programme's power as their weight: a band's figure is the
// power the coherent part of the output carries there against the power the
// programme carries. The decoder's delay (up to 50 ms) is found and taken out
// first, so the outputs need not be lined up with the programme.

// A third-octave band: its nominal name (31.5, 40, ..., 12500 Hz) and its
// exact edges (the base-ten series: centre 10^(k/10) kHz, edges a twentieth
// of a decade either side).
struct thirdoctave {
    double nominal = 0;
    double low = 0;
    double high = 0;
};

// The bands whose nominal centres lie in [fromhz, tohz], in order.
std::vector<thirdoctave> thirdoctavebands(double fromhz = 31.5, double tohz = 12500);

struct thirdoctaverow {
    double frequency = 0;         // the band's nominal centre (Hz)
    bool covered = false;         // the programme has power in this band (within 50 dB of its strongest band)
    double programmedb = -200;    // the programme's level in the band (dBFS, a full-scale sine at 0)
    std::array<double, 4> gaindb{};  // each output's coherent part against the programme (dB), if covered
};

// outputs[c] and programme hold the same frames (the decoded stretch and the
// programme cut into it); rate is theirs. std::invalid_argument if the
// lengths differ or the stretch is shorter than one analysis window.
std::vector<thirdoctaverow> coherentresponse(std::span<const float> programme,
                                             const std::array<std::span<const float>, 4>& outputs, double rate,
                                             double fromhz = 31.5, double tohz = 12500);

// Every band of a scene that plays a programme (a tone, pink noise or a
// sweep; in one channel alone or as the sum alone), read per third octave
// against the programme the scene cut into it (segmentsignal in scenes.h),
// over the band less 0.25 s at either end. `level` is the record's (1.0 =
// full scale; zelvane-testrecord --level), which sets only the absolute
// gains: the response against 1 kHz and the separation do not depend on it.
// The recording is at the programme's rate (96 kHz) and at least as long as
// the scene (std::invalid_argument otherwise).
struct bandmeasurement {
    std::size_t segment = 0;  // index into the scene's segments
    std::string label;
    int channel = -1;        // the channel playing alone, or -1 for the sum alone
    double startseconds = 0, endseconds = 0;
    std::vector<thirdoctaverow> rows;  // 31.5 Hz - 12.5 kHz

    // The outputs that carry the band: the channel's own, or all four.
    bool carries(int output) const { return channel < 0 || output == channel; }
    // The other output of the channel's side (FL and BL, FR and BR).
    int partner() const { return channel < 0 ? -1 : (channel + 2) % 4; }
    // The covered third octave nearest 1 kHz (its row), or null.
    const thirdoctaverow* reference() const;
};
std::vector<bandmeasurement> measurebands(const scene& s, const quadrecording& decoded, double level);

// What each segment of a scene plays in a channel that plays it (as
// segmentsignal() in scenes.h gives it; empty for silences), for every
// segment in one pass over the scene.
std::vector<std::vector<float>> scenesignals(const scene& s, double level);

// Per band: each covered third octave with the four outputs' gains against
// the programme, the playing outputs' response against 1 kHz, and for a
// channel alone its front/back separation (the playing output against its
// partner) and the worst against the other three.
std::string formatbandtable(const std::vector<bandmeasurement>& bands);

// ---------------------------------------------------------------------------
// Single figures of one output over a stretch (1.0 = full scale; dBFS with a
// full-scale sine at 0 dB, so a level is the RMS times the square root of 2).

// The one-sided power spectrum by Welch's method: segments of `length` frames
// (a power of two, at most the stretch), half overlapping; bin k lies at
// k * rate / length and holds its share of the stretch's mean square, so the
// bins of a band add up to the band's mean square.
enum class spectralwindow {
    hann,            // narrow main lobe: levels of noise and of bands
    blackmanharris,  // 4-term, side lobes at -92 dB: what lies beside a tone
};
struct powerspectrum {
    double rate = 0;
    std::size_t length = 0;
    std::vector<double> bins;  // length / 2 + 1
    double binhz() const { return rate / static_cast<double>(length); }
    // The mean square of the bins whose centres lie in [lowhz, highhz).
    double bandmeansquare(double lowhz, double highhz) const;
};
powerspectrum welchspectrum(std::span<const float> x, double rate, std::size_t length,
                            spectralwindow window = spectralwindow::hann);

// The lag (frames) by which `output` follows `programme`, within +-maxlag:
// the peak of their cross-correlation.
int estimatelag(std::span<const float> programme, std::span<const float> output, int maxlag);

// The largest power of two that is at most `frames` and at most `cap`.
std::size_t analysislength(std::size_t frames, std::size_t cap);

// The mean of the stretch as a level: 20 log10 |mean| (DC of 1.0 is 0 dBFS),
// Hann-weighted so that a programme over the stretch leaves no mean of its
// own.
double dcdbfs(std::span<const float> x);

// The level of what lies in [lowhz, highhz) (DC included when lowhz is 0),
// from a Welch spectrum with bins no wider than `resolutionhz`.
double bandleveldbfs(std::span<const float> x, double rate, double lowhz, double highhz, double resolutionhz);

// THD+N of a tone of `tonehz` as a ratio (0.01 = 1 %): the power from 20 Hz
// to `tohz` that is not the tone (the tone's bins: its main lobe and a little
// more), against the whole power in that band. The tone is fitted at its
// frequency and taken out before the residual's spectrum is read, so that the
// floor is some -130 dB, not a window's side lobes.
double thdplusnoise(std::span<const float> x, double rate, double tonehz, double tohz = 20000);

// The largest |x[n] - x[n - 1]| in the stretch.
double largeststep(std::span<const float> x);

// 10 log10 of the mean square (0 for the full-scale square wave; a stretch of
// digital silence reads -200).
double energydb(std::span<const float> x);

// A decibel figure as a table prints it: "-inf" at the floor, one decimal.
std::string formatdb(double db);

}  // namespace zelvane
