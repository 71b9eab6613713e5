/*
 * Builds the fixed list of scenes and renders a scene into four-channel frames with a carrier
 * amplitude for each. The whole-frame length of a segment is the shared measure: startframe adds
 * these lengths up and the renderer counts through them, so a measurement can look for a segment
 * where it was rendered. The sweep formulas likewise serve both rendering and measuring, so a
 * change to them affects both.
 */
#include "testrecord/scenes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace zelvane {

namespace {

constexpr double rampseconds = 0.005;

segment silence(double seconds)
{
    segment s;
    s.label = "silence";
    s.seconds = seconds;
    return s;
}

// channel must be 0 to 3: it indexes channelnames unchecked.
segment tone(int channel, double seconds, double frequency)
{
    segment s;
    s.label = std::string(channelnames[channel]);
    s.kind = segmentkind::tone;
    s.channel = channel;
    s.seconds = seconds;
    s.frequency = frequency;
    return s;
}

// Both frequencies must be positive and differ, because sweepphase and sweepframe divide by the
// logarithm of their ratio.
segment sweep(int channel, double seconds, double from, double to)
{
    segment s = tone(channel, seconds, from);
    s.kind = segmentkind::sweep;
    s.endfrequency = to;
    return s;
}

std::vector<scene> makescenes()
{
    std::vector<scene> all;

    scene ident{"ident", "1 kHz tone in FL, FR, BL, BR in turn, 3 s each", {}};
    for (int c = 0; c < 4; ++c) {
        ident.segments.push_back(silence(0.5));
        ident.segments.push_back(tone(c, 3.0, 1000.0));
    }
    ident.segments.push_back(silence(0.5));
    all.push_back(std::move(ident));

    scene sweeps{"sweep", "log sweep 20 Hz - 15 kHz in FL, FR, BL, BR in turn, 8 s each", {}};
    for (int c = 0; c < 4; ++c) {
        sweeps.segments.push_back(silence(0.5));
        sweeps.segments.push_back(sweep(c, 8.0, 20.0, 15000.0));
    }
    sweeps.segments.push_back(silence(0.5));
    all.push_back(std::move(sweeps));

    scene steps{"carrier-steps", "1 kHz in FL, carrier -20 to -100 dBFS in 10 dB steps, then none", {}};
    // Channel and frequency stay the same in these segments, so continues() joins them without
    // ramps and only the carrier changes.
    for (int db = -20; db >= -100; db -= 10) {
        segment s = tone(0, 1.0, 1000.0);
        s.label = "carrier " + std::to_string(db) + " dBFS";
        s.carrierdbfs = db;
        steps.segments.push_back(s);
    }
    segment off = tone(0, 1.0, 1000.0);
    off.label = "no carrier";
    // Minus infinity means no carrier; leaving the field unset would select the record's own level
    // instead.
    off.carrierdbfs = -std::numeric_limits<double>::infinity();
    steps.segments.push_back(off);
    all.push_back(std::move(steps));

    all.push_back(scene{"silence", "5 s of silence on a carrier", {silence(5.0)}});
    return all;
}

// Decides whether the ramps between two segments are left out. Sweeps never qualify, as their
// phase restarts with each segment.
bool continues(const segment& a, const segment& b)
{
    return a.kind == segmentkind::tone && b.kind == segmentkind::tone && a.channel == b.channel &&
           a.frequency == b.frequency;
}

double dbtoamplitude(double db) { return std::isinf(db) && db < 0 ? 0.0 : std::pow(10.0, db / 20.0); }

}  // namespace

// Each segment is rounded to whole frames by itself, and positions are sums of these integers, so
// rounding cannot shift one against another.
std::int64_t segment::frames() const { return std::llround(seconds * streamrate); }

double segment::sweepfrequency(double n) const
{
    return frequency * std::pow(endfrequency / frequency, n / static_cast<double>(frames()));
}

// The integral of sweepfrequency over time, zero at n = 0. From 20 Hz to 15 kHz in 8 s it reaches
// about 18,100 turns.
double segment::sweepphase(double n) const
{
    const double length = static_cast<double>(frames());
    const double k = std::log(endfrequency / frequency);
    return frequency * length / streamrate / k * (std::exp(k * n / length) - 1.0);
}

