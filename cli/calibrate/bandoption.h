// A test band as the command line names it: CH@START-END, the one channel
// playing alone (FL, FR, BL or BR) from START to END seconds of the capture.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dsp/calibrate/bandresponse.h"

namespace zelvane {

struct bandoption {
    std::string text;  // as given, to name the band in messages
    int side = 0;      // 0 left (FL, BL), 1 right (FR, BR)
    playingoutput playing = playingoutput::front;
    double start = 0;  // seconds
    double end = 0;
    bool fitted = true;  // false: only measured before and after (--check), not fitted
};

// The shortest band that can be measured: what is left of it once its edges
// are trimmed must hold a few of the measurement's segments.
inline constexpr double shortestband = 0.5;

// The band, or the problem with the text in words ("no channel XY: FL, FR,
// BL or BR").
struct parsedband {
    std::optional<bandoption> band;
    std::string problem;
};
parsedband parseband(std::string_view text);

// "FL", "FR", "BL", "BR".
std::string channelname(int side, playingoutput playing);

}  // namespace zelvane
