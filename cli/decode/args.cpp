#include "args.h"

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include <cstdio>

namespace zelvane {

parseoutcome parseargs(int argc, char** argv)
{
    decodeargs args;
    std::string input, output;

    CLI::App app{"Decodes a recorded CD-4 capture (2 channels, 96 kHz or more) into four "
                 "channels (front-left, front-right, back-left, back-right) at 96 kHz, 24 bit, "
                 "exactly as the real-time decoder would.",
                 "zelvane-decode"};
    app.set_version_flag("--version", "zelvane-decode " ZELVANE_VERSION);
    addpositionoptions(app, args.positions);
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
