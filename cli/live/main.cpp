// zelvane-live: the real-time decoder without a window, for a turntable box
// with no display. Runs the same stream engine as the window on PortAudio's
// devices until --seconds pass or SIGINT, SIGTERM, SIGHUP or SIGQUIT arrive,
// then stops through the engine's Stop sequence. With --record-input the
// capture goes to a sound file as it was processed.
//
// Dropouts are told on stderr as they happen (at most one line a second) and
// counted in the closing summary.
//
// Exit status: 0 after a clean stop (or --list-devices), 1 when the stream
// cannot start, dies while running (a device or sound server that goes away)
// or a file cannot be written (one line on stderr says what and why), 2 a
// usage error.
#include <fmt/core.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "args.h"
#include "bandwarning.h"
#include "audio/capturerecorder.h"
#include "audio/devices.h"
#include "audio/engine.h"
#include "audio/files/soundfilewriter.h"
#include "audio/files/stagedfile.h"
#include "audio/portaudio/paplatform.h"
#include "cli/common/console.h"
#include "cli/common/levelsfile.h"
#include "cli/common/carriersummary.h"
#include "livewindow.h"

namespace zelvane::live {

namespace {

using namespace std::chrono_literals;

constexpr double blockmilliseconds = 250.0;  // 24000 frames at 96000 Hz
constexpr auto drainperiod = 100ms;
constexpr auto xrunlineperiod = 1s;  // at most one dropout line a second

// A device list as the command line shows it: numbered lines.
class devicelist final : public audio::devicelistview {
public:
    void additem(std::string_view description) override { items.emplace_back(description); }
    int currentindex() const override { return chosen; }

    std::vector<std::string> items;
    int chosen = -1;
};

// The signals that end a run are blocked in every thread (PortAudio's and
// the recorder's included, which inherit the mask) and taken synchronously by
// the main thread, so there is no signal handler and the stop runs as
// ordinary code: the stream stops and the recording is completed and moved
// into place, whichever of them came.
sigset_t stopsignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&set, signal);
    return set;
}

std::string describe(const audio::xruncounts& x)
{
    // Which side ran dry tells a server that starved the stream (the
    // driver's count) from a lead the engine had to put back (the rest).
    return fmt::format("{} xruns ({} capture overflows, {} playback underflows of which {} reported by the "
                       "driver, {} late blocks)",
                       x.total(), x.captureoverflows, x.playbackunderflows, x.driverunderflows, x.lateblocks);
}

// Waits up to `timeout` for a stop signal; true when one came.
bool waitforstop(const sigset_t& set, std::chrono::nanoseconds timeout)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const timespec wait{static_cast<time_t>(seconds.count()), static_cast<long>((timeout - seconds).count())};
    return sigtimedwait(&set, nullptr, &wait) > 0;
}

// Picks list entry `index` (checked against the list) as the device to open.
std::optional<std::string> choose(std::optional<int> index, devicelist& list, std::string_view option,
                                  std::string_view kind)
{
    if (!index)
        return std::nullopt;
    const int count = static_cast<int>(list.items.size());
    if (*index >= count) {
        if (count == 0)
            return fmt::format("{} {} is out of range: there is no {} device", option, *index, kind);
        return fmt::format("{} {} is out of range: there are {} {} devices (0..{}; see --list-devices)", option,
                           *index, count, kind, count - 1);
    }
    list.chosen = *index;
    return std::nullopt;
}

struct cputimes {
    std::int64_t blocks = 0;
    std::int64_t total = 0;
    std::int64_t maximum = 0;

    void add(std::int64_t nanoseconds)
    {
        ++blocks;
        total += nanoseconds;
        maximum = std::max(maximum, nanoseconds);
    }
};

// Only devices that can run the stream are listed; an empty list says why
// (the platform's reason: no device at all, or none at 96000 Hz). The list is
// the result the user asked for: false when stdout cannot take it.
bool printdevices(const std::vector<std::string>& playback, const std::vector<std::string>& capture,
                  const std::string& whynone)
{
    std::string text;
    if (playback.empty() && capture.empty()) {
        text = fmt::format("no usable sound device: {}\n", whynone);
    } else {
        text = "index  kind      description\n";
        for (std::size_t i = 0; i < playback.size(); ++i)
            text += fmt::format("{:>5}  playback  {}\n", i, playback[i]);
        if (playback.empty())
            text += fmt::format("       playback  none: {}\n", whynone);
        for (std::size_t i = 0; i < capture.size(); ++i)
            text += fmt::format("{:>5}  capture   {}\n", i, capture[i]);
        if (capture.empty())
            text += fmt::format("       capture   none: {}\n", whynone);
    }
    return writestdout(text);
}

// "87 ppm slow" or "4.6 ppm fast", as the playback clock runs against the
// capture clock: a tenth of a ppm where that is within the 2 % the figure
// is sure of.
std::string describedrift(double ppm)
{
    return fmt::format("{:.{}f} ppm {}", std::abs(ppm), std::abs(ppm) < 50 ? 1 : 0, ppm < 0 ? "slow" : "fast");
}

