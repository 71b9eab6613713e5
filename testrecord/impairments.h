// What a played record adds beyond its cut: clicks and thumps from damage in
// the groove, the carrier's dropouts under them and on worn passages, the
// carrier falling toward the label, a carrier that fades away and back, and
// hiss across the whole band. Every random choice comes from one
// std::mt19937_64 seeded explicitly, so a record is the same on every run;
// the events drawn are kept as the ground truth a test checks against.
#pragma once

#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <vector>

namespace zelvane {

struct clicksettings {
    double persecond = 0.0;              // Poisson rate; 0: none
    double shortestseconds = 20e-6;      // lengths drawn log-uniformly between these
    double longestseconds = 2e-3;
    double quietestdbfs = -32.0;         // peaks drawn uniformly in dB between these
    double loudestdbfs = -6.0;           // (up to 20 dB over programme tones at -26..-12 dBFS)
    double onewallshare = 0.3;           // share of clicks in one wall only
    bool dropouts = true;                // the carrier falls under each click
    double thumpspersecond = 0.0;        // 2-200 ms thumps with the tonearm ringing after them
    std::uint64_t seed = 0;              // where the clicks, thumps and dropouts fall; 0: from the record's seed
};

struct carrierfade {
    double startseconds = -1.0;  // negative: no fade
    double lengthseconds = 3.0;  // from full carrier to nothing (and back as long)
    double holdseconds = 1.0;    // with no carrier at all in between
};

struct wearsettings {
    // White noise across the whole band (surface hiss at the stylus and the
    // preamplifier's), set by its carrier-to-noise ratio: the power of the
    // record's carrier (cutsettings::carrierdbfs) against the noise's power
    // from 20 to 45 kHz, at the stylus. Infinite: none.
    double noisecnrdb = std::numeric_limits<double>::infinity();
    clicksettings clicks;
    double wornpersecond = 0.0;  // carrier dropouts with no click (worn passages), 1-30 ms, 10-40 dB
    double innergroovedb = 0.0;  // the carrier falls by this many dB from the first frame to the last
    carrierfade fade;
};

// The band the carrier-to-noise ratio is counted in (Hz).
inline constexpr double noisebandlow = 20000.0, noisebandhigh = 45000.0;

enum wallmask : int { leftwall = 1, rightwall = 2, bothwalls = 3 };

struct clickevent {
    std::int64_t frame = 0;   // first capture frame
    std::int64_t frames = 1;  // its length in capture frames (at least 1)
    int walls = bothwalls;
    double peak = 0.0;        // signed peak (1.0 = full scale) at the stylus
    bool thump = false;       // a thump: the length is the pulse's, the ringing follows for up to 150 ms
};

struct dropoutevent {
    std::int64_t frame = 0;   // capture frames, as the click's
    std::int64_t frames = 1;  // how long the carrier stays down (the click and a little after)
    double depthdb = 0.0;     // how far it falls (positive)
    int walls = bothwalls;
    bool underclick = false;  // false: a worn passage
};

struct impairmentevents {
    std::vector<clickevent> clicks;      // in order of frame; thumps included
    std::vector<dropoutevent> dropouts;  // in order of frame
};

// Draws the events of a record of `frames` capture frames at `rate`.
impairmentevents drawimpairments(const wearsettings& w, std::int64_t frames, double rate, std::mt19937_64& random);

// The carrier's gain (1 = as cut) at capture-time t seconds, of a record
// `seconds` long: inner-groove fall, fade and dropouts together.
// A dropout's edges are 20 us raised-cosine ramps in dB, outside its frames.
class carrierenvelope {
public:
    carrierenvelope(const wearsettings& w, const impairmentevents& e, double seconds, double rate);
    double gain(double t, int wall) const;

private:
    wearsettings wear;
    std::vector<dropoutevent> dropouts;
    double seconds, rate;
};

// Adds the clicks and thumps that touch [first, first + out.size()) of a
// signal at `rate`, whose sample 0 is capture time 0, to one wall's samples.
void addclicks(const impairmentevents& e, double capturerate, int wall, double rate, std::int64_t first,
               std::span<double> out, std::uint64_t seed);

// Hiss: unit-variance Gaussian noise that depends only on the seed, the wall
// and the sample index, so that overlapping stretches agree exactly.
double hiss(std::uint64_t seed, int wall, std::int64_t n);

}  // namespace zelvane
