// zelvane-separation: makes a built-in test record with the record model,
// decodes it in memory with zelvane-decode's chain settings and defaults (the
// CD-4 chain; --standard for the fixed-point chain) and prints the
// separation table and, for scenes with bands, each band per third octave,
// all without files. The quick way to see what a change to the chain, or a
// cutting curve or pickup the decoder was not made for, does to separation.
//
// Exit status: 0 done, 1 the table could not be written to stdout, 2 bad usage.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "cli/common/chainoptions.h"
#include "cli/common/console.h"
#include "cli/common/parsecommandline.h"
#include "cli/common/positionoptions.h"
#include "dsp/chain.h"
#include "testrecord/testrecord.h"
#include "version/version.h"

namespace {

using namespace zelvane;

// The capture through the chain in runs of 4096 frames, lined up with the
// capture: the chain's latency (rounded to a frame) is taken off the front and
// made up with silence fed after the capture, so that each segment is where
// the scene puts it.
quadrecording decode(const std::vector<std::byte>& capture, const chainsettings& settings)
{
    decoderchain chain(streamrate);
    chain.configure(settings);
    const auto latency = static_cast<std::size_t>(std::max<long long>(0, std::llround(chain.latencyframes())));
    const std::size_t frames = capture.size() / captureframebytes;
    const std::size_t total = frames + latency;
    std::vector<std::byte> in(capture);
    in.resize(total * captureframebytes);
    std::vector<std::byte> out(total * playbackframebytes);
    constexpr std::size_t run = 4096;
    for (std::size_t at = 0; at < total; at += run) {
        const std::size_t n = std::min(run, total - at);
        chain.process(std::span(in).subspan(at * captureframebytes, n * captureframebytes),
                      std::span(out).subspan(at * playbackframebytes, n * playbackframebytes));
    }
    quadrecording rec;
    for (std::size_t c = 0; c < 4; ++c) {
        rec.channels[c].resize(frames);
        for (std::size_t i = 0; i < frames; ++i)
            rec.channels[c][i] = tofloat(unpack24(&out[(i + latency) * playbackframebytes + 3 * c]) >> 8);
    }
    return rec;
}

}  // namespace

int main(int argc, char** argv)
{
    keepstandardstreamsopen();
    std::string scenename, curve = "fmpm";
    recordsettings record;
    double leveldbfs = -12.0;
    chainoptions chain;
    CLI::App app{"Makes a built-in scene with the record model, decodes it in memory with the decoder chain and prints "
                 "its separation table (96000 Hz).",
                 "zelvane-separation"};
    app.set_version_flag("--version", versiontext("zelvane-separation"));
    app.add_option("SCENE", scenename, "one of " + scenenames())->required();
    addchainoptions(app, chain);
    app.add_option("--carrier", record.cut.carrierdbfs, "carrier level in dBFS")->default_val(-25.0)->check(numberin(-140.0, 0.0));
    app.add_option("--level", leveldbfs, "tone level in dBFS")->default_val(-12.0)->check(numberin(-100.0, 0.0));
    app.add_option("--curve", curve, "the record's cutting curve for the difference: " + curvenames())
        ->default_val("fmpm")
        ->check(CLI::IsMember({"none", "fmpm", "riaa", "shelf"}));
    app.add_option("--resonance", record.pickup.resonancehz, "the cartridge's resonance (Hz; 0: a flat pickup)")
        ->default_val(0.0)
        ->check(numberin(0.0, 60000.0));
    app.add_option("--carrier-crosstalk", record.pickup.carriercrosstalkdb,
                   "the other wall's carrier in each wall's capture (dB; none unless given)")
        ->check(numberin(-60.0, 0.0));
    if (const auto status = parsecommandline(app, argc, argv)) return *status;
    const chainoptionsoutcome outcome = finishchainoptions(app, chain);
    if (outcome.problem) {
        tellerr("zelvane-separation: {}\n", *outcome.problem);
        return 2;
    }
    for (const std::string& note : outcome.notes) tellerr("zelvane-separation: {}\n", note);
    const scene* sc = findscene(scenename);
    if (!sc) {
        tellerr("zelvane-separation: '{}' is not a scene; the scenes are {}\n", scenename, scenenames());
        return 2;
    }
    record.cut.curve.kind = *findcurvekind(curve);
    if (const auto why = checksettings(record)) {
        tellerr("zelvane-separation: {}\n", *why);
        return 2;
    }
    const quadrecording rec = decode(makescenebytes(*sc, leveldbfs, record), chain.settings);
    const auto rows = measurescene(*sc, rec);
    std::string table = fmt::format("{}, cut with {}, {}; {}\n{}worst separation: {:.1f} dB\n", sc->name,
                                    record.cut.curve.describe(),
                                    record.pickup.resonancehz > 0 ? fmt::format("resonance {:g} Hz", record.pickup.resonancehz)
                                                                  : std::string("a flat pickup"),
                                    describechain(chain), formattable(rows), worstseparation(rows));
    const std::vector<bandmeasurement> bands = measurebands(*sc, rec, std::pow(10.0, leveldbfs / 20.0));
    if (!bands.empty()) table += "\nPer third octave, against the programme cut into each band:\n" + formatbandtable(bands);
    if (!writestdout(table)) {
        const int error = errno;
        tellerr("zelvane-separation: cannot write the table to stdout: {}\n", std::strerror(error));
        return 1;
    }
    return 0;
}
