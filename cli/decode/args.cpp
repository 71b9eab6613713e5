/*
 * Turns the command line into a decodeargs, or into an exit status once the message has been
 * printed. CLI11 first fills local variables and args through references; the checks that span
 * several options follow, because they need the complete parse. The path then splits on whether
 * --output-dir was given: a batch takes its container from --format, a single decode from OUTPUT's
 * extension. Each path refuses options that belong only to the other.
 */
#include "args.h"

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include <algorithm>
#include <thread>

#include "cli/common/console.h"
#include "cli/common/positionoptions.h"
#include "version/version.h"

namespace zelvane {

parseoutcome parseargs(int argc, char** argv)
{
    decodeargs args;
    std::vector<std::string> files;
    std::string outputdir, format;
    // hardware_concurrency() may return 0 when the count is unknown, hence the floor of 1. The
    // default is capped by hand because the range check on --jobs sees only values the user types:
    // 64 cores give 32 jobs, an unknown count gives 1.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    args.jobs = std::min(cores, maxjobs);

    CLI::App app{"Decodes a recorded CD-4 capture (2 channels, 96 kHz or more; 176.4 and 192 kHz decoded at their "
                 "own rate) into four channels (front-left, front-right, back-left, back-right) at 96 kHz, 24 bit, "
                 "exactly as the real-time decoder would. With --output-dir, decodes many captures "
                 "into one folder.",
                 "zelvane-decode"};
    app.set_version_flag("--version", versiontext("zelvane-decode"));
    addchainoptions(app, args.chain);
    std::string rate = "96000";
    app.add_option("--output-rate", rate,
                   "The output's rate: 96000 (the default; a capture decoded at a higher rate is resampled, libsoxr "
                   "very high quality) or capture (the rate the capture was decoded at)")
        ->check(oneof({"96000", "capture"}))
        ->option_text("96000|capture");
    app.add_option("--levels", args.levels, "Write the levels and carrier flag of each block (a quarter second of the capture) as CSV to FILE (- for stdout)")
        ->option_text("FILE");
    app.add_flag("--force", args.force, "Replace an existing output (never an input)");
    app.add_flag("-q,--quiet", args.quiet, "Print nothing but warnings and errors");
    app.add_flag("--strict", args.strict,
                 "Refuse a WAV/RF64/W64 capture whose header disagrees with the file (cut or unfinished "
                 "recordings), instead of decoding the audio that is there");
    app.add_flag("--recover", args.recover,
                 "Decode a damaged FLAC around the damage: silence for lost frames, each gap reported");
    app.add_option("-o,--output-dir", outputdir, "Decode every INPUT into DIR, each named after its input")
        ->option_text("DIR");
    app.add_option("--format", format, "With --output-dir: the outputs' format, wav, flac or w64 (default flac)")
        ->option_text("FORMAT");
    app.add_option("--jobs", args.jobs, "With --output-dir: files decoded at once (default: the number of cores)")
        ->check(integerin(1, maxjobs))
        ->option_text("N");
    app.add_option("FILES", files,
                   "INPUT OUTPUT: a capture file (2 channels, left and right, 96000 Hz or more) and the decoded "
                   "file (.wav, .flac or .w64); with --output-dir: INPUT...")
        ->required();

    // Prints the message followed by the full help and ends with status 2. It reads app when
    // called, so the help covers every option registered by then.
    const auto usageerror = [&](const std::string& message) {
        tellerr("zelvane-decode: {}\n\n{}", message, app.help());
        return parseoutcome{std::nullopt, 2};
    };

    // Help and version requests are exceptions derived from ParseError, so their handlers must
    // come first; otherwise --help would be reported as a usage error with status 2. For these
    // two, app.exit() does the printing and returns the status.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return parseoutcome{std::nullopt, app.exit(e)};
    } catch (const CLI::CallForVersion& e) {
        return parseoutcome{std::nullopt, app.exit(e)};
    } catch (const CLI::ParseError& e) {
        // Replaces CLI11's own wording, which would name the FILES option, with the names the
        // usage text gives the arguments.
        if (files.empty() && e.get_name() == "RequiredError") return usageerror("INPUT and OUTPUT are required");
        return usageerror(e.what());
    }
    // An exact comparison is enough, since oneof() has already lowered the text and refused
    // everything but the two names.
    args.rate = rate == "capture" ? outputrate::capture : outputrate::standard;
    // Runs after the parse because it works on the values given. A problem found here also ends
    // with status 2, but is printed without the help text.
    chainoptionsoutcome chain = finishchainoptions(app, args.chain);
    if (chain.problem) {
        tellerr("zelvane-decode: {}\n", *chain.problem);
        return parseoutcome{std::nullopt, 2};
    }
    args.notes = std::move(chain.notes);

    // Asks whether the option was given, not what it holds. Setting args.outputdir is what makes
    // batch() true for later code.
    if (!app.get_option("--output-dir")->empty()) {
        args.outputdir = outputdir;
        if (!args.levels.empty()) return usageerror("--levels takes one INPUT; it cannot be used with --output-dir");
        if (format.empty()) format = "flac";
        // Puts the format behind a made-up file name, "flac" becoming "file.flac", so that one
        // lookup by extension serves both --format and OUTPUT.
        const auto container = containerfor("file." + format);
        if (!container) return usageerror(fmt::format("--format {}: known formats: wav, flac, w64", format));
        args.container = *container;
        args.inputs.assign(files.begin(), files.end());
        return parseoutcome{std::move(args), 0};
    }

    if (!format.empty()) return usageerror("--format is for --output-dir; one OUTPUT's extension chooses its format");
    // args.jobs holds a default even when the option is absent, so only the option itself can tell
    // whether the user gave it.
    if (!app.get_option("--jobs")->empty()) return usageerror("--jobs is for --output-dir");
    // FILES is required, so at least one entry exists by now; after the two size checks there are
    // exactly two, and files[0] and files[1] are valid.
    if (files.size() == 1) return usageerror("OUTPUT is missing (or give --output-dir DIR to decode into a folder)");
    if (files.size() > 2) {
        return usageerror(fmt::format("{} files given: INPUT OUTPUT decodes one file; --output-dir DIR decodes many",
                                      files.size()));
    }
    args.inputs = {files[0]};
    args.output = files[1];
    const auto container = containerfor(args.output);
    if (!container) {
        // This path has no default container: an OUTPUT whose extension is missing or unknown is
        // refused here, before any decoding starts.
        return usageerror(fmt::format("OUTPUT {}: unknown extension '{}'; known extensions: {}", files[1],
                                      args.output.extension().string(), knownextensions));
    }
    args.container = *container;
    return parseoutcome{std::move(args), 0};
}

}  // namespace zelvane
