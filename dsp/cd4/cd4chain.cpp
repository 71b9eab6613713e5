#include "dsp/cd4/cd4chain.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "dsp/cd4/carrierquality.h"
#include "dsp/cd4/carriertracker.h"
#include "dsp/cd4/cd4constants.h"
#include "dsp/cd4/clickguard.h"
#include "dsp/cd4/crosstalk.h"
#include "dsp/cd4/firdesign.h"
#include "dsp/cd4/iirdesign.h"
#include "dsp/cd4/lanecascade.h"
#include "dsp/cd4/pathfilter.h"
#include "dsp/cd4/runkernels.h"
#include "dsp/samples.h"

namespace zelvane {

using namespace cd4;

namespace {

constexpr std::size_t run = static_cast<std::size_t>(runframes);
constexpr std::size_t pad = kernelstep;  // kernels round lengths up to a multiple of 8

std::size_t padded(std::size_t n) noexcept { return (n + pad - 1) / pad * pad; }

// The RIAA replay curve's time constants (3180, 318, 75 us) as corner
// frequencies.
constexpr double riaapole1 = 1 / (2 * std::numbers::pi * 3180e-6);
constexpr double riaazero = 1 / (2 * std::numbers::pi * 318e-6);
constexpr double riaapole2 = 1 / (2 * std::numbers::pi * 75e-6);
constexpr std::array<double, 1> riaazeros{riaazero};
constexpr std::array<double, 2> riaapoles{riaapole1, riaapole2};
constexpr analogcurve riaareplay{riaazeros, riaapoles};

// The recursive sections are fitted to their curves up to here; above, the
// paths' low-passes take out what they miss.
constexpr double lowfithz = 3000;

constexpr std::array<double, 1> deemphasispoles{transitionhz};
constexpr analogcurve deemphasis{{}, deemphasispoles};

// The carrier band-pass: a complex linear-phase FIR of odd length whose
// response is 2 (so that |z| is the amplitude of the carrier as a real sine)
// across the band, times the RIAA recording curve when the capture went
// through a phono stage. The centre and half width of its band:
constexpr double carriercentrehz = (carrierpasslowhz + carrierpasshighhz) / 2;
constexpr double carrierhalfwidthhz =
    (carrierpasshighhz - carrierpasslowhz) / 2 + (carrierpasslowhz - carrierstoplowhz) / 2;

// The band-pass with the RIAA recording curve's lift, whole (its taps have
// no symmetry).
struct carrierfilter {
    std::vector<float> real, imag;
};

carrierfilter designriaacarrier(int taps, double rate, double beta)
{
    const double at1k = magnitude(riaareplay, 1000);
    const std::vector<std::complex<double>> h =
        bandtaps(taps, rate, carriercentrehz - carrierhalfwidthhz, carriercentrehz + carrierhalfwidthhz, beta,
                 [&](double hz) {
                     // The recording curve is the replay curve's inverse; with its phase,
                     // the lift also takes back the phase the phono stage put on the band.
                     return 2.0 * at1k / analog(riaareplay, hz);
                 });
    // Reversed for the kernels, padded with zero taps at the oldest end to a
    // multiple of their step.
    carrierfilter f;
    const std::size_t padding = (kernelstep - h.size() % kernelstep) % kernelstep;
    f.real.assign(padding, 0.0f);
    f.imag.assign(padding, 0.0f);
    for (auto it = h.rbegin(); it != h.rend(); ++it) {
        f.real.push_back(static_cast<float>(it->real()));
        f.imag.push_back(static_cast<float>(it->imag()));
    }
    return f;
}

// The flat band-pass (2 p[k] e^{j wc (k - centre)}, p a real symmetric
// low-pass) is conjugate-symmetric about its centre: its halves, as
// symmetricdots takes them.
struct carrierhalves {
    std::vector<float> cosine, sine;
};

carrierhalves designflathalves(int taps, double rate, double beta)
{
    const std::vector<double> prototype = lowpasstaps(taps, rate, carrierhalfwidthhz, beta);
    const auto mid = static_cast<std::size_t>((taps - 1) / 2);
    const double wc = 2 * std::numbers::pi * carriercentrehz / rate;
    const std::size_t count = mid + 1;
    carrierhalves h;
    h.cosine.assign(count, 0.0f);
    h.sine.assign(count, 0.0f);
    h.cosine[0] = static_cast<float>(prototype[mid]);
    for (std::size_t m = 1; m <= mid; ++m) {
        const double a = 2 * prototype[mid + m], phase = wc * static_cast<double>(m);
        h.cosine[m] = static_cast<float>(a * std::cos(phase));
        h.sine[m] = static_cast<float>(a * std::sin(phase));
    }
    return h;
}

int oddat(int n) { return n % 2 == 0 ? n + 1 : n; }
int evenat(int n) { return n % 2 == 0 ? n : n + 1; }

// Above 100 kHz the low-passes run as interpolated FIRs (pathfilter.h): the
// model at half the rate, the mask at the full rate.
bool interpolated(double rate) { return rate > 100000; }

// The carrier band is 27 kHz wide (19-46 kHz, 32 kHz with the band-pass's
// edges), so its analytic signal needs only a complex rate above that: the
// band-pass is computed every `decimation` frames, for a complex rate of
// at least 48 kHz (96000 and 176400: 2, 192000: 4), and the worn-record
// stages and the demodulator run there. Nothing is mixed down: at 48 kHz the
// band's frequencies are read modulo the rate (30 kHz is the same phase step
// as -18 kHz), and the images that fold onto the band (from below -2 kHz and
// above 67 kHz at 48 kHz, below 0.9 kHz and above 65.2 kHz at 88.2 kHz) all
// lie in the band-pass's stop band, 70 dB down. The phase step reads the
// carrier from the rest frequency within +-24 kHz (6-54 kHz), the whole
// band with room. 44.1 kHz (176400 / 4) would also hold the band, but the
// carrier tracker's phase advance per frame would pass a whole turn at the
// band's top edge.
std::size_t decimationat(double rate)
{
    std::size_t m = 1;
    while (rate / static_cast<double>(2 * m) >= 48000) m *= 2;
    return m;
}

struct pathdesign {
    std::vector<double> model;
    std::size_t stride = 1;
    std::vector<double> mask;
};

std::vector<double> realpart(const std::vector<std::complex<double>>& h)
{
    std::vector<double> r(h.size());
    for (std::size_t k = 0; k < h.size(); ++k) r[k] = h[k].real();
    return r;
}

// A low-pass passing passhz and stopping stophz (stopdb down) whose pass band
// has the response `shape`, with length of the given parity at the full
// rate's delay: (model length - 1) * stride / 2 + (mask length - 1) / 2.
// wantodd: the whole delay a whole number of frames (else a half).
pathdesign designpath(double rate, double passhz, double stophz, double stopdb, bool wantodd, const response& shape)
{
    pathdesign d;
    const double beta = kaiserbeta(stopdb);
    const double cutoff = (passhz + stophz) / 2;
    if (!interpolated(rate)) {
        const int n = kaiserlength(stopdb, stophz - passhz, rate);
        d.model = realpart(bandtaps(wantodd ? oddat(n) : evenat(n), rate, -cutoff, cutoff, beta, shape));
        return d;
    }
    // The model at half the rate (its delay is whole frames at the full
    // rate whatever its length); the mask flat to passhz and stopping where
    // the model's first image begins, rate / 2 - stophz.
    const double half = rate / 2;
    d.stride = 2;
    d.model = realpart(bandtaps(oddat(kaiserlength(stopdb, stophz - passhz, half)), half, -cutoff, cutoff, beta, shape));
    const double maskstop = half - stophz;
    const int m = kaiserlength(stopdb, maskstop - passhz, rate);
    d.mask = lowpasstaps(wantodd ? oddat(m) : evenat(m), rate, (passhz + maskstop) / 2, beta);
    return d;
}

// The deviation's low-pass, which also scales Hz to the difference's units
// and takes back the droop of the phase step: a step between neighbours of
// the decimated band is the carrier's frequency averaged over `decimation`
// frames, a response of sinc(f decimation / rate) (1.4 dB down at 15 kHz at
// a complex rate of 48 kHz). It runs at the capture rate on the deviation
// with zeros between its samples (times the decimation): it is also the
// interpolator that brings the difference back to the capture rate, and
// its stop band (70 dB from 20 kHz) takes the images, which begin at the
// complex rate less 24 kHz. It also takes out what
// the de-emphasis section misses of the analog curve (its magnitude and
// phase), so that the path follows the curve to 15 kHz. Its delay is whole
// frames.
pathdesign designdeviation(double rate, std::size_t decimation, const biquad& deemph)
{
    return designpath(rate, deviationpasshz, deviationstophz, deviationstopdb, true, [&](double hz) {
        const double x = std::numbers::pi * hz * static_cast<double>(decimation) / rate;
        const double droop = x == 0 ? 1 : std::sin(x) / x;
        const std::complex<double> miss = analog(deemphasis, hz) / sectionresponse(deemph, hz, rate);
        // The cut's response at the lower sideband of a tone at |hz|: 1 above
        // the band edge, 0 below, a raised cosine across it; a tone keeps
        // (1 + that) / 2 of itself through the phase demodulator.
        const double lower = restcarrierhz - std::abs(hz);
        const double r = std::clamp((lower - (cutlowerhz - cutedgehz / 2)) / cutedgehz, 0.0, 1.0);
        const double kept = (1 + (0.5 - 0.5 * std::cos(std::numbers::pi * r))) / 2;
        return miss / (deviationperunit * droop * kept);
    });
}

// The sum's low-pass, flat (a phono stage's capture) or taking out what the
// RIAA section misses of the replay curve (a flat capture). Its delay is
// whole frames, as the difference's is (the phase step's delay is half the
// decimation, which is even).
pathdesign designsum(double rate, const biquad* riaa)
{
    const double at1k = magnitude(riaareplay, 1000);
    return designpath(rate, sumpasshz, sumstophz, sumstopdb, true, [&](double hz) -> std::complex<double> {
        if (riaa == nullptr) return 1.0;
        return analog(riaareplay, hz) / (at1k * sectionresponse(*riaa, hz, rate));
    });
}

// 24-bit little-endian to float, times the pre-gain.
inline float unpack(const std::byte* p, float gain) noexcept { return tofloat(unpack24(p) >> 8) * gain; }

// A float's bits but its sign: 0 exactly for either zero. Tests on these
// bits (rather than x == 0.0f, whose results the compiler does not gather
// in vector code) let the scans for silence run eight samples at a time.
inline std::uint32_t magnitudebits(float x) noexcept
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits & 0x7fffffffu;
}

// A run of this many zero samples is digital silence (the start of a file, a
// host's silence before the material), not a signal crossing zero.
constexpr std::size_t quietframes = 16;

// One wall's state and the buffers of one run.
struct wall {
    explicit wall(double complexrate) : tracker(complexrate), guard(complexrate), quality(complexrate) {}
    carriertracker tracker;
    clickguard guard;
    carrierquality quality;
    std::vector<float> input;                // the capture: history, then the run
    // At the complex rate, this run's samples:
    std::vector<float> zreal, zimag;         // the carrier band, planar
    std::vector<std::complex<float>> z;      // the same, interleaved; z[0] is the sample before the run
    std::vector<float> deviation;            // raw, Hz
    std::vector<float> fade;                 // the deviation's gain after digital silence
    std::vector<float> concealed;            // the click guard's output
    std::vector<float> weight;               // the carrier meter's
    std::vector<float> weightahead;          // the same, the guard's look-ahead back (history), then the run
    // At the capture rate:
    std::vector<float> stuffed;              // the concealed deviation with zeros between: history, then the run
    std::vector<float> difference;           // after the low-pass: history, then the run
    std::vector<float> aligned;              // after the fractional delay
    std::vector<float> sum;                  // after the sum's low-pass
    pathfilter deviationfilter, sumfilter, flatsumfilter;
    // The weight held over each complex sample's frames: the delay that
    // meets the difference it weighs (history), then the run.
    std::vector<float> weightline;
    float heldweight = 0;
    // Set by configure().
    std::array<float, fractionaltaps> fraction{};
    std::size_t wholedelay = 0;
    bool fractional = false;
    // Digital silence in the capture: the length of the current run of zero
    // samples, whether one was long enough since the last complex sample,
    // and the complex samples since the band-pass last held such a run. A
    // chain starts as if after silence.
    std::size_t zerorun = quietframes;
    bool silent = true;
    std::size_t settled = 0;
    float gain = 1;
};

}  // namespace

