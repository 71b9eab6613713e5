// zelvane-testrecord: makes the two-channel capture a flat wide-band pickup
// would deliver from a CD-4 record, from a built-in scene or a 4-channel file.
//
// Exit status: 0 done, 1 a file could not be read or written, 2 bad usage.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "audio/files/filefailure.h"
#include "audio/files/soundfilereader.h"
#include "audio/files/soundfilewriter.h"
#include "audio/files/stagedfile.h"
#include "cli/common/parsecommandline.h"
#include "cli/common/positionoptions.h"
#include "cli/common/console.h"
#include "dsp/procbuf.h"
#include "dsp/samples.h"
#include "testrecord/testrecord.h"
#include "version/version.h"

namespace {

using namespace zelvane;

// Filled by the command-line parser in main and only read by run. source holds either a scene name
// or a file path; run decides which.
struct options {
    std::string source;
    std::filesystem::path output;
    double carrierdbfs = -20.0;
    // Reaches encodescene only; when the source is a file, this value has no effect.
    double leveldbfs = -12.0;
    bool force = false;
    bool quiet = false;
};

// Feeds the output file a second of frames at a time.
class framesink {
public:
    // The reserve covers a full second, the size at which operator() flushes, and clear() keeps
    // the capacity, so appending frames does not reallocate. The writer is held by reference and
    // must outlive the sink.
    explicit framesink(soundfilewriter& w) : writer(w) { buffer.reserve(captureframebytes * streamrate); }
    void operator()(const stereosample& s)
    {
        const std::size_t at = buffer.size();
        buffer.resize(at + captureframebytes);
        // Each frame is two 3-byte samples, left at offset 0 and right at offset 3.
        pack24(recordsample(s.left), &buffer[at]);
        pack24(recordsample(s.right), &buffer[at + 3]);
        if (buffer.size() >= captureframebytes * streamrate) flush();
    }
    // operator() calls this only at a full second, and there is no flush on destruction, so the
    // caller must flush once more after the last frame or lose the remaining part-second.
    void flush()
    {
        writer.write(buffer);
        buffer.clear();
    }

private:
    soundfilewriter& writer;
    std::vector<std::byte> buffer;
};

// carrier is a linear amplitude, not dBFS. Both format checks come before any frame is read,
// because the loop below takes four values per frame for granted.
encoderstats encodefile(const std::filesystem::path& input, double carrier, framesink& sink)
{
    // A programme that is cut or damaged is refused: a record made from part
    // of one would measure as a decoder fault.
    soundfilereader reader(input, {.strict = true, .warn = [](const std::string& text) {
                                        tellerr("zelvane-testrecord: warning: {}\n", text);
                                    }});
    if (reader.channels() != 4)
        throw filefailure(input, fmt::format("has {} channels; a programme needs 4 (front-left, front-right, "
                                             "back-left, back-right)",
                                             reader.channels()));
    if (reader.rate() != streamrate)
        throw filefailure(input, fmt::format("runs at {} Hz; a programme must run at {} Hz", reader.rate(), streamrate));
    std::vector<double> block(4 * 4096);
    // Both count frames, not doubles: frame 4095 of a full block starts at block[16380]. Starting
    // equal makes the first call read a block.
    std::size_t have = 0, next = 0;
    return encodeprogramme(
        [&](quadsample& frame, double& amplitude) {
            // Comparing with have rather than the block size lets a short read be used up exactly;
            // a read of 0 frames ends the programme.
            if (next == have) {
                have = reader.readdoubles(block);
                next = 0;
                if (have == 0) return false;
            }
            const double* f = &block[4 * next++];
            frame = {f[0], f[1], f[2], f[3]};
            amplitude = carrier;
            return true;
        },
        sink);
}

// The source, extension and target are checked before the writer is created. Failures leave as
// exceptions for main to turn into status 1, while clipping only warns and still returns 0.
int run(const options& o)
{
    // A name that matches a scene is taken as the scene, even if a file of that name exists.
    const scene* sc = findscene(o.source);
    const std::filesystem::path input = o.source;
    if (!sc) {
        std::error_code ec;
        // With the error code the query does not throw; a path that cannot be examined counts as
        // missing and gets the message below.
        if (!std::filesystem::exists(input, ec))
            throw filefailure(input, "is neither a built-in scene (" + scenenames() + ") nor an existing file");
    }
    const auto container = containerfor(o.output);
    if (!container) throw filefailure(o.output, fmt::format("unknown extension; the record can be {}", knownextensions));
    // A scene has no input file to compare the target with, hence the null pointer.
    refuseunsafetarget(o.output, sc ? nullptr : &input, o.force);

    soundfilewriter writer(o.output, *container, 2);
    framesink sink(writer);
    // -20 dBFS gives 10^-1 = 0.1. Only encodefile takes this linear value; encodescene is given
    // the dBFS figure.
    const double carrier = std::pow(10.0, o.carrierdbfs / 20.0);
    const encoderstats stats =
        sc ? encodescene(*sc, o.leveldbfs, o.carrierdbfs, sink) : encodefile(input, carrier, sink);
    // Must come before finish, since the sink may still hold up to a second of frames.
    sink.flush();
    writer.finish(o.force);

    if (stats.deviationclipped > 0)
        tellerr("zelvane-testrecord: warning: the difference signal needed up to {:.0f} Hz of deviation; {} "
                   "samples were limited to +-{:.0f} Hz (lower the programme's level)\n",
                   stats.peakdeviation, stats.deviationclipped, maxdeviation);
    if (stats.outputclipped > 0)
        tellerr("zelvane-testrecord: warning: {} output samples clipped at full scale\n", stats.outputclipped);
    // quiet drops only this summary, not the warnings above. The duration leaves out the encoder's
    // latency: latency + 960000 frames at 96000 Hz show as 10.0 s.
    if (!o.quiet)
        tellerr("zelvane-testrecord: {} ({}, {:.1f} s, carrier {:.1f} dBFS, peak deviation {:.0f} Hz)\n",
                   o.output.string(), sc ? sc->name : input.string(), static_cast<double>(stats.frames - cd4encoder::latency) / streamrate,
                   o.carrierdbfs, stats.peakdeviation);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    keepstandardstreamsopen();
    options o;
    CLI::App app{"Makes a CD-4 test record: the two channels (96000 Hz, 24-bit) a flat wide-band pickup "
                 "delivers from a record of four channel signals.\n\nBuilt-in scenes: " +
                 [] {
                     std::string list;
                     for (const scene& s : builtinscenes()) list += "\n  " + s.name + ": " + s.summary;
                     return list;
                 }(),
                 "zelvane-testrecord"};
    app.set_version_flag("--version", versiontext("zelvane-testrecord"));
    app.add_option("SOURCE", o.source,
                   "a built-in scene, or a 4-channel 96000 Hz file (front-left, front-right, back-left, back-right)")
        ->required();
    app.add_option("OUTPUT", o.output, "the record to write: .wav, .flac or .w64")->required();
    // The default is also set in options, so change both together. The upper limit of 0 dBFS keeps
    // the linear amplitude at or below 1.0.
    app.add_option("--carrier", o.carrierdbfs, "carrier level in dBFS")
        ->default_val(-20.0)
        ->check(numberin(-140.0, 0.0));
    app.add_option("--level", o.leveldbfs, "level of the scenes' tones and sweeps in dBFS")
        ->default_val(-12.0)
        ->check(numberin(-100.0, 0.0));
    app.add_flag("--force", o.force, "replace an existing OUTPUT");
    app.add_flag("--quiet", o.quiet, "no summary");
    // A status here ends the program at once, before run touches any file.
    if (const auto status = parsecommandline(app, argc, argv)) return *status;
    installcleanuphandlers();
    try {
        return run(o);
    } catch (const std::exception& e) {
        tellerr("zelvane-testrecord: {}\n", e.what());
        return 1;
    }
}
