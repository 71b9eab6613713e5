// The three plugins of the bundle, as a host sees them: their URIs and port
// layouts. The Turtle description (zelvane.ttl.in) states the same layout;
// tests/lv2 checks the two against each other through real hosts.
//
// Ports, in index order: the audio inputs (left, right), the audio outputs
// (four, or the front or back pair: left, right), then the controls below.
#pragma once

#include <cstdint>

namespace zelvane::lv2 {

enum class variant { quad, frontpair, backpair };

inline constexpr const char* quaduri = "urn:zelvane:lv2:cd4-decoder";
inline constexpr const char* frontpairuri = "urn:zelvane:lv2:cd4-decoder-front";
inline constexpr const char* backpairuri = "urn:zelvane:lv2:cd4-decoder-back";

// The control ports after the audio ports, in order.
enum class control : std::uint32_t {
    threshold,  // "30kHz level", 0..100
    gain,       // "PreGain", 0..8
    sepleft,    // "Lch separation", 0..100
    sepright,   // "Rch separation", 0..100
    alignsum,   // "Align sum and difference", toggle, on by default
    carrier,    // output: 1 while the last run found a carrier
    latency,    // output: the delay in frames (latency.h)
};
inline constexpr std::uint32_t controlcount = 7;

constexpr std::uint32_t audiooutputs(variant v) noexcept
{
    return v == variant::quad ? 4 : 2;
}

constexpr std::uint32_t firstcontrol(variant v) noexcept
{
    return 2 + audiooutputs(v);
}

}  // namespace zelvane::lv2
