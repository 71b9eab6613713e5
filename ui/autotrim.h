// What the "Auto" buttons measure while a stream runs.
//
// Beside a separation slider: a test band plays in that side's front or back
// channel alone. The capture the worker offered is decoded here again, on the
// window thread, by a chain of this measurement's own, set up as the
// calibration's measurement sets it (dsp/calibrate/banddecoder.h): the CD-4
// chain with the listener's profile and switches but no trim, the rears
// monitoring the difference and the difference forced on, so that for the
// side measured back = D and front - back = S. A second of that goes to the
// calibration's trim measurement (dsp/calibrate/autotrim.h), which finds the
// playing channel from the difference's polarity and gives the gain and the
// delay that make D follow S, or says why it cannot (no signal in that side,
// not one channel alone, no carrier).
//
// Beside "30kHz level": the carrier meter's readings (carrier level and
// carrier-to-noise per wall) over a second; the blend's threshold goes
// thresholdmargindb below the weaker wall's ratio, so that what the record
// normally carries decodes as full CD-4 and only a carrier that fades by
// more than that moves the rears toward stereo. In the standard chain, whose
// gate opens on the carrier's level, the gate goes gatemargindb below the
// weaker carrier's level instead.
//
// Threads: the window thread. Allocates (the chain, the buffers).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "../audio/captureslot.h"
#include "../dsp/chain.h"
#include "../dsp/chainsettings.h"

namespace zelvane::ui {

enum class autotarget { threshold, left, right };

inline constexpr int automeasureblocks = 4;        // a second of capture
inline constexpr double thresholdmargindb = 6.0;
inline constexpr double gatemargindb = 10.0;
inline constexpr double nocarriercnrdb = 3.0;      // the carrier meter's "no carrier"

struct automeasurement {
    bool done = false;
    bool ok = false;
    QString text;  // what was measured, or why nothing could be
    // Set when ok: the threshold position, or the side's trim.
    int threshold = 0;
    double gaindb = 0;
    double delayus = 0;
    bool back = false;  // the band played in the back channel
    double hz = 0;      // where the separation below was read
    double separationbeforedb = 0;
    double separationafterdb = 0;
};

class automeasure {
public:
    // Starts measuring for `target` with the settings now in force (the
    // profile, the capture curve and the switches are taken over, the trims
    // are not).
    automeasure(autotarget target, const chainsettings& current);
    ~automeasure();
    automeasure(const automeasure&) = delete;
    automeasure& operator=(const automeasure&) = delete;

    autotarget target() const noexcept { return what; }

    // One block taken from the capture slot, with the carrier band's level
    // per input that the carrier view's spectrum read in it (dBFS; what the
    // standard chain's gate goes by); returns what is known so far (done
    // once enough blocks have come).
    const automeasurement& feed(const audio::capturedblock& block, const std::array<double, 2>& carrierbanddbfs);
    const automeasurement& result() const noexcept { return outcome; }

private:
    void finishthreshold();
    void finishseparation();

    autotarget what;
    chainsettings base;
    int blocks = 0;
    std::uint64_t lastnumber = 0;
    automeasurement outcome;

    // Threshold: the weaker wall's readings per block.
    std::vector<std::array<double, 2>> cnr;
    std::vector<std::array<double, 2>> level;

    // Separation: the chain and the side's S and D since the last gap.
    std::unique_ptr<decoderchain> chain;
    std::vector<std::byte> playback;
    std::vector<float> sum;
    std::vector<float> difference;
    std::vector<double> carriercnr;
};

}  // namespace zelvane::ui
