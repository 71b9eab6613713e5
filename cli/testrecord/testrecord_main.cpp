// zelvane-testrecord: makes the two-channel capture a flat wide-band pickup
// delivers from a CD-4 record, from a built-in scene or a 4-channel file,
// through the record model (testrecord/recordmodel.h): the record as the
// system cuts it, played by a pickup, turntable and converter of the
// options' making, with the wear of an old record if asked.
//
// Exit status: 0 done, 1 a file could not be read or written, 2 bad usage.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "audio/files/filefailure.h"
#include "audio/files/soundfilereader.h"
#include "audio/files/soundfilewriter.h"
#include "audio/files/stagedfile.h"
#include "cli/common/console.h"
#include "cli/common/parsecommandline.h"
#include "cli/common/positionoptions.h"
#include "dsp/samples.h"
#include "testrecord/testrecord.h"
#include "version/version.h"

namespace {

using namespace zelvane;

constexpr double inf = std::numeric_limits<double>::infinity();

// The command line as typed. Most options are bound straight to fields of settings; curve, wow,
// flutter, fade, thumps and delayus wait here as text or in the user's units until main has
// converted them into settings, so settings is incomplete until then.
struct options {
    std::string source;
    std::filesystem::path output;
    double leveldbfs = -12.0;
    std::string curve = "fmpm";
    std::string wow, flutter, fade;
    double thumps = 0.0;
    double delayus = 0.0;
    bool force = false;
    bool quiet = false;
    recordsettings settings;
};

// A type of its own, so that main can tell a bad option value (exit 2) from a failed run (exit 1).
// It is caught just around the conversion of options; thrown from inside run() it would end as
// status 1.
struct usageerror : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "0.1@0.55": percent at Hz.
wobble parsewobble(const std::string& text, const char* option)
{
    const auto at = text.find('@');
    wobble w;
    if (at == std::string::npos || !CLI::detail::lexical_cast(text.substr(0, at), w.percent) ||
        !CLI::detail::lexical_cast(text.substr(at + 1), w.hz) || !std::isfinite(w.percent) || !std::isfinite(w.hz))
        throw usageerror(fmt::format("{} '{}' is not PERCENT@HZ (e.g. 0.1@0.55)", option, text));
    return w;
}

// "20,3" or "20,3,1": start, length and hold in seconds.
carrierfade parsefade(const std::string& text)
{
    std::vector<double> v;
    std::size_t from = 0;
    // With <= rather than <, an empty last field is still looked at, so "20,3," is not quietly
    // taken as "20,3", and an empty text gets one pass too. For "20,3" the first pass takes 20 and
    // sets from to 3; the second finds no comma, takes 3 up to the end and sets from to 5, past
    // the size of 4, which ends the loop.
    while (from <= text.size()) {
        // find gives npos when no comma is left; min turns that into the text's end, so that the
        // last field has a proper length and from cannot wrap round to 0.
        const auto comma = std::min(text.find(',', from), text.size());
        double x = 0;
        if (!CLI::detail::lexical_cast(text.substr(from, comma - from), x) || !std::isfinite(x) || x < 0)
            throw usageerror(fmt::format("--fade '{}' is not START,LENGTH[,HOLD] in seconds (e.g. 20,3)", text));
        v.push_back(x);
        from = comma + 1;
    }
    if (v.size() < 2 || v.size() > 3)
        throw usageerror(fmt::format("--fade '{}' is not START,LENGTH[,HOLD] in seconds (e.g. 20,3)", text));
    carrierfade f;
    f.startseconds = v[0];
    f.lengthseconds = v[1];
    // With two fields the hold keeps the default that carrierfade gives it.
    if (v.size() == 3) f.holdseconds = v[2];
    // Zero passes the field check above, where it is a valid start or hold, so the length needs
    // this test of its own.
    if (f.lengthseconds <= 0) throw usageerror(fmt::format("--fade '{}': the length must be more than 0 s", text));
    return f;
}

// Feeds the output file a run of frames at a time.
class framesink {
public:
    // Keeps a reference: the writer must outlive the sink.
    explicit framesink(soundfilewriter& w) : writer(w) {}
    void operator()(std::span<const stereosample> run)
    {
        // appendcapture adds to the end, so without the clear each run would write the earlier
        // ones again. The vector keeps its capacity, which spares an allocation for runs of
        // similar size.
        buffer.clear();
        clipped += appendcapture(run, buffer);
        writer.write(buffer);
    }
    // Samples clipped so far, summed over the runs; run() reads it once the record is made.
    std::int64_t clipped = 0;

private:
    soundfilewriter& writer;
    std::vector<std::byte> buffer;
};

// A programme file, read as the model asks for its frames.
struct fileprogramme {
    fileprogramme(const std::filesystem::path& input, double carrieramplitude);
    soundfilereader reader;
    // The carrier's linear amplitude, the same for each frame of a file.
    double carrier;
    // Room for 4096 frames of four interleaved channels.
    std::vector<double> block = std::vector<double>(4 * 4096);
    // Both count frames, not samples. They are equal when the block is used up, and also at the
    // start, which is what triggers the first read.
    std::size_t have = 0, next = 0;
    // Set by the first read that returns nothing, and never cleared, so the reader is not asked
    // again after its end.
    bool ended = false;

