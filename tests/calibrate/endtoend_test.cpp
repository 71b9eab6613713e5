// Calibration on the record model, end to end: records cut with each of the
// model's cutting curves (the decoder not told which) and played through a
// real pickup are measured from their test bands, and the decode with the
// fitted profile separates the channels of bands the fit never saw.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <cstdio>
#include <string>

#include "dsp/calibrate/calibration.h"
#include "dsp/calibrate/correctionfit.h"
#include "dsp/calibrationprofile.h"
#include "dsp/calibrate/separation.h"
#include "modelrecord.h"

namespace zelvane {
namespace {

using testing::bandplan;

// The profile from the given bands (indices into the record's bands), fitted
// and refined against the chain's decode of those bands.
calibrationresult calibratefrom(const testing::modelrecord& record, const std::vector<bandsignals>& plain,
                                const std::vector<std::size_t>& bands)
{
    testing::modelrecord fitting;
    fitting.rate = record.rate;
    std::vector<bandsignals> signals;
    for (const std::size_t b : bands) {
        fitting.stretches.push_back(record.stretches[b]);
        signals.push_back(plain[b]);
    }
    return calibrate(fitting.stretches, signals, record.rate, [&](const calibrationprofile& trying) {
        chainsettings calibrated;
        calibrated.profile = trying.sides;
        banddecoder decoder(record.rate, calibrated, fitting.stretches);
        decoder.process(record.capture);
        return decoder.finish();
    });
}

std::vector<bandseparation> separation(const testing::modelrecord& record, const std::vector<bandsignals>& decoded,
                                       std::size_t band)
{
    const crossspectra spectra = measurespectra(decoded[band].sum, decoded[band].difference, record.rate);
    return separationbythirdoctave(spectra, record.stretches[band].playing);
}

double at(const std::vector<bandseparation>& table, double hz)
{
    for (const bandseparation& b : table) {
        if (b.centrehz == hz) return b.db.value_or(-999);
    }
    return -999;
}

struct curvecase {
    cuttingcurve curve;
    int rate;
    double differencedelayseconds = 0;  // a cutting chain's timing error, for the calibration to find
};

std::string nameof(const curvecase& c)
{
    return std::string(curvename(c.curve.kind)) + std::to_string(c.rate) +
           (c.differencedelayseconds != 0 ? "late" + std::to_string(std::lround(c.differencedelayseconds * 1e6)) + "us" : "");
}

class calibratedseparation : public ::testing::TestWithParam<curvecase> {};

// Fitted from pink noise in FL and BR, measured on a sweep in BL and pink
// noise in FR: the correction of a side holds for both of its channels and
// for other programme.
TEST_P(calibratedseparation, reachesthirtydbfrom100hzto6k3oneverycurve)
{
    const curvecase& c = GetParam();
    recordsettings settings = testing::realpickup(c.curve, c.rate);
    settings.cut.differencedelayseconds = c.differencedelayseconds;
    const testing::modelrecord record = testing::makemodelrecord(
        settings, {bandplan{0, segmentkind::noise}, bandplan{3, segmentkind::noise},
                                                bandplan{2, segmentkind::sweep}, bandplan{1, segmentkind::noise}});
    const std::vector<bandsignals> plain = testing::decodebands(record, {});
    const calibrationresult fit = calibratefrom(record, plain, {0, 1});
    chainsettings calibrated;
    calibrated.profile = fit.profile.sides;
    const std::vector<bandsignals> after = testing::decodebands(record, calibrated);

    for (const std::size_t band : {std::size_t{2}, std::size_t{3}}) {
        const auto before = separation(record, plain, band);
        const auto table = separation(record, after, band);
        const int side = record.stretches[band].side;
        std::string figures;
        for (const double hz : {100.0, 1000.0, 6300.0, 8000.0, 10000.0}) {
            char cell[64];
            std::snprintf(cell, sizeof cell, " %g Hz %.1f -> %.1f dB;", hz, at(before, hz), at(table, hz));
            figures += cell;
        }
        // The figures, for whoever reads the log.
        std::printf("%s %s:%s  (delay %.1f us, %d shelves, leakage %.1f dB fitted, %.1f dB decoded, %d decodes)\n", nameof(c).c_str(),
                    side == 0 ? "BL" : "FR", figures.c_str(), fit.profile.sides[side].delayseconds * 1e6,
                    fit.profile.sides[side].shelfcount,
                    fit.fits[side].leakageafterdb, fit.measuredleakagedb[side], fit.decodes);
        if (c.differencedelayseconds != 0) {
            // The timing error put in comes out as the correction's delay
            // (beside the few microseconds a 40 kHz resonance gives).
            EXPECT_NEAR(fit.profile.sides[side].delayseconds, -c.differencedelayseconds, 10e-6);
        }
        for (const bandseparation& b : table) {
            if (b.centrehz < 100 || b.centrehz > 6300) continue;
            ASSERT_TRUE(b.db) << b.centrehz << " Hz has no signal";
            EXPECT_GE(*b.db, 30) << nameof(c) << " band " << band << " at " << b.centrehz << " Hz;" << figures;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(curves, calibratedseparation,
                         ::testing::Values(curvecase{everycuttingcurve()[0], 96000}, curvecase{everycuttingcurve()[1], 96000},
                                           curvecase{everycuttingcurve()[2], 96000}, curvecase{everycuttingcurve()[3], 96000},
                                           curvecase{everycuttingcurve()[1], 192000},
                                           curvecase{everycuttingcurve()[1], 96000, 40e-6}),
                         [](const auto& info) { return nameof(info.param); });

class tonecalibration : public ::testing::TestWithParam<cuttingcurve> {};

// From a 1 kHz tone in FL and in FR alone: gain and delay, which separate the
// back channels' tones at 1 kHz too.
TEST_P(tonecalibration, fromatonebandalonereachesthirtydbat1khz)
{
    const cuttingcurve& curve = GetParam();
    const testing::modelrecord record = testing::makemodelrecord(
        testing::realpickup(curve, 96000), {bandplan{0, segmentkind::tone}, bandplan{1, segmentkind::tone},
                                             bandplan{2, segmentkind::tone}, bandplan{3, segmentkind::tone}});
    const std::vector<bandsignals> plain = testing::decodebands(record, {});
    const calibrationresult fit = calibratefrom(record, plain, {0, 1});
    for (int side = 0; side < 2; ++side) {
        EXPECT_TRUE(fit.fits[side].tone);
        EXPECT_EQ(fit.profile.sides[side].shelfcount, 0);
    }
    chainsettings calibrated;
    calibrated.profile = fit.profile.sides;
    const std::vector<bandsignals> after = testing::decodebands(record, calibrated);
    for (std::size_t band = 0; band < 4; ++band) {
        const double before = at(separation(record, plain, band), 1000);
        const double db = at(separation(record, after, band), 1000);
        std::printf("%s tone %s: 1 kHz %.1f -> %.1f dB\n", std::string(curvename(curve.kind)).c_str(),
                    std::string(channelshort[band]).c_str(), before, db);
        EXPECT_GE(db, 30) << curvename(curve.kind) << " " << channelshort[band];
    }
}

INSTANTIATE_TEST_SUITE_P(curves, tonecalibration, ::testing::ValuesIn(everycuttingcurve()),
                         [](const auto& info) { return std::string(curvename(info.param.kind)); });

// The other wall's carrier the profile keeps is the one the pickup put in,
// from quiet tones or noise, with the carrier's own hiss (whose share in the
// other wall would otherwise pull the reading's phase about) or without.
struct crosstalkcase {
    segmentkind kind;
    double leveldbfs;
    double cnrdb;
    double crosstalkdb;
    double degrees;
};

class crosstalkreading : public ::testing::TestWithParam<crosstalkcase> {};

TEST_P(crosstalkreading, theprofilekeepsthecrosstalkthepickupputin)
{
    const crosstalkcase& c = GetParam();
    recordsettings settings = testing::realpickup(everycuttingcurve()[1], 96000);
    settings.pickup.carriercrosstalkdb = c.crosstalkdb;
    settings.pickup.carriercrosstalkdegrees = c.degrees;
    settings.wear.noisecnrdb = c.cnrdb;
    const testing::modelrecord record =
        testing::makemodelrecord(settings, {bandplan{0, c.kind, 1.5}, bandplan{1, c.kind, 1.5}}, c.leveldbfs);
    const calibrationresult fit = calibratefrom(record, testing::decodebands(record, {}), {0, 1});
    // What the canceller then leaves is at least 16 dB below the crosstalk
    // itself: at -15 dB, a gain error of the difference 31 dB down at most.
    const std::complex<double> put = std::polar(std::pow(10.0, c.crosstalkdb / 20), c.degrees * std::numbers::pi / 180);
    for (int side = 0; side < 2; ++side) {
        const std::complex<double> got = fit.profile.sides[side].carriercrosstalk;
        EXPECT_LT(std::abs(got - put), 0.16 * std::abs(put))
            << side << ": " << 20 * std::log10(std::abs(got)) << " dB at " << std::arg(got) * 180 / std::numbers::pi << " degrees";
    }
}

INSTANTIATE_TEST_SUITE_P(pickups, crosstalkreading,
                         ::testing::Values(crosstalkcase{segmentkind::tone, -32, INFINITY, -20, 30},
                                           crosstalkcase{segmentkind::tone, -32, 25, -20, -100},
                                           crosstalkcase{segmentkind::noise, -22, 25, -15, 170},
                                           crosstalkcase{segmentkind::sweep, -12, 30, -28, -60}),
                         [](const auto& info) {
                             const crosstalkcase& c = info.param;
                             const std::string kind = c.kind == segmentkind::tone ? "tone" : c.kind == segmentkind::noise ? "noise" : "sweep";
                             return kind + (std::isinf(c.cnrdb) ? std::string("nohiss") : "cnr" + std::to_string(std::lround(c.cnrdb)));
                         });

// A profile fitted at one programme level holds at another. With the other
// wall's carrier in each wall's capture, a quiet band (one wall modulated by
// a small phase swing, the other resting) shows a gain of the difference
// that depends on where the two carriers' phases fell, unless the canceller
// knows the crosstalk; a calibration blind to that fits the band it saw and
// no other. Tone bands of FL and FR at one level fit the profile; the 1 kHz
// separation is read on FL and BL tones at the other. The crosstalk's phase
// (named from -180 degrees up) sets where the rest phases fall: each case is
// one where a calibration blind to the crosstalk leaves under 30 dB.
struct levelcase {
    cuttingcurve curve;
    double fitdbfs;
    double measuredbfs;
    double crosstalkdegrees;
};

class levelindependence : public ::testing::TestWithParam<levelcase> {};

TEST_P(levelindependence, aprofilefittedatonelevelholdsatanother)
{
    const levelcase& c = GetParam();
    recordsettings settings = testing::realpickup(c.curve, 96000);
    settings.pickup.carriercrosstalkdegrees = c.crosstalkdegrees;
    const std::vector<bandplan> tones = {bandplan{0, segmentkind::tone, 0.8}, bandplan{1, segmentkind::tone, 0.8}};
    const testing::modelrecord fitting = testing::makemodelrecord(settings, tones, c.fitdbfs);
    const calibrationresult fit = calibratefrom(fitting, testing::decodebands(fitting, {}), {0, 1});
    chainsettings calibrated;
    calibrated.profile = fit.profile.sides;
    const testing::modelrecord measuring = testing::makemodelrecord(
        settings, {bandplan{0, segmentkind::tone, 0.8}, bandplan{2, segmentkind::tone, 0.8}}, c.measuredbfs);
    const std::vector<bandsignals> after = testing::decodebands(measuring, calibrated);
    for (std::size_t band = 0; band < 2; ++band) {
        EXPECT_GE(at(separation(measuring, after, band), 1000), 30)
            << curvename(c.curve.kind) << " fitted at " << c.fitdbfs << " dBFS, measured at " << c.measuredbfs << " dBFS, band "
            << band;
    }
}

INSTANTIATE_TEST_SUITE_P(levels, levelindependence,
                         ::testing::Values(levelcase{everycuttingcurve()[0], -32, -12, 180},
                                           levelcase{everycuttingcurve()[1], -12, -32, 0},
                                           levelcase{everycuttingcurve()[1], -32, -12, 45},
                                           levelcase{everycuttingcurve()[2], -32, -12, 180},
                                           levelcase{everycuttingcurve()[3], -12, -32, 180},
                                           levelcase{everycuttingcurve()[3], -32, -12, -45}),
                         [](const auto& info) {
                             return std::string(curvename(info.param.curve.kind)) + "fit" +
                                    std::to_string(std::lround(-info.param.fitdbfs)) + "measure" +
                                    std::to_string(std::lround(-info.param.measuredbfs)) + "at" +
                                    std::to_string(std::lround(info.param.crosstalkdegrees + 180)) + "degrees";
                         });

}  // namespace
}  // namespace zelvane
