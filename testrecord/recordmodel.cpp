/*
 * Simulates a record being cut and played: four-channel programme frames go in, and stereo capture
 * frames come out in chunks. After the settings are checked, each stage's filter is tabulated per
 * frequency bin. Each chunk then reads the programme at the turntable's position, filters the
 * walls' sums, frequency-modulates a carrier per wall with the difference, adds wear and noise,
 * and applies crosstalk, pickup and converter filters before passing its middle part to the sink.
 * The chunks must run in order, because the carrier phase and the window of programme frames carry
 * over from one to the next.
 */
#include "testrecord/recordmodel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <stdexcept>

#include <fmt/format.h>

#include "dsp/fft.h"

namespace zelvane {

namespace {

using cplx = std::complex<double>;
constexpr double twopi = 2.0 * std::numbers::pi;

// Chunks: each transform covers up to `longestchunk` internal samples (a
// short record takes the smallest power of two that holds it), of which all
// but `margin` at either end are kept. 16384 samples (85 ms at 192 kHz) on either
// side are a hundred times the longest impulse response of any stage (the
// RIAA curve's 318 us pole, the band edges' millisecond of ringing).
constexpr std::size_t longestchunk = std::size_t{1} << 18;
// Multiplying spectra filters circularly: what runs off one end of a chunk comes back in at the
// other. The margins take up that wrap-around and are thrown away. The longest chunk therefore
// keeps 262144 - 2 x 16384 = 229376 samples, about 1.19 s at 192 kHz. The value must stay even so
// that chunk starts divide exactly when the output is decimated by 2.
constexpr std::size_t margin = 16384;

// The band limits: raised-cosine transitions between a pass and a stop
// frequency, zero phase (as a digital cutting chain's linear-phase filters).
struct lowband {
    double passhz, stophz;
};
constexpr lowband programmeband{12500.0, 15000.0};  // the sum and the difference
constexpr double carrierlowstop = 20000.0, carrierlowpass = 21000.0;
constexpr double carrierhighpass = 44000.0, carrierhighstop = 45000.0;
constexpr lowband crosstalksplit{16000.0, 19000.0};  // audio-band crosstalk below, carrier-band above
// At a capture rate of 192000 Hz the filter falls from 86400 to 94080 Hz, and at 96000 Hz from
// 43200 to 47040 Hz. The stop lies below half the capture rate, so the Nyquist bin is zero after
// the pickup stage, and halving the rate folds nothing back.
constexpr double antialiaspass = 0.45, antialiasstop = 0.49;  // of the capture rate

double lowpass(double hz, const lowband& b)
{
    const double f = std::abs(hz);
    if (f <= b.passhz) return 1.0;
    if (f >= b.stophz) return 0.0;
    return 0.5 + 0.5 * std::cos(std::numbers::pi * (f - b.passhz) / (b.stophz - b.passhz));
}

// A band-pass made of a complemented low-pass times another low-pass. At 20500 Hz the first factor
// is 1 - 0.5 and the second is 1, which gives 0.5; from 21 to 44 kHz the result is 1.
double carrierband(double hz)
{
    const double f = std::abs(hz);
    return (1.0 - lowpass(f, {carrierlowstop, carrierlowpass})) * lowpass(f, {carrierhighpass, carrierhighstop});
}

// The programme read between its samples: a Kaiser-windowed sinc, 32 taps,
// flat to well above 15 kHz (its cut-off at 30 kHz), tabulated at 1024
// phases and interpolated linearly between them.
class interpolator {
public:
    static constexpr int halfwidth = 16;
    static constexpr int phases = 1024;