    void operator()(quadsample& frame, double& amplitude)
    {
        // Set before the test for the end, so that the carrier goes on at its level under the
        // silence that follows the programme.
        amplitude = carrier;
        if (next == have && !ended) {
            have = reader.readdoubles(block);
            next = 0;
            ended = have == 0;
        }
        if (ended) {
            frame = {};
            return;
        }
        // The step from frames to samples: frame 2 starts at block[8]. The fixed 4 relies on the
        // constructor having refused other channel counts.
        const double* f = &block[4 * next++];
        frame = {f[0], f[1], f[2], f[3]};
    }
};

fileprogramme::fileprogramme(const std::filesystem::path& input, double carrieramplitude)
    // A programme that is cut or damaged is refused: a record made from part
    // of one would measure as a decoder fault.
    : reader(input, {.strict = true,
                     .warn = [](const std::string& text) { tellerr("zelvane-testrecord: warning: {}\n", text); }}),
      carrier(carrieramplitude)
{
    if (reader.channels() != 4)
        throw filefailure(input, fmt::format("has {} channels; a programme needs 4 (front-left, front-right, "
                                             "back-left, back-right)",
                                             reader.channels()));
    if (reader.rate() != programmerate)
        throw filefailure(input, fmt::format("runs at {} Hz; a programme must run at {} Hz", reader.rate(), programmerate));
    if (!reader.frames())
        throw filefailure(input, "does not say how many frames it holds; a programme must (write it as WAV or FLAC)");
}

int run(options& o)
{
    // Scenes are looked up first, so a scene's name wins over a file of the same name. From here
    // on a null sc means that the source is a file.
    const scene* sc = findscene(o.source);
    const std::filesystem::path input = o.source;
    if (!sc) {
        std::error_code ec;
        // With the error code, a path that cannot be examined counts as not existing and does not
        // throw.
        if (!std::filesystem::exists(input, ec))
            throw filefailure(input, "is neither a built-in scene (" + scenenames() + ") nor an existing file");
    }
    const auto container = containerfor(o.output);
    if (!container) throw filefailure(o.output, fmt::format("unknown extension; the record can be {}", knownextensions));
    // A scene has no input file, hence the null pointer in place of a path.
    refuseunsafetarget(o.output, sc ? nullptr : &input, o.force);

    recordsettings& s = o.settings;
    programme prog;
    std::shared_ptr<fileprogramme> file;
    if (sc) {
        prog = sceneprogramme(*sc, o.leveldbfs, s.cut.carrierdbfs);
    } else {
        // Turns dBFS into amplitude: -25 dBFS gives 10^(-1.25), about 0.056. The file is opened
        // and checked here, before the writer exists, so a refused programme ends the run before
        // any output is begun.
        file = std::make_shared<fileprogramme>(input, std::pow(10.0, s.cut.carrierdbfs / 20.0));
        // The constructor has refused files without a frame count, so there is a value to
        // dereference.
        prog.frames = *file->reader.frames();
        // The lambda shares ownership, so the reader lives as long as prog.next does, and copies
        // of it read on from one common position and do not start over.
        prog.next = [file](quadsample& f, double& a) { (*file)(f, a); };
    }

    soundfilewriter writer(o.output, *container, 2, {}, s.capturerate);
    framesink sink(writer);
    // The lambda passes on this very sink; a copy of it would collect the clipped count where the
    // code below could not see it.
    const recordtruth truth = makerecord(s, prog, [&](std::span<const stereosample> r) { sink(r); });
    // Reached only when makerecord has returned; a read or write that throws on the way skips it.
    writer.finish(o.force);

    // The lower sideband must stay above 20 kHz: past about 8 kHz of
    // deviation the band's edges take the sidebands off.
    if (truth.peakdeviationhz > 8000.0)
        tellerr("zelvane-testrecord: warning: the difference needed up to {:.0f} Hz of deviation; the 20-45 kHz "
                "band holds about 8000 Hz (lower the programme's level or --deviation)\n",
                truth.peakdeviationhz);
    // Like the deviation warning, this is printed even with --quiet and leaves the exit status
    // alone.
    if (sink.clipped > 0)
        tellerr("zelvane-testrecord: warning: {} samples clipped at full scale\n", sink.clipped);
    if (!o.quiet) {
        // The summary goes to stderr, which leaves stdout to the band listing for other programs
        // to read. The seconds are frames over capture rate: 1920000 frames at 192000 Hz are 10.0
        // s.
        tellerr("zelvane-testrecord: {} ({}, {} Hz, {:.1f} s, curve {}, {:.0f} Hz per unit, carrier {:.1f} dBFS, "
                "peak deviation {:.0f} Hz, {} clicks, {} dropouts)\n",
                o.output.string(), sc ? sc->name : input.string(), s.capturerate,
                static_cast<double>(truth.frames) / s.capturerate, s.cut.curve.describe(), s.cut.deviationperunit,
                s.cut.carrierdbfs, truth.peakdeviationhz, truth.events.clicks.size(), truth.events.dropouts.size());
        if (sc && !writestdout(formatbands(*sc, turntable(s.turntable).meanspeed()))) {
            // Saved first, because printing the message may itself change errno.
            const int error = errno;
            tellerr("zelvane-testrecord: the record is written, but its band listing could not go to stdout: {}\n",
                    std::strerror(error));
            return 1;
        }
    }
    return 0;
}

}  // namespace