struct cd4chain::impl {
    explicit impl(int framerate);

    double rate;
    std::size_t decimation;  // capture frames per complex sample
    double complexrate;
    chainsettings settings;
    carrierhalves flatcarrier;
    carrierfilter riaacarrier;
    std::size_t carriercentre;
    std::size_t carriertaps, inputhistory, sumdelay, deviationhistory, differencehistory, bulk;
    double carrierdelay;
    double latency;
    std::complex<float> rest;
    float hzperradian;
    biquad riaa, deemph;
    twosections subsonic;
    crosstalkcanceller crosstalk;
    std::array<wall, 2> walls;
    lanecascade cascade;
    std::size_t weightdelay;
    std::size_t guardframes;  // the click guard's look-ahead, complex samples
    std::array<std::vector<std::int32_t>, 4> outputs;  // a run's quantised outputs: FL, FR, BL, BR
    std::vector<float> opened;                // 1 where the blend lets the difference through, else 0
    std::vector<float> ones;                  // the same where it is open throughout the run

    // The complex samples' grid: the frames of this run that take one, the
    // frames since the last, and the length of the current run of frames
    // silent on both walls. The grid starts afresh where material follows
    // digital silence, so that the decode does not depend on where the
    // material starts (modulo the decimation).
    std::vector<std::uint32_t> gridat;
    std::size_t sincegrid = 0;
    std::size_t bothzero = quietframes;

