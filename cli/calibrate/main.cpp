// zelvane-calibrate: the correction of each side's difference path from a
// record's test bands, written as a calibration profile.
//
// The capture is decoded twice by the CD-4 chain (the default decode, at the
// capture's own rate where the chain runs at it), with the rears monitoring
// the difference: once with no correction, to measure each band's sum and
// difference and fit the correction per side (dsp/calibrate/), and once with
// the fitted profile, to measure what it achieves. Only then is the profile
// written, staged.
//
// Exit status: 0 done; 1 a file could not be read or written (one line names
// it); 2 a usage error or a band that cannot be measured (outside the
// capture, no signal in it, no carrier, more than its channel playing), each
// named. Nothing is written unless everything succeeded.
#include <fmt/core.h>

#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "args.h"
#include "audio/calibrationfile.h"
#include "audio/files/filefailure.h"
#include "audio/files/stagedfile.h"
#include "cli/common/console.h"
#include "cli/common/inputreader.h"
#include "dsp/calibrate/autotrim.h"
#include "dsp/calibrate/banddecoder.h"
#include "dsp/calibrate/calibration.h"
#include "dsp/calibrate/correctionfit.h"
#include "dsp/calibrate/separation.h"
#include "report.h"
#include "version/version.h"

namespace zelvane {

namespace {

namespace fs = std::filesystem;

// A carrier counted as present in less than this share of a band's frames,
// or a carrier-to-noise ratio under this, is no carrier to calibrate with.
constexpr double leastcarriershare = 0.5;
constexpr double leastcarriercnrdb = 10;
// A wall's carrier band under this, or this far under the other wall's, holds
// no carrier of its own: the walls of a pickup are at least 12 dB apart in
// the carrier band, so what is left is the other wall's carrier.
constexpr double quietestcarrier = -70;
constexpr double widestcarriergap = 10;
// Each band's edges are left out (a tenth of it, at most 0.1 s each side):
// the band's start and end as a listener reads them off a sleeve or a
// waveform are not exact, and the chain's filters settle at each change.
constexpr double edgeshare = 0.1;
constexpr double widestedge = 0.1;
constexpr std::size_t readframes = 8192;

// A band that cannot be measured: a usage problem (exit 2), each named.
struct bandproblems {
    std::vector<std::string> lines;
    void add(const bandoption& band, const std::string& problem) { lines.push_back("band " + band.text + ": " + problem); }
    bool any() const { return !lines.empty(); }
};

struct decodedbands {
    int rate = 0;
    std::int64_t frames = 0;
    std::vector<bandsignals> signals;
};

void warn(const std::string& text)
{
    tellerr("zelvane-calibrate: warning: {}\n", text);
}

std::string seconds(double s)
{
    return fmt::format("{:.3f} s", s);
}

double edgeof(const bandoption& b)
{
    return std::min(widestedge, edgeshare * (b.end - b.start));
}

// Whether the part of a band that is measured (its edges left out) lies
// within a capture of `length` seconds.
bool within(const bandoption& b, double length)
{
    return b.end - edgeof(b) <= length;
}

// The bands' capture frames at `rate`, their edges left out.
std::vector<bandstretch> stretchesof(const std::vector<bandoption>& bands, int rate)
{
    std::vector<bandstretch> out;
    for (const bandoption& b : bands) {
        const double edge = edgeof(b);
        out.push_back({b.side, b.playing, std::llround((b.start + edge) * rate), std::llround((b.end - edge) * rate)});
    }
    return out;
}

decodedbands decodebands(const calibrateargs& args, const chainsettings& settings, bandproblems& problems, bool first)
{
    inputreader reader(args.capture, {.strict = args.strict, .recover = args.recover, .warn = first ? warn : [](const std::string&) {}});
    decodedbands out;
    out.rate = reader.rate();
    if (first && !args.quiet && reader.resampling()) {
        tellerr("zelvane-calibrate: note: {} is at {} Hz; resampling to {} Hz (libsoxr, very high quality)\n",
                args.capture.string(), reader.filerate(), out.rate);
    }
    const double length = static_cast<double>(reader.expectedframes()) / out.rate;
    if (reader.expectedframes() > 0) {
        for (const bandoption& b : args.bands) {
            if (!within(b, length)) {
                problems.add(b, fmt::format("ends at {}, after the capture's end at {}", seconds(b.end), seconds(length)));
            }
        }
        if (problems.any()) return out;
    }
    const std::vector<bandstretch> stretches = stretchesof(args.bands, out.rate);
    banddecoder decoder(out.rate, settings, stretches);
    std::vector<std::byte> capture(readframes * captureframebytes);
    while (const std::size_t frames = reader.read(capture)) decoder.process(std::span(capture).first(frames * captureframebytes));
    out.frames = decoder.frames();
    out.signals = decoder.finish();
    const double decoded = static_cast<double>(out.frames) / out.rate;
    for (const bandoption& b : args.bands) {
        if (!within(b, decoded)) {
            problems.add(b, fmt::format("ends at {}, after the capture's end at {}", seconds(b.end), seconds(decoded)));
        }
    }
    return out;
}

// The carrier and the signal of every band; what is wrong with each.
void checkbands(const calibrateargs& args, const decodedbands& decoded, bandproblems& problems)
{
    for (std::size_t i = 0; i < args.bands.size(); ++i) {
        const bandoption& b = args.bands[i];
        const bandsignals& s = decoded.signals[i];
        const std::string wall = b.side == 0 ? "left" : "right";
        const int other = 1 - b.side;
        const double own = s.carrierbanddbfs[b.side], others = s.carrierbanddbfs[other];
        const bool measuredcnr = std::isfinite(s.carriercnrdb) && s.carriercnrdb > -200;
        // A band with nothing playing is told as such first: its carrier
        // meter may read anything, since an unmodulated carrier's envelope
        // says little about its noise.
        const bandcheck check = checkband(s.sum, s.difference, decoded.rate, b.playing, b.side);
        if (!check.enough && check.reason.starts_with("no signal")) {
            problems.add(b, check.reason);
            continue;
        }
        if (own < quietestcarrier || own < others - widestcarriergap) {
            const auto level = [](double db) { return db > -200 ? fmt::format("{:.1f} dBFS", db) : std::string("nothing"); };
            problems.add(b, fmt::format("no carrier on the {} wall: its carrier band holds {}, the {} wall's {}", wall,
                                        level(own), other == 0 ? "left" : "right", level(others)));
            continue;
        }
        if (s.carriershare < leastcarriershare || (measuredcnr && s.carriercnrdb < leastcarriercnrdb)) {
            problems.add(b, fmt::format("no carrier on the {} wall (present in {:.0f} % of the band{})", wall,
                                        100 * s.carriershare,
                                        measuredcnr ? fmt::format(", carrier to noise {:.1f} dB", s.carriercnrdb) : ""));
            continue;
        }
        if (!check.enough) problems.add(b, check.reason);
    }
}

int failbands(const bandproblems& problems)
{
    for (const std::string& line : problems.lines) tellerr("zelvane-calibrate: {}\n", line);
    tellerr("zelvane-calibrate: no profile written\n");
    return 2;
}

std::string profilecomment(const calibrateargs& args, int rate)
{
    std::string bands;
    for (const bandoption& b : args.bands) {
        if (b.fitted) bands += (bands.empty() ? "" : " ") + b.text;
    }
    return fmt::format("{}\nmeasured from {} at {} Hz ({} capture)\nbands: {}", versiontext("zelvane-calibrate").substr(0, versiontext("zelvane-calibrate").find('\n')),
                       args.capture.filename().string(), rate, args.curve == capturecurve::flat ? "flat" : "riaa", bands);
}

int calibrate(const calibrateargs& args)
{
    try {
        refuseunsafetarget(args.profile, &args.capture, args.force);
    } catch (const filefailure& failure) {
        tellerr("zelvane-calibrate: {}\n", failure.what());
        return 2;
    }

    chainsettings settings;
    settings.capture = args.curve;
    bandproblems problems;
    const decodedbands plain = decodebands(args, settings, problems, true);
    if (problems.any()) return failbands(problems);
    checkbands(args, plain, problems);
    if (problems.any()) return failbands(problems);

    // The fit per side, from every fitted band of that side, refined against
    // the chain's own decode with it.
    const std::vector<bandstretch> stretches = stretchesof(args.bands, plain.rate);
    std::vector<std::size_t> fitted;
    for (std::size_t i = 0; i < args.bands.size(); ++i) {
        if (args.bands[i].fitted) fitted.push_back(i);
    }
    const auto only = [&](std::vector<bandsignals> all) {
        std::vector<bandsignals> some;
        for (const std::size_t i : fitted) some.push_back(std::move(all[i]));
        return some;
    };
    const auto decodewith = [&](const calibrationprofile& trying) {
        chainsettings calibrated = settings;
        calibrated.profile = trying.sides;
        decodedbands again = decodebands(args, calibrated, problems, false);
        if (problems.any()) throw std::runtime_error("the capture changed while it was read: " + problems.lines.front());
        return std::move(again.signals);
    };
    std::vector<bandstretch> fittedstretches;
    for (const std::size_t i : fitted) fittedstretches.push_back(stretches[i]);
    const calibrationresult result = calibrate(
        fittedstretches, only(plain.signals), plain.rate,
        [&](const calibrationprofile& trying) { return only(decodewith(trying)); }, fitoptions{args.shelves});
    // Every band's spectra before and after: the fitted ones from the decode
    // the profile was chosen by, the checked ones from one more.
    std::vector<crossspectra> before, after;
    for (std::size_t i = 0; i < args.bands.size(); ++i) {
        before.push_back(measurespectra(plain.signals[i].sum, plain.signals[i].difference, plain.rate));
    }
    after = before;
    for (std::size_t k = 0; k < fitted.size(); ++k) after[fitted[k]] = result.after[k];
    if (fitted.size() < args.bands.size()) {
        const std::vector<bandsignals> checked = decodewith(result.profile);
        for (std::size_t i = 0; i < args.bands.size(); ++i) {
            if (!args.bands[i].fitted) after[i] = measurespectra(checked[i].sum, checked[i].difference, plain.rate);
        }
    }
    const calibrationprofile& profile = result.profile;
    std::array<sidereport, 2> reports;
    for (int side = 0; side < 2; ++side) {
        reports[side].side = side;
        reports[side].fit = result.fits[side];
        reports[side].fit.correction = profile.sides[side];
        reports[side].measuredleakagedb = result.measuredleakagedb[side];
    }
    for (std::size_t i = 0; i < args.bands.size(); ++i) {
        const bandoption& b = args.bands[i];
        reports[b.side].bands.push_back({&b, separationbythirdoctave(before[i], b.playing),
                                         separationbythirdoctave(after[i], b.playing)});
    }

    if (!args.quiet) {
        std::string text = fmt::format("{}: {} Hz, {} bands\n", args.capture.string(), plain.rate, args.bands.size());
        for (const sidereport& r : reports) text += formatreport(r);
        if (!writestdout(text)) throw filefailure("stdout", "cannot be written");
    }
    writecalibrationfile(args.profile, profile, profilecomment(args, plain.rate), args.force, &args.capture);
    if (!args.quiet) tellerr("zelvane-calibrate: wrote {}\n", args.profile.string());
    return 0;
}

}  // namespace

}  // namespace zelvane

int main(int argc, char** argv)
{
    using namespace zelvane;
    keepstandardstreamsopen();
    installcleanuphandlers();
    const calibrateparse parsed = parseargs(argc, argv);
    if (!parsed.args) return parsed.exitstatus;
    try {
        return calibrate(*parsed.args);
    } catch (const filefailure& failure) {
        tellerr("zelvane-calibrate: {}\n", failure.what());
        return 1;
    } catch (const std::exception& failure) {
        tellerr("zelvane-calibrate: {}\n", failure.what());
        return 1;
    }
}