// Parses the options, converts those held as text, checks the settings as a whole and then makes
// the record. Problems up to that check are usage errors; what run() throws after it becomes
// status 1.
int main(int argc, char** argv)
{
    keepstandardstreamsopen();
    options o;
    recordsettings& s = o.settings;
    s.cut.carrierdbfs = -25.0;
    CLI::App app{"Makes a CD-4 test record: the two channels (24-bit) a flat wide-band pickup delivers from a "
                 "record of four channel signals, cut as the CD-4 system cuts it (the sum through the RIAA curve, "
                 "the difference on a 30 kHz carrier) and played by the pickup, turntable and converter the "
                 "options describe.\n\nBuilt-in scenes: " +
                     [] {
                         std::string list;
                         for (const scene& sc : builtinscenes()) list += "\n  " + sc.name + ": " + sc.summary;
                         return list;
                     }() +
                     "\n\nFor a built-in scene the bands are listed on stdout, one a line: CH@START-END (seconds) "
                     "and what plays there.",
                 "zelvane-testrecord"};
    app.set_version_flag("--version", versiontext("zelvane-testrecord"));
    app.add_option("SOURCE", o.source,
                   "a built-in scene, or a 4-channel 96000 Hz file (front-left, front-right, back-left, back-right)")
        ->required();
    app.add_option("OUTPUT", o.output, "the record to write: .wav, .flac or .w64")->required();
    app.add_option("--rate", s.capturerate, "the capture's rate: 96000, 176400 or 192000")
        ->default_val(96000)
        ->check(CLI::IsMember({96000, 176400, 192000}));
    app.add_option("--level", o.leveldbfs, "level of the scenes' tones in dBFS (sweeps and noise 10 dB lower)")
        ->default_val(-12.0)
        ->check(numberin(-100.0, 0.0));
    // Cutting.
    app.add_option("--curve", o.curve, "the difference's pre-emphasis: " + curvenames())
        ->default_val("fmpm")
        ->check(CLI::IsMember({"none", "fmpm", "riaa", "shelf"}));
    app.add_option("--transition", s.cut.curve.transitionhz, "fmpm: where FM turns into PM (Hz)")
        ->default_val(800.0)
        ->check(numberin(10.0, 20000.0));
    app.add_option("--shelf-db", s.cut.curve.shelfdb, "shelf: its lift (dB)")->default_val(10.0)->check(numberin(-30.0, 30.0));
    app.add_option("--shelf-hz", s.cut.curve.shelflowhz, "shelf: where the lift begins (Hz)")
        ->default_val(1600.0)
        ->check(numberin(10.0, 15000.0));
    app.add_option("--deviation", s.cut.deviationperunit, "carrier deviation for a full-scale difference (Hz)")
        ->default_val(4000.0)
        ->check(numberin(0.0, 20000.0));
    app.add_option("--difference-delay", o.delayus, "the difference cut this late against the sum (us; 0: cut right)")
        ->default_val(0.0)
        ->check(numberin(-1000.0, 1000.0));
    // The level is held in dBFS; run() hands it to a scene as it is and turns it into an amplitude
    // for a file.
    app.add_option("--carrier", s.cut.carrierdbfs, "carrier level in dBFS")->default_val(-25.0)->check(numberin(-140.0, 0.0));
    // The pickup.
    app.add_option("--resonance", s.pickup.resonancehz, "the cartridge's resonance (Hz; 0: a flat pickup)")
        ->default_val(0.0)
        ->check(CLI::IsMember({0.0}) | numberin(20000.0, 80000.0));
    app.add_option("--resonance-q", s.pickup.resonanceq, "the resonance's Q")->default_val(1.5)->check(numberin(0.3, 10.0));
    // No default is set here, so unless the option is given the field keeps the value it has in
    // recordsettings.
    app.add_option("--crosstalk", s.pickup.crosstalkdb, "crosstalk between the walls at 1 kHz (dB), rising 6 dB/octave")
        ->check(numberin(-120.0, -1.0));
    app.add_option("--crosstalk-cap", s.pickup.crosstalkcapdb, "the most the audio-band crosstalk rises to (dB)")
        ->default_val(-10.0)
        ->check(numberin(-120.0, 0.0));
    app.add_option("--carrier-crosstalk", s.pickup.carriercrosstalkdb, "crosstalk between the walls in the carrier band (dB)")
        ->check(numberin(-120.0, 0.0));
    app.add_option("--carrier-crosstalk-phase", s.pickup.carriercrosstalkdegrees, "its phase (degrees)")
        ->default_val(0.0)
        ->check(numberin(-360.0, 360.0));
    app.add_option("--right-carrier", s.pickup.rightcarrierdb, "the right wall's carrier against the left's (dB)")
        ->default_val(0.0)
        ->check(numberin(-60.0, 60.0));
    // The turntable.
    app.add_option("--speed", s.turntable.speedpercent, "speed error in percent (+0.5: 0.5 % fast)")
        ->default_val(0.0)
        ->check(numberin(-10.0, 10.0));
    app.add_option("--wow", o.wow, "wow as PERCENT@HZ (e.g. 0.1@0.55)");
    app.add_option("--flutter", o.flutter, "flutter as PERCENT@HZ (e.g. 0.05@6)");
    // Wear.
    app.add_option("--noise-cnr", s.wear.noisecnrdb, "hiss across the band at this carrier-to-noise ratio (dB, 20-45 kHz)")
        ->check(numberin(-20.0, 200.0));
    app.add_option("--clicks", s.wear.clicks.persecond, "clicks per second (Poisson; 20 us - 2 ms)")
        ->default_val(0.0)
        ->check(numberin(0.0, 5000.0));
    app.add_option("--click-seed", s.wear.clicks.seed, "where the clicks, thumps and dropouts fall (0: from --seed)");
    app.add_option("--thumps", o.thumps, "thumps per second (2-200 ms, with tonearm ringing)")
        ->default_val(0.0)
        ->check(numberin(0.0, 100.0));
    // The leading ! makes this a negative flag: giving it stores false in dropouts.
    app.add_flag("!--no-click-dropouts", s.wear.clicks.dropouts, "keep the carrier up under clicks");
    app.add_option("--worn", s.wear.wornpersecond, "carrier dropouts per second on worn passages (1-30 ms)")
        ->default_val(0.0)
        ->check(numberin(0.0, 1000.0));
    app.add_option("--inner-groove", s.wear.innergroovedb, "the carrier falls by this much over the record (dB)")
        ->default_val(0.0)
        ->check(numberin(0.0, 60.0));
    app.add_option("--fade", o.fade, "the carrier fades to nothing from START over LENGTH s, holds HOLD s (1) and comes back");
    app.add_option("--seed", s.seed, "every random choice follows from it")->default_val(1);
    app.add_flag("--force", o.force, "replace an existing OUTPUT");
    app.add_flag("--quiet", o.quiet, "no summary and no band listing");
    // A value means that the program ends here with that status; an empty result means carry on.
    if (const auto status = parsecommandline(app, argc, argv)) return *status;
    try {
        // Dereferenced without a test because --curve accepts just the four names listed in its
        // check. A name added there must also be known to findcurvekind.
        s.cut.curve.kind = *findcurvekind(o.curve);
        s.wear.clicks.thumpspersecond = o.thumps;
        // Microseconds to seconds: 10 us become 0.00001 s.
        s.cut.differencedelayseconds = o.delayus * 1e-6;
        if (!o.wow.empty()) s.turntable.wow = parsewobble(o.wow, "--wow");
        if (!o.flutter.empty()) s.turntable.flutter = parsewobble(o.flutter, "--flutter");
        if (!o.fade.empty()) s.wear.fade = parsefade(o.fade);
        // Comes after the conversions above, so that it sees the settings as the model will get
        // them.
        if (const auto why = checksettings(s)) throw usageerror(*why);
    } catch (const usageerror& e) {
        tellerr("zelvane-testrecord: {}\n", e.what());
        return 2;
    }
    // Installed before run(), which is where the output file is begun.
    installcleanuphandlers();
    try {
        return run(o);
    } catch (const std::exception& e) {
        tellerr("zelvane-testrecord: {}\n", e.what());
        return 1;
    }
}
