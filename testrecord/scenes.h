// The built-in test records: each scene is a fixed list of segments, so the
// record maker renders it and the measurement finds every segment again by
// its frame position in the decoded file (the decoder keeps frame positions;
// positions are programme frames at 96 kHz).
//
//   ident          for front-left, front-right, back-left, back-right in turn:
//                  0.5 s silence, then a 1 kHz tone for 3 s; 0.5 s silence at
//                  the end (14.5 s).
//   sweep          for each channel in the same order: 0.5 s silence, then a
//                  logarithmic sweep from 20 Hz to 15 kHz in 8 s; 0.5 s
//                  silence at the end (34.5 s).
//   carrier-steps  a steady 1 kHz tone in front-left while the carrier falls
//                  from -20 to -100 dBFS in 10 dB steps of 1 s, then 1 s with
//                  no carrier at all (10 s): where the gate shuts, front-left
//                  and back-left get the same sum and separation collapses.
//   silence        5 s of silence on a carrier.
//   bands          the bands of a test record: for FL, FR, BL, BR in turn a
//                  1 kHz tone (3 s), pink noise (4 s) and a log sweep 20 Hz -
//                  15 kHz (6 s), each after 0.5 s of silence; then the same
//                  three with the sum alone (all four channels alike: front =
//                  back, the difference zero, the carrier unmodulated); then
//                  3 s of carrier only and 1 s with no carrier (75 s).
//                  bandlisting() gives each band's channel and times.
//
// Silences carry the carrier (as the quiet grooves of a CD-4 record do);
// tones start and stop with 5 ms raised-cosine ramps. Unless a segment names
// its own carrier level, it uses the record's.
//
// Levels: a tone's peak is the record's level. Sweeps and pink noise are cut
// sweepheadroomdb lower, as test records cut them, because the RIAA curve
// lifts the sum's treble by up to 17 dB at 15 kHz. Pink noise is given the
// power of a sine at its level. A sum-alone band puts half the level in each
// channel, so each wall's sum is what a one-channel band gives it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/samples.h"  // streamrate, which the measurement reads decoded records at
#include "testrecord/recordmodel.h"

namespace zelvane {

enum class segmentkind { silence, tone, sweep, noise };

inline constexpr std::array<std::string_view, 4> channelnames = {"front-left", "front-right", "back-left",
                                                                  "back-right"};
inline constexpr std::array<std::string_view, 4> channelshort = {"FL", "FR", "BL", "BR"};

inline constexpr double sweepheadroomdb = 10.0;

struct segment {
    std::string label;
    segmentkind kind = segmentkind::silence;
    int channel = -1;         // 0..3 in output order for a band in one channel; -1 otherwise
    bool sumalone = false;    // the band plays in all four channels alike (channel is -1)
    double seconds = 0;
    double frequency = 0;     // the tone, or where a sweep starts (Hz)
    double endfrequency = 0;  // where a sweep ends (Hz)
    std::optional<double> carrierdbfs;  // this segment's own carrier level; -inf: none

    std::int64_t frames() const;
    // The sweep's frequency and phase (in turns) at frame n of the segment.
    double sweepfrequency(double n) const;
    double sweepphase(double n) const;
    // Frame of the segment at which the sweep passes frequency f.
    double sweepframe(double f) const;
    // The peak (tones, sweeps) or sine-equivalent (noise) amplitude of the
    // segment's signal for a record at `level` (1.0 = full scale), per channel
    // that plays it.
    double amplitude(double level) const;
};

struct scene {
    std::string name;
    std::string summary;
    std::vector<segment> segments;

    std::int64_t frames() const;
    std::int64_t startframe(std::size_t index) const;
};

const std::vector<scene>& builtinscenes();
const scene* findscene(std::string_view name);
std::string scenenames();  // "ident, sweep, carrier-steps, silence, bands"

// A band of a scene for a calibration tool: "FL@2.0-6.0" (channel, start and
// end in seconds), "SUM@...", or "CARRIER@..." for carrier only; with what
// plays in it.
struct bandinfo {
    std::string channel;  // FL, FR, BL, BR, SUM, CARRIER, NOCARRIER
    double startseconds = 0, endseconds = 0;
    std::string what;     // "1000 Hz tone", "pink noise", "sweep 20-15000 Hz", "carrier only"
    std::string label() const;  // "FL@0.50-3.50"
};
// Times as the capture has them when the turntable runs `speed` times as
// fast as the record was cut (1.005: 0.5 % fast, every band 0.5 % earlier).
std::vector<bandinfo> bandlisting(const scene& s, double speed = 1.0);
// One line per band: "FL@0.50-3.50 1000 Hz tone".
std::string formatbands(const scene& s, double speed = 1.0);

// Renders a scene frame by frame: the four channel samples (at `level`,
// 1.0 = full scale) and the carrier amplitude for each frame. Pink noise is
// seeded per segment, so a scene is the same on every run.
class scenerenderer {
public:
    scenerenderer(const scene& s, double level, double carrierdbfs);
    bool done() const { return index >= sc.segments.size(); }
    // Fills the next frame; only valid while !done().
    void next(quadsample& frame, double& carrieramplitude);
    // Goes to the start of segment `index`, as if every frame before it had
    // been rendered (nothing in a segment depends on the ones before).
    void seek(std::size_t index);

private:
    double envelope(std::int64_t n, std::int64_t length) const;

    const scene& sc;
    double level;
    double carrier;  // the record's carrier amplitude
    std::size_t index = 0;
    std::int64_t position = 0;  // frame within the current segment
    std::int64_t absolute = 0;  // frame within the record
    bool rampin = true, rampout = true;
    std::array<double, 7> pink{};  // the pinking filter's state
    std::uint64_t noisestate = 0;
};

// The signal one segment plays (in each channel that plays it), frame by
// frame as the renderer makes it: the programme a measurement holds the
// decoded band against.
std::vector<double> segmentsignal(const scene& s, std::size_t index, double level);

// The scene as a programme for the record model (it must outlive the
// programme).
programme sceneprogramme(const scene& s, double leveldbfs, double carrierdbfs);

}  // namespace zelvane