    // The table has one row more than there are phases, so that weights() can interpolate from the
    // last phase towards u = 1 without reading past the end.
    interpolator() : table(static_cast<std::size_t>((phases + 1) * 2 * halfwidth))
    {
        constexpr double cutoff = 30000.0 / programmerate;  // cycles per programme sample
        constexpr double beta = 10.0;
        const double norm = std::cyl_bessel_i(0.0, beta);
        for (int ph = 0; ph <= phases; ++ph) {
            const double u = static_cast<double>(ph) / phases;
            double total = 0.0;
            double* row = &table[static_cast<std::size_t>(ph * 2 * halfwidth)];
            for (int j = 0; j < 2 * halfwidth; ++j) {
                // With halfwidth 16, tap 0 lies at -15 - u and tap 31 at 16 - u. The sample just
                // before the point read is tap 15, which is where the sinc is centred when u is 0.
                const double x = (j - halfwidth + 1) - u;  // the tap's distance from the point read
                const double r = x / halfwidth;
                // The distance reaches the window's edge at the outermost taps (j = 31 at u = 0, j
                // = 0 at u = 1). The test keeps rounding from putting a negative number under the
                // square root.
                const double window = std::abs(r) >= 1.0 ? 0.0 : std::cyl_bessel_i(0.0, beta * std::sqrt(1.0 - r * r)) / norm;
                const double a = twopi * cutoff * x;
                // The quotient is 0 / 0 at x = 0, so its limit, twice the cut-off, is used there.
                const double sinc = x == 0.0 ? 2.0 * cutoff : std::sin(a) / (std::numbers::pi * x);
                row[j] = sinc * window;
                total += row[j];
            }
            // Scaling each row to a sum of 1 gives a constant input the same gain at every phase.
            // Otherwise a steady level would ripple as the reading point moves between samples.
            // Blending two such rows linearly keeps the sum at 1.
            for (int j = 0; j < 2 * halfwidth; ++j) row[j] /= total;  // DC exactly
        }
    }

    // Weights for the samples floor(p) - halfwidth + 1 .. floor(p) + halfwidth.
    void weights(double frac, std::span<double, 2 * halfwidth> w) const
    {
        // For frac = 0.3, x is 307.2, so the weights are row 307 plus 0.2 of the way to row 308.
        // The clamp on ph holds the upper row inside the table even if frac rounds up to 1.
        const double x = frac * phases;
        const int ph = std::min(static_cast<int>(x), phases - 1);
        const double t = x - ph;
        const double* a = &table[static_cast<std::size_t>(ph * 2 * halfwidth)];
        const double* b = a + 2 * halfwidth;
        for (int j = 0; j < 2 * halfwidth; ++j) w[static_cast<std::size_t>(j)] = a[j] + t * (b[j] - a[j]);
    }

private:
    std::vector<double> table;
};

// The programme as each wall's sum and difference, pulled from the source
// as far as the turntable has got and dropped once it has passed.
class programmewindow {
public:
    struct frame {
        double sumleft = 0, differenceleft = 0, sumright = 0, differenceright = 0;
        double carrier = 0;
    };

    explicit programmewindow(const programme& p) : source(p) {}

    // Frame i (zero outside the programme; the carrier holds its first and
    // last values, as the groove goes on around the programme).
    const frame& at(std::int64_t i)
    {
        if (i < 0 || i >= source.frames) {
            // One object serves all frames outside the programme, so a reference to it holds its
            // values only until the next such call.
            edge = {};
            if (source.frames > 0) {
                fill(i < 0 ? 0 : source.frames - 1);
                edge.carrier = buffer[static_cast<std::size_t>((i < 0 ? 0 : source.frames - 1) - base)].carrier;
            }
            return edge;
        }
        fill(i);
        // The index is valid only for frames that release() has not dropped, so callers must move
        // forward through the programme, apart from the overlap they keep.
        return buffer[static_cast<std::size_t>(i - base)];
    }

    // Frames i .. i + count - 1 in one piece when they all lie in the
    // programme; none otherwise (at() then gives them one by one).
    const frame* run(std::int64_t i, std::int64_t count)
    {
        if (i < 0 || i + count > source.frames) return nullptr;
        // Filling may move the buffer in memory, so it comes before the address is taken. The
        // returned pointer holds only until the next call that fills or releases.
        fill(i + count - 1);
        return &buffer[static_cast<std::size_t>(i - base)];
    }

    // Frames before `i` will not be asked for again.
    void release(std::int64_t i)
    {
        const std::int64_t drop = std::min<std::int64_t>(i - base, static_cast<std::int64_t>(buffer.size()));
        // Erasing moves every frame that stays, so it waits until more than half of the buffer can
        // go. Fewer frames are then moved than dropped, and the cost per frame stays bounded.
        if (drop > static_cast<std::int64_t>(buffer.size() / 2) && drop > 0) {
            buffer.erase(buffer.begin(), buffer.begin() + drop);
            base += drop;
        }
    }

private:
    void fill(std::int64_t i)
    {
        // Frames are pulled from the source once each and in order, with no way back. Asking for
        // frame i therefore also buffers all the frames before it that have not yet been read.
        while (base + static_cast<std::int64_t>(buffer.size()) <= i) {
            quadsample q;
            double amplitude = 0.0;
            source.next(q, amplitude);
            buffer.push_back({q.frontleft + q.backleft, q.frontleft - q.backleft, q.frontright + q.backright,
                              q.frontright - q.backright, amplitude});
        }
    }

