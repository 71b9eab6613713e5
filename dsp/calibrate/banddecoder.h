// The sum and difference of each test band, as the CD-4 chain decodes them.
//
// The capture goes through a CD-4 chain of its own with the rears monitoring
// the difference (back = D, front = S + D, so S = front - back) and the
// difference forced on (the blend to stereo must not scale what is being
// measured); everything else (capture curve, worn-record switches, the
// profile and trim, neutral for a first measurement) as the caller sets it,
// since it is that decode the correction is for. The stretches are cut from
// the output at the chain's latency, so each holds what the band's capture
// frames became; the chain's carrier readings over each stretch are kept too.
//
// For one thread; allocates (the stretches); meant for tools and the window
// thread, never the audio path.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "bandresponse.h"
#include "dsp/chain.h"
#include "dsp/chainsettings.h"

namespace zelvane {

// One band: which side, which of its outputs plays, and its capture frames
// [first, end) at the chain's rate.
struct bandstretch {
    int side = 0;  // 0 left, 1 right
    playingoutput playing = playingoutput::front;
    std::int64_t first = 0;
    std::int64_t end = 0;
};

struct bandsignals {
    std::vector<float> sum;         // S, 1.0 full scale
    std::vector<float> difference;  // D
    // The chain's carrier readings over the stretch, for its side: the share
    // of frames with the carrier counted as present (0..1), and the mean
    // carrier level and carrier-to-noise ratio of its runs (-200 when the
    // chain reports none).
    double carriershare = 0;
    double carrierleveldbfs = -200;
    double carriercnrdb = -200;  // the median of the runs' readings
    // What the capture itself holds in the carrier band (20-45 kHz, as far
    // as the rate reaches) over the stretch, per wall (0 left, 1 right), as
    // the level of one sine: a wall whose carrier is missing holds only
    // noise and the other wall's carrier, 12 dB or more below that wall's.
    std::array<double, 2> carrierbanddbfs{-200, -200};
    // The playing side's carrier as the silent side's wall holds it (a
    // complex gain at the carrier), read where the playing carrier's
    // sidebands are and the silent carrier, which rests, is not; and the
    // sideband power it was read from, to weigh bands by (0: nothing to read
    // it from, the gain 0).
    std::complex<double> crosstalk{};
    double crosstalkweight = 0;
};

// The settings a band is decoded with: `listener`'s, with the chain kind,
// the rear monitor and the forced difference that the measurement needs.
chainsettings measuringsettings(const chainsettings& listener) noexcept;

class banddecoder {
public:
    banddecoder(int rate, const chainsettings& listener, std::vector<bandstretch> bands);
    ~banddecoder();
    banddecoder(const banddecoder&) = delete;
    banddecoder& operator=(const banddecoder&) = delete;

    int rate() const noexcept { return framerate; }
    // Capture frames taken so far.
    std::int64_t frames() const noexcept { return taken; }

    // The next capture frames (6 bytes each, from the capture's first frame
    // on, any run length).
    void process(std::span<const std::byte> capture);

    // After the last frame: lets the chain give out what it still holds and
    // returns each band's signals, in the order of the bands. A band that
    // reaches past the capture's end gets what there was.
    std::vector<bandsignals> finish();

private:
    void decoderun(std::span<const std::byte> capture);

    int framerate;
    decoderchain chain;
    std::vector<bandstretch> stretches;
    std::vector<bandsignals> decoded;
    std::vector<double> readingruns, levelsum, openframes, bandframes;
    std::vector<std::vector<double>> cnrs;                 // per band, each run's reading
    std::vector<std::array<std::vector<float>, 2>> walls;  // per band, the capture's two walls
    std::int64_t latency = 0;
    std::int64_t taken = 0;  // capture frames given to the chain
    std::int64_t captureend = INT64_MAX;  // the capture's frames, once finish() knows them
    std::vector<std::byte> playback;
};

}  // namespace zelvane