    std::size_t carrierspan;  // complex samples one depends on (of the capture), and one more
    std::vector<float> fadein;  // the deviation's gain by samples since silence: 0 for a span, then up to 1

    void configurewall(std::size_t w) noexcept;
    std::size_t grid(std::size_t n) noexcept;
    void quieten(wall& w, std::size_t n, std::size_t g) noexcept;
    void runframes(const std::byte* capture, std::byte* playback, std::size_t n, blockresult& result,
                   std::array<std::int64_t, 4>& meters) noexcept;
};

cd4chain::impl::impl(int framerate)
    : rate(framerate),
      decimation(decimationat(framerate)),
      complexrate(rate / static_cast<double>(decimation)),
      crosstalk(complexrate),
      walls{wall(complexrate), wall(complexrate)}
{
    const int nc = oddat(kaiserlength(carrierstopdb, carrierpasslowhz - carrierstoplowhz, rate));
    flatcarrier = designflathalves(nc, rate, kaiserbeta(carrierstopdb));
    riaacarrier = designriaacarrier(nc, rate, kaiserbeta(carrierstopdb));
    carriercentre = static_cast<std::size_t>((nc - 1) / 2);
    // The history either form reads: the whole padded FIR, or the halves'
    // padded length before the centre.
    carriertaps = std::max(riaacarrier.real.size(), carriercentre + flatcarrier.cosine.size());
    carrierdelay = (nc - 1) / 2.0;
    // Fitted where the paths' low-passes cannot follow an error (below a few
    // kHz); above, the low-passes take out what the sections miss.
    riaa = matchedsection(riaareplay, rate, 1 / magnitude(riaareplay, 1000), lowfithz);
    deemph = matchedsection(deemphasis, rate, 1, lowfithz);
    subsonic = butterworthhighpass4(subsonichz, rate);
    // The sum's low-pass with the RIAA section's correction (a flat capture)
    // and without (a phono stage's); the deviation's.
    const pathdesign sumdesign = designsum(rate, &riaa), flatsumdesign = designsum(rate, nullptr);
    const pathdesign deviationdesign = designdeviation(rate, decimation, deemph);
    for (wall& w : walls) {
        w.sumfilter = pathfilter(sumdesign.model, sumdesign.stride, sumdesign.mask, run);
        w.flatsumfilter = pathfilter(flatsumdesign.model, flatsumdesign.stride, flatsumdesign.mask, run);
        w.deviationfilter = pathfilter(deviationdesign.model, deviationdesign.stride, deviationdesign.mask, run);
    }
    const pathfilter& sumfilter = walls[0].sumfilter;
    const pathfilter& deviationfilter = walls[0].deviationfilter;

    carrierspan = (static_cast<std::size_t>(2 * carrierdelay) + 2) / decimation + 2;
    fadein.assign(2 * carrierspan, 0.0f);
    for (std::size_t k = carrierspan; k < 2 * carrierspan; ++k)
        fadein[k] = static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(k - carrierspan) /
                                                            static_cast<double>(carrierspan)));

    // The difference's fractional delay moves either way within the
    // correction's limit; both paths carry the bulk it needs.
    const auto maxdelay = static_cast<std::size_t>(std::ceil(maxcorrectiondelay * rate));
    bulk = maxdelay + fractionaltaps / 2;
    differencehistory = bulk + maxdelay + fractionaltaps / 2 + 1;

    // The difference path's delay: the band-pass, the phase step's (half a
    // complex sample), the click guard's look-ahead, the low-pass, the bulk.
    // The sum's low-pass reads the capture that much further back, so that
    // the two meet exactly.
    guardframes = static_cast<std::size_t>(walls[0].guard.delayframes());
    const std::size_t guard = guardframes * decimation;
    latency = carrierdelay + static_cast<double>(decimation) / 2 + static_cast<double>(guard) +
              deviationfilter.delay() + static_cast<double>(bulk);
    sumdelay = static_cast<std::size_t>(latency - sumfilter.delay());
    inputhistory = std::max(carriertaps - 1, sumdelay + sumfilter.history());
    deviationhistory = deviationfilter.history();
    weightdelay = guard + static_cast<std::size_t>(deviationfilter.delay()) + bulk;

    const double w0 = 2 * std::numbers::pi * restcarrierhz / complexrate;
    rest = {static_cast<float>(std::cos(w0)), static_cast<float>(std::sin(w0))};
    hzperradian = static_cast<float>(complexrate / (2 * std::numbers::pi));

    for (auto& output : outputs) output.assign(run, 0);
    opened.assign(run + pad, 0.0f);
    ones.assign(run + pad, 1.0f);
    gridat.assign(run, 0);
    for (wall& w : walls) {
        w.input.assign(inputhistory + run + pad, 0.0f);
        w.zreal.assign(run + pad, 0.0f);
        w.zimag.assign(run + pad, 0.0f);
        w.z.assign(1 + run + pad, {0.0f, 0.0f});
        w.deviation.assign(run + pad, 0.0f);
        w.fade.assign(run + pad, 0.0f);
        w.concealed.assign(run + pad, 0.0f);
        w.weight.assign(run + pad, 0.0f);
        w.weightahead.assign(guardframes + run + pad, 0.0f);
        w.stuffed.assign(deviationhistory + run + pad, 0.0f);
        w.difference.assign(differencehistory + run + pad, 0.0f);
        w.aligned.assign(run + pad, 0.0f);
        w.sum.assign(run + pad, 0.0f);
        w.weightline.assign(weightdelay + run + pad, 0.0f);
    }
}

