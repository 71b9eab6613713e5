// zelvane-measure: the level of each output channel and the channel
// separation, segment by segment, of a decoded test record; for the sweep
// optionally a PNG plot of separation against frequency (drawn by gnuplot).
//
// Exit status: 0 done, 1 a file could not be read or written, 2 bad usage.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "cli/common/parsecommandline.h"
#include "audio/files/stagedfile.h"
#include "measurement.h"
#include "scenes.h"
#include "soundfiles.h"

namespace {

using namespace zelvane;

quadrecording load(const std::filesystem::path& path, const scene& sc)
{
    soundreader reader(path);
    if (reader.channels() != 4)
        throw filefailure(path, fmt::format("has {} channels; a decoded record has 4", reader.channels()));
    if (reader.rate() != recordrate)
        throw filefailure(path, fmt::format("runs at {} Hz; a decoded record runs at {} Hz", reader.rate(), recordrate));
    if (reader.frames() < sc.frames())
        throw filefailure(path, fmt::format("has {} frames; the {} scene needs {} (was it decoded from another scene?)",
                                            reader.frames(), sc.name, sc.frames()));
    quadrecording rec;
    for (auto& ch : rec.channels) ch.reserve(static_cast<std::size_t>(reader.frames()));
    std::vector<double> block(4 * 8192);
    while (const std::size_t got = reader.read(block))
        for (std::size_t i = 0; i < got; ++i)
            for (int c = 0; c < 4; ++c) rec.channels[c].push_back(static_cast<float>(block[4 * i + c]));
    return rec;
}

void plot(const std::filesystem::path& target, const scene& sc, const quadrecording& rec, bool replace)
{
    std::string data;
    std::string series;
    for (std::size_t i = 0; i < sc.segments.size(); ++i) {
        const segment& seg = sc.segments[i];
        if (seg.kind != segmentkind::sweep) continue;
        data += fmt::format("$s{} << EOD\n", i);
        for (const measurementrow& r : sweepcurve(sc, i, rec)) data += fmt::format("{:.2f} {:.2f}\n", r.frequency, r.worst());
        data += "EOD\n";
        series += fmt::format("{}$s{} using 1:2 with lines lw 2 title '{} (worst of the other three)'",
                              series.empty() ? "" : ", ", i, channelnames[seg.channel]);
    }
    // gnuplot opens the file by name; it writes into the staged file.
    stagedfile staged(target);
    std::string script = data;
    script += "set terminal pngcairo size 1000,600 font ',11'\n";
    script += fmt::format("set output '{}'\n", staged.temporary().string());
    script += "set logscale x\nset xrange [20:15000]\nset grid xtics ytics mxtics\n";
    script += "set xlabel 'frequency (Hz)'\nset ylabel 'separation (dB)'\nset key bottom left\n";
    script += "set title 'Channel separation, sweep record'\n";
    script += "plot " + series + "\n";

    FILE* gp = ::popen("gnuplot 2>&1", "w");
    if (!gp) throw filefailure(target, "cannot start gnuplot");
    std::fputs(script.c_str(), gp);
    const int status = ::pclose(gp);
    std::error_code ec;
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0
        || std::filesystem::file_size(staged.temporary(), ec) == 0) {
        if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
            throw filefailure(target, "gnuplot is not installed (Debian package gnuplot-nox)");
        throw filefailure(target, "gnuplot could not draw the plot");
    }
    staged.commit(replace);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string scenename;
    std::filesystem::path decoded, plotpath;
    bool force = false;
    CLI::App app{"Measures channel levels and separation of a decoded test record (4 channels, 96000 Hz), "
                 "segment by segment, for the scene the record was made from (" +
                 scenenames() + ")."};
    app.add_option("SCENE", scenename, "the scene the record was made from")->required();
    app.add_option("DECODED", decoded, "the decoded 4-channel file")->required();
    app.add_option("--plot", plotpath, "write a PNG of separation against frequency (sweep scene only)");
    app.add_flag("--force", force, "replace an existing plot file");
    if (const auto status = parsecommandline(app, argc, argv)) return *status;
    const scene* sc = findscene(scenename);
    if (!sc) {
        fmt::print(stderr, "zelvane-measure: '{}' is not a scene; the scenes are {}\n", scenename, scenenames());
        return 2;
    }
    if (!plotpath.empty() && sc->name != "sweep") {
        fmt::print(stderr, "zelvane-measure: --plot draws separation against frequency and needs the sweep scene\n");
        return 2;
    }
    installcleanuphandlers();
    try {
        // The plot may replace an older plot (with --force), never the file measured.
        if (!plotpath.empty()) refuseunsafetarget(plotpath, &decoded, force);
        const quadrecording rec = load(decoded, *sc);
        const std::vector<measurementrow> rows = measurescene(*sc, rec);
        fmt::print("{} ({}), levels at the test frequency, separation = wanted - other\n", decoded.string(), sc->name);
        fmt::print("{}", formattable(rows));
        fmt::print("worst separation: {:.1f} dB\n", worstseparation(rows));
        if (!plotpath.empty()) plot(plotpath, *sc, rec, force);
        return 0;
    } catch (const std::exception& e) {
        fmt::print(stderr, "zelvane-measure: {}\n", e.what());
        return 1;
    }
}
