/*
 * Builds the scenes as lists of segments, places them in time and turns them into four channel
 * samples and a carrier amplitude per programme frame. Segment lengths are rounded to whole
 * frames, and start times are sums of those lengths, so the renderer, the band listing and any
 * lookup by frame agree. The renderer walks the segments in order, keeping a position within the
 * segment and one within the record; seek() sets both, so a segment rendered alone matches the
 * same segment rendered in sequence. Scene references and pointers are held, not copied, so a
 * scene must outlive its renderer.
 */
#include "testrecord/scenes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

#include <fmt/format.h>

#include "testrecord/impairments.h"

namespace zelvane {

namespace {

// At 96 kHz this is 480 frames for each ramp.
constexpr double rampseconds = 0.005;
constexpr double rate = programmerate;

// Leaves carrierdbfs unset, so the renderer falls back to the record's own carrier level.
segment silence(double seconds)
{
    segment s;
    s.label = "silence";
    s.seconds = seconds;
    return s;
}

// The channel indexes channelnames, so it must be 0 to 3 here; sumalone() sets -1 only afterwards.
segment tone(int channel, double seconds, double frequency)
{
    segment s;
    s.label = std::string(channelnames[static_cast<std::size_t>(channel)]);
    s.kind = segmentkind::tone;
    s.channel = channel;
    s.seconds = seconds;
    s.frequency = frequency;
    return s;
}

// Both frequencies must be positive and different, because the phase formula divides by the
// logarithm of their ratio.
segment sweep(int channel, double seconds, double from, double to)
{
    segment s = tone(channel, seconds, from);
    s.kind = segmentkind::sweep;
    s.endfrequency = to;
    return s;
}

segment pinknoise(int channel, double seconds)
{
    segment s = tone(channel, seconds, 0.0);
    s.kind = segmentkind::noise;
    return s;
}

// The same band with the sum alone: all four channels.
segment sumalone(segment s)
{
    s.label = "sum " + std::string(s.kind == segmentkind::tone ? "tone" : s.kind == segmentkind::sweep ? "sweep" : "pink noise");
    // With -1 no single channel is picked, so code that handles channels has to test sumalone
    // before it indexes by channel.
    s.channel = -1;
    s.sumalone = true;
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
    // Nine segments with the same tone and channel; continues() joins them, so the tone runs
    // through the steps with no ramps and only the carrier changes.
    for (int db = -20; db >= -100; db -= 10) {
        segment s = tone(0, 1.0, 1000.0);
        s.label = "carrier " + std::to_string(db) + " dBFS";
        s.carrierdbfs = db;
        steps.segments.push_back(s);
    }
    segment off = tone(0, 1.0, 1000.0);
    off.label = "no carrier";
    off.carrierdbfs = -std::numeric_limits<double>::infinity();
    steps.segments.push_back(off);
    all.push_back(std::move(steps));

    all.push_back(scene{"silence", "5 s of silence on a carrier", {silence(5.0)}});

    scene bands{"bands",
                "a test record's bands: 1 kHz tone, pink noise and sweep in FL, FR, BL, BR and the sum alone; "
                "carrier only; no carrier",
                {}};
    bands.segments.push_back(silence(0.5));
    for (int c = 0; c < 4; ++c)
        for (const segment& s : {tone(c, 3.0, 1000.0), pinknoise(c, 4.0), sweep(c, 6.0, 20.0, 15000.0)}) {
            bands.segments.push_back(s);
            bands.segments.push_back(silence(0.5));
        }
    for (segment s : {tone(0, 3.0, 1000.0), pinknoise(0, 4.0), sweep(0, 6.0, 20.0, 15000.0)}) {
        bands.segments.push_back(sumalone(s));
        bands.segments.push_back(silence(0.5));
    }
    segment carrieronly = silence(3.0);
    // bandlisting() recognises this band by exactly this text; with another label it would be
    // skipped like an ordinary silence.
    carrieronly.label = "carrier only";
    bands.segments.push_back(carrieronly);
    segment nocarrier = silence(1.0);
    nocarrier.label = "no carrier";
    nocarrier.carrierdbfs = -std::numeric_limits<double>::infinity();
    bands.segments.push_back(nocarrier);
    all.push_back(std::move(bands));
    return all;
}

// Tells whether b carries on a's tone, in which case the ramps between them are left out. Carrier
// level and label are not compared, so a change in either does not interrupt the tone. Sweeps and
// noise never continue.
bool continues(const segment& a, const segment& b)
{
    return a.kind == segmentkind::tone && b.kind == segmentkind::tone && a.channel == b.channel &&
           a.sumalone == b.sumalone && a.frequency == b.frequency;
}

// Minus infinity gives exactly 0, meaning no carrier; -20 dB gives 0.1.
double dbtoamplitude(double db) { return std::isinf(db) && db < 0 ? 0.0 : std::pow(10.0, db / 20.0); }

// Paul Kellet's pinking filter: white noise through seven first-order
// sections, within 0.05 dB of -3 dB/octave over the audio band.
double pinkstep(std::array<double, 7>& b, double white)
{
    b[0] = 0.99886 * b[0] + white * 0.0555179;
    b[1] = 0.99332 * b[1] + white * 0.0750759;
    b[2] = 0.96900 * b[2] + white * 0.1538520;
    b[3] = 0.86650 * b[3] + white * 0.3104856;
    b[4] = 0.55000 * b[4] + white * 0.5329522;
    b[5] = -0.7616 * b[5] - white * 0.0168980;
    const double out = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + white * 0.5362;
    // Stored after the output is formed, so this term reaches the sum one sample late; moving it
    // above the sum would change the filter's response.
    b[6] = white * 0.115926;
    return out;
}

// The filter's output RMS for unit white noise, measured once, so that pink
// noise has exactly the power asked for.
double pinkrms()
{
    // Worked out on the first call and kept, since it filters about a million samples.
    static const double rms = [] {
        std::array<double, 7> b{};
        double sum = 0;
        constexpr std::int64_t n = 1 << 20;
        for (std::int64_t i = 0; i < n; ++i) {
            const double v = pinkstep(b, hiss(0x70696e6b, 0, i));
            // The first 65536 samples are left out so the filter settles from its zero state; the
            // slowest section, with its pole at 0.99886, has a time constant of about 880 samples.
            // The divisor below counts only the samples summed.
            if (i >= 65536) sum += v * v;
        }
        return std::sqrt(sum / static_cast<double>(n - 65536));
    }();
    return rms;
}

}  // namespace

std::int64_t segment::frames() const { return std::llround(seconds * rate); }

// Rises by equal ratios in equal times: a 20 Hz to 15 kHz sweep passes about 548 Hz, the geometric
// mean, at half its length.
double segment::sweepfrequency(double n) const
{
    return frequency * std::pow(endfrequency / frequency, n / static_cast<double>(frames()));
}

// The integral of sweepfrequency() from frame 0 to n, divided by the rate, so it counts turns and
// starts at 0. The 8 s sweep from 20 Hz to 15 kHz makes about 18,100 turns.
double segment::sweepphase(double n) const
{
    const double length = static_cast<double>(frames());
    const double k = std::log(endfrequency / frequency);
    return frequency * length / rate / k * (std::exp(k * n / length) - 1.0);
}

// The inverse of sweepfrequency(). A frequency outside the sweep gives a frame before 0 or past
// the end; nothing is clamped.
double segment::sweepframe(double f) const
{
    return std::log(f / frequency) / std::log(endfrequency / frequency) * static_cast<double>(frames());
}

// The two reductions multiply: at level 1.0 a sweep has 0.316, a sum-alone tone 0.5 and a
// sum-alone sweep 0.158.
double segment::amplitude(double level) const
{
    double a = level;
    if (kind == segmentkind::sweep || kind == segmentkind::noise) a *= std::pow(10.0, -sweepheadroomdb / 20.0);
    if (sumalone) a *= 0.5;
    return a;
}

std::int64_t scene::frames() const { return startframe(segments.size()); }

// An index at or past the end gives the scene's whole length, which frames() and the end time of
// the last band rely on. In ident, segment 1 starts at frame 48000 and segment 2 at 336000.
std::int64_t scene::startframe(std::size_t index) const
{
    std::int64_t n = 0;
    for (std::size_t i = 0; i < index && i < segments.size(); ++i) n += segments[i].frames();
    return n;
}

// Built on first use and kept until the program ends, so pointers from findscene() stay valid.
const std::vector<scene>& builtinscenes()
{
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

std::string bandinfo::label() const { return fmt::format("{}@{:.2f}-{:.2f}", channel, startseconds, endseconds); }

// Dividing by speed moves and shortens the bands together: at 1.005, ident's first band runs from
// 0.4975 to 3.4826 s instead of 0.5 to 3.5 s.
std::vector<bandinfo> bandlisting(const scene& s, double speed)
{
    std::vector<bandinfo> bands;
    for (std::size_t i = 0; i < s.segments.size(); ++i) {
        const segment& seg = s.segments[i];
        bandinfo b;
        b.startseconds = static_cast<double>(s.startframe(i)) / rate / speed;
        b.endseconds = static_cast<double>(s.startframe(i + 1)) / rate / speed;
        switch (seg.kind) {
        case segmentkind::silence:
            if (seg.carrierdbfs && std::isinf(*seg.carrierdbfs)) {
                b.channel = "NOCARRIER";
                b.what = "no carrier";
            } else if (seg.label == "carrier only") {
                b.channel = "CARRIER";
                b.what = "carrier only";
            } else {
                // Continues the segment loop, not the switch, so a plain silence yields no band.
                continue;
            }
            break;
        case segmentkind::tone: b.what = fmt::format("{:g} Hz tone", seg.frequency); break;
        case segmentkind::sweep: b.what = fmt::format("sweep {:g}-{:g} Hz", seg.frequency, seg.endfrequency); break;
        case segmentkind::noise: b.what = "pink noise"; break;
        }
        // Silences that reach this point have already set their channel. Sum-alone is tested first
        // because its channel of -1 cannot index channelshort.
        if (b.channel.empty()) b.channel = seg.sumalone ? "SUM" : std::string(channelshort[static_cast<std::size_t>(seg.channel)]);
        if (seg.carrierdbfs && !std::isinf(*seg.carrierdbfs)) b.what += fmt::format(", carrier {:g} dBFS", *seg.carrierdbfs);
        bands.push_back(b);
    }
    return bands;
}

std::string formatbands(const scene& s, double speed)
{
    std::string out;
    for (const bandinfo& b : bandlisting(s, speed)) out += b.label() + " " + b.what + "\n";
    return out;
}

scenerenderer::scenerenderer(const scene& s, double tonelevel, double carrierdbfs)
    : sc(s), level(tonelevel), carrier(dbtoamplitude(carrierdbfs))
{
    // The first segment has nothing before it, so rampin keeps its default of true; only the ramp
    // at its end depends on the next segment.
    if (!sc.segments.empty()) rampout = !(sc.segments.size() > 1 && continues(sc.segments[0], sc.segments[1]));
}

// Gain is 0 on the first and last frames of a ramped segment, 0.5 at 240 frames in and 1 from 480.
// Where both ramps overlap in a very short segment, the smaller gain wins.
double scenerenderer::envelope(std::int64_t n, std::int64_t length) const
{
    const double ramp = rampseconds * rate;
    double g = 1.0;
    if (rampin && n < ramp) g = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(n) / ramp);
    const double fromend = static_cast<double>(length - 1 - n);
    if (rampout && fromend < ramp) g = std::min(g, 0.5 - 0.5 * std::cos(std::numbers::pi * fromend / ramp));
    return g;
}

void scenerenderer::next(quadsample& frame, double& carrieramplitude)
{
    const segment& s = sc.segments[index];
    const std::int64_t length = s.frames();
    const double a = s.amplitude(level);
    double value = 0;
    switch (s.kind) {
    case segmentkind::silence:
        break;
    case segmentkind::tone: {
        // Phase from the record's own clock, so a tone that runs on through
        // several segments stays continuous.
        const double turns = std::fmod(s.frequency * static_cast<double>(absolute) / rate, 1.0);
        value = a * envelope(position, length) * std::sin(2.0 * std::numbers::pi * turns);
        break;
    }
    case segmentkind::sweep: {
        // Whole turns are dropped before the sine, which keeps its argument small however far the
        // sweep has run.
        const double turns = std::fmod(s.sweepphase(static_cast<double>(position)), 1.0);
        value = a * envelope(position, length) * std::sin(2.0 * std::numbers::pi * turns);
        break;
    }
    case segmentkind::noise: {
        // Filter state and seed restart with each noise segment, and the index in the seed gives
        // each segment different noise. This is what lets seek() jump straight to one.
        if (position == 0) {
            pink = {};
            noisestate = 0x6e6f697365ull + index;
        }
        // The power of a sine of amplitude a: RMS a / sqrt 2.
        const double p = pinkstep(pink, hiss(noisestate, 0, position)) / pinkrms();
        value = a / std::numbers::sqrt2 * envelope(position, length) * p;
        break;
    }
    }
    frame = {};
    if (s.sumalone) {
        frame = {value, value, value, value};
    } else {
        switch (s.channel) {
        case 0: frame.frontleft = value; break;
        case 1: frame.frontright = value; break;
        case 2: frame.backleft = value; break;
        case 3: frame.backright = value; break;
        default: break;
        }
    }
    carrieramplitude = s.carrierdbfs ? dbtoamplitude(*s.carrierdbfs) : carrier;

    ++absolute;
    // The ramp flags must be worked out again at each segment change, since they describe the
    // joins with both neighbours.
    if (++position >= length) {
        position = 0;
        ++index;
        if (index < sc.segments.size()) {
            rampin = !continues(sc.segments[index - 1], sc.segments[index]);
            rampout = !(index + 1 < sc.segments.size() && continues(sc.segments[index], sc.segments[index + 1]));
        }
    }
}

// Setting absolute to the segment's start keeps a tone's phase as it would be in a full run.
// Seeking past the last segment makes done() true.
void scenerenderer::seek(std::size_t to)
{
    index = to;
    position = 0;
    absolute = sc.startframe(to);
    if (index < sc.segments.size()) {
        rampin = !(index > 0 && continues(sc.segments[index - 1], sc.segments[index]));
        rampout = !(index + 1 < sc.segments.size() && continues(sc.segments[index], sc.segments[index + 1]));
    }
}

std::vector<double> segmentsignal(const scene& s, std::size_t index, double level)
{
    // The carrier amplitude is thrown away here, so its level does not matter.
    scenerenderer r(s, level, -std::numeric_limits<double>::infinity());
    quadsample q;
    double amplitude = 0;
    r.seek(index);
    // at() throws std::out_of_range for a bad index before any frame is rendered.
    std::vector<double> out(static_cast<std::size_t>(s.segments.at(index).frames()));
    const segment& seg = s.segments[index];
    for (double& v : out) {
        r.next(q, amplitude);
        const std::array<double, 4> c = {q.frontleft, q.frontright, q.backleft, q.backright};
        v = seg.sumalone ? c[0] : seg.channel >= 0 ? c[static_cast<std::size_t>(seg.channel)] : 0.0;
    }
    return out;
}

programme sceneprogramme(const scene& s, double leveldbfs, double carrierdbfs)
{
    // Shared ownership keeps the renderer alive as long as the callback. Copies of the programme
    // share one position, so a second pass needs a new programme.
    auto renderer = std::make_shared<scenerenderer>(s, std::pow(10.0, leveldbfs / 20.0), carrierdbfs);
    return {s.frames(), [renderer](quadsample& frame, double& amplitude) {
                if (renderer->done()) {
                    // Calls after the scene's end give silent channels and leave amplitude as the
                    // caller passed it.
                    frame = {};
                    return;
                }
                renderer->next(frame, amplitude);
            }};
}

}  // namespace zelvane