void printfollowing(const audio::followstate& f)
{
    if (!f.following)
        return;
    const std::string rate =
        fmt::format("{}{}", f.sure ? "" : "about ", describedrift(f.driftppm));
    const std::string when = fmt::format("(the rate played over the last {:.0f} s; following began {:.0f} s after "
                                         "the start)",
                                         f.playedseconds, f.engagedseconds);
    if (f.locked)
        tellerr("zelvane-live: followed the playback clock at {} against the capture clock {}; the lead stayed "
                "within {:.0f} frames ({:.2f} ms) of its set point once locked (position jitter {:.0f} frames "
                "rms)\n",
                rate, when, f.largestlockederror, f.largestlockederror / 96.0, f.jitterframes);
    else
        tellerr("zelvane-live: followed the playback clock at {} against the capture clock {}; the lead never "
                "locked (last error {:.0f} frames, position jitter {:.0f} frames rms)\n",
                rate, when, f.leaderror, f.jitterframes);
}

void printsummary(const cputimes& cpu, std::int64_t lost, const audio::xruncounts& xruns)
{
    if (cpu.blocks == 0) {
        tellerr("zelvane-live: stopped; no block was processed; {}\n", describe(xruns));
        return;
    }
    const double mean = static_cast<double>(cpu.total) / cpu.blocks / 1e6;
    const double maximum = static_cast<double>(cpu.maximum) / 1e6;
    tellerr(
               "zelvane-live: stopped after {} blocks; {}; worker CPU time per block: mean {:.1f} ms ({:.1f} % of "
               "the {:.0f} ms period), max {:.1f} ms ({:.1f} %)\n",
               cpu.blocks, describe(xruns), mean, 100.0 * mean / blockmilliseconds, blockmilliseconds, maximum,
               100.0 * maximum / blockmilliseconds);
    if (lost > 0)
        tellerr("zelvane-live: {} block results were dropped (the main thread fell behind)\n", lost);
}

