// The built-in test records: each scene is a fixed list of segments, so the
// record maker renders it and the measurement finds every segment again by
// its frame position in the decoded file (the decoder keeps frame positions).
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
//
// Silences carry the carrier (as the quiet grooves of a CD-4 record do);
// tones start and stop with 5 ms raised-cosine ramps. Unless a segment names
// its own carrier level, it uses the record's.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "testrecord/cd4encoder.h"

namespace zelvane {

enum class segmentkind { silence, tone, sweep };

inline constexpr std::array<std::string_view, 4> channelnames = {"front-left", "front-right", "back-left",
                                                                  "back-right"};
inline constexpr std::array<std::string_view, 4> channelshort = {"FL", "FR", "BL", "BR"};

struct segment {
    std::string label;
    segmentkind kind = segmentkind::silence;
    int channel = -1;         // 0..3 in output order for tones and sweeps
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
std::string scenenames();  // "ident, sweep, carrier-steps, silence"

// Renders a scene frame by frame: the four channel samples (tones at `level`,
// 1.0 = full scale) and the carrier amplitude for each frame.
class scenerenderer {
public:
    scenerenderer(const scene& s, double level, double carrierdbfs);
    bool done() const { return index >= sc.segments.size(); }
    // Fills the next frame; only valid while !done().
    void next(quadsample& frame, double& carrieramplitude);

private:
    double envelope(std::int64_t n, std::int64_t length) const;

    const scene& sc;
    double level;
    double carrier;  // the record's carrier amplitude
    std::size_t index = 0;
    std::int64_t position = 0;  // frame within the current segment
    std::int64_t absolute = 0;  // frame within the record
    bool rampin = true, rampout = true;
};

}  // namespace zelvane