void cd4chain::impl::configurewall(std::size_t side) noexcept
{
    wall& w = walls[side];
    const sidecorrection& p = settings.profile[side];
    const sidecorrection& t = settings.trim[side];
    w.gain = static_cast<float>(p.gain * t.gain);

    // The difference's delay against the sum: bulk plus the correction's
    // and the trim's, as a whole number of frames and a windowed-sinc
    // fraction (continuous in the delay; exactly a plain delay at a whole
    // frame).
    const double seconds = std::clamp(p.delayseconds + t.delayseconds, -maxcorrectiondelay, maxcorrectiondelay);
    const double total = static_cast<double>(bulk) + seconds * rate;
    const double whole = std::floor(total);
    const double frac = total - whole;
    w.wholedelay = static_cast<std::size_t>(whole);
    w.fractional = frac != 0;
    if (w.fractional) {
        constexpr int half = fractionaltaps / 2;
        const double beta = kaiserbeta(90);
        double norm = 0;
        std::array<double, fractionaltaps> g{};
        for (int j = 0; j < fractionaltaps; ++j) {
            // Tap j multiplies the sample k = half - j frames further back
            // than the whole delay.
            const double x = (half - j) - frac;
            const double sinc = std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
            g[static_cast<std::size_t>(j)] = sinc * kaiser(beta, x, half);
            norm += g[static_cast<std::size_t>(j)];
        }
        for (std::size_t j = 0; j < g.size(); ++j) w.fraction[j] = static_cast<float>(g[j] / norm);
    }

    // The sections of this wall's two lanes: sum lane `side`, difference
    // lane 2 + side.
    const std::size_t sumlane = side, difflane = 2 + side;
    cascade.set(0, sumlane, settings.capture == capturecurve::flat ? riaa : biquad{});
    cascade.set(0, difflane, deemph);
    std::array<correctionshelf, 2 * maxshelves> shelves{};
    std::size_t count = 0;
    for (const sidecorrection* c : {&p, &t})
        for (std::size_t k = 0; k < std::min<std::size_t>(c->shelfcount, maxshelves); ++k) shelves[count++] = c->shelves[k];
    for (std::size_t s = 0; s < maxshelves; ++s) {
        biquad section;
        if (2 * s < count) {
            std::array<double, 2> zeros{shelves[2 * s].zerohz, 0}, poles{shelves[2 * s].polehz, 0};
            std::size_t order = 1;
            if (2 * s + 1 < count) {
                zeros[1] = shelves[2 * s + 1].zerohz;
                poles[1] = shelves[2 * s + 1].polehz;
                order = 2;
            }
            section = matchedsection({std::span(zeros).first(order), std::span(poles).first(order)}, rate);
        }
        cascade.set(1 + s, sumlane, biquad{});
        cascade.set(1 + s, difflane, section);
    }
}