// The inverse of sweepfrequency, not clamped: a frequency outside the sweep gives a frame before
// or after the segment, which sweeprow clips. In the built-in sweep 1 kHz falls at about 59% of
// the length.
double segment::sweepframe(double f) const
{
    return std::log(f / frequency) / std::log(endfrequency / frequency) * static_cast<double>(frames());
}

std::int64_t scene::frames() const { return startframe(segments.size()); }

// An index past the end yields the total length, which frames() relies on. In the sweep scene,
// index 3 starts at 0.5 + 8 + 0.5 = 9 s.
std::int64_t scene::startframe(std::size_t index) const
{
    std::int64_t n = 0;
    for (std::size_t i = 0; i < index && i < segments.size(); ++i) n += segments[i].frames();
    return n;
}

const std::vector<scene>& builtinscenes()
{
    // Built on the first call and unchanged after that, so the pointers findscene returns stay
    // valid.
    static const std::vector<scene> all = makescenes();
    return all;
}

const scene* findscene(std::string_view name)
{
    for (const scene& s : builtinscenes())
        if (s.name == name) return &s;
    return nullptr;
}

std::string scenenames()
{
    std::string names;
    for (const scene& s : builtinscenes()) names += (names.empty() ? "" : ", ") + s.name;
    return names;
}

// The scene is held by reference and must outlive the renderer. tonelevel is a linear amplitude,
// while carrierdbfs is in decibels.
scenerenderer::scenerenderer(const scene& s, double tonelevel, double carrierdbfs)
    : sc(s), level(tonelevel), carrier(dbtoamplitude(carrierdbfs))
{
    if (!sc.segments.empty()) rampout = !(sc.segments.size() > 1 && continues(sc.segments[0], sc.segments[1]));
}

// The gain is exactly 0 on the first and last frame of a ramped segment and 0.5 halfway up a ramp.
// Taking the smaller gain covers segments so short that both ramps overlap.
double scenerenderer::envelope(std::int64_t n, std::int64_t length) const
{
    const double ramp = rampseconds * streamrate;
    double g = 1.0;
    if (rampin && n < ramp) g = 0.5 - 0.5 * std::cos(std::numbers::pi * n / ramp);
    const double fromend = static_cast<double>(length - 1 - n);
    if (rampout && fromend < ramp) g = std::min(g, 0.5 - 0.5 * std::cos(std::numbers::pi * fromend / ramp));
    return g;
}

void scenerenderer::next(quadsample& frame, double& carrieramplitude)
{
    const segment& s = sc.segments[index];
    const std::int64_t length = s.frames();
    double value = 0;
    switch (s.kind) {
    case segmentkind::silence:
        break;
    case segmentkind::tone: {
        // Phase from the record's own clock, so a tone that runs on through
        // several segments stays continuous.
        const double turns = std::fmod(s.frequency * static_cast<double>(absolute) / streamrate, 1.0);
        value = level * envelope(position, length) * std::sin(2.0 * std::numbers::pi * turns);
        break;
    }
    case segmentkind::sweep: {
        // Uses the frame within the segment, unlike a tone, to match the phase track that sweeprow
        // builds.
        const double turns = std::fmod(s.sweepphase(static_cast<double>(position)), 1.0);
        value = level * envelope(position, length) * std::sin(2.0 * std::numbers::pi * turns);
        break;
    }
    }
    // Clears what the caller's frame held before, so that channels other than the segment's own
    // are silent.
    frame = {};
    switch (s.channel) {
    case 0: frame.frontleft = value; break;
    case 1: frame.frontright = value; break;
    case 2: frame.backleft = value; break;
    case 3: frame.backright = value; break;
    default: break;
    }
    carrieramplitude = s.carrierdbfs ? dbtoamplitude(*s.carrierdbfs) : carrier;

    ++absolute;
    if (++position >= length) {
        position = 0;
        ++index;
        if (index < sc.segments.size()) {
            // Ramp flags change only here, on entering a segment. They have to be set before its
            // first frame, since envelope() reads them for each tone or sweep frame.
            rampin = !continues(sc.segments[index - 1], sc.segments[index]);
            rampout = !(index + 1 < sc.segments.size() && continues(sc.segments[index], sc.segments[index + 1]));
        }
    }
}

}  // namespace zelvane
