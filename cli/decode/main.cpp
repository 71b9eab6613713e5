// zelvane-decode: decodes a recorded CD-4 capture file offline through the
// same block processor as the real-time decoder.
//
// Exit status: 0 done, 1 a file could not be read or written (one line on
// stderr names it; nothing is left behind), 2 a usage error.
#include <unistd.h>

#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

#include "args.h"
#include "blockdecoder.h"
#include "audio/files/filefailure.h"
#include "cli/common/levelsfile.h"
#include "audio/files/stagedfile.h"
#include "inputreader.h"
#include "audio/files/soundfilewriter.h"
#include "progress.h"

namespace zelvane {

namespace {

namespace fs = std::filesystem;

bool samepath(const fs::path& a, const fs::path& b)
{
    std::error_code error;
    return fs::weakly_canonical(a, error) == fs::weakly_canonical(b, error);
}

int decode(const decodeargs& args)
{
    refuseunsafetarget(args.output, &args.input, args.force);
    const bool levelstofile = !args.levels.empty() && args.levels != "-";
    if (levelstofile) {
        if (samepath(args.levels, args.output)) throw filefailure(args.levels, "is also the OUTPUT file");
        refuseunsafetarget(args.levels, &args.input, args.force);
    }

    inputreader input(args.input);
    if (input.resampling() && !args.quiet) {
        fmt::print(stderr, "zelvane-decode: note: {} is at {} Hz; resampling to 96000 Hz (libsoxr, very high quality)\n",
                   args.input.string(), input.filerate());
    }
    soundfilewriter output(args.output, args.container, 4);
    std::optional<levelsfile> levels;
    if (!args.levels.empty()) levels.emplace(args.levels);

    blockdecoder decoder(args.positions);

    decodesummary summary;
    summary.output = args.output;
    const auto start = steadyclock::now();
    progressbar bar(input.expectedframes(), !args.quiet && isatty(STDERR_FILENO));

    while (const std::size_t frames = input.read(decoder.nextcapture())) {
        const decodedblock block = decoder.decode(frames);
        output.write(block.playback);
        if (levels) levels->add(summary.blocks, block.result);
        summary.addpeaks(block.playback);
        summary.frames += static_cast<std::int64_t>(frames);
        summary.carrierblocks += block.result.carrier ? 1 : 0;
        ++summary.blocks;
        bar.update(summary.frames);
    }

    // Every write that a full disk can fail comes before either file is moved
    // into place. Should the levels file still not go into place (one of that
    // name has appeared meanwhile), the output goes again, unless it replaced
    // an older file, so that a failed run leaves no output behind.
    output.close();
    if (levels) levels->close();
    std::error_code error;
    const bool outputexisted = fs::exists(fs::symlink_status(args.output, error));
    output.finish(args.force);
    if (levels) {
        try {
            levels->finish(args.force);
        } catch (...) {
            if (!outputexisted) fs::remove(args.output, error);
            throw;
        }
    }
    summary.elapsed = steadyclock::now() - start;
    bar.clear();
    if (!args.quiet) printsummary(summary);
    return EXIT_SUCCESS;
}

}  // namespace

}  // namespace zelvane

int main(int argc, char** argv)
{
    const auto parsed = zelvane::parseargs(argc, argv);
    if (!parsed.args) return parsed.exitstatus;
    zelvane::installcleanuphandlers();
    try {
        return zelvane::decode(*parsed.args);
    } catch (const zelvane::filefailure& e) {
        fmt::print(stderr, "zelvane-decode: {}\n", e.what());
    } catch (const std::exception& e) {
        fmt::print(stderr, "zelvane-decode: {}: {}\n", parsed.args->input.string(), e.what());
    }
    return EXIT_FAILURE;
}