// The frames of this run that take a complex sample (into gridat): every
// decimation-th, and the first frame of material after digital silence on
// both walls (a run of quietframes zero frames), whatever the count before:
// until then the band-pass's output is exactly zero, so moving the grid
// loses nothing, and the same material is sampled at the same instants
// wherever it starts. Returns their count.
std::size_t cd4chain::impl::grid(std::size_t n) noexcept
{
    const float* left = walls[0].input.data() + inputhistory;
    const float* right = walls[1].input.data() + inputhistory;
    std::size_t g = 0;
    std::uint32_t anyquiet = 0;
    for (std::size_t i = 0; i < n; ++i)
        anyquiet |= static_cast<std::uint32_t>((magnitudebits(left[i]) | magnitudebits(right[i])) == 0);
    if (anyquiet == 0 && n > 0) {
        // Material throughout (the common case): a new grid only at the
        // first frame, if silence came before it; then every decimation-th.
        std::size_t i = 0;
        if (bothzero >= quietframes) {
            gridat[g++] = 0;
            sincegrid = 0;
            i = 1;
        }
        bothzero = 0;
        const std::size_t from = g;
        for (std::size_t at = i + (decimation - 1 - sincegrid); at < n; at += decimation)
            gridat[g++] = static_cast<std::uint32_t>(at);
        sincegrid += (n - i) - decimation * (g - from);
        return g;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const bool zero = left[i] == 0.0f && right[i] == 0.0f;
        const bool starts = !zero && bothzero >= quietframes;
        bothzero = zero ? std::min(bothzero + 1, quietframes) : 0;
        if (starts || ++sincegrid >= decimation) {
            gridat[g++] = static_cast<std::uint32_t>(i);
            sincegrid = 0;
        }
    }
    return g;
}

