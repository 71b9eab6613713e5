// The bench the figures are measured on: programmes of test signals, records
// made of them by the record model (testrecord/recordmodel.h), decodes in
// memory through the decoder chain (dsp/chain.h), and calibration from a
// record's own bands through the calibration's measurement and fit
// (dsp/calibrate/), as zelvane-calibrate does it.
//
// Everything here is offline and single-threaded; records are made and
// decoded whole, in memory (a few seconds of capture each).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "dsp/calibrate/bandresponse.h"
#include "dsp/calibrationprofile.h"
#include "dsp/chainsettings.h"
#include "dsp/procbuf.h"
#include "testrecord/measurement.h"
#include "testrecord/recordmodel.h"

namespace zelvane::figures {

// What a band plays.
enum class signalkind {
    silence,
    sweep,  // logarithmic, from sweepfromhz to sweeptohz over the band, 10 ms ramps at its ends
    pink,   // pink noise (-3 dB per octave), seeded
    tone,   // a sine at `hz`
};

// One band of a programme: the signal and how much of it each channel
// carries (front-left, front-right, back-left, back-right; 1 = the band's
// level). A channel alone is one weight of 1; the sum alone all four;
// a difference tone on the left wall FL = +1/2, BL = -1/2.
struct band {
    std::string label;
    signalkind kind = signalkind::silence;
    std::array<double, 4> weights{};
    double seconds = 4;
    double leveldbfs = -26;  // peak of the signal (a sweep's or tone's amplitude; pink noise: its RMS + 3 dB)
    double hz = 1000;        // a tone's frequency
    std::uint64_t seed = 1;  // pink noise
    bool together = false;   // plays with the band before it (same start) instead of after it
};

inline constexpr double sweepfromhz = 20.0;
inline constexpr double sweeptohz = 16000.0;

// A channel alone (0..3 in output order); the sum alone (all four); the
// difference of one wall alone (wall 0 left, 1 right; the sum zero).
band alone(int channel, signalkind kind, double seconds = 6);
band sumalone(signalkind kind, double seconds = 6);
band differencetone(int wall, double hz, double seconds, double peak);

// The bands one after the other, with a gap of silence on the carrier
// before each (gapseconds) and after the last.
struct programmeplan {
    std::vector<band> bands;
    double gapseconds = 0.5;
};

// Where each band lies, in programme frames and seconds.
struct bandplace {
    std::int64_t first = 0;
    std::int64_t end = 0;
    double startseconds() const { return static_cast<double>(first) / programmerate; }
    double endseconds() const { return static_cast<double>(end) / programmerate; }
};

struct madeprogramme {
    std::vector<quadsample> frames;  // at programmerate
    std::vector<bandplace> places;
    // Each band's signal before its weights, at the programme rate, for
    // reading each output against what was cut.
    std::vector<std::vector<float>> signals;
};
madeprogramme makeprogramme(const programmeplan& plan);

// A band's signal evaluated at another rate (sweeps and tones are formulas;
// silence is silence): the reference for a decode at a 176.4 or 192 kHz
// capture's own rate. Pink noise only at the programme rate
// (std::invalid_argument otherwise).
std::vector<float> bandsignal(const band& b, double rate);

// A record of the programme: the capture (24-bit as a record file holds it,
// capture frames of 6 bytes) and what the model put in.
struct madecapture {
    int rate = 0;
    std::vector<std::byte> bytes;
    std::int64_t frames = 0;
    recordtruth truth;
};
madecapture makecapture(const recordsettings& settings, const madeprogramme& p);

// A decode lined up with the capture: output frame n is what capture frame n
// became (the chain's latency, rounded to a frame, taken off; the chain is fed
// as many frames of silence after the capture). Runs of `runframes`.
struct decode {
    int rate = 0;
    double latencyframes = 0;
    quadrecording out;                 // 1.0 = full scale, at the capture's rate
    std::vector<blockresult> results;  // per run
};
decode decodecapture(const madecapture& capture, const chainsettings& settings, std::size_t runframes = 2400);

// Frames of a band at the capture's rate, shortened by `marginseconds` at
// each end (the filters' settling and the ramps).
struct stretch {
    std::int64_t first = 0;
    std::int64_t frames = 0;
};
stretch capturestretch(const bandplace& place, int capturerate, double marginseconds = 0.25);

// The four outputs over a stretch.
std::array<std::span<const float>, 4> outputs(const decode& d, const stretch& s);

// The coherent response of the four outputs to a band (measurement.h), read
// over its stretch.
std::vector<thirdoctaverow> bandresponse(const decode& d, const madeprogramme& p, const programmeplan& plan,
                                         std::size_t index, double fromhz, double tohz);

// A calibration profile fitted from bands of a capture in which one channel
// plays alone (the bands' weights say which; at least one per side), through
// the calibration's own measurement and fit, with `listener` as the settings
// the profile is for (its profile and trim neutral).
calibrationprofile calibrate(const madecapture& capture, const madeprogramme& p, const programmeplan& plan,
                             const chainsettings& listener);

// Hz of peak carrier deviation per unit of peak of a difference tone at `hz`
// on the left wall, as the model cuts it with these settings (its cutting
// curve and deviation per unit): from a short record's own account.
double deviationperpeak(const recordsettings& settings, double hz);

// The peak (1.0 = full scale) of a tone of `hz` in one output over a stretch.
double tonepeak(std::span<const float> x, double rate, double hz);

// The settings of the default chain with a profile in force.
chainsettings withprofile(chainsettings s, const calibrationprofile& profile);

// 20 log10 of a ratio, floored at -200.
double db(double ratio);

}  // namespace zelvane::figures
