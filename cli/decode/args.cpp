#include "args.h"

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include <charconv>
#include <cstdio>
#include <system_error>

namespace zelvane {

namespace {

// A whole number within lo..hi; says which of the two a bad value is not.
CLI::Validator integerin(int lo, int hi)
{
    return CLI::Validator(
        [lo, hi](std::string& text) -> std::string {
            int value = 0;
            const char* end = text.data() + text.size();
            const auto [stop, error] = std::from_chars(text.data(), end, value);
            if (error != std::errc{} || stop != end) return fmt::format("'{}' is not a whole number", text);
            if (value < lo || value > hi) return fmt::format("{} is out of range {}..{}", value, lo, hi);
            return {};
        },
        fmt::format("{}..{}", lo, hi));
}

}  // namespace

parseoutcome parseargs(int argc, char** argv)
{
    decodeargs args;
    std::string input, output;

    CLI::App app{"Decodes a recorded CD-4 capture (2 channels, 96 kHz or more) into four "
                 "channels (front-left, front-right, back-left, back-right) at 96 kHz, 24 bit, "
                 "exactly as the real-time decoder would.",
                 "zelvane-decode"};
    app.set_version_flag("--version", "zelvane-decode " ZELVANE_VERSION);
    app.add_option("--threshold", args.threshold, "Carrier gate threshold T")
        ->check(integerin(0, 100))
        ->capture_default_str();
    app.add_option("--gain", args.gain, "Pre-gain shift g")
        ->check(integerin(0, 8))
        ->capture_default_str();
    app.add_option("--sep-left", args.sepleft, "Weight pL of the sum in the left outputs (1: unit gain)")
        ->check(integerin(0, 100))
        ->capture_default_str();
    app.add_option("--sep-right", args.sepright, "Weight pR of the sum in the right outputs (1: unit gain)")
        ->check(integerin(0, 100))
        ->capture_default_str();
    app.add_flag("--align-sum", args.alignsum,
                 "Delay the sum path by 20.5 samples to line it up with the difference path (better "
                 "separation; off: the standard output)");
    app.add_option("--levels", args.levels, "Write the levels and carrier flag of each block as CSV to FILE (- for stdout)")
        ->option_text("FILE");
    app.add_flag("--force", args.force, "Replace an existing OUTPUT (never the INPUT)");
    app.add_flag("-q,--quiet", args.quiet, "Print nothing but errors");
    app.add_option("INPUT", input, "Capture file: 2 channels (left, right), 96000 Hz or more")->required();
    app.add_option("OUTPUT", output, "Decoded file: .wav, .flac or .w64")->required();

    const auto usageerror = [&](const std::string& message) {
        fmt::print(stderr, "zelvane-decode: {}\n\n{}", message, app.help());
        return parseoutcome{std::nullopt, 2};
    };

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return parseoutcome{std::nullopt, app.exit(e)};
    } catch (const CLI::CallForVersion& e) {
        return parseoutcome{std::nullopt, app.exit(e)};
    } catch (const CLI::ParseError& e) {
        return usageerror(e.what());
    }

    args.input = input;
    args.output = output;
    const auto container = containerfor(args.output);
    if (!container) {
        return usageerror(fmt::format("OUTPUT {}: unknown extension '{}'; known extensions: {}", output,
                                      args.output.extension().string(), knownextensions));
    }
    args.container = *container;
    return parseoutcome{std::move(args), 0};
}

}  // namespace zelvane