// A carrier that starts out of digital silence (at the start of a capture or
// after a host's silence) is no carrier until the band-pass has filled: while
// the filter holds part of the silence its output's phase turns with the
// filling and not with the carrier, and the phase step reads kilohertz of
// deviation that were never cut, a burst in every output. The deviation is
// held at zero until the band-pass is clear of the silence, then faded in
// over as long again (a raised cosine, so that the difference does not start
// with a step of its own), the same whether the silence was the chain's
// start or the capture's own, so the decode does not depend on where the
// material starts. This works out each complex sample's gain.
void cd4chain::impl::quieten(wall& w, std::size_t n, std::size_t g) noexcept
{
    const float* in = w.input.data() + inputhistory;
    std::uint32_t anyzero = 0;
    for (std::size_t i = 0; i < n; ++i) anyzero |= static_cast<std::uint32_t>(magnitudebits(in[i]) == 0);
    if (anyzero == 0) {
        // Material throughout (the common case): no silence in this run.
        w.zerorun = 0;
        for (std::size_t k = 0; k < g; ++k) {
            w.settled = w.silent ? 1 : std::min(w.settled + 1, 2 * carrierspan);
            w.fade[k] = w.settled < 2 * carrierspan ? fadein[w.settled] : 1.0f;
            w.silent = false;
        }
        return;
    }
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
        w.zerorun = in[i] == 0.0f ? std::min(w.zerorun + 1, quietframes) : 0;
        const bool quiet = w.zerorun >= quietframes;
        if (k < g && gridat[k] == i) {
            // A sample in silence is 0; the first after it 1, wherever the
            // silence ended since the last sample.
            w.settled = quiet ? 0 : w.silent ? 1 : std::min(w.settled + 1, 2 * carrierspan);
            w.fade[k++] = w.settled < 2 * carrierspan ? fadein[w.settled] : 1.0f;
            w.silent = false;
        } else {
            w.silent = w.silent || quiet;
        }
    }
}

