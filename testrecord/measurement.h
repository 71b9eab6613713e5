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
// where the scene puts it; the decoder's few samples of delay fall inside the
// margins.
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

}  // namespace zelvane
