// A CD-4 record as the system cut it and a real pickup plays it, written from
// what is known of the system (the RIAA-cut sum, the difference angle-
// modulating a 30 kHz carrier), never from a decoder: no coefficient of any
// decoder is in it. Floating point (double), offline, deterministic.
//
// Cutting, per groove wall (left: sum LF + LB and difference LF - LB; right
// likewise), all at the programme's record time:
//   sum        the RIAA recording curve (0 dB at 1 kHz), band-limited to
//              15 kHz (flat to 12.5 kHz, a steep linear-phase low-pass);
//   difference the cutting curve (cuttingcurve.h), band-limited as the sum,
//              times deviationperunit: the carrier's frequency deviation in
//              Hz. The carrier's phase is 2 pi times the integral of its
//              frequency, integrated by a centred rule at the internal rate,
//              so the difference is not delayed against the sum;
//   carrier    at carrierdbfs, band-limited to 20-45 kHz (flat from 21 to
//              44 kHz, linear phase), added to the sum.
// Playback, in this order: the turntable (speed error, wow, flutter: the
// groove read at a moving position, carrier included); clicks, thumps and
// hiss at the stylus; the pickup (crosstalk between the walls, in the audio
// band rising 6 dB/octave from its figure at 1 kHz, and in the carrier band a
// complex gain; then a second-order resonance on both walls); the
// converter's anti-alias low-pass (flat to 0.45 of the capture rate, nothing
// from 0.49) and its decimation. The record file's 24-bit quantisation is the
// caller's (recordsample in recordmaker.h).
//
// How: the record is made in overlapping chunks at an internal rate of
// 192 kHz (176.4 kHz for a 176.4 kHz capture; 96 kHz captures are decimated
// from 192 kHz). Each linear stage is applied as its exact analogue frequency
// response to the chunk's spectrum; each chunk keeps only its middle, clear
// of the circular wrap by far more than any stage's impulse response. The
// programme is read at the turntable's position by a windowed-sinc
// interpolator. A 10 s record at 96 kHz takes well under a second.
//
// Scale: 1.0 is digital full scale on the programme and on the capture.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "testrecord/cuttingcurve.h"
#include "testrecord/impairments.h"
#include "testrecord/turntable.h"

namespace zelvane {

// Programmes (and the built-in scenes) run at this rate; the capture at
// recordsettings::capturerate.
inline constexpr int programmerate = 96000;

// Four channel samples, in the decoder's output order.
struct quadsample {
    double frontleft = 0, frontright = 0, backleft = 0, backright = 0;
};

struct stereosample {
    double left = 0, right = 0;
};

struct cutsettings {
    cuttingcurve curve;
    // Carrier deviation (Hz) for a difference of 1.0 (full scale) where the
    // curve is at 0 dB. Not published; a few kHz is what the band leaves
    // room for (the lower sideband must stay above 20 kHz).
    double deviationperunit = 4000.0;
    // The unmodulated carrier's level on the record, as a flat pickup reads
    // it: about 19 dB below programme peaks.
    double carrierdbfs = -25.0;
    double carrierhz = 30000.0;
    // The difference cut this much later than the sum it belongs with (a
    // cutting chain's own timing error; negative: earlier). 0 on a record
    // cut right: what a decoder's calibration must find when it is not.
    double differencedelayseconds = 0.0;
};

struct pickupsettings {
    // A second-order low-pass resonance of both walls; 0: a flat pickup.
    // CD-4 cartridges resonate between 35 and 55 kHz with Q of 1 to 3.
    double resonancehz = 0.0;
    double resonanceq = 1.5;
    // Crosstalk of each wall into the other below the carrier band: this
    // figure at 1 kHz, rising 6 dB/octave (a first-order high-pass shape)
    // up to crosstalkcapdb. -inf: none.
    double crosstalkdb = -std::numeric_limits<double>::infinity();
    double crosstalkcapdb = -10.0;
    // In the carrier band (from 19 kHz up): a gain and phase on the other
    // wall's signal. -inf: none.
    double carriercrosstalkdb = -std::numeric_limits<double>::infinity();
    double carriercrosstalkdegrees = 0.0;
    // The right wall's carrier against the left's (dB): a stylus that reads
    // one wall's short wavelengths worse. The audio band is left alone.
    double rightcarrierdb = 0.0;
};

struct recordsettings {
    int capturerate = 96000;  // 96000, 176400 or 192000
    cutsettings cut;
    pickupsettings pickup;
    turntablesettings turntable;
    wearsettings wear;
    std::uint64_t seed = 1;            // every random choice (clicks, hiss) follows from it
    bool keepcarrierenvelope = false;  // fill recordtruth::carrierenvelope
};

// Why settings cannot make a record (naming the value), or nothing.
std::optional<std::string> checksettings(const recordsettings& s);

// A programme: four channels at programmerate and the carrier's amplitude
// (1.0 = full scale, as a flat pickup would read it unmodulated) for each
// frame. next() is called at most `frames` times, in order (fewer when a
// slow turntable has not reached the programme's end by the record's).
struct programme {
    std::int64_t frames = 0;
    std::function<void(quadsample& frame, double& carrieramplitude)> next;
};

// What the model put in, for the tests to check against. Frames are capture
// frames.
struct recordtruth {
    int capturerate = 0;
    std::int64_t frames = 0;
    double peakdeviationhz = 0.0;  // the largest |deviation| the difference asked of either carrier
    impairmentevents events;       // clicks, thumps and dropouts
    // The carrier's amplitude per capture frame and wall as cut (scene level
    // x inner groove x fade x dropouts, and rightcarrierdb on the right),
    // before the pickup's filters; only with keepcarrierenvelope.
    std::array<std::vector<float>, 2> carrierenvelope;
};

// The capture's length for a programme of `programmeframes`: the same time
// at the capture rate.
std::int64_t captureframes(std::int64_t programmeframes, int capturerate);

// Makes the record: sink gets the capture's frames in order (doubles, before
// quantisation), in runs of up to about a second. std::invalid_argument when
// checksettings() refuses the settings.
recordtruth makerecord(const recordsettings& s, const programme& p,
                       const std::function<void(std::span<const stereosample>)>& sink);

// The same, into memory.
std::vector<stereosample> makerecord(const recordsettings& s, const programme& p, recordtruth* truth = nullptr);

}  // namespace zelvane