void cd4chain::impl::runframes(const std::byte* capture, std::byte* playback, std::size_t n, blockresult& result,
                               std::array<std::int64_t, 4>& meters) noexcept
{
    const std::size_t np = padded(n);
    const float gain = std::ldexp(1.0f, std::clamp(settings.pregain, 0, 30));
    {
        // Both walls of a frame from one 8-byte read where the machine is
        // little-endian (the last frame's 6 bytes read alone, so that
        // nothing past the capture is touched).
        float* left = walls[0].input.data() + inputhistory;
        float* right = walls[1].input.data() + inputhistory;
        std::size_t i = 0;
        if constexpr (std::endian::native == std::endian::little)
            for (; i + 1 < n; ++i) {
                std::uint64_t word;
                std::memcpy(&word, capture + i * captureframebytes, sizeof word);
                left[i] = tofloat(static_cast<std::int32_t>(static_cast<std::uint32_t>(word) << 8) >> 8) * gain;
                right[i] = tofloat(static_cast<std::int32_t>(static_cast<std::uint32_t>(word >> 24) << 8) >> 8) * gain;
            }
        for (; i < n; ++i) {
            left[i] = unpack(capture + i * captureframebytes, gain);
            right[i] = unpack(capture + i * captureframebytes + 3, gain);
        }
    }
    const std::size_t g = grid(n);
    const std::size_t gp = padded(g);
    const std::span<const std::uint32_t> at(gridat.data(), g);
    for (std::size_t side = 0; side < 2; ++side) {
        wall& w = walls[side];
        float* in = w.input.data() + inputhistory;
        if (settings.capture == capturecurve::riaa)
            complexdots(riaacarrier.real, riaacarrier.imag, in - (riaacarrier.real.size() - 1), at, w.zreal.data(),
                        w.zimag.data());
        else
            symmetricdots(flatcarrier.cosine, flatcarrier.sine, in - carriercentre, at, w.zreal.data(), w.zimag.data());
        interleave(w.zreal.data(), w.zimag.data(), w.z.data() + 1, gp);
        pathfilter& sumfilter = settings.capture == capturecurve::flat ? w.sumfilter : w.flatsumfilter;
        sumfilter.run(in - sumdelay - sumfilter.history(), w.sum.data(), n);
    }

    std::span<std::complex<float>> zl(walls[0].z.data() + 1, g), zr(walls[1].z.data() + 1, g);
    if (settings.crosstalkcancel) crosstalk.process(zl, zr);

    const blendsettings blend{settings.threshold, settings.softblend, settings.forcedifference};
    const bool monitor = settings.monitor == rearmonitor::difference;
    const auto stuffing = static_cast<float>(decimation);
    for (std::size_t side = 0; side < 2; ++side) {
        wall& w = walls[side];
        const std::span<const std::complex<float>> z(w.z.data() + 1, g);
        const std::span<float> deviation(w.deviation.data(), g);
        if (settings.trackcarrier)
            w.tracker.process(z, deviation);
        else
            phasesteps(w.z.data() + 1, rest, hzperradian, w.deviation.data(), gp);
        quieten(w, n, g);
        for (std::size_t k = 0; k < g; ++k) w.deviation[k] *= w.fade[k];
        w.quality.process(z, deviation, std::span(w.weight.data(), g), blend);
        // The blend weighs the guard's output, before the low-pass, the
        // de-emphasis and the subsonic filter, and where it has come to rest
        // at 0 the guard is fed nothing: while the carrier is gone nothing of
        // the empty band is held by the guard or charged into the filters,
        // to be let out as a thump as the weight comes back, whatever the
        // guard makes of a carrier that is going; and a fast move of the
        // weight comes out through the de-emphasis as a bend, not a step.
        // The weight is delayed by the guard's look-ahead to meet its
        // output. The difference monitor plays the difference unweighted,
        // so there the weight stays at the matrix.
        if (!monitor)
            for (std::size_t k = 0; k < g; ++k) w.deviation[k] *= w.weight[k] > 0 ? 1.0f : 0.0f;
        w.guard.process(z, deviation, std::span(w.concealed.data(), g), settings.declick);
        float* ahead = w.weightahead.data() + guardframes;
        for (std::size_t k = 0; k < g; ++k) ahead[k] = w.weight[k] * w.fade[k];
        if (!monitor)
            for (std::size_t k = 0; k < g; ++k) w.concealed[k] *= w.weightahead[k];
        if (g != 0)
            std::copy_n(w.weightahead.data() + g, guardframes, w.weightahead.data());

        // Back to the capture rate: the concealed deviation at its frames,
        // zeros between, through the deviation's low-pass; the weight held.
        float* stuffed = w.stuffed.data() + deviationhistory;
        std::fill_n(stuffed, np, 0.0f);
        for (std::size_t k = 0; k < g; ++k) stuffed[gridat[k]] = stuffing * w.concealed[k];
        float* held = w.weightline.data() + weightdelay;
        std::size_t from = 0;
        for (std::size_t k = 0; k < g; ++k) {
            std::fill(held + from, held + gridat[k], w.heldweight);
            w.heldweight = w.weight[k];
            from = gridat[k];
        }
        std::fill(held + from, held + n, w.heldweight);
        float* difference = w.difference.data() + differencehistory;
        w.deviationfilter.run(w.stuffed.data(), difference, n, decimation);
        if (w.fractional)
            firrun(w.fraction, difference - w.wholedelay - fractionaltaps / 2, w.aligned.data(), np);
        else
            std::copy_n(difference - w.wholedelay, n, w.aligned.data());

        // The histories move on by the run; the sample before the next run.
        std::copy(w.input.begin() + static_cast<std::ptrdiff_t>(n),
                  w.input.begin() + static_cast<std::ptrdiff_t>(n + inputhistory), w.input.begin());
        std::copy(w.stuffed.begin() + static_cast<std::ptrdiff_t>(n),
                  w.stuffed.begin() + static_cast<std::ptrdiff_t>(n + deviationhistory), w.stuffed.begin());
        std::copy(w.difference.begin() + static_cast<std::ptrdiff_t>(n),
                  w.difference.begin() + static_cast<std::ptrdiff_t>(n + differencehistory), w.difference.begin());
        w.z[0] = w.z[g];
    }

    cascade.process({walls[0].sum.data(), walls[1].sum.data(), walls[0].aligned.data(), walls[1].aligned.data()},
                    {walls[0].sum.data(), walls[1].sum.data(), walls[0].aligned.data(), walls[1].aligned.data()}, n);

    for (std::size_t side = 0; side < 2; ++side) {
        wall& w = walls[side];
        // The matrix and the quantisation first, then the meters, in vector
        // code; the bytes of all four outputs after both walls.
        std::int32_t* front = outputs[side].data();
        std::int32_t* back = outputs[2 + side].data();
        // The weight as delayed to meet the difference: the line's first n.
        const float* weight = w.weightline.data();
        // The deviation carries the weight already. Where the soft blend has
        // come to rest at 0 the difference is shut here as well, so that
        // what the filters still let out of the moments before (a few LSBs,
        // fading) does not keep the rears from being the sum exactly; the
        // hard gate's switch is left to the filters, which round it off.
        std::int32_t open = 0;
        for (std::size_t i = 0; i < n; ++i) open += weight[i] > 0 ? 1 : 0;
        const float* matrixweight = monitor ? weight : ones.data();
        if (!monitor && settings.softblend && open != static_cast<std::int32_t>(n)) {
            for (std::size_t i = 0; i < n; ++i) opened[i] = weight[i] > 0 ? 1.0f : 0.0f;
            matrixweight = opened.data();
        }
        matrixrun(w.sum.data(), w.aligned.data(), matrixweight, w.gain, monitor, front, back, n);
        // The meters read as the standard chain's, by its own rule.
        const std::int64_t frontlevel = meterrun(front, n), backlevel = meterrun(back, n);
        meters[2 * side] += frontlevel;
        meters[2 * side + 1] += backlevel;
        result.openframes[side] += open;
        std::copy(w.weightline.begin() + static_cast<std::ptrdiff_t>(n),
                  w.weightline.begin() + static_cast<std::ptrdiff_t>(n + weightdelay), w.weightline.begin());
    }
    packframes(outputs[0].data(), outputs[1].data(), outputs[2].data(), outputs[3].data(), playback, n);
}

