/*
 * Turns the command line into a checked calibrateargs, or into the exit status main ends with.
 * CLI11 fills plain strings and flags first; the curve and the band texts are converted
 * afterwards, so a bad one gets a message naming the option and its text. Bands are stored ahead
 * of checks, and the test for both sides and for a profile that is the capture come last. Refusals
 * go through one lambda, which prints the message with the usage and yields status 2.
 */
#include "args.h"

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include <system_error>

#include "cli/common/console.h"
#include "version/version.h"

namespace zelvane {

calibrateparse parseargs(int argc, char** argv)
{
    calibrateargs args;
    // CLI11 writes into these during app.parse(), so they can be converted only after it; curve
    // keeps "flat" when --capture is not given.
    std::string capture, profile, curve = "flat";
    std::vector<std::string> bands, checks;

    CLI::App app{"Measures the correction of each side's difference path from a record's test bands, in which one "
                 "channel plays alone, and writes it as a calibration profile for zelvane-decode, zelvane-live and "
                 "the window (--calibration PROFILE). Prints the separation per side before and after, per third "
                 "octave. Exit status: 0 done, 1 a file could not be read or written, 2 a usage error, a band "
                 "that cannot be measured, or a PROFILE that names the capture or exists (without --force); "
                 "nothing is written then.",
                 "zelvane-calibrate"};
    app.set_version_flag("--version", versiontext("zelvane-calibrate"));
    app.add_option("CAPTURE", capture,
                   "The capture of the test record (2 channels, left and right, 96000 Hz or more; any format "
                   "zelvane-decode reads)")
        ->required();
    app.add_option("-b,--band", bands,
                   "CH@START-END: channel CH (FL, FR, BL or BR) plays alone from START to END seconds (a tone, "
                   "a sweep or noise; at least 0.5 s, better a few); at least one band per side (FL or BL, FR or BR)")
        ->option_text("CH@START-END")
        ->required();
    app.add_option("--check", checks,
                   "CH@START-END: a band measured before and after but not fitted, to see the profile at work on "
                   "programme it was not made from")
        ->option_text("CH@START-END");
    app.add_option("-o,--output", profile, "The calibration profile to write")->option_text("PROFILE")->required();
    app.add_option("--capture", curve,
                   "What stands between pickup and converter: flat (a flat preamplifier, the default) or riaa (a "
                   "phono stage), as the capture will be decoded")
        ->option_text("flat|riaa");
    // The range is checked inside app.parse(), so a count outside 0..maxshelves ends as a parse
    // error with status 2. Without the option the field's own default, maxshelves, stands.
    app.add_option("--shelves", args.shelves,
                   fmt::format("At most this many shelves per side, 0..{} (default {}; 0: gain and delay only)",
                               maxshelves, maxshelves))
        ->check(CLI::Range(0, maxshelves))
        ->option_text("N");
    app.add_flag("--force", args.force, "Replace an existing profile (never the capture)");
    app.add_flag("-q,--quiet", args.quiet, "Print nothing but warnings and errors");
    app.add_flag("--strict", args.strict,
                 "Refuse a WAV/RF64/W64 capture whose header disagrees with the file, instead of reading the "
                 "audio that is there");
    app.add_flag("--recover", args.recover, "Read a damaged FLAC around the damage (silence for lost frames)");

    const auto usageerror = [&](const std::string& message) {
        tellerr("zelvane-calibrate: {}\n\n{}", message, app.help());
        return calibrateparse{std::nullopt, 2};
    };

    // In CLI11 the calls for help and version derive from ParseError, so they must be caught
    // before it, or --help would end as a usage error. app.exit() prints their text and gives 0.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return calibrateparse{std::nullopt, app.exit(e)};
    } catch (const CLI::CallForVersion& e) {
        return calibrateparse{std::nullopt, app.exit(e)};
    } catch (const CLI::ParseError& e) {
        return usageerror(e.what());
    }

    args.capture = capture;
    args.profile = profile;
    if (curve == "flat") {
        args.curve = capturecurve::flat;
    } else if (curve == "riaa") {
        args.curve = capturecurve::riaa;
    } else {
        return usageerror(fmt::format("--capture {}: flat or riaa", curve));
    }

    // Indexed like bandoption::side, 0 left and 1 right. Only --band sets an entry: with --band
    // FL@2-6 --check FR@8-12 the right side stays false and the arguments are refused, since a
    // checked band adds nothing to the fit.
    std::array<bool, 2> sides{};
    for (const std::string& text : bands) {
        parsedband band = parseband(text);
        if (!band.band) return usageerror(fmt::format("--band {}: {}", text, band.problem));
        sides[band.band->side] = true;
        args.bands.push_back(std::move(*band.band));
    }
    for (const std::string& text : checks) {
        parsedband band = parseband(text);
        if (!band.band) return usageerror(fmt::format("--check {}: {}", text, band.problem));
        // parseband() leaves fitted true; clearing it here keeps the band out of the fit while it
        // is still measured.
        band.band->fitted = false;
        args.bands.push_back(std::move(*band.band));
    }
    for (int side = 0; side < 2; ++side) {
        if (!sides[side]) {
            return usageerror(fmt::format("no band for the {} side: give one with {} or {} playing alone",
                                          side == 0 ? "left" : "right", channelname(side, playingoutput::front),
                                          channelname(side, playingoutput::back)));
        }
    }

    std::error_code error;
    // Given an error code, equivalent() returns false instead of throwing when the profile does
    // not exist yet, so a new name passes. It compares the files, not the spelling of their paths,
    // so a link to the capture is caught too.
    if (std::filesystem::equivalent(args.capture, args.profile, error)) {
        return usageerror(fmt::format("the profile {} is the capture itself; name another file", profile));
    }
    return calibrateparse{std::move(args), 0};
}

}  // namespace zelvane
