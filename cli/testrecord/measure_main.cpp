// zelvane-measure: the level of each output channel and the channel
// separation, segment by segment, of a decoded test record; for the sweep
// optionally a PNG plot of separation against frequency (drawn by gnuplot).
//
// Exit status: 0 done, 1 a file could not be read or written (the table could
// not be written to stdout among them), 2 bad usage.
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "audio/files/filefailure.h"
#include "audio/files/soundfilereader.h"
#include "audio/files/stagedfile.h"
#include "cli/common/console.h"
#include "cli/common/parsecommandline.h"
#include "testrecord/testrecord.h"
#include "version/version.h"

extern char** environ;

namespace {

using namespace zelvane;

// The decoded record, all of it: a file that is cut, damaged or not what its
// header says is refused rather than measured as silence.
quadrecording load(const std::filesystem::path& path, const scene& sc)
{
    soundfilereader reader(path, {.strict = true, .warn = [](const std::string& text) {
                                       tellerr("zelvane-measure: warning: {}\n", text);
                                   }});
    if (reader.channels() != 4)
        throw filefailure(path, fmt::format("has {} channels; a decoded record has 4", reader.channels()));
    if (reader.rate() != streamrate)
        throw filefailure(path, fmt::format("runs at {} Hz; a decoded record runs at {} Hz", reader.rate(), streamrate));
    quadrecording rec;
    for (auto& ch : rec.channels) ch.reserve(static_cast<std::size_t>(sc.frames()));
    std::vector<double> block(4 * 8192);
    while (const std::size_t got = reader.readdoubles(block))
        for (std::size_t i = 0; i < got; ++i)
            for (int c = 0; c < 4; ++c) rec.channels[c].push_back(static_cast<float>(block[4 * i + c]));
    if (rec.frames() < sc.frames())
        throw filefailure(path, fmt::format("has {} frames; the {} scene needs {} (was it decoded from another scene?)",
                                            rec.frames(), sc.name, sc.frames()));
    return rec;
}

// A PNG ends with its IEND chunk; a drawing cut short (a full disk, a gnuplot
// that died) does not.
bool completepng(int fd)
{
    constexpr std::array<unsigned char, 8> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    constexpr std::array<unsigned char, 12> end = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    const off_t size = lseek(fd, 0, SEEK_END);
    std::array<unsigned char, 8> head{};
    std::array<unsigned char, 12> tail{};
    return size > 20 && pread(fd, head.data(), head.size(), 0) == 8 && head == signature &&
           pread(fd, tail.data(), tail.size(), size - 12) == 12 && tail == end;
}

// gnuplot draws onto its stdout, which is the staged file: the script names no
// file, so no path is ever read as script text.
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
    std::string script = data;
    script += "set terminal pngcairo size 1000,600 font ',11'\n";
    script += "set output\n";  // stdout
    script += "set logscale x\nset xrange [20:15000]\nset grid xtics ytics mxtics\n";
    script += "set xlabel 'frequency (Hz)'\nset ylabel 'separation (dB)'\nset key bottom left\n";
    script += "set title 'Channel separation, sweep record'\n";
    script += "plot " + series + "\n";

    stagedfile staged(target);
    // A socket rather than a pipe for the script: send() can say "gnuplot is
    // gone" without raising SIGPIPE. Its stderr is taken for the message.
    std::array<int, 2> input{}, errors{};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input.data()) != 0 ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, errors.data()) != 0) {
        throw filefailure(target, fmt::format("cannot start gnuplot: {}", std::strerror(errno)));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, staged.fd(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    char name[] = "gnuplot";
    char* argv[] = {name, nullptr};
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, "gnuplot", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[1]);
    ::close(errors[1]);
    if (spawned != 0) {
        ::close(input[0]);
        ::close(errors[0]);
        if (spawned == ENOENT) throw filefailure(target, "gnuplot is not installed (Debian package gnuplot-nox)");
        throw filefailure(target, fmt::format("cannot start gnuplot: {}", std::strerror(spawned)));
    }
    std::string_view left = script;
    while (!left.empty()) {
        const ssize_t n = send(input[0], left.data(), left.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        left.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(input[0]);
    std::string said;
    std::array<char, 4096> chunk{};
    for (ssize_t n; (n = ::read(errors[0], chunk.data(), chunk.size())) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (said.size() < 4096) said.append(chunk.data(), static_cast<std::size_t>(n));
    }
    ::close(errors[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !completepng(staged.fd())) {
        // gnuplot's first words, if it said any.
        const std::size_t from = std::min(said.find_first_not_of(" \n"), said.size());
        const std::string first = said.substr(from, said.find('\n', from) - from);
        throw filefailure(target, fmt::format("gnuplot could not draw the plot{}{}", first.empty() ? "" : ": ", first));
    }
    staged.commit(replace);
}

}  // namespace

int main(int argc, char** argv)
{
    keepstandardstreamsopen();
    std::string scenename;
    std::filesystem::path decoded, plotpath;
    bool force = false;
    CLI::App app{"Measures channel levels and separation of a decoded test record (4 channels, 96000 Hz), "
                 "segment by segment, for the scene the record was made from (" +
                 scenenames() + ").",
                 "zelvane-measure"};
    app.set_version_flag("--version", versiontext("zelvane-measure"));
    app.add_option("SCENE", scenename, "the scene the record was made from")->required();
    app.add_option("DECODED", decoded, "the decoded 4-channel file")->required();
    app.add_option("--plot", plotpath, "write a PNG of separation against frequency (sweep scene only)");
    app.add_flag("--force", force, "replace an existing plot file");
    if (const auto status = parsecommandline(app, argc, argv)) return *status;
    const scene* sc = findscene(scenename);
    if (!sc) {
        tellerr("zelvane-measure: '{}' is not a scene; the scenes are {}\n", scenename, scenenames());
        return 2;
    }
    if (!plotpath.empty() && sc->name != "sweep") {
        tellerr("zelvane-measure: --plot draws separation against frequency and needs the sweep scene\n");
        return 2;
    }
    installcleanuphandlers();
    try {
        // The plot may replace an older plot (with --force), never the file measured.
        if (!plotpath.empty()) refuseunsafetarget(plotpath, &decoded, force);
        const quadrecording rec = load(decoded, *sc);
        const std::vector<measurementrow> rows = measurescene(*sc, rec);
        const std::string table =
            fmt::format("{} ({}), levels at the test frequency, separation = wanted - other\n{}worst separation: {:.1f} dB\n",
                        decoded.string(), sc->name, formattable(rows), worstseparation(rows));
        if (!writestdout(table)) {
            const int error = errno;
            tellerr("zelvane-measure: cannot write the table to stdout: {}\n", std::strerror(error));
            return 1;
        }
        if (!plotpath.empty()) plot(plotpath, *sc, rec, force);
        return 0;
    } catch (const std::exception& e) {
        tellerr("zelvane-measure: {}\n", e.what());
        return 1;
    }
}
