// The separation trim of one side from a stretch in which one channel plays
// alone: what the window's "Auto" buttons beside the separation sliders ask.
//
// The caller decodes the stretch itself with a CD-4 chain set up by
// measuringsettings() (banddecoder.h): the rears monitoring the difference,
// the difference forced on, and the calibration profile in force but the
// trim neutral, so that S = front - back and D = back of that side; the trim
// found here then goes on top of the profile (chainsettings::trim). A few
// seconds of a test band is plenty (a second will do; more averages more
// noise away).
//
// Pure maths over the two arrays: any thread but the audio one (it
// allocates); a stretch of a few seconds takes a few milliseconds.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "bandresponse.h"
#include "correctionfit.h"
#include "dsp/chainsettings.h"

namespace zelvane {

// Whether a stretch can be measured, and if not, why, in words for the
// listener ("no signal in the left sum", ...).
struct bandcheck {
    bool enough = false;
    std::string reason;          // empty when enough
    double sumleveldbfs = -200;  // the sum's level as one sine
    int points = 0;              // frequencies with the sum and difference coherent (bandresponse.h)
    // The channel that plays, told or found from the difference's polarity
    // against the sum at the band's strongest frequencies.
    playingoutput playing = playingoutput::front;
};

// Enough means: the sum at -60 dBFS or more, at least one frequency from
// 100 Hz to 10 kHz at which the difference follows it coherently, and the two
// within 20 dB of each other there (the median over those frequencies) (more says that not one channel plays
// alone, or that the carrier is missing). `playing` empty: found from the
// polarity (a stretch whose difference is turned by more than a quarter turn
// is then read as the other channel, so tell it when it is known). `side`
// only names the side in the reason.
bandcheck checkband(std::span<const float> sum, std::span<const float> difference, double rate,
                    std::optional<playingoutput> playing = std::nullopt, int side = 0);

struct trimresult {
    bandcheck check;       // enough false: nothing measured, trim neutral
    sidecorrection trim;   // gain and delay; with `full`, also the shelves
    correctionfit fit;     // the fit's figures (leakage before and after, tone or not)
    // The separation at the band's strongest third octave (silent against
    // playing, dB), as the stretch has it and as the trim would make it.
    double separationbeforedb = 0;
    double separationafterdb = 0;
    double athz = 0;
};

// `full` false: gain and delay only (from a tone: the gain there and the
// smallest delay that gives its phase); true: the whole correction, shelves
// included, as zelvane-calibrate fits it.
trimresult measuretrim(std::span<const float> sum, std::span<const float> difference, double rate,
                       std::optional<playingoutput> playing = std::nullopt, bool full = false, int side = 0);

}  // namespace zelvane