cd4chain::cd4chain(int rate) : self(std::make_unique<impl>(rate))
{
    configure(self->settings);
}

cd4chain::~cd4chain() = default;

void cd4chain::configure(const chainsettings& settings) noexcept
{
    self->settings = settings;
    self->crosstalk.startfrom(std::complex<float>(settings.profile[0].carriercrosstalk),
                              std::complex<float>(settings.profile[1].carriercrosstalk));
    self->configurewall(0);
    self->configurewall(1);
    std::size_t shelves = 0;
    for (std::size_t side = 0; side < 2; ++side)
        shelves = std::max<std::size_t>(shelves, std::min<std::size_t>(settings.profile[side].shelfcount, maxshelves) +
                                                     std::min<std::size_t>(settings.trim[side].shelfcount, maxshelves));
    // Section 0: RIAA and de-emphasis; then the shelves in pairs; then the
    // subsonic high-pass on all four lanes.
    const std::size_t shelfsections = (shelves + 1) / 2;
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        self->cascade.set(1 + shelfsections, lane, self->subsonic.first);
        self->cascade.set(2 + shelfsections, lane, self->subsonic.second);
    }
    self->cascade.setcount(3 + shelfsections);
}

blockresult cd4chain::process(std::span<const std::byte> capture, std::span<std::byte> playback) noexcept
{
    blockresult result;
    std::array<std::int64_t, 4> meters{};
    const std::size_t frames = capture.size() / captureframebytes;
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(run, frames - done);
        self->runframes(capture.data() + done * captureframebytes, playback.data() + done * playbackframebytes, n,
                        result, meters);
        done += n;
    }
    for (std::size_t m = 0; m < 4; ++m)
        result.levels[m] = static_cast<std::int32_t>(std::min<std::int64_t>(meters[m] / meterdivisor, INT32_MAX));
    result.carrier = result.openframes[0] + result.openframes[1] != 0;
    for (std::size_t side = 0; side < 2; ++side) {
        wall& w = self->walls[side];
        result.sides[side] = {.leveldbfs = w.quality.leveldbfs(),
                              .cnrdb = w.quality.cnrdb(),
                              .crosstalkdb = self->crosstalk.crosstalkdb(static_cast<int>(side)),
                              .blend = w.quality.blend(),
                              .clicks = w.guard.takeclicks()};
    }
    return result;
}

double cd4chain::latencyframes() const noexcept { return self->latency; }

}  // namespace zelvane