int run(const liveargs& args)
{
    const sigset_t signals = stopsignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto sound = audio::openportaudio();
    audio::devicetables tables;
    devicelist playlist, reclist;
    audio::listdevices(*sound, tables, playlist, reclist);

    if (args.listdevices) {
        if (!printdevices(playlist.items, reclist.items, sound->lasterror())) {
            tellerr("zelvane-live: cannot write the device list to stdout: {}\n", std::strerror(errno));
            return 1;
        }
        return 0;
    }

    if (auto problem = choose(args.capture, reclist, "--capture", "capture"))
        return usageerror(*problem);
    if (auto problem = choose(args.playback, playlist, "--playback", "playback"))
        return usageerror(*problem);
    for (const std::string& note : args.notes)
        tellerr("zelvane-live: note: {}\n", note);
    audio::RecDevListSelect(tables, reclist);
    audio::PlayDevListSelect(tables, playlist);

    std::optional<levelsfile> levels;
    if (!args.levels.empty()) {
        if (args.levels != "-")
            refuseunsafetarget(args.levels, nullptr, args.force);
        levels.emplace(args.levels);
    }
    std::optional<audio::capturerecorder> recorder;
    if (!args.recordinput.empty()) {
        const auto container = containerfor(args.recordinput);
        if (!container)
            return usageerror(fmt::format("--record-input {}: the name must end in {}", args.recordinput,
                                          knownextensions));
        refuseunsafetarget(args.recordinput, nullptr, args.force);
        recorder.emplace(args.recordinput, *container);
    }

    livewindow window(args.chain.settings);
    audio::streamengine engine(*sound, tables, window);
    engine.setfollow(args.follow);
    // From the first processed block on, so that a decode of the recording
    // reproduces the output.
    if (recorder)
        engine.setrecorder(&*recorder);
    bandwarning bandcheck(engine.captureview);

    if (!engine.StartStop(true)) {
        std::string reason = engine.failurereason();
        if (reason.empty())
            reason = sound->lasterror();
        tellerr("zelvane-live: cannot start: {} failed: {}\n", audio::describe(engine.failedstep()),
                   reason.empty() ? "no reason given" : reason);
        return 1;
    }
    const auto devicename = [](const devicelist& list) {
        return list.chosen >= 0 ? list.items[list.chosen] : std::string("the default device");
    };
    tellerr("zelvane-live: decoding from {} to {} ({}); {}\n", devicename(reclist), devicename(playlist),
            describechain(args.chain),
            args.seconds ? fmt::format("stopping after {} s", *args.seconds) : std::string("Ctrl-C stops"));

    cputimes cpu;
    carriersummary carrier;
    const auto drain = [&] {
        while (auto record = window.next()) {
            cpu.add(record->cpunanoseconds);
            carrier.add(record->result);
            if (levels)
                levels->add(record->block, record->result);
        }
    };

    // Dropouts are told as they come, but a burst of them in one line a second.
    audio::xruncounts told;
    auto lastxrunline = std::chrono::steady_clock::now() - xrunlineperiod;
    const auto tellxruns = [&] {
        const audio::xruncounts now = engine.xruns();
        if (now.total() == told.total() || std::chrono::steady_clock::now() - lastxrunline < xrunlineperiod)
            return;
        tellerr("zelvane-live: dropout: {} new; {} so far\n", now.total() - told.total(), describe(now));
        told = now;
        lastxrunline = std::chrono::steady_clock::now();
    };

    // Blocks skipped while the server got both streams going: not dropouts,
    // but audio that was never decoded, so said once.
    std::uint64_t settlingtold = 0;
    const auto tellsettling = [&] {
        const std::uint64_t skipped = engine.settlingskips();
        if (skipped == settlingtold)
            return;
        tellerr("zelvane-live: the sound server took a while to run both streams in step after the start; "
                           "{} capture block{} ({:.2f} s) before that {} not decoded\n",
                   skipped, skipped == 1 ? "" : "s", static_cast<double>(skipped) * blockmilliseconds / 1000.0,
                   skipped == 1 ? "was" : "were");
        settlingtold = skipped;
    };

    // Said as the output begins to be resampled, with the drift measured
    // then ("about": a driver still settling can put that some per cent
    // off), and again once the rate played is sure.
    bool followingtold = false, suretold = false;
    const auto tellfollowing = [&] {
        const audio::followstate f = engine.follow();
        if (!f.following || suretold)
            return;
        if (!followingtold) {
            if (args.follow == audio::followmode::on)
                tellerr("zelvane-live: following the playback clock by resampling the output (--follow on)\n");
            else
                tellerr("zelvane-live: the playback clock runs about {} against the capture clock: following it "
                        "by resampling the output\n",
                        describedrift(f.driftppm));
            followingtold = true;
        }
        if (f.sure) {
            tellerr("zelvane-live: the playback clock runs {} against the capture clock (the rate played over "
                    "the last {:.0f} s)\n",
                    describedrift(f.driftppm), f.playedseconds);
            suretold = true;
        }
    };

    const bool timed = args.seconds.has_value();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(args.seconds.value_or(0));
    std::optional<std::string> fault;
    try {
        for (;;) {
            auto timeout = std::chrono::nanoseconds(drainperiod);
            if (timed) {
                // Clamped while still floating point: a far deadline (--seconds
                // 1e12, or one that overflowed to infinity) does not fit in
                // integer nanoseconds.
                const std::chrono::duration<double> left = deadline - std::chrono::steady_clock::now();
                timeout = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::clamp(left, std::chrono::duration<double>(0), std::chrono::duration<double>(drainperiod)));
            }
            const bool stop = waitforstop(signals, timeout);
            drain();
            tellxruns();
            tellsettling();
            tellfollowing();
            if (const auto warning = bandcheck.check())
                tellerr("{}\n", *warning);
            if (recorder) {
                if (auto failure = recorder->failure())
                    throw std::runtime_error(fmt::format("cannot record the capture: {}", *failure));
            }
            fault = engine.fault();
            if (stop || fault || (timed && std::chrono::steady_clock::now() >= deadline))
                break;
        }
    } catch (...) {
        engine.StartStop(false);
        throw;
    }

    engine.StartStop(false);
    drain();
    if (levels)
        levels->finish(args.force);
    // What was recorded up to a failure is as good as any recording, and the
    // listener may want it: it is kept either way.
    if (recorder) {
        engine.setrecorder(nullptr);
        recorder->finish(args.force);
    }
    if (fault) {
        tellerr("zelvane-live: {}\n", *fault);
        return 1;
    }
    printsummary(cpu, window.lostrecords(), engine.xruns());
    if (std::string line = carrier.line(args.chain.settings.kind == chainkind::cd4); !line.empty()) {
        line[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
        tellerr("zelvane-live: {}\n", line);
    }
    printfollowing(engine.follow());
    if (recorder && recorder->losthalves() > 0)
        tellerr(
                   "zelvane-live: warning: {} blocks of capture could not be written in time and are missing from "
                   "{}; a decode of it matches the live output only up to the first\n",
                   recorder->losthalves(), args.recordinput);
    return 0;
}

}  // namespace

}  // namespace zelvane::live

int main(int argc, char** argv)
{
    zelvane::keepstandardstreamsopen();
    const auto parsed = zelvane::live::parseargs(argc, argv);
    if (!parsed.args)
        return parsed.exitstatus;
    // While the stream runs SIGINT, SIGTERM, SIGHUP and SIGQUIT are waited
    // for and stop it cleanly; the handlers see to the signals that end the
    // process otherwise (before the stream runs, or SIGPIPE), so that no
    // unfinished levels file or recording stays behind.
    zelvane::installcleanuphandlers();
    try {
        return zelvane::live::run(*parsed.args);
    } catch (const std::exception& e) {
        zelvane::tellerr("zelvane-live: {}\n", e.what());
        return 1;
    }
}
