/*
 * Builds test programmes from bands, has them cut into a modelled record, decodes that capture
 * through the chain and measures the outputs. A plan goes through makeprogramme, makecapture and
 * decodecapture in that order. The band positions recorded in the first step then tell
 * capturestretch which capture frames belong to which band, so plan, programme and decode have to
 * come from the same run. The programme has its own fixed rate while captures may have another, so
 * positions are rescaled and sweeps and tones are recomputed from their formulas at the capture's
 * rate. Calibration and the deviation figure reuse the same steps.
 */
#include "bench/figures/rig.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>

#include "dsp/calibrate/banddecoder.h"
#include "dsp/calibrate/calibration.h"
#include "dsp/calibrate/correctionfit.h"
#include "dsp/chain.h"
#include "dsp/samples.h"
#include "testrecord/recordmaker.h"

namespace zelvane::figures {

namespace {

constexpr double pi = std::numbers::pi;
constexpr double rampseconds = 0.01;

// Peak amplitude of a dBFS level, 1.0 being full scale: -20 gives 0.1 and -26 about 0.05.
double amplitude(double dbfs) { return std::pow(10.0, dbfs / 20.0); }

// A raised-cosine ramp in and out of a band of `seconds`, at time t into it.
double envelope(double t, double seconds)
{
    // The distance to the nearer end of the band, capped at the ramp's length, so one expression
    // serves both ramps. Times outside the band come out negative and give 0. A band shorter than
    // 20 ms never reaches full level, because its middle is less than a ramp away from both ends.
    const double edge = std::min({t, seconds - t, rampseconds});
    if (edge <= 0) return 0;
    return edge >= rampseconds ? 1.0 : 0.5 - 0.5 * std::cos(pi * edge / rampseconds);
}

// The value of a formula signal (sweep, tone) t seconds into its band.
double formula(const band& b, double t)
{
    const double a = amplitude(b.leveldbfs) * envelope(t, b.seconds);
    switch (b.kind) {
    case signalkind::sweep: {
        // The phase is in cycles, the integral of a frequency that grows exponentially from
        // sweepfromhz to sweeptohz. Here k is ln(800), about 6.68, so the sweep passes 20 *
        // sqrt(800), about 566 Hz, halfway through the band whatever the band's length.
        const double k = std::log(sweeptohz / sweepfromhz);
        const double phase = sweepfromhz * b.seconds / k * (std::exp(t * k / b.seconds) - 1.0);
        return a * std::sin(2 * pi * phase);
    }
    case signalkind::tone:
        return a * std::sin(2 * pi * b.hz * t);
    default:
        return 0;
    }
}

// Pink noise by Paul Kellet's filter over white noise, scaled to the band's
// level (its RMS 3 dB under the level, as a sine's), with the band's ramps.
std::vector<float> pinknoise(const band& b, std::int64_t frames)
{
    // The generator starts from the band's seed on each call, so the same band and length give the
    // same noise again, while bands with different seeds are independent of each other.
    std::mt19937_64 random(b.seed);
    std::normal_distribution<double> white(0.0, 1.0);
    std::vector<double> x(static_cast<std::size_t>(frames));
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (double& v : x) {
        const double w = white(random);
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        v = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
        // Kept for the next sample: the sum above has to use the previous sample's white value, so
        // this assignment must stay after it.
        b6 = w * 0.115926;
    }
    double sum = 0;
    for (double v : x) sum += v * v;
    // The level is set from the RMS actually measured, not from the filter's nominal gain. At -26
    // dBFS the target is 0.0501 / sqrt(2) = 0.0354, or -29 dBFS. It is measured before the ramps
    // go on, so they do not raise the steady part.
    const double scale = amplitude(b.leveldbfs) / std::sqrt(2.0) / std::sqrt(sum / static_cast<double>(x.size()));
    std::vector<float> out(x.size());
    for (std::size_t n = 0; n < x.size(); ++n)
        out[n] = static_cast<float>(x[n] * scale * envelope(static_cast<double>(n) / programmerate, b.seconds));
    return out;
}

}  // namespace

// Zero, negative and NaN ratios all fail the comparison and give -200, so a silent output prints
// as a number instead of an infinity.
double db(double ratio) { return ratio > 0 ? std::max(-200.0, 20 * std::log10(ratio)) : -200.0; }

// The channel indexes both the names and the weights unchecked, so it must be 0 to 3. Its seed
// differs per channel, so pink bands made for several channels and played together stay
// uncorrelated.
band alone(int channel, signalkind kind, double seconds)
{
    band b;
    static constexpr std::array<const char*, 4> names = {"FL", "FR", "BL", "BR"};
    b.label = std::string(names[static_cast<std::size_t>(channel)]) + " alone";
    b.kind = kind;
    b.weights[static_cast<std::size_t>(channel)] = 1;
    b.seconds = seconds;
    b.seed = 100 + static_cast<std::uint64_t>(channel);
    return b;
}

// Each channel carries the signal at full level, not a quarter of it, so front minus back is zero
// on both walls.
band sumalone(signalkind kind, double seconds)
{
    band b;
    b.label = "sum alone";
    b.kind = kind;
    b.weights = {1, 1, 1, 1};
    b.seconds = seconds;
    return b;
}

band differencetone(int wall, double hz, double seconds, double peak)
{
    band b;
    b.label = wall == 0 ? "left difference" : "right difference";
    b.kind = signalkind::tone;
    b.hz = hz;
    b.seconds = seconds;
    // The peak is linear and must be above zero for the logarithm. 0.1 becomes -20 dBFS, which
    // formula turns back into 0.1.
    b.leveldbfs = 20 * std::log10(peak);
    // The difference LF - LB is the signal; the sum LF + LB is nothing.
    b.weights[static_cast<std::size_t>(wall)] = 0.5;
    // Two further on is the back channel of the same side. For a signal value v the front gets v /
    // 2 and the back -v / 2, so front minus back is v again.
    b.weights[static_cast<std::size_t>(wall + 2)] = -0.5;
    return b;
}

madeprogramme makeprogramme(const programmeplan& plan)
{
    madeprogramme p;
    const auto gap = static_cast<std::int64_t>(std::llround(plan.gapseconds * programmerate));
    std::int64_t at = 0;
    for (const band& b : plan.bands) {
        // A band marked together takes the start of the band before it and no gap. With a gap of
        // 0.5 s, four such bands in a row all begin at 0.5 s. On the first band the flag has
        // nothing to refer to and the usual gap applies.
        if (b.together && !p.places.empty()) at = p.places.back().first;
        else at += gap;
        const auto length = static_cast<std::int64_t>(std::llround(b.seconds * programmerate));
        p.places.push_back({at, at + length});
        std::vector<float> signal;
        if (b.kind == signalkind::pink) {
            signal = pinknoise(b, length);
        } else {
            signal.resize(static_cast<std::size_t>(length));
            for (std::int64_t n = 0; n < length; ++n)
                signal[static_cast<std::size_t>(n)] = static_cast<float>(formula(b, static_cast<double>(n) / programmerate));
        }
        p.signals.push_back(std::move(signal));
        at += length;
    }
    // The latest end is searched for because bands that start together may differ in length, so
    // the last band in the plan need not finish last.
    std::int64_t end = 0;
    for (const bandplace& place : p.places) end = std::max(end, place.end);
    p.frames.assign(static_cast<std::size_t>(end + gap), quadsample{});
    for (std::size_t i = 0; i < plan.bands.size(); ++i) {
        const band& b = plan.bands[i];
        for (std::int64_t n = 0; n < p.places[i].end - p.places[i].first; ++n) {
            const double v = p.signals[i][static_cast<std::size_t>(n)];
            // Bands are added onto the frame, not assigned, since those played together share the
            // same frames. Nothing limits the sum here.
            quadsample& q = p.frames[static_cast<std::size_t>(p.places[i].first + n)];
            q.frontleft += b.weights[0] * v;
            q.frontright += b.weights[1] * v;
            q.backleft += b.weights[2] * v;
            q.backright += b.weights[3] * v;
        }
    }
    return p;
}

madecapture makecapture(const recordsettings& settings, const madeprogramme& p)
{
    // The source hands out one programme frame per call and counts them here, without a bounds
    // check. It therefore relies on makerecord asking for no more frames than the count given, and
    // a source serves for one record only.
    std::size_t next = 0;
    const double carrier = amplitude(settings.cut.carrierdbfs);
    programme source{static_cast<std::int64_t>(p.frames.size()), [&](quadsample& frame, double& carrieramplitude) {
                         frame = p.frames[next++];
                         carrieramplitude = carrier;
                     }};
    madecapture c;
    c.rate = settings.capturerate;
    const std::vector<stereosample> capture = makerecord(settings, source, &c.truth);
    c.frames = static_cast<std::int64_t>(capture.size());
    c.bytes.resize(capture.size() * captureframebytes);
    for (std::size_t i = 0; i < capture.size(); ++i) {
        // Left takes the first three bytes of a frame and right the next three: frame 2 has left
        // at byte 12 and right at byte 15.
        pack24(recordsample(capture[i].left), &c.bytes[i * captureframebytes]);
        pack24(recordsample(capture[i].right), &c.bytes[i * captureframebytes + 3]);
    }
    return c;
}

// Feeds the capture and its silent tail through one chain in runs, then drops the latency from the
// front of the output. runframes must be at least 1, since the loop advances by it.
decode decodecapture(const madecapture& capture, const chainsettings& settings, std::size_t runframes)
{
    decoderchain chain(capture.rate);
    chain.configure(settings);
    decode d;
    d.rate = capture.rate;
    d.latencyframes = chain.latencyframes();
    const auto latency = static_cast<std::size_t>(std::max<long long>(0, std::llround(d.latencyframes)));
    const auto frames = static_cast<std::size_t>(capture.frames);
    std::vector<std::byte> in(capture.bytes);
    in.resize((frames + latency) * captureframebytes);  // silence after the capture lets the chain give out its tail
    const std::size_t total = frames + latency;
    std::vector<std::byte> out(total * playbackframebytes);
    for (std::size_t at = 0; at < total; at += runframes) {
        // The last run takes what remains: 5000 frames in runs of 2400 go as 2400, 2400 and 200,
        // giving three results.
        const std::size_t n = std::min(runframes, total - at);
        d.results.push_back(chain.process(std::span(in).subspan(at * captureframebytes, n * captureframebytes),
                                          std::span(out).subspan(at * playbackframebytes, n * playbackframebytes)));
    }
    // Reading starts latency frames into the output. The tail added to the input is exactly that
    // long, so the last frame read is still inside the buffer.
    for (int c = 0; c < 4; ++c) {
        auto& channel = d.out.channels[static_cast<std::size_t>(c)];
        channel.resize(frames);
        for (std::size_t i = 0; i < frames; ++i)
            channel[i] = tofloat(unpack24(&out[(i + latency) * playbackframebytes + 3 * static_cast<std::size_t>(c)]) >> 8);
    }
    return d;
}

stretch capturestretch(const bandplace& place, int capturerate, double marginseconds)
{
    const double scale = static_cast<double>(capturerate) / programmerate;
    // Rounding the start up and the end down keeps the stretch inside the margins. A band from 0.5
    // to 6.5 s with 0.25 s margins covers 0.75 to 6.25 s, frames 144000 to 1200000 at 192 kHz.
    const auto first = static_cast<std::int64_t>(std::ceil((static_cast<double>(place.first) + marginseconds * programmerate) * scale));
    const auto end = static_cast<std::int64_t>(std::floor((static_cast<double>(place.end) - marginseconds * programmerate) * scale));
    // A band no longer than both margins together yields an empty stretch instead of a negative
    // length.
    return {first, std::max<std::int64_t>(0, end - first)};
}

// The spans point into the decode's own channels, so the decode must outlive them, and the stretch
// must lie within the channels' length.
std::array<std::span<const float>, 4> outputs(const decode& d, const stretch& s)
{
    std::array<std::span<const float>, 4> o;
    for (std::size_t c = 0; c < 4; ++c)
        o[c] = std::span<const float>(d.out.channels[c]).subspan(static_cast<std::size_t>(s.first), static_cast<std::size_t>(s.frames));
    return o;
}

std::vector<float> bandsignal(const band& b, double rate)
{
    if (b.kind == signalkind::pink && rate != programmerate)
        throw std::invalid_argument("pink noise is made at the programme's rate only");
    const auto length = static_cast<std::size_t>(std::llround(b.seconds * rate));
    std::vector<float> x(length);
    for (std::size_t n = 0; n < length; ++n) x[n] = static_cast<float>(formula(b, static_cast<double>(n) / rate));
    return x;
}

std::vector<thirdoctaverow> bandresponse(const decode& d, const madeprogramme& p, const programmeplan& plan,
                                         std::size_t index, double fromhz, double tohz)
{
    const band& b = plan.bands[index];
    const bandplace& place = p.places[index];
    const stretch s = capturestretch(place, d.rate);
    // The reference over the same capture frames: frame k of the capture is
    // time k / rate, which is place.first / programmerate into the programme
    // at the band's start.
    std::vector<float> reference(static_cast<std::size_t>(s.frames));
    const double start = place.startseconds();
    // With equal rates a capture frame is a programme frame, so the difference of the two starts
    // indexes the band's stored signal directly. At another rate that index would hit the wrong
    // samples, hence the exception. Neither branch applies the band's weights.
    if (b.kind == signalkind::pink) {
        if (d.rate != programmerate) throw std::invalid_argument("pink noise is read at the programme's rate only");
        for (std::size_t j = 0; j < reference.size(); ++j)
            reference[j] = p.signals[index][static_cast<std::size_t>(s.first - place.first) + j];
    } else {
        for (std::size_t j = 0; j < reference.size(); ++j)
            reference[j] = static_cast<float>(formula(b, static_cast<double>(s.first + static_cast<std::int64_t>(j)) / d.rate - start));
    }
    return coherentresponse(reference, outputs(d, s), d.rate, fromhz, tohz);
}

calibrationprofile calibrate(const madecapture& capture, const madeprogramme& p, const programmeplan& plan,
                             const chainsettings& listener)
{
    std::vector<bandstretch> stretches;
    for (std::size_t i = 0; i < plan.bands.size(); ++i) {
        const band& b = plan.bands[i];
        int playing = -1, count = 0;
        for (int c = 0; c < 4; ++c)
            if (b.weights[static_cast<std::size_t>(c)] != 0) {
                playing = c;
                ++count;
            }
        // Only bands with exactly one channel playing can be assigned to an output, so sum and
        // difference bands in the plan are passed over.
        if (count != 1) continue;
        const stretch s = capturestretch(p.places[i], capture.rate);
        // Channel order is FL, FR, BL, BR, so the remainder gives the side and the half gives
        // front or back: channel 3 is side 1, back. The last field is an end frame, not a length.
        stretches.push_back({playing % 2, playing < 2 ? playingoutput::front : playingoutput::back, s.first, s.first + s.frames});
    }
    // The listener's other settings stay, but an existing profile or trim would be measured as if
    // it belonged to the record.
    chainsettings neutral = listener;
    neutral.profile = {};
    neutral.trim = {};
    // The calibration's own procedure (dsp/calibrate/calibration.h), as
    // zelvane-calibrate runs it: fitted from the plain decode, then refined
    // against decodes with the profile in force.
    const auto decodewith = [&](const calibrationprofile& trying) {
        chainsettings s = neutral;
        s.profile = trying.sides;
        // Each trial gets a fresh decoder over the whole capture, so nothing carries over from the
        // profile tried before.
        banddecoder decoder(capture.rate, s, stretches);
        decoder.process(capture.bytes);
        return decoder.finish();
    };
    const std::vector<bandsignals> plain = decodewith(calibrationprofile{});
    // The qualified name reaches the calibration's own calibrate and not this function, which has
    // the same name.
    return ::zelvane::calibrate(stretches, plain, capture.rate, decodewith).profile;
}

double deviationperpeak(const recordsettings& settings, double hz)
{
    // The test peak is divided out again at the end: a peak deviation of 800 Hz would give 8000 Hz
    // per unit.
    constexpr double peak = 0.1;
    const programmeplan plan{{differencetone(0, hz, 0.5, peak)}, 0.05};
    recordtruth truth;
    const madeprogramme p = makeprogramme(plan);
    std::size_t next = 0;
    programme source{static_cast<std::int64_t>(p.frames.size()), [&](quadsample& frame, double& carrieramplitude) {
                         frame = p.frames[next++];
                         carrieramplitude = amplitude(settings.cut.carrierdbfs);
                     }};
    // The capture itself is discarded, as only the model's account of the deviation is needed.
    makerecord(settings, source, &truth);
    return truth.peakdeviationhz / peak;
}

double tonepeak(std::span<const float> x, double rate, double hz)
{
    // The level is read over three resolution steps either side of the tone, so 988 to 1012 Hz for
    // a tone at 1 kHz, and then turned from dBFS into an amplitude.
    const double resolution = 4;
    return std::pow(10.0, bandleveldbfs(x, rate, hz - 3 * resolution, hz + 3 * resolution, resolution) / 20);
}

// Works on a copy, so the caller's settings keep their profile, and only the profile's sides are
// taken over.
chainsettings withprofile(chainsettings s, const calibrationprofile& profile)
{
    s.profile = profile.sides;
    return s;
}

}  // namespace zelvane::figures
