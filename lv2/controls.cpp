/*
 * Builds a fresh chainsettings from the control ports, the loaded profile and the sample rate.
 * Each port is read through reader::value(), on which position(), toggle() and trim() build, so an
 * unconnected port or a NaN gives the control's default and other values are held to its range.
 * Nothing is kept between calls.
 */
#include "controls.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dsp/samples.h"

namespace zelvane::lv2 {
namespace {

struct reader {
    const controlports& ports;

    float value(control which, float fallback, float low, float high) const noexcept
    {
        const float* v = ports[static_cast<std::size_t>(which)];
        // NaN is caught here because clamp would let it through to the rounding.
        if (v == nullptr || std::isnan(*v)) return fallback;
        return std::clamp(*v, low, high);
    }
    std::int32_t position(control which, std::int32_t fallback, std::int32_t top) const noexcept
    {
        // Clamping comes first, so the rounded result stays within 0..top: with a top of 8, 2.6
        // gives 3 and 11 gives 8.
        return static_cast<std::int32_t>(
            std::lround(value(which, static_cast<float>(fallback), 0.0f, static_cast<float>(top))));
    }
    bool toggle(control which, bool fallback) const noexcept
    {
        return value(which, fallback ? 1.0f : 0.0f, 0.0f, 1.0f) > 0.5f;
    }
    sidecorrection trim(control gaindb, control delayus) const noexcept
    {
        sidecorrection t;
        t.gain = std::pow(10.0, value(gaindb, 0, -maxtrimdb, maxtrimdb) / 20.0);
        t.delayseconds = value(delayus, 0, -maxtrimus, maxtrimus) * 1e-6;
        return t;
    }
};

}  // namespace

chainsettings settingsfrom(const controlports& ports, const calibrationprofile& profile, int rate) noexcept
{
    const reader r{ports};
    chainsettings s;
    // The standard chain is taken only when the rate equals streamrate; at 48000 the switch has no
    // effect and cd4 is chosen.
    s.kind = r.toggle(control::standard, false) && rate == streamrate ? chainkind::standard : chainkind::cd4;
    s.threshold = r.position(control::threshold, 0, 100);
    s.pregain = r.position(control::gain, 0, 8);
    s.sepleft = r.position(control::sepleft, 1, 100);
    s.sepright = r.position(control::sepright, 1, 100);
    s.alignsum = r.toggle(control::alignsum, false);

    // lround takes halves away from zero, so 0.5 selects riaa here, whereas a toggle at 0.5 stays
    // off.
    s.capture = r.position(control::capture, 0, 1) == 0 ? capturecurve::flat : capturecurve::riaa;
    s.profile = profile.sides;
    s.trim = {r.trim(control::trimgainleft, control::trimdelayleft),
              r.trim(control::trimgainright, control::trimdelayright)};
    s.declick = r.toggle(control::declick, true);
    s.softblend = r.toggle(control::softblend, true);
    s.crosstalkcancel = r.toggle(control::crosstalkcancel, true);
    s.trackcarrier = r.toggle(control::trackcarrier, true);
    s.forcedifference = r.toggle(control::forcedifference, false);
    s.monitor = r.toggle(control::monitordifference, false) ? rearmonitor::difference : rearmonitor::matrix;
    return s;
}

}  // namespace zelvane::lv2
