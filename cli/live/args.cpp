/*
 * Turns the command line into a liveargs or an exit status. Validators reject malformed numbers
 * during the parse itself, and the chain options are completed after it, since they depend on what
 * was given. Device indexes and seconds go through plain locals and reach the result only if their
 * option was used.
 */
#include "args.h"

#include "cli/common/console.h"
#include "version/version.h"

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include <charconv>
#include <map>
#include <string>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace zelvane::live {

namespace {

// In CLI11 an empty string returned from a validator means the text is accepted, anything else is
// the error message.
CLI::Validator index()
{
    return CLI::Validator(
        [](std::string& text) -> std::string {
            int value = 0;
            const char* end = text.data() + text.size();
            const auto [stop, error] = std::from_chars(text.data(), end, value);
            // The whole text must be consumed, so "3x" fails although 3 was read; "-1" parses but
            // is negative, and a number too large for int sets the error.
            if (error != std::errc{} || stop != end || value < 0)
                return fmt::format("'{}' is not a device index (see --list-devices)", text);
            return {};
        },
        "INDEX");
}

CLI::Validator positiveseconds()
{
    return CLI::Validator(
        [](std::string& text) -> std::string {
            double value = 0;
            const char* end = text.data() + text.size();
            const auto [stop, error] = std::from_chars(text.data(), end, value);
            // from_chars also reads "inf" and "nan". The finite test is needed for both, as a NaN
            // passes a plain comparison with 0.
            if (error != std::errc{} || stop != end || !std::isfinite(value) || value <= 0)
                return fmt::format("'{}' is not a positive number of seconds", text);
            return {};
        },
        "SECONDS");
}

}  // namespace

// Returning the status lets a caller print the message and leave in one statement.
int usageerror(const std::string& message)
{
    tellerr("zelvane-live: {}\nRun zelvane-live --help for the options.\n", message);
    return 2;
}

parseoutcome parseargs(int argc, char** argv)
{
    // The options below hold references to these fields and locals, which CLI11 fills during the
    // parse, so args is moved out only at the very end.
    liveargs args;
    // The -1 is a filler that is never copied into args, because the copies below depend on
    // count().
    int capture = -1, playback = -1;
    double seconds = 0;

    CLI::App app{"Decodes CD-4 records in real time without a window: captures 2 channels at 96000 Hz, "
                 "24-bit, and plays 4 channels (front-left, front-right, back-left, back-right), until "
                 "Ctrl-C, SIGTERM, SIGHUP, SIGQUIT or --seconds. The decoder settings are zelvane-decode's.",
                 "zelvane-live"};
    app.set_version_flag("--version", versiontext("zelvane-live"));
    app.add_flag("--list-devices", args.listdevices, "List the playback and capture devices with their indexes, then exit");
    auto* captureoption = app.add_option("--capture", capture, "Capture device index (default: the default device)")
                              ->check(index());
    auto* playbackoption =
        app.add_option("--playback", playback, "Playback device index (default: the default device)")->check(index());
    addchainoptions(app, args.chain, false);  // --capture is the capture device here
    auto* secondsoption =
        app.add_option("--seconds", seconds, "Stop after this many seconds")->check(positiveseconds());
    app.add_option("--levels", args.levels,
                   "Write the levels and carrier flag of each block (24000 frames, a quarter second) as CSV to FILE (- for stdout)")
        ->option_text("FILE");
    app.add_option("--record-input", args.recordinput,
                   "Record the capture as the engine processed it to FILE (.wav, .flac or .w64: 2 channels, "
                   "96000 Hz, 24-bit); zelvane-decode of FILE reproduces the live output (resampled where --follow follows the playback clock)")
        ->option_text("FILE");
    app.add_flag("--force", args.force, "Replace an existing levels or recording FILE");
    // Names are matched in any letter case and replaced by their enum value before the result is
    // stored in args.follow.
    const std::map<std::string, audio::followmode> follows{
        {"auto", audio::followmode::automatic}, {"on", audio::followmode::on}, {"off", audio::followmode::off}};
    app.add_option("--follow", args.follow,
                   "Follow a playback device whose clock differs from the capture device's by resampling the "
                   "output: auto (default) once a drift is measured, leaving the output bit for bit as decoded until "
                   "then; on from the start; off never (drift is then put right by skipping or repeating "
                   "frames, a counted dropout)")
        ->transform(CLI::CheckedTransformer(follows, CLI::ignore_case))
        ->option_text("auto|on|off");

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {  // --help or --version
        return {std::nullopt, app.exit(e)};
    } catch (const CLI::ParseError& e) {
        return {std::nullopt, usageerror(e.what())};
    }
    // Needs the finished parse. A problem found here is reported like any other usage error,
    // before the notes are taken over.
    chainoptionsoutcome chain = finishchainoptions(app, args.chain);
    if (chain.problem)
        return {std::nullopt, usageerror(*chain.problem)};
    args.notes = std::move(chain.notes);
    // An option that was not given leaves its optional empty, which stands for the default device,
    // or for no time limit in the case of --seconds.
    if (captureoption->count() > 0)
        args.capture = capture;
    if (playbackoption->count() > 0)
        args.playback = playback;
    if (secondsoption->count() > 0)
        args.seconds = seconds;
    return {std::move(args), 0};
}

}  // namespace zelvane::live
