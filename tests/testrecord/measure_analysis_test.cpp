// The measurement read back from synthetic decoded records whose response,
// separation, distortion and low-frequency content are known exactly, so
// that a figure the measurement prints is the decoder's and not an artefact
// of the analysis.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <span>
#include <vector>

#include "testrecord/measurement.h"
#include "testrecord/scenes.h"

namespace {

using namespace zelvane;

constexpr double rate = 96000;
constexpr double pi = std::numbers::pi;

std::vector<float> whitenoise(std::size_t frames, double rms, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::normal_distribution<double> gauss(0.0, rms);
    std::vector<float> x(frames);
    for (auto& v : x) v = static_cast<float>(gauss(random));
    return x;
}

std::vector<float> sine(std::size_t frames, double hz, double amplitude, double phase = 0)
{
    std::vector<float> x(frames);
    for (std::size_t n = 0; n < frames; ++n)
        x[n] = static_cast<float>(amplitude * std::sin(2 * pi * hz * static_cast<double>(n) / rate + phase));
    return x;
}

double todb(double ratio) { return 20 * std::log10(ratio); }

// A programme in front-left; each output is a known linear function of it
// (a gain, a delay, a two-tap average), three with noise of their own that
// is not coherent with the programme and must not be read as response.
TEST(measureanalysis, coherentResponseReadsEachOutputsGainPerThirdOctave)
{
    const std::size_t frames = 6 * 96000;
    const std::vector<float> programme = whitenoise(frames, 0.05, 1);
    const std::vector<float> noise1 = whitenoise(frames, 0.002, 2);
    const std::vector<float> noise2 = whitenoise(frames, 0.001, 3);
    std::array<std::vector<float>, 4> out;
    for (auto& o : out) o.assign(frames, 0.0f);
    constexpr std::size_t delay = 173;  // a decoder's latency left in
    for (std::size_t n = 0; n < frames; ++n) {
        const double late = n >= delay ? programme[n - delay] : 0.0;
        const double previous = n >= delay + 1 ? programme[n - delay - 1] : 0.0;
        out[0][n] = static_cast<float>(0.9 * late + noise1[n]);               // wanted: -0.92 dB
        out[1][n] = static_cast<float>(0.5 * (late + previous));              // |cos(pi f / fs)|
        out[2][n] = static_cast<float>(0.01 * late + noise2[n]);              // crosstalk -40 dB under noise
        out[3][n] = 0.0f;                                                     // nothing at all
    }
    const auto rows = coherentresponse(programme, {out[0], out[1], out[2], out[3]}, rate);
    ASSERT_EQ(rows.size(), 27u);
    EXPECT_DOUBLE_EQ(rows.front().frequency, 31.5);
    EXPECT_DOUBLE_EQ(rows.back().frequency, 12500);
    for (const thirdoctaverow& r : rows) {
        SCOPED_TRACE(r.frequency);
        ASSERT_TRUE(r.covered);
        EXPECT_NEAR(r.gaindb[0], todb(0.9), 0.1);
        EXPECT_NEAR(r.gaindb[1], todb(std::cos(pi * r.frequency / rate)), 0.1);
        // The noise in this output is 6 dB above the crosstalk: a power
        // reading would say -33 dB; the coherent part is the crosstalk alone,
        // read to within what a few seconds allow (the lowest bands have the
        // fewest bins and segments to average).
        EXPECT_NEAR(r.gaindb[2], -40.0, r.frequency < 160 ? 3.0 : 1.5);
        EXPECT_LE(r.gaindb[3], -199.0);
        // White noise of 0.05 RMS: its share in a band is the band's width
        // over the Nyquist frequency; as the level of one sine, 3 dB more.
        const double width = r.frequency * (std::pow(10.0, 0.05) - std::pow(10.0, -0.05));
        EXPECT_NEAR(r.programmedb, todb(0.05) + 10 * std::log10(2 * width / 48000), 1.5);
    }
}

// A tone covers its own band only; the others are said to be not covered,
// so that nothing is made of leakage.
TEST(measureanalysis, aToneCoversOnlyItsOwnBand)
{
    const std::size_t frames = 2 * 96000;
    const std::vector<float> programme = sine(frames, 1000, 0.25);
    const std::vector<float> front = sine(frames, 1000, 0.25, 0.3);      // delayed a little
    const std::vector<float> back = sine(frames, 1000, 0.25 / 100, 0.3);  // 40 dB of separation
    const std::vector<float> silent(frames, 0.0f);
    const auto rows = coherentresponse(programme, {front, silent, back, silent}, rate, 100, 10000);
    int covered = 0;
    for (const thirdoctaverow& r : rows) {
        if (!r.covered) continue;
        ++covered;
        EXPECT_DOUBLE_EQ(r.frequency, 1000);
        EXPECT_NEAR(r.gaindb[0], 0.0, 0.05);
        EXPECT_NEAR(r.gaindb[0] - r.gaindb[2], 40.0, 0.05);
        EXPECT_NEAR(r.programmedb, todb(0.25), 0.05);
    }
    EXPECT_EQ(covered, 1);
}

// The decoder's delay is found either way round, on a stretch longer than
// the part the estimate reads.
TEST(measureanalysis, estimateLagFindsTheDelay)
{
    const std::vector<float> x = whitenoise(400000, 0.1, 5);
    for (const int lag : {0, 1, 173, -40, 2399}) {
        SCOPED_TRACE(lag);
        std::vector<float> y(x.size(), 0.0f);
        for (std::size_t n = 0; n < y.size(); ++n) {
            const auto from = static_cast<std::ptrdiff_t>(n) - lag;
            if (from >= 0 && from < static_cast<std::ptrdiff_t>(x.size())) y[n] = -0.5f * x[static_cast<std::size_t>(from)];
        }
        EXPECT_EQ(estimatelag(x, y, 2400), lag);
    }
}

TEST(measureanalysis, thirdOctavesFollowTheBaseTenSeries)
{
    const auto bands = thirdoctavebands(100, 10000);
    ASSERT_EQ(bands.size(), 21u);
    for (std::size_t i = 1; i < bands.size(); ++i) EXPECT_NEAR(bands[i].low, bands[i - 1].high, 1e-9);
    EXPECT_NEAR(std::sqrt(bands[10].low * bands[10].high), 1000.0, 1e-9);
}

// THD+N of a tone with a known harmonic, and of one with known noise.
TEST(measureanalysis, thdPlusNoiseReadsWhatWasAdded)
{
    const std::size_t frames = 3 * 96000;
    struct thdcase {
        const char* what;
        double harmonic;  // second harmonic against the tone (amplitude)
        double noiserms;  // white noise
        double expected;  // THD+N as a ratio
    };
    // White noise of RMS s has (20000 - 20) / 48000 of its power from 20 Hz
    // to 20 kHz; against a tone of amplitude 0.5 (mean square 0.125).
    const double noise = 0.001;
    const double noiseshare = std::sqrt(noise * noise * (19980.0 / 48000.0) / 0.125);
    const thdcase cases[] = {
        {"pure", 0, 0, 0},
        {"1 % second harmonic", 0.01, 0, 0.01},
        {"0.1 % third harmonic", 0.001, 0, 0.001},
        {"noise", 0, noise, noiseshare},
    };
    for (const thdcase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> x = sine(frames, 1000, 0.5);
        const std::vector<float> h = sine(frames, c.harmonic == 0.001 ? 3000 : 2000, 0.5 * c.harmonic);
        const std::vector<float> n = whitenoise(frames, c.noiserms, 9);
        for (std::size_t i = 0; i < frames; ++i) x[i] += h[i] + n[i];
        const double thdn = thdplusnoise(x, rate, 1000);
        if (c.expected == 0)
            EXPECT_LT(thdn, 1e-6);  // the float samples' rounding only
        else
            EXPECT_NEAR(thdn / c.expected, 1.0, 0.05);
    }
}

// Subsonic content under a loud programme: the band below 20 Hz reads the
// wow's rumble alone, and DC reads as itself.
TEST(measureanalysis, lowBandAndDcReadUnderAProgramme)
{
    const std::size_t frames = 12 * 96000;
    std::vector<float> x = sine(frames, 1000, 0.5);
    const std::vector<float> rumble = sine(frames, 0.55, std::pow(10.0, -70.0 / 20));
    for (std::size_t i = 0; i < frames; ++i) x[i] += rumble[i] + 3e-5f;
    EXPECT_NEAR(bandleveldbfs(x, rate, 0, 20, 0.25), todb(std::hypot(std::pow(10.0, -70.0 / 20), 3e-5 * std::sqrt(2.0))), 0.5);
    EXPECT_NEAR(bandleveldbfs(x, rate, 900, 1100, 0.25), todb(0.5), 0.1);
    // The DC alone, whether or not the stretch holds whole periods of the
    // programme (here 1000.3 Hz over 12 s does not).
    std::vector<float> tone = sine(frames, 1000.3, 0.5);
    for (auto& v : tone) v += 3e-5f;
    EXPECT_NEAR(dcdbfs(tone), todb(3e-5), 0.1);
    EXPECT_LT(dcdbfs(sine(frames, 1000.3, 0.5)), -150);
}

// A small scene with one band of each kind: a tone in one channel, pink
// noise in another, a sweep as the sum alone.
scene eachkind()
{
    auto band = [](std::string label, segmentkind kind, int channel, double seconds) {
        segment g;
        g.label = std::move(label);
        g.kind = kind;
        g.channel = channel;
        g.sumalone = channel < 0 && kind != segmentkind::silence;
        g.seconds = seconds;
        g.frequency = kind == segmentkind::sweep ? 20.0 : 1000.0;
        g.endfrequency = 15000.0;
        return g;
    };
    return {"eachkind", "a tone, noise and a sweep",
            {band("silence", segmentkind::silence, -1, 0.5), band("front-right tone", segmentkind::tone, 1, 1.5),
             band("silence", segmentkind::silence, -1, 0.5), band("back-left noise", segmentkind::noise, 2, 3.0),
             band("silence", segmentkind::silence, -1, 0.5), band("sum sweep", segmentkind::sweep, -1, 3.0),
             band("silence", segmentkind::silence, -1, 0.5)}};
}

// A decoded record made from a scene's own programme with known gains and
// the decoder's delay: each band (a tone, pink noise, a sweep; in one channel
// or as the sum alone) is found where the scene puts it and read against the
// signal the scene cut into it.
TEST(measureanalysis, bandsOfASceneAreReadAgainstTheirProgramme)
{
    const scene each = eachkind();
    const scene* sc = &each;
    constexpr double level = 0.25;
    constexpr std::size_t delay = 250;
    quadrecording rec;
    for (auto& c : rec.channels) c.assign(static_cast<std::size_t>(sc->frames()), 0.0f);
    std::size_t expected = 0;
    const std::vector<std::vector<float>> signals = scenesignals(*sc, level);
    for (std::size_t i = 0; i < sc->segments.size(); ++i) {
        const segment& seg = sc->segments[i];
        if (seg.kind == segmentkind::silence || (seg.channel < 0 && !seg.sumalone)) continue;
        ++expected;
        const std::vector<float>& signal = signals[i];
        // The one pass gives what the model's own account of a segment gives.
        if (i == 3) {
            const std::vector<double> own = segmentsignal(*sc, i, level);
            ASSERT_EQ(own.size(), signal.size());
            for (std::size_t n = 0; n < own.size(); ++n) ASSERT_FLOAT_EQ(signal[n], static_cast<float>(own[n]));
        }
        const auto start = static_cast<std::size_t>(sc->startframe(i));
        for (std::size_t n = 0; n + delay < signal.size(); ++n) {
            const std::size_t at = start + n + delay;
            if (seg.sumalone) {
                for (auto& c : rec.channels) c[at] += static_cast<float>(0.5 * signal[n]);
            } else {
                const auto own = static_cast<std::size_t>(seg.channel);
                rec.channels[own][at] += static_cast<float>(0.5 * signal[n]);             // -6.02 dB
                rec.channels[(own + 2) % 4][at] += static_cast<float>(0.005 * signal[n]);  // 40 dB below
            }
        }
    }
    const std::vector<bandmeasurement> bands = measurebands(*sc, rec, level);
    ASSERT_EQ(bands.size(), expected);
    for (const bandmeasurement& b : bands) {
        SCOPED_TRACE(b.label + " at " + std::to_string(b.startseconds));
        int covered = 0;
        for (const thirdoctaverow& r : b.rows) {
            if (!r.covered) continue;
            ++covered;
            for (int c = 0; c < 4; ++c) {
                if (b.carries(c)) {
                    EXPECT_NEAR(r.gaindb[c], -6.02, 0.1) << r.frequency;
                }
            }
            if (b.channel >= 0) {
                EXPECT_NEAR(r.gaindb[b.channel] - r.gaindb[b.partner()], 40.0, 0.2) << r.frequency;
            }
        }
        const segmentkind kind = sc->segments[b.segment].kind;
        // A tone covers its third octave; noise the whole range (31.5 Hz to
        // 12.5 kHz); a short sweep all of it but where it passed in the
        // band's first and last quarter second, which are left out of the
        // reading (below 63 Hz, above 8 kHz for this one).
        if (kind == segmentkind::tone) {
            EXPECT_EQ(covered, 1);
        }
        if (kind == segmentkind::noise) {
            EXPECT_EQ(covered, 27);
        }
        if (kind == segmentkind::sweep) {
            for (const thirdoctaverow& r : b.rows) EXPECT_TRUE(r.covered || r.frequency < 63 || r.frequency > 8000) << r.frequency;
        }
        ASSERT_NE(b.reference(), nullptr);
        EXPECT_DOUBLE_EQ(b.reference()->frequency, 1000);
    }
    // The table names every band.
    const std::string table = formatbandtable(bands);
    for (const bandmeasurement& b : bands) EXPECT_NE(table.find(b.label), std::string::npos);
}

TEST(measureanalysis, stepsAndEnergy)
{
    const std::vector<float> x = {0.0f, 0.25f, -0.25f, -0.2f};
    EXPECT_FLOAT_EQ(static_cast<float>(largeststep(x)), 0.5f);
    const std::vector<float> square = {1.0f, -1.0f, 1.0f, -1.0f};
    EXPECT_NEAR(energydb(square), 0.0, 1e-12);
    EXPECT_LE(energydb(std::vector<float>(10, 0.0f)), -199.0);
    EXPECT_EQ(formatdb(-200), "-inf");
    EXPECT_EQ(formatdb(-3.04), "-3.0");
}

}  // namespace