    const programme& source;
    std::vector<frame> buffer;
    std::int64_t base = 0;  // programme frame of buffer[0]
    frame edge;
};

// The centred integral of g over one internal sample, [i, i + 1]: the cubic
// through g[i-1] .. g[i+2] where they exist, else the trapezoid.
double stepintegral(std::span<const double> g, std::size_t i)
{
    // The weights add up to 24 / 24, so a constant is integrated exactly. For g = x squared
    // between 0 and 1 the four points are 1, 0, 1, 4, which gives (-1 + 0 + 13 - 4) / 24 = 1/3,
    // the true integral. The caller must ensure that i + 1 is within g.
    if (i >= 1 && i + 2 < g.size()) return (-g[i - 1] + 13.0 * g[i] + 13.0 * g[i + 1] - g[i + 2]) / 24.0;
    return 0.5 * (g[i] + g[i + 1]);
}

bool finite(double x) { return std::isfinite(x); }

// An amplitude factor: -20 dB gives 0.1, and minus infinity, which the settings use for "none",
// gives 0.
double dbgain(double db) { return std::isinf(db) && db < 0 ? 0.0 : std::pow(10.0, db / 20.0); }

}  // namespace

// Returns the first setting found out of range as a message, or nothing if all pass. NaN compares
// false with every bound, so each floating-point setting is tested for it explicitly, by finite()
// or isnan().
std::optional<std::string> checksettings(const recordsettings& s)
{
    const auto bad = [](const char* what, double v, const char* want) {
        return fmt::format("{} {} is {}", what, v, want);
    };
    if (s.capturerate != 96000 && s.capturerate != 176400 && s.capturerate != 192000)
        return fmt::format("capture rate {} Hz is not one of 96000, 176400, 192000", s.capturerate);
    const cutsettings& c = s.cut;
    if (!finite(c.deviationperunit) || c.deviationperunit < 0 || c.deviationperunit > 20000)
        return bad("deviation per unit", c.deviationperunit, "not between 0 and 20000 Hz");
    // Minus infinity passes here, as it does for both crosstalk levels below, and means that the
    // component is absent. That is why these checks use isnan() and not finite().
    if (std::isnan(c.carrierdbfs) || c.carrierdbfs > 0 || c.carrierdbfs == std::numeric_limits<double>::infinity())
        return bad("carrier level", c.carrierdbfs, "not a level in dBFS at most 0");
    if (!finite(c.differencedelayseconds) || std::abs(c.differencedelayseconds) > 1e-3)
        return bad("difference delay", c.differencedelayseconds, "not between -1 and 1 ms");
    if (!finite(c.carrierhz) || c.carrierhz < 25000 || c.carrierhz > 40000)
        return bad("carrier frequency", c.carrierhz, "not between 25000 and 40000 Hz");
    if (!finite(c.curve.transitionhz) || c.curve.transitionhz < 10 || c.curve.transitionhz > 20000)
        return bad("transition frequency", c.curve.transitionhz, "not between 10 and 20000 Hz");
    if (!finite(c.curve.shelfdb) || c.curve.shelfdb < -30 || c.curve.shelfdb > 30)
        return bad("shelf", c.curve.shelfdb, "not between -30 and 30 dB");
    if (!finite(c.curve.shelflowhz) || c.curve.shelflowhz < 10 || c.curve.shelflowhz > 15000)
        return bad("shelf frequency", c.curve.shelflowhz, "not between 10 and 15000 Hz");
    const pickupsettings& p = s.pickup;
    if (!finite(p.resonancehz) || (p.resonancehz != 0 && (p.resonancehz < 20000 || p.resonancehz > 80000)))
        return bad("resonance", p.resonancehz, "neither 0 (none) nor between 20000 and 80000 Hz");
    if (!finite(p.resonanceq) || p.resonanceq < 0.3 || p.resonanceq > 10)
        return bad("resonance Q", p.resonanceq, "not between 0.3 and 10");
    if (std::isnan(p.crosstalkdb) || p.crosstalkdb > -1 || p.crosstalkdb == std::numeric_limits<double>::infinity())
        return bad("crosstalk", p.crosstalkdb, "not a level below -1 dB");
    // The cap must lie above the crosstalk at 1 kHz because makerecord() takes the square root of
    // the difference of their squares to find the corner frequency. With crosstalk at minus
    // infinity no corner is computed, and the comparison is skipped.
    if (!finite(p.crosstalkcapdb) || p.crosstalkcapdb > 0 || (finite(p.crosstalkdb) && p.crosstalkcapdb <= p.crosstalkdb))
        return bad("crosstalk cap", p.crosstalkcapdb, "not between the crosstalk at 1 kHz and 0 dB");
    if (std::isnan(p.carriercrosstalkdb) || p.carriercrosstalkdb > 0 ||
        p.carriercrosstalkdb == std::numeric_limits<double>::infinity())
        return bad("carrier crosstalk", p.carriercrosstalkdb, "not a level at most 0 dB");
    if (!finite(p.carriercrosstalkdegrees)) return bad("carrier crosstalk phase", p.carriercrosstalkdegrees, "not finite");
    if (!finite(p.rightcarrierdb) || std::abs(p.rightcarrierdb) > 60)
        return bad("right wall's carrier", p.rightcarrierdb, "not between -60 and 60 dB");
    const turntablesettings& t = s.turntable;
    if (!finite(t.speedpercent) || std::abs(t.speedpercent) > 10)
        return bad("speed error", t.speedpercent, "not between -10 and 10 %");
    for (const wobble& w : {t.wow, t.flutter}) {
        if (!finite(w.percent) || w.percent < 0 || w.percent > 5)
            return bad("wow or flutter", w.percent, "not between 0 and 5 %");
        if (!finite(w.hz) || w.hz < 0 || w.hz > 200) return bad("wow or flutter rate", w.hz, "not between 0 and 200 Hz");
    }
    const wearsettings& w = s.wear;
    // Plus infinity is accepted and means no hiss.
    if (std::isnan(w.noisecnrdb) || w.noisecnrdb == -std::numeric_limits<double>::infinity() || w.noisecnrdb < -20)
        return bad("carrier-to-noise ratio", w.noisecnrdb, "below -20 dB");
    const clicksettings& k = w.clicks;
    if (!finite(k.persecond) || k.persecond < 0 || k.persecond > 5000)
        return bad("clicks per second", k.persecond, "not between 0 and 5000");
    if (!finite(k.shortestseconds) || !finite(k.longestseconds) || k.shortestseconds <= 0 ||
        k.longestseconds < k.shortestseconds || k.longestseconds > 0.05)
        return bad("click length", k.longestseconds, "not a range within 0 to 50 ms");
    if (!finite(k.quietestdbfs) || !finite(k.loudestdbfs) || k.loudestdbfs < k.quietestdbfs || k.loudestdbfs > 6)
        return bad("click level", k.loudestdbfs, "not a range of levels up to 6 dBFS");
    if (!finite(k.onewallshare) || k.onewallshare < 0 || k.onewallshare > 1)
        return bad("one-wall share of clicks", k.onewallshare, "not between 0 and 1");
    if (!finite(k.thumpspersecond) || k.thumpspersecond < 0 || k.thumpspersecond > 100)
        return bad("thumps per second", k.thumpspersecond, "not between 0 and 100");
    if (!finite(w.wornpersecond) || w.wornpersecond < 0 || w.wornpersecond > 1000)
        return bad("worn dropouts per second", w.wornpersecond, "not between 0 and 1000");
    if (!finite(w.innergroovedb) || w.innergroovedb < 0 || w.innergroovedb > 60)
        return bad("inner-groove fall", w.innergroovedb, "not between 0 and 60 dB");
    // A negative start switches off the checks on length and hold, though all three values must
    // still be finite.
    if (!finite(w.fade.startseconds) || !finite(w.fade.lengthseconds) || !finite(w.fade.holdseconds) ||
        (w.fade.startseconds >= 0 && (w.fade.lengthseconds <= 0 || w.fade.holdseconds < 0)))
        return bad("carrier fade length", w.fade.lengthseconds, "not positive (with a hold of 0 s or more)");
    return std::nullopt;
}

std::int64_t captureframes(std::int64_t programmeframes, int capturerate)
{
    // Adding half the divisor rounds to the nearest frame for counts of zero or more: 3 programme
    // frames at 176400 Hz make 5.5125 capture frames, which becomes 6.
    return (programmeframes * capturerate + programmerate / 2) / programmerate;
}

recordtruth makerecord(const recordsettings& s, const programme& p,
                       const std::function<void(std::span<const stereosample>)>& sink)
{
    if (const auto why = checksettings(s)) throw std::invalid_argument(*why);
    const double capture = s.capturerate;
    // The carrier band reaches 45 kHz, too close to the 48 kHz limit of a 96 kHz capture for the
    // modulation and its filters. That rate is therefore worked at 192 kHz inside and halved at
    // the end; the others are worked at their own rate.
    const int decimation = s.capturerate == 96000 ? 2 : 1;
    const double rate = capture * decimation;  // internal

    recordtruth truth;
    truth.capturerate = s.capturerate;
    truth.frames = captureframes(p.frames, s.capturerate);
    const double seconds = static_cast<double>(truth.frames) / capture;
    std::mt19937_64 random(s.seed);
    // All three seeds are drawn in a fixed order, even when the clicks bring their own. Setting a
    // click seed therefore leaves the seeds of the hiss and of the click grain as they were.
    const std::uint64_t hissseed = random();
    const std::uint64_t grainseed = random();
    const std::uint64_t eventseed = random();
    std::mt19937_64 events(s.wear.clicks.seed != 0 ? s.wear.clicks.seed : eventseed);
    truth.events = drawimpairments(s.wear, truth.frames, capture, events);
    const carrierenvelope envelope(s.wear, truth.events, seconds, capture);
    if (s.keepcarrierenvelope)
        for (auto& e : truth.carrierenvelope) e.assign(static_cast<std::size_t>(truth.frames), 0.0f);
    // An empty record ends here without a call to the sink.
    if (truth.frames == 0) return truth;
    const auto total = truth.frames * decimation;  // internal samples
    // A short record gets a transform large enough to hold it and both margins, so its core covers
    // the whole record and the chunk loop runs once.
    const std::size_t n = std::min(longestchunk, std::bit_ceil(static_cast<std::size_t>(total) + 2 * margin));
    const std::size_t corelength = n - 2 * margin;

    const turntable deck(s.turntable);
    // The filters use the mean speed only, since one table serves the whole record. Wow and
    // flutter enter sample by sample through the position and speed read in the chunk loop.
    const double k = deck.meanspeed();  // the cut's frequencies, as played

    // Every stage's response per bin, made once: the cut's at record time,
    // so at k times their frequencies as played.
    std::vector<cplx> sumresponse(n), differenceresponse(n), carrierresponse(n), pickupresponse(n), crosstalk(n);
    const pickupsettings& pu = s.pickup;
    const bool crosstalks = finite(pu.crosstalkdb) || finite(pu.carriercrosstalkdb);
    double audioedge = 0.0;  // the crosstalk's high-pass corner
    if (finite(pu.crosstalkdb)) {
        const double x = dbgain(pu.crosstalkdb), cap = dbgain(pu.crosstalkcapdb);
        // The high-pass cap x jf / (1 + jf) must have magnitude x at 1 kHz, and solving for its
        // corner gives this expression. With crosstalk at -30 dB and a cap of -10 dB, x = 0.0316
        // and cap = 0.316, so the corner lies near 9950 Hz.
        audioedge = 1000.0 * std::sqrt(cap * cap - x * x) / x;
    }
    for (std::size_t b = 0; b < n; ++b) {
        const double f = binfrequency(b, n, rate);
        // A bin at f as played was cut at f / k. With k = 1.01, the bin at 1010 Hz takes the
        // cutting response for 1000 Hz.
        const double fr = f / k;
        const double band = lowpass(fr, programmeband);
        sumresponse[b] = riaarecording(fr) * band;
        // This turns the difference signal into carrier deviation in Hz. The last factor is a pure
        // delay: 20 us at 10 kHz turns the phase by -72 degrees. A negative setting moves the
        // difference earlier.
        differenceresponse[b] = s.cut.curve.response(fr) * band * s.cut.deviationperunit *
                                std::polar(1.0, -twopi * fr * s.cut.differencedelayseconds);
        carrierresponse[b] = carrierband(fr);
        cplx pick = lowpass(f, {antialiaspass * capture, antialiasstop * capture});
        if (pu.resonancehz > 0) {
            const double u = f / pu.resonancehz;
            // A second-order resonance: at u = 1 the divisor is j / Q, so the gain there is Q, or
            // about +6 dB for a Q of 2. Well below the resonance it tends to 1.
            pick /= cplx(1.0 - u * u, u / pu.resonanceq);
        }
        pickupresponse[b] = pick;
        cplx x = 0.0;
        if (finite(pu.crosstalkdb)) {
            const cplx jf(0.0, f / audioedge);
            x += dbgain(pu.crosstalkcapdb) * jf / (1.0 + jf) * lowpass(f, crosstalksplit);
        }
        if (finite(pu.carriercrosstalkdb)) {
            // The phase changes sign with the frequency, so bins f and -f stay conjugates and the
            // crosstalk added to a real wall signal is real.
            const double phase = pu.carriercrosstalkdegrees * std::numbers::pi / 180.0 * (f < 0 ? -1.0 : 1.0);
            x += std::polar(dbgain(pu.carriercrosstalkdb), phase) * (1.0 - lowpass(f, crosstalksplit));
        }
        crosstalk[b] = x;
    }

    // In this function the level scales the hiss alone. The carrier itself takes its amplitude
    // from the programme, frame by frame, so the two must agree for the carrier-to-noise ratio to
    // come out as set.
    const double carrieramplitude = dbgain(s.cut.carrierdbfs);
    const double rightcarrier = dbgain(pu.rightcarrierdb);
    // The noise power wanted within the noise band is the carrier's power, amplitude squared over
    // 2, lowered by the ratio. White noise spreads over the whole rate / 2, so the total is raised
    // by that width over the band's. For an amplitude of 0.1 and 30 dB, the band holds 0.005 x
    // 0.001 = 5e-6.
    const double noisesigma =
        std::isinf(s.wear.noisecnrdb)
            ? 0.0
            : std::sqrt(carrieramplitude * carrieramplitude / 2.0 * std::pow(10.0, -s.wear.noisecnrdb / 10.0) *
                        (rate / 2.0) / (noisebandhigh - noisebandlow));
    const bool additions = noisesigma > 0.0 || !truth.events.clicks.empty();

    const fft big(n), small(n / static_cast<std::size_t>(decimation));
    const interpolator kernel;
    programmewindow window(p);
    std::vector<cplx> sums(n), differences(n), carriers(n), extra(n), out(n / static_cast<std::size_t>(decimation));
    std::vector<double> speed(n), amplitude(n), turns(n);
    std::array<std::vector<double>, 2> deviation{std::vector<double>(n), std::vector<double>(n)};
    std::array<std::vector<double>, 2> phase{std::vector<double>(n), std::vector<double>(n)};
    std::array<std::vector<double>, 2> added{std::vector<double>(n), std::vector<double>(n)};
    std::array<double, 2> carried{0.0, 0.0};  // the deviation's phase (turns) at the core's start
    std::array<double, 2 * interpolator::halfwidth> w{};
    std::vector<stereosample> run;

    for (std::int64_t core = 0; core < total; core += static_cast<std::int64_t>(corelength)) {
        // The first chunk starts one margin before the record, so times and programme positions
        // there can be negative. Programme frames before 0 then come from the window's edge frame.
        const std::int64_t first = core - static_cast<std::int64_t>(margin);

        // The groove under the stylus: the programme at the turntable's position.
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(first + static_cast<std::int64_t>(i)) / rate;
            const double r = deck.position(t);
            speed[i] = deck.speed(t);
            turns[i] = s.cut.carrierhz * r;
            // Only the fraction of a turn matters to the cosine. Dropping the whole turns keeps
            // its argument small and precise however long the record is.
            turns[i] -= std::floor(turns[i]);
            const double at = r * programmerate;
            const double whole = std::floor(at);
            kernel.weights(at - whole, w);
            const auto base = static_cast<std::int64_t>(whole) - interpolator::halfwidth + 1;
            double sl = 0, dl = 0, sr = 0, dr = 0;
            // The direct run is the usual case. Near either end of the programme some of the 32
            // taps fall outside it, and the frames are then fetched one by one.
            if (const programmewindow::frame* f = window.run(base, static_cast<std::int64_t>(w.size()))) {
                for (std::size_t j = 0; j < w.size(); ++j) {
                    sl += w[j] * f[j].sumleft;
                    dl += w[j] * f[j].differenceleft;
                    sr += w[j] * f[j].sumright;
                    dr += w[j] * f[j].differenceright;
                }
            } else {
                for (std::size_t j = 0; j < w.size(); ++j) {
                    const programmewindow::frame& f = window.at(base + static_cast<std::int64_t>(j));
                    sl += w[j] * f.sumleft;
                    dl += w[j] * f.differenceleft;
                    sr += w[j] * f.sumright;
                    dr += w[j] * f.differenceright;
                }
            }
            // Two real signals share one complex transform, left as the real part and right as the
            // imaginary. They stay apart only while each filter's values at f and -f are
            // conjugates, so any new response must keep that symmetry.
            sums[i] = {sl, sr};
            differences[i] = {dl, dr};
            // The carrier level is taken from the nearest frame and not interpolated, unlike the
            // audio.
            amplitude[i] = window.at(std::llround(at)).carrier;
        }

        // Cutting: the sum's spectrum is kept; the difference becomes each
        // carrier's deviation in Hz (of record time).
        big.forward(sums);
        for (std::size_t b = 0; b < n; ++b) sums[b] *= sumresponse[b];
        big.forward(differences);
        for (std::size_t b = 0; b < n; ++b) differences[b] *= differenceresponse[b];
        big.inverse(differences);
        for (std::size_t i = 0; i < n; ++i) {
            deviation[0][i] = differences[i].real();
            deviation[1][i] = differences[i].imag();
            // Margin samples are left out because the circular filtering spoils them. The peak is
            // read before the speed is multiplied in, so it is a deviation in record time.
            if (i >= margin && i < margin + corelength)
                truth.peakdeviationhz = std::max({truth.peakdeviationhz, std::abs(deviation[0][i]), std::abs(deviation[1][i])});
        }

        // The carrier: as played, its frequency is (carrier + deviation) x
        // speed; the first part is carrierhz x position exactly, the second
        // is integrated from the core's start outwards.
        for (int wall = 0; wall < 2; ++wall) {
            std::vector<double>& g = deviation[static_cast<std::size_t>(wall)];
            // The stylus sweeps the groove faster or slower than it was cut, which scales the
            // deviation as well as the carrier. At a speed of 1.01, a deviation of 1000 Hz plays
            // as 1010 Hz.
            for (std::size_t i = 0; i < n; ++i) g[i] *= speed[i];
            std::vector<double>& ph = phase[static_cast<std::size_t>(wall)];
            // Integration starts at the core and not at the chunk's first sample, so errors in the
            // spoiled outer margin do not build up into the part that is kept. Both loops go
            // outwards from this value, the first forwards and the second back through the leading
            // margin.
            ph[margin] = carried[static_cast<std::size_t>(wall)];
            for (std::size_t i = margin; i + 1 < n; ++i) ph[i + 1] = ph[i] + stepintegral(g, i) / rate;
            for (std::size_t i = margin; i-- > 0;) ph[i] = ph[i + 1] - stepintegral(g, i) / rate;
            // This is the phase at the next core's first sample. Handing it on joins the carriers
            // without a jump at the seam; whole turns are dropped to keep the number small.
            const double next = ph[margin + corelength];
            carried[static_cast<std::size_t>(wall)] = next - std::floor(next);
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::int64_t m = first + static_cast<std::int64_t>(i);
            const double t = static_cast<double>(m) / rate;
            const double gl = amplitude[i] * envelope.gain(t, leftwall);
            const double gr = amplitude[i] * envelope.gain(t, rightwall) * rightcarrier;
            carriers[i] = {gl * std::cos(twopi * (turns[i] + phase[0][i])), gr * std::cos(twopi * (turns[i] + phase[1][i]))};
            // Core samples start at 0, so m is not negative here. With decimation 2 only the even
            // samples are stored, one per capture frame, and the last test drops the part of the
            // final core that runs past the record.
            if (s.keepcarrierenvelope && i >= margin && i < margin + corelength && m % decimation == 0 && m / decimation < truth.frames) {
                truth.carrierenvelope[0][static_cast<std::size_t>(m / decimation)] = static_cast<float>(gl);
                truth.carrierenvelope[1][static_cast<std::size_t>(m / decimation)] = static_cast<float>(gr);
            }
        }
        big.forward(carriers);
        // From here on sums holds the spectrum of the whole groove signal, baseband and carriers
        // together. Adding spectra saves an inverse transform for each part.
        for (std::size_t b = 0; b < n; ++b) sums[b] += carriers[b] * carrierresponse[b];  // the walls as cut

        // At the stylus: clicks, thumps and hiss.
        if (additions) {
            for (int wall = 0; wall < 2; ++wall) {
                std::vector<double>& a = added[static_cast<std::size_t>(wall)];
                // Hiss is asked for by absolute sample number and not drawn from a running
                // generator, so two chunks that overlap can agree on the noise in the samples they
                // share.
                for (std::size_t i = 0; i < n; ++i)
                    a[i] = noisesigma > 0 ? noisesigma * hiss(hissseed, wall, first + static_cast<std::int64_t>(i)) : 0.0;
                addclicks(truth.events, capture, wall, rate, first, a, grainseed);
            }
            for (std::size_t i = 0; i < n; ++i) extra[i] = {added[0][i], added[1][i]};
            big.forward(extra);
            for (std::size_t b = 0; b < n; ++b) sums[b] += extra[b];
        }

        // The pickup and the converter. The two walls share one transform
        // (left real, right imaginary); crosstalk needs them apart.
        if (crosstalks) {
            // Each pass handles bins b and -b together and reads both before writing either, so
            // running to n / 2 visits each pair once. At b = 0 the two are the same bin; the
            // crosstalk there is 0, so both writes store the same value.
            for (std::size_t b = 0; b <= n / 2; ++b) {
                const std::size_t mb = (n - b) % n;
                const cplx z = sums[b], zm = std::conj(sums[mb]);
                // The shared spectrum is Z = L + jR, and the conjugate of its mirror bin is L -
                // jR. Half their sum is therefore L, and their difference over 2j is R.
                const cplx l = 0.5 * (z + zm), r = cplx(0.0, -0.5) * (z - zm);
                // Both results use the unmixed l and r. With l = 1, r = 0 and crosstalk 0.1, the
                // left stays 1 and the right becomes 0.1; using lo for the second would feed
                // crosstalk back into itself.
                const cplx lo = l + crosstalk[b] * r, ro = r + crosstalk[b] * l;
                // Bin -b holds the conjugates of bin b's wall spectra.
                const cplx lm = std::conj(lo), rm = std::conj(ro);
                sums[b] = lo + cplx(0.0, 1.0) * ro;
                sums[mb] = lm + cplx(0.0, 1.0) * rm;
            }
        }
        for (std::size_t b = 0; b < n; ++b) sums[b] *= pickupresponse[b];
        if (decimation == 1) {
            std::copy(sums.begin(), sums.end(), out.begin());
        } else {
            const std::size_t m = out.size();
            std::fill(out.begin(), out.end(), cplx{});
            // Keeping only the lowest half of the bins halves the sample rate. The factor 0.5
            // makes up for the scale: bins of an n-point forward transform are twice as large as
            // those of an n / 2-point one over the same time.
            for (std::size_t b = 0; b < m / 2; ++b) out[b] = sums[b] * 0.5;
            for (std::size_t b = 1; b < m / 2; ++b) out[m - b] = sums[n - b] * 0.5;
        }
        small.inverse(out);

        run.clear();
        const std::int64_t from = core / decimation;
        const std::int64_t to = std::min(truth.frames, (core + static_cast<std::int64_t>(corelength)) / decimation);
        for (std::int64_t f = from; f < to; ++f) {
            // The chunk begins at first, so the first frame sent sits margin / decimation into the
            // output. Both divisions are exact because core and margin are even.
            const cplx v = out[static_cast<std::size_t>(f - first / decimation)];
            run.push_back({v.real(), v.imag()});
        }
        // The span points into a buffer that the next chunk clears, so the sink must copy what it
        // wants to keep.
        sink(run);

        // The next chunk starts reading here.
        const double nextstart = static_cast<double>(core + static_cast<std::int64_t>(corelength - margin)) / rate;
        // The next chunk overlaps this one by two margins, so frames are kept from its first
        // sample and not from its core. The extra 32 frames cover the interpolator, which reaches
        // 15 frames back from the point read.
        window.release(static_cast<std::int64_t>(std::floor(deck.position(nextstart) * programmerate)) -
                       2 * interpolator::halfwidth);
    }
    return truth;
}

std::vector<stereosample> makerecord(const recordsettings& s, const programme& p, recordtruth* truth)
{
    std::vector<stereosample> all;
    all.reserve(static_cast<std::size_t>(captureframes(p.frames, s.capturerate)));
    // The streaming version does the work, and the runs arrive in order, so appending them
    // rebuilds the record. The caller's truth is written after it returns, so an exception leaves
    // it unchanged.
    recordtruth t = makerecord(s, p, [&](std::span<const stereosample> run) { all.insert(all.end(), run.begin(), run.end()); });
    if (truth) *truth = std::move(t);
    return all;
}

}  // namespace zelvane
