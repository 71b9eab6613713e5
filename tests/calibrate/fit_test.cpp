// The measurement and the fit over synthetic sum and difference arrays: a
// difference made from the sum through a known path must give back the
// correction that undoes that path, and stretches that cannot be measured say
// why.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "dsp/calibrate/autotrim.h"
#include "dsp/calibrate/bandresponse.h"
#include "dsp/calibrate/calibration.h"
#include "dsp/calibrate/correctionfit.h"
#include "dsp/fft.h"
#include "dsp/calibrate/separation.h"

namespace zelvane {
namespace {

constexpr double rate = 96000;
constexpr std::size_t frames = 1 << 18;  // 2.7 s

using complex = std::complex<double>;

std::vector<float> noise(std::uint64_t seed, double rms)
{
    std::mt19937_64 random(seed);
    std::normal_distribution<double> normal(0, rms);
    std::vector<float> x(frames);
    for (float& v : x) v = static_cast<float>(normal(random));
    return x;
}

// x through a response given per frequency, as one circular FFT filter:
// the stretch is periodic, so every Welch segment sees the filter's steady
// state.
std::vector<float> filtered(const std::vector<float>& x, const auto& response)
{
    std::vector<complex> spectrum(x.begin(), x.end());
    const fft transform(frames);
    transform.forward(spectrum);
    for (std::size_t k = 0; k <= frames / 2; ++k) {
        const double hz = static_cast<double>(k) * rate / frames;
        const complex h = k == frames / 2 ? complex(std::real(response(hz))) : response(hz);
        spectrum[k] *= h;
        if (k > 0 && k < frames / 2) spectrum[frames - k] = std::conj(spectrum[k]);
    }
    transform.inverse(spectrum);
    std::vector<float> y(frames);
    for (std::size_t i = 0; i < frames; ++i) y[i] = static_cast<float>(spectrum[i].real());
    return y;
}

sidecorrection correction(double gain, double delayus, std::initializer_list<correctionshelf> shelves)
{
    sidecorrection c;
    c.gain = gain;
    c.delayseconds = delayus * 1e-6;
    for (const correctionshelf& s : shelves) c.shelves[c.shelfcount++] = s;
    return c;
}

// The worst leakage |1 - M/C| from 100 Hz to 10 kHz of a fitted correction
// against the true one, in dB.
double worstleakagedb(const sidecorrection& fitted, const sidecorrection& truth)
{
    double worst = 0;
    for (double hz = 100; hz <= 10000; hz *= std::pow(2.0, 1.0 / 24)) {
        worst = std::max(worst, std::abs(1.0 - correctionresponse(fitted, hz) / correctionresponse(truth, hz)));
    }
    return 20 * std::log10(worst);
}

struct pathcase {
    const char* what;
    sidecorrection truth;  // what the fit must find: the difference is the sum through its inverse
    playingoutput playing;
    double noisedb;  // uncorrelated noise in the difference, against the programme (-200: none)
    double worstdb;  // the fitted correction against the truth, 100 Hz-10 kHz
};

class fitrecovers : public ::testing::TestWithParam<pathcase> {};

TEST_P(fitrecovers, theknowncorrection)
{
    const pathcase& c = GetParam();
    const std::vector<float> sum = noise(1, 0.1);
    std::vector<float> difference = filtered(sum, [&](double hz) {
        return differencesign(c.playing) / correctionresponse(c.truth, hz);
    });
    if (c.noisedb > -200) {
        const std::vector<float> hiss = noise(2, 0.1 * std::pow(10.0, c.noisedb / 20));
        for (std::size_t i = 0; i < frames; ++i) difference[i] += hiss[i];
    }
    const crossspectra spectra = measurespectra(sum, difference, rate);
    const auto points = correctionpoints(spectra, c.playing);
    ASSERT_GT(points.size(), 70u);
    const correctionfit fit = fitcorrection(points);
    EXPECT_FALSE(fit.tone);
    EXPECT_LE(worstleakagedb(fit.correction, c.truth), c.worstdb)
        << "gain " << fit.correction.gain << " delay " << fit.correction.delayseconds * 1e6 << " us, "
        << int(fit.correction.shelfcount) << " shelves; leakage " << fit.leakagebeforedb << " -> " << fit.leakageafterdb;
    // No more shelves than the path has: a gain and a delay get none.
    EXPECT_LE(fit.correction.shelfcount, c.truth.shelfcount + (c.truth.shelfcount > 0 ? 1 : 0));
    EXPECT_LT(fit.leakageafterdb, fit.leakagebeforedb);

    // The separation the table gives with the fitted correction: the
    // difference turned into the sum's image leaves the silent channel far
    // below the playing one in every third octave.
    for (const bandseparation& b : separationbythirdoctave(spectra, c.playing, fit.correction)) {
        ASSERT_TRUE(b.db) << b.centrehz;
        EXPECT_GE(*b.db, std::min(-c.worstdb, -c.noisedb - 3.0) - 6) << b.centrehz << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(
    paths, fitrecovers,
    ::testing::Values(
        pathcase{"gainanddelay", correction(1.3, 12, {}), playingoutput::front, -200, -60},
        pathcase{"backchannel", correction(0.7, -40, {}), playingoutput::back, -200, -60},
        pathcase{"oneshelf", correction(0.8, -35, {{800, 2000}}), playingoutput::front, -200, -50},
        pathcase{"twoshelvesturned", correction(-1.1, 5, {{300, 200}, {3000, 6000}}), playingoutput::back, -200, -45},
        pathcase{"shelfatthelimitofdelay", correction(1.05, 190, {{1500, 700}}), playingoutput::front, -200, -50},
        pathcase{"noisydifference", correction(1.2, 20, {{800, 1600}}), playingoutput::front, -40, -35}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(fitcorrection, atonegivesthegainandthesmallestdelaythatgivesitsphase)
{
    std::vector<float> sum(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        sum[i] = static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / rate));
    }
    const sidecorrection truth = correction(0.9, 60, {{700, 1400}});
    const std::vector<float> difference = filtered(sum, [&](double hz) { return 1.0 / correctionresponse(truth, hz); });
    const trimresult trim = measuretrim(sum, difference, rate, playingoutput::front);
    ASSERT_TRUE(trim.check.enough) << trim.check.reason;
    EXPECT_TRUE(trim.fit.tone);
    EXPECT_NEAR(trim.fit.tonehz, 1000, 10);
    EXPECT_EQ(trim.trim.shelfcount, 0);
    EXPECT_LE(std::abs(trim.trim.delayseconds), 500e-6);
    const complex at1k = correctionresponse(trim.trim, 1000) / correctionresponse(truth, 1000);
    EXPECT_LT(std::abs(1.0 - at1k), 0.003) << at1k;
    EXPECT_EQ(trim.athz, 1000);
    EXPECT_GE(trim.separationafterdb, 45);
    EXPECT_LT(trim.separationbeforedb, 20);
}

TEST(measuretrim, findsthechannelthatplaysfromthepolarity)
{
    const std::vector<float> sum = noise(3, 0.1);
    const sidecorrection truth = correction(1.1, -8, {});
    for (const playingoutput playing : {playingoutput::front, playingoutput::back}) {
        const std::vector<float> difference =
            filtered(sum, [&](double hz) { return differencesign(playing) / correctionresponse(truth, hz); });
        const trimresult trim = measuretrim(sum, difference, rate);
        ASSERT_TRUE(trim.check.enough) << trim.check.reason;
        EXPECT_EQ(trim.check.playing, playing);
        EXPECT_NEAR(trim.trim.gain, 1.1, 0.005);
        EXPECT_NEAR(trim.trim.delayseconds, -8e-6, 0.2e-6);
    }
}

struct unmeasurable {
    const char* what;
    double sumrms;
    double differencegain;  // the difference as the sum times this
    double differencenoise; // plus uncorrelated noise of this rms
    std::size_t length;
    const char* reason;  // a piece of it
};

class checkbandrefuses : public ::testing::TestWithParam<unmeasurable> {};

TEST_P(checkbandrefuses, andsayswhy)
{
    const unmeasurable& c = GetParam();
    std::vector<float> sum = noise(4, c.sumrms);
    std::vector<float> difference = noise(5, c.differencenoise);
    for (std::size_t i = 0; i < frames; ++i) difference[i] += static_cast<float>(c.differencegain) * sum[i];
    sum.resize(c.length);
    difference.resize(c.length);
    const bandcheck check = checkband(sum, difference, rate, playingoutput::front, 1);
    EXPECT_FALSE(check.enough);
    EXPECT_NE(check.reason.find(c.reason), std::string::npos) << check.reason;
    const trimresult trim = measuretrim(sum, difference, rate, playingoutput::front, true, 1);
    EXPECT_FALSE(trim.check.enough);
    EXPECT_EQ(trim.trim, sidecorrection{});
}

INSTANTIATE_TEST_SUITE_P(
    stretches, checkbandrefuses,
    ::testing::Values(unmeasurable{"silence", 0, 1, 0, frames, "no signal in the right sum"},
                      unmeasurable{"quiet", 1e-4, 1, 0, frames, "no signal in the right sum"},
                      unmeasurable{"nocarrier", 0.1, 0, 0.05, frames, "does not follow the sum"},
                      unmeasurable{"bothchannelsofaside", 0.1, 0.03, 0, frames, "dB away from the sum"},
                      unmeasurable{"tooshort", 0.1, 1, 0, 5000, "too short"}),
    [](const auto& info) { return std::string(info.param.what); });

// The loop against a chain that realises every correction a little wrong (a
// phase and gain error growing with frequency, as digital sections of an
// analog shelf have): the first fit alone leaves that error in the silent
// channel, the refined profile takes it out.
TEST(calibrate, refinesagainstthechainsownrealisation)
{
    const std::vector<float> sum = noise(6, 0.1);
    const sidecorrection truth = correction(1.2, 15, {{800, 3000}});
    const auto realisationerror = [](double hz) { return std::polar(1.0 + 0.03 * hz / 10000, 0.05 * hz / 10000); };
    const std::vector<float> raw = filtered(sum, [&](double hz) { return 1.0 / correctionresponse(truth, hz); });
    const std::vector<bandstretch> bands{{0, playingoutput::front, 0, static_cast<std::int64_t>(frames)},
                                         {1, playingoutput::front, 0, static_cast<std::int64_t>(frames)}};
    const auto decode = [&](const calibrationprofile& p) {
        std::vector<bandsignals> out(2);
        for (int side = 0; side < 2; ++side) {
            out[side].sum = sum;
            out[side].difference = filtered(raw, [&](double hz) {
                return correctionresponse(p.sides[side], hz) * (p.sides[side] == sidecorrection{} ? 1.0 : realisationerror(hz));
            });
        }
        return out;
    };
    const std::vector<bandsignals> plain = decode({});
    const calibrationresult once = calibrate(bands, plain, rate, decode, {}, 0);
    const calibrationresult refined = calibrate(bands, plain, rate, decode);
    EXPECT_EQ(once.decodes, 1);
    EXPECT_GE(refined.decodes, 2);
    for (int side = 0; side < 2; ++side) {
        // The first fit is as good as the analog model allows; decoded, the
        // chain's error shows, and the refined profile is far better.
        EXPECT_LT(once.fits[side].leakageafterdb, -50);
        EXPECT_GT(once.measuredleakagedb[side], -35);
        EXPECT_LT(refined.measuredleakagedb[side], once.measuredleakagedb[side] - 15)
            << once.measuredleakagedb[side] << " -> " << refined.measuredleakagedb[side];
        const auto table = separationbythirdoctave(refined.after[side], playingoutput::front);
        for (const bandseparation& b : table) EXPECT_GE(b.db.value_or(0), 45) << b.centrehz;
    }
}

}  // namespace
}  // namespace zelvane
