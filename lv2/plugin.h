// The three plugins of the bundle, as a host sees them: their URIs, port
// layouts and the calibration profile parameter. The Turtle description
// (zelvane.ttl.in) states the same layout; tests/lv2 checks the two against
// each other through real hosts.
//
// Ports, in index order: the audio inputs (left, right), the audio outputs
// (four, or the front or back pair: left, right), the controls below, then
// two atom ports: "control" (patch messages in: the calibration profile is
// set with patch:Set and asked for with patch:Get) and "notify" (the
// parameter's value out). Both atom ports are optional: a host that connects
// neither (lv2apply, PipeWire's filter-chain) runs the decoder as before.
//
// The controls up to the latency keep the indices they had before the CD-4
// chain became the default, so that sessions and filter-chain files that name
// them by index or by symbol still find them.
#pragma once

#include <cstdint>

namespace zelvane::lv2 {

enum class variant { quad, frontpair, backpair };

inline constexpr const char* quaduri = "urn:zelvane:lv2:cd4-decoder";
inline constexpr const char* frontpairuri = "urn:zelvane:lv2:cd4-decoder-front";
inline constexpr const char* backpairuri = "urn:zelvane:lv2:cd4-decoder-back";

// The calibration profile, a patch:writable parameter whose value is an
// atom:Path (a file in the format of dsp/calibrationprofile.h), kept in the
// host's saved session through the state interface.
inline constexpr const char* calibrationuri = "urn:zelvane:lv2:calibration";

// The control ports after the audio ports, in order.
enum class control : std::uint32_t {
    threshold,  // "30kHz level", 0..100: where the blend to stereo starts (standard chain: the gate)
    gain,       // "PreGain", 0..8: the capture times 2^gain
    sepleft,    // "Lch separation", 0..100 (standard chain only)
    sepright,   // "Rch separation", 0..100 (standard chain only)
    alignsum,   // "Align sum and difference", toggle (standard chain only), off by default
    carrier,    // output: 1 while the last run found a carrier
    latency,    // output: the delay in frames (latency.h)

    standard,         // "Standard chain", toggle, off: the fixed-point chain bit for bit (96 kHz only)
    capture,          // "Capture", 0 flat preamplifier, 1 phono stage (RIAA)
    trimgainleft,     // the left difference's gain trim, dB
    trimdelayleft,    // the left difference's delay trim against the sum, microseconds
    trimgainright,    // the same for the right side
    trimdelayright,
    declick,          // toggles of the worn-record stages, as chainsettings.h names them
    softblend,
    crosstalkcancel,
    trackcarrier,
    forcedifference,
    monitordifference,  // the rears play the demodulated difference alone

    cnrleft,      // output: the carrier-to-noise ratio of the left wall at the end of the last run, dB
    cnrright,
    blendleft,    // output: the difference's weight, 0 stereo .. 1 full CD-4
    blendright,
    clicksleft,   // output: clicks concealed since the plugin was activated
    clicksright,
};
inline constexpr std::uint32_t controlcount = 25;

constexpr std::uint32_t audiooutputs(variant v) noexcept
{
    return v == variant::quad ? 4 : 2;
}

constexpr std::uint32_t firstcontrol(variant v) noexcept
{
    return 2 + audiooutputs(v);
}

constexpr std::uint32_t controlport(variant v, control c) noexcept
{
    return firstcontrol(v) + static_cast<std::uint32_t>(c);
}

// The atom ports after the controls.
constexpr std::uint32_t messageinport(variant v) noexcept
{
    return firstcontrol(v) + controlcount;
}

constexpr std::uint32_t notifyport(variant v) noexcept
{
    return messageinport(v) + 1;
}

}  // namespace zelvane::lv2
