// The decoder's delay from input to output, in whole frames, as a plugin
// reports it so that hosts line the decoded tracks up with the rest.
//
// The sum path passes one 21-tap linear-phase low-pass: 10 frames. The
// difference path passes three (band-pass, mixer low-pass, phase-step
// low-pass: 30 frames) and the phase step reads the carrier half a frame
// back: 30.5 frames. With the sum aligned (sumalign.h: 20.5 frames more) both
// paths arrive 30.5 frames late. The equalisers are not linear-phase: at the
// top of the band (around 10 kHz, where a misalignment is heard first) they
// advance the output by about a quarter frame, so the measured delay is 30.2
// frames and the nearest whole frame is 30. Unaligned, the sum path carries
// everything a record holds but the carrier, so its delay is the one to line
// up: 10 frames (9.7 measured). tests/lv2 measures both through the plugin.
#pragma once

#include "dsp/fir.h"
#include "dsp/sumalign.h"

namespace zelvane::lv2 {

inline constexpr int sumpathdelay = (firtaps - 1) / 2;                                  // 10
inline constexpr int alignedchaindelay = sumpathdelay + sumaligner::wholesamples;  // 30.5, less the equalisers' lead

constexpr int latencyframes(bool alignsum) noexcept
{
    return alignsum ? alignedchaindelay : sumpathdelay;
}

}  // namespace zelvane::lv2
