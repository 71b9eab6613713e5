// zelvane-measure: the level of each output channel and the channel
// separation, segment by segment, of a decoded test record; for the sweep
// optionally a PNG plot of separation against frequency (drawn by gnuplot).
// `zelvane-measure carrier CAPTURE`: the decoder chain's carrier meter over a
// capture, per wall and over time (carriermeter.h), with a plot.
//
// Exit status: 0 done, 1 a file could not be read or written (the table could
// not be written to stdout among them), 2 bad usage.
#include <algorithm>
#include <array>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "audio/files/filefailure.h"
#include "audio/files/soundfilereader.h"
#include "audio/files/stagedfile.h"
#include "cli/common/chainoptions.h"
#include "cli/common/console.h"
#include "cli/common/parsecommandline.h"
#include "cli/common/positionoptions.h"
#include "cli/testrecord/carriermeter.h"
#include "cli/testrecord/pngplot.h"
#include "dsp/chain.h"
#include "testrecord/testrecord.h"
#include "version/version.h"

namespace {

using namespace zelvane;

// The decoded record, all of it: a file that is cut, damaged or not what its
// header says is refused rather than measured as silence.
quadrecording load(const std::filesystem::path& path, const scene& sc)
{
    // The checks below run from cheap to costly: channel count and rate come from the reader
    // before any audio is read, while the length is known only after the whole file has been read.
    soundfilereader reader(path, {.strict = true, .warn = [](const std::string& text) {
                                       tellerr("zelvane-measure: warning: {}\n", text);
                                   }});
    if (reader.channels() != 4)
        throw filefailure(path, fmt::format("has {} channels; a decoded record has 4", reader.channels()));
    if (reader.rate() != streamrate)
        throw filefailure(path, fmt::format("runs at {} Hz; a decoded record runs at {} Hz", reader.rate(), streamrate));
    quadrecording rec;
    for (auto& ch : rec.channels) ch.reserve(static_cast<std::size_t>(sc.frames()));
    // Room for 8192 interleaved frames of four channels. readdoubles returns frames, not samples,
    // which is why the index below is 4 * i + c, and a return of zero ends the loop.
    std::vector<double> block(4 * 8192);
    while (const std::size_t got = reader.readdoubles(block))
        for (std::size_t i = 0; i < got; ++i)
            for (int c = 0; c < 4; ++c) rec.channels[c].push_back(static_cast<float>(block[4 * i + c]));
    // Only a recording that is too short is refused; extra frames at the end are accepted and stay
    // in the result.
    if (rec.frames() < sc.frames())
        throw filefailure(path, fmt::format("has {} frames; the {} scene needs {} (was it decoded from another scene?)",
                                            rec.frames(), sc.name, sc.frames()));
    return rec;
}

// The scene's bands that a plot over frequency has something to say about:
// sweeps and pink noise (a tone covers one third octave).
bool plottable(const scene& sc, const bandmeasurement& b)
{
    // A band refers to its segment by index, so the scene must be the one the bands were measured
    // from.
    const segmentkind kind = sc.segments[b.segment].kind;
    return kind == segmentkind::sweep || kind == segmentkind::noise;
}

// Two panels per third octave: the response of the outputs that carry each
// band against their 1 kHz, and each channel-alone band's front/back
// separation.
void plot(const std::filesystem::path& target, const scene& sc, const std::vector<bandmeasurement>& bands, bool replace)
{
    // Each plotted band becomes one gnuplot data block with six columns: frequency, the four
    // outputs' gains (2 to 5) and the separation (6). The plot commands collected alongside refer
    // to blocks by number and to these columns by position.
    std::string data, response, separation;
    // Counts the bands that are drawn, not the position in the list, so skipped bands leave no gap
    // in the block names.
    int index = 0;
    for (const bandmeasurement& b : bands) {
        if (!plottable(sc, b)) continue;
        // May be null; the gains are then written as they are, with nothing subtracted.
        const thirdoctaverow* ref = b.reference();
        const std::string what = sc.segments[b.segment].kind == segmentkind::sweep ? "sweep" : "noise";
        data += fmt::format("$b{} << EOD\n", index);
        for (const thirdoctaverow& r : b.rows) {
            if (!r.covered) continue;
            data += fmt::format("{:g}", r.frequency);
            for (int c = 0; c < 4; ++c) data += fmt::format(" {:.3f}", r.gaindb[c] - (ref ? ref->gaindb[c] : 0.0));
            // Separation is the band's own channel minus its partner: -1 dB against -21 dB gives
            // 20.00. A band with a negative channel has no single channel to compare, and NaN
            // keeps the column count at six.
            data += b.channel < 0 ? " NaN\n" : fmt::format(" {:.2f}\n", r.gaindb[b.channel] - r.gaindb[b.partner()]);
        }
        data += "EOD\n";
        auto add = [](std::string& list, const std::string& item) { list += (list.empty() ? "" : ", ") + item; };
        if (b.channel < 0) {
            // Front and back stand for all four: a sum alone plays alike in each.
            for (int c : {0, 2})
                add(response, fmt::format("$b{} using 1:{} with linespoints lw 2 title 'sum alone ({}): {}'", index, 2 + c,
                                          what, channelshort[c]));
        } else {
            // Channel 0 is in column 2, so channel 2 is read from column 4.
            add(response, fmt::format("$b{} using 1:{} with linespoints lw 2 title '{} alone ({})'", index, 2 + b.channel,
                                      channelshort[b.channel], what));
            add(separation, fmt::format("$b{} using 1:6 with linespoints lw 2 title '{} alone ({}) against {}'", index,
                                        channelshort[b.channel], what, channelshort[b.partner()]));
        }
        ++index;
    }
    std::string script = data;
    script += "set terminal pngcairo size 1000,900 font ',10'\n";
    script += "set output\n";  // stdout
    script += "set multiplot layout 2,1 title 'Response and separation per third octave, " + sc.name + " record'\n";
    script += "set logscale x\nset xrange [25:16000]\nset grid xtics ytics mxtics\nset datafile missing 'NaN'\n";
    script += "set key outside right top\nset lmargin 10\nset rmargin 36\n";
    script += "set ylabel 'response against 1 kHz (dB)'\nunset xlabel\n";
    // gnuplot rejects a plot command without a series, so at least one plottable band is needed
    // here. main turns away --plot for scenes that have no sweep or noise segment of a suitable
    // kind.
    script += "plot " + response + "\n";
    script += "set xlabel 'frequency (Hz)'\nset ylabel 'front/back separation (dB)'\n";
    // A scene whose plotted bands are all sums has no separation series; a line outside the range
    // then draws an empty panel and keeps the two-panel layout.
    script += separation.empty() ? "set yrange [0:1]\nplot -1 notitle\n" : "plot " + separation + "\n";
    script += "unset multiplot\n";
    drawpng(target, script, replace);
}

// The capture's rates the chain runs at natively.
constexpr std::array<int, 3> capturerates = {96000, 176400, 192000};

// The chain over the whole capture in runs of 10 ms, its readings gathered
// into intervals. Reads any stereo file soundfilereader reads.
std::vector<carrierinterval> metercapture(const std::filesystem::path& path, const chainsettings& settings,
                                          double intervalseconds, int& rate, double& seconds)
{
    soundfilereader reader(path, {.warn = [](const std::string& text) {
                                     tellerr("zelvane-measure: warning: {}\n", text);
                                 }});
    if (reader.channels() != 2)
        throw filefailure(path, fmt::format("has {} channels; a capture has 2 (the record's left and right walls)",
                                            reader.channels()));
    // rate and seconds are results for the caller's heading. rate is set even when the next check
    // throws, seconds only once the whole capture has been read.
    rate = reader.rate();
    if (std::find(capturerates.begin(), capturerates.end(), rate) == capturerates.end())
        throw filefailure(path, fmt::format("runs at {} Hz; the carrier meter reads captures at 96000, 176400 or "
                                            "192000 Hz (the 20-45 kHz carrier band needs at least 96000)",
                                            rate));
    // One chain and one timeline serve the whole capture. The chain is configured before its first
    // block, and runs are passed on in file order because the timeline derives its times from the
    // frames added so far.
    decoderchain chain(rate);
    chain.configure(settings);
    carriertimeline timeline(rate, intervalseconds);
    // The accepted rates all divide by 100, so 10 ms is a whole number of frames: 960, 1764 or
    // 1920.
    const std::size_t run = static_cast<std::size_t>(rate / 100);
    std::vector<double> samples(2 * run);
    // Sized for a full run and reused. The playback buffer is there because process takes one; its
    // contents are not read here.
    std::vector<std::byte> capture(run * captureframebytes), playback(run * playbackframebytes);
    std::int64_t frames = 0;
    while (const std::size_t got = reader.readdoubles(samples)) {
        for (std::size_t i = 0; i < 2 * got; ++i) {
            // 24-bit samples come back exactly; others are rounded to 24 bits.
            const double v = std::clamp(std::nearbyint(samples[i] * 8388608.0), -8388608.0, 8388607.0);
            // Multiplying by 256 moves the 24-bit value to the top of a 32-bit integer; both clamp
            // limits still fit. Here i counts samples rather than frames, at three bytes each.
            pack24(static_cast<std::int32_t>(v) * 256, &capture[3 * i]);
        }
        // The last read may be shorter than a run. Passing only the part just filled keeps the
        // previous run's samples at the end of the buffer out of the readings.
        const blockresult r = chain.process(std::span(capture).first(got * captureframebytes),
                                            std::span(playback).first(got * playbackframebytes));
        timeline.add(r, static_cast<std::int64_t>(got));
        frames += static_cast<std::int64_t>(got);
    }
    // An empty file would otherwise give a table without lines and a duration of zero.
    if (frames == 0) throw filefailure(path, "holds no audio");
    seconds = static_cast<double>(frames) / rate;
    return timeline.finish();
}

// main passes argv moved on by one, so argv[0] is the word "carrier" and parsing starts at the
// capture. Returns the exit statuses listed at the top.
int carriermain(int argc, char** argv)
{
    std::filesystem::path capture, plotpath;
    double interval = 0.25;
    bool force = false;
    CLI::App app{"Reads the carrier of each wall of a capture over time, as the decoder's chain meters it: the "
                 "carrier level, the carrier-to-noise ratio, the other wall's carrier in this wall (crosstalk), "
                 "clicks per second and the blend's weight (0 stereo, 1 full CD-4). The capture is a stereo file at "
                 "96000, 176400 or 192000 Hz.",
                 "zelvane-measure carrier"};
    app.set_version_flag("--version", versiontext("zelvane-measure"));
    app.add_option("CAPTURE", capture, "the capture (2 channels, flat or through a phono stage)")->required();
    // The lower limit of 0.05 s is five of the meter's 10 ms runs; an interval cannot be finer
    // than one run.
    app.add_option("--interval", interval, "seconds per line of the table")
        ->default_val(0.25)
        ->check(numberin(0.05, 60.0));
    app.add_option("--plot", plotpath, "write a PNG of the readings against time");
    app.add_flag("--force", force, "replace an existing plot file");
    // The chain's settings as zelvane-decode takes them: the meter reads what
    // a decode with the same settings would read.
    chainoptions chain;
    addchainoptions(app, chain);
    // A returned status means the program should end here with it; otherwise parsing goes on to
    // the chain's options, which are completed from the parsed values.
    if (const auto status = parsecommandline(app, argc, argv)) return *status;
    const chainoptionsoutcome outcome = finishchainoptions(app, chain);
    if (outcome.problem) {
        tellerr("zelvane-measure: {}\n", *outcome.problem);
        return 2;
    }
    // Checked after finishchainoptions, when the kind of chain is settled, and before the capture
    // is opened.
    if (chain.settings.kind != chainkind::cd4) {
        tellerr("zelvane-measure: the fixed-point chain (--standard, --align-sum) has no carrier meter; the CD-4 chain's "
                "is what this reads\n");
        return 2;
    }
    // Notes go to stderr, which leaves stdout to the table for a pipe or a redirect.
    for (const std::string& note : outcome.notes) tellerr("zelvane-measure: {}\n", note);
    const chainsettings settings = chain.settings;
    installcleanuphandlers();
    try {
        // Comes before the metering so that an unsuitable plot target is reported at once and not
        // after the whole capture has been processed. The capture's path goes along for comparison
        // with the target.
        if (!plotpath.empty()) refuseunsafetarget(plotpath, &capture, force);
        int rate = 0;
        double seconds = 0;
        const std::vector<carrierinterval> intervals = metercapture(capture, settings, interval, rate, seconds);
        const std::string table =
            fmt::format("{}: {} Hz, {:.2f} s, a line every {:g} s (power means; mix: the blend's weight); {}\n{}",
                        capture.string(), rate, seconds, interval, describechain(chain), formatcarriertable(intervals));
        // The table is written before the plot is drawn, so a failing gnuplot costs the plot but
        // not the figures; the exit status is then still 1.
        if (!writestdout(table)) {
            // Kept at once, since formatting and printing the message may change errno.
            const int error = errno;
            tellerr("zelvane-measure: cannot write the table to stdout: {}\n", std::strerror(error));
            return 1;
        }
        if (!plotpath.empty())
            drawpng(plotpath, carrierplotscript(intervals, "Carrier meter: " + capture.filename().string()), force);
        return 0;
    } catch (const std::exception& e) {
        tellerr("zelvane-measure: {}\n", e.what());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Runs before any file is opened: on POSIX a new file takes the lowest free descriptor, so
    // with stdout closed it could become descriptor 1 and receive the table.
    keepstandardstreamsopen();
    // Decided before the options below are set up, as the two modes take different arguments.
    // "carrier" as the first argument therefore never reaches the scene lookup.
    if (argc > 1 && std::string_view(argv[1]) == "carrier") return carriermain(argc - 1, argv + 1);
    std::string scenename;
    std::filesystem::path decoded, plotpath;
    bool force = false;
    double leveldbfs = -12.0;
    CLI::App app{"Measures channel levels and separation of a decoded test record (4 channels, 96000 Hz), "
                 "segment by segment, for the scene the record was made from (" +
                 scenenames() + "). `zelvane-measure carrier CAPTURE` meters a capture's carrier instead "
                 "(see zelvane-measure carrier --help).",
                 "zelvane-measure"};
    app.set_version_flag("--version", versiontext("zelvane-measure"));
    app.add_option("SCENE", scenename, "the scene the record was made from")->required();
    app.add_option("DECODED", decoded, "the decoded 4-channel file")->required();
    app.add_option("--level", leveldbfs, "the record's level as zelvane-testrecord made it (dBFS); sets only the "
                                         "absolute gains in the third-octave tables")
        ->default_val(-12.0)
        ->check(numberin(-100.0, 0.0));
    app.add_option("--plot", plotpath, "write a PNG of response and separation per third octave (scenes with sweeps or "
                                       "noise)");
    app.add_flag("--force", force, "replace an existing plot file");
    if (const auto status = parsecommandline(app, argc, argv)) return *status;
    const scene* sc = findscene(scenename);
    if (!sc) {
        tellerr("zelvane-measure: '{}' is not a scene; the scenes are {}\n", scenename, scenenames());
        return 2;
    }
    // True if the scene has a sweep or noise segment that plays one channel alone or a sum alone.
    // Other sweeps and noise do not count.
    const bool bandsweep = std::any_of(sc->segments.begin(), sc->segments.end(), [](const segment& g) {
        return (g.kind == segmentkind::sweep || g.kind == segmentkind::noise) && (g.channel >= 0 || g.sumalone);
    });
    // Known from the scene alone, so it is refused before the recording is read.
    if (!plotpath.empty() && !bandsweep) {
        tellerr("zelvane-measure: --plot draws response and separation against frequency and needs a scene with "
                "sweeps or noise (sweep, bands); {} has tones only\n", sc->name);
        return 2;
    }
    installcleanuphandlers();
    try {
        // The plot may replace an older plot (with --force), never the file measured.
        if (!plotpath.empty()) refuseunsafetarget(plotpath, &decoded, force);
        const quadrecording rec = load(decoded, *sc);
        const std::vector<measurementrow> rows = measurescene(*sc, rec);
        // The level is turned from decibels into an amplitude: -12 dBFS gives 10 to the power
        // -0.6, about 0.251.
        const std::vector<bandmeasurement> bands = measurebands(*sc, rec, std::pow(10.0, leveldbfs / 20.0));
        std::string table =
            fmt::format("{} ({}), levels at the test frequency, separation = wanted - other\n{}worst separation: {:.1f} dB\n",
                        decoded.string(), sc->name, formattable(rows), worstseparation(rows));
        // Without measured bands the heading is left out along with its table.
        if (!bands.empty())
            table += "\nPer third octave, each output's part that follows the programme cut into the band (gain in dB "
                     "against it):\n" + formatbandtable(bands);
        if (!writestdout(table)) {
            const int error = errno;
            tellerr("zelvane-measure: cannot write the table to stdout: {}\n", std::strerror(error));
            return 1;
        }
        // As in carrier mode, the drawing comes after the table has been written, so its failure
        // leaves the figures on stdout.
        if (!plotpath.empty()) plot(plotpath, *sc, bands, force);
        return 0;
    } catch (const std::exception& e) {
        tellerr("zelvane-measure: {}\n", e.what());
        return 1;
    }
}
