// The decoder's delay from input to output in whole frames, as a plugin
// reports it so that hosts line the decoded tracks up with the rest.
//
// The chain knows its own delay for the settings in force
// (decoderchain::latencyframes(): the group delay, measured, fractional).
// Hosts compensate in whole frames only, so the plugin reports the nearest
// one: a host that shifts the decoded track back by it leaves it at most
// half a frame from the others (5 us at 96 kHz, where a misalignment of the
// tracks against each other would first be heard above 10 kHz as a comb of
// well under a degree). tests/lv2 measures the delay through the plugin.
#pragma once

#include <cmath>

namespace zelvane::lv2 {

// The latency port's value for the chain's fractional delay; never negative.
inline int reportedlatency(double chainframes) noexcept
{
    return chainframes > 0 ? static_cast<int>(std::lround(chainframes)) : 0;
}

}  // namespace zelvane::lv2
