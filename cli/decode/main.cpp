// zelvane-decode: decodes recorded CD-4 capture files offline through the
// same decoder chain as the real-time decoder, one file or a batch.
//
// Exit status: 0 done, 1 a file could not be read or written (one line on
// stderr names it; nothing is left behind; in a batch, every failed file is
// named at the end and the outputs of the others are kept), 2 a usage error.
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "args.h"
#include "audio/files/filefailure.h"
#include "audio/files/soundfilewriter.h"
#include "audio/files/stagedfile.h"
#include "audio/files/writerthread.h"
#include "dsp/chain.h"
#include "cli/common/console.h"
#include "cli/common/levelsfile.h"
#include "cli/common/inputreader.h"
#include "outputrate.h"
#include "outputtags.h"
#include "progress.h"

namespace zelvane {

namespace {

namespace fs = std::filesystem;

// Added to damagedaudio messages only, by main() and by the batch workers alike.
constexpr const char* recoverhint = "; --recover decodes around the damage, with silence for what is lost";

bool samepath(const fs::path& a, const fs::path& b)
{
    // weakly_canonical also resolves paths whose last parts do not exist yet, which an output
    // usually does not.
    std::error_code error;
    return fs::weakly_canonical(a, error) == fs::weakly_canonical(b, error);
}

// What one file's decode reports as it goes.
struct filecallbacks {
    // Handed to the reader as well, so it can be called before `opened`.
    std::function<void(const std::string&)> warn;
    // Both counts are in 96000 Hz frames; expected is 0 when the input's length is unknown.
    std::function<void(std::int64_t framesdone, std::int64_t expected)> progress;
    // Called once, after the reader has accepted the input and before the output is started. May
    // be empty.
    std::function<void(const inputreader&)> opened;
};

// Whole output frames to the encoder's thread, in pieces it takes.
void pushframes(writerthread& encoding, std::span<const std::byte> frames, std::size_t piecebytes)
{
    for (std::size_t at = 0; at < frames.size(); at += piecebytes) {
        encoding.push(frames.subspan(at, std::min(piecebytes, frames.size() - at)));
    }
}

// Decodes `input` into the staged `output` and the levels (if any), and moves
// them into place; throws filefailure with nothing left behind.
//
// The chain runs on the capture as it was made where it can (a 176.4 or
// 192 kHz capture at its own rate) in blocks of a quarter second, as the live
// engine's; the last block is padded with silence for the chain and cut back
// in the output, so that the levels of every block cover a whole block. The
// chain is a stream: the output does not depend on the blocks it is read in.
decodesummary decodefile(const decodeargs& args, const fs::path& input, const fs::path& output, levelsfile* levels,
                         const filecallbacks& tell)
{
    const chainsettings& settings = args.chain.settings;
    const bool standard = settings.kind == chainkind::standard;
    inputreader reader(input, {.strict = args.strict, .recover = args.recover, .warn = tell.warn},
                       standard ? std::span<const int>(standardrates) : std::span<const int>(cd4rates));
    const int decodedrate = reader.rate();
    const int outrate = args.rate == outputrate::capture ? decodedrate : streamrate;
    const tagset tags = outputtags(reader.tags(), args.chain, decodedrate, outrate);
    if (tell.opened) tell.opened(reader);
    soundfilewriter writer(output, args.container, 4, tags, outrate);
    // The input's tags that the container cannot hold are named (the
    // program's own ENCODER tag is not the input's: W64 just has none).
    std::string leftout;
    for (const std::string& name : writer.tagsleftout()) {
        if (name != "ENCODER") leftout += (leftout.empty() ? "" : ", ") + name;
    }
    if (!leftout.empty() && tell.warn) {
        tell.warn(fmt::format("{}: a {} file has no place for these tags of the input, which are left out: {}",
                              output.string(), extensionfor(args.container), leftout));
    }
    if (tell.warn) {
        for (const std::string& note : writer.tagnotes()) tell.warn(note);
    }

    const std::size_t framesperblock = static_cast<std::size_t>(decodedrate / 4);
    decoderchain chain(decodedrate);
    chain.configure(settings);
    std::vector<std::byte> capture(framesperblock * captureframebytes), playback(framesperblock * playbackframebytes);
    std::optional<outputrateconverter> converter;
    if (outrate != decodedrate) converter.emplace(decodedrate, outrate);

    decodesummary summary;
    summary.output = output;
    summary.rate = outrate;
    summary.cd4chain = !standard;
    std::int64_t decodedframes = 0;
    const auto start = steadyclock::now();
    {
        // The encoder runs on a thread of its own while the next block is
        // decoded; its failure (a full disk) comes back from push or finish.
        writerthread encoding(playback.size(), [&](std::span<const std::byte> block) { writer.write(block); });
        const auto emit = [&](std::span<const std::byte> frames) {
            pushframes(encoding, frames, playback.size());
            summary.addpeaks(frames);
            summary.frames += static_cast<std::int64_t>(frames.size() / playbackframebytes);
        };
        while (const std::size_t frames = reader.read(capture)) {
            std::fill(capture.begin() + static_cast<std::ptrdiff_t>(frames * captureframebytes), capture.end(),
                      std::byte{0});
            const blockresult result = chain.process(capture, playback);
            const std::span<const std::byte> decoded = std::span(playback).first(frames * playbackframebytes);
            emit(converter ? converter->convert(decoded) : decoded);
            if (levels) levels->add(summary.blocks, result);
            summary.carrierblocks += result.carrier ? 1 : 0;
            summary.carrier.add(result);
            ++summary.blocks;
            decodedframes += static_cast<std::int64_t>(frames);
            if (tell.progress) tell.progress(decodedframes, reader.expectedframes());
        }
        if (converter) emit(converter->finish());
        encoding.finish();
    }

    // Every write that a full disk can fail comes before either file is moved
    // into place. Should the levels file still not go into place (one of that
    // name has appeared meanwhile), the output goes again, unless it replaced
    // an older file, so that a failed run leaves no output behind.
    writer.close();
    if (levels) levels->close();
    std::error_code error;
    const bool outputexisted = fs::exists(fs::symlink_status(output, error));
    writer.finish(args.force);
    if (levels) {
        try {
            levels->finish(args.force);
        } catch (...) {
            if (!outputexisted) fs::remove(output, error);
            throw;
        }
    }
    summary.elapsed = steadyclock::now() - start;
    // A capture with hardly any carrier decodes as stereo in all four
    // outputs: worth a word even with --quiet, since the file looks fine.
    if (summary.blocks > 0 && summary.carrierblocks * 10 < summary.blocks && tell.warn)
        tell.warn(fmt::format("{}: a carrier in only {} of {} blocks, so the output is mostly stereo in all four "
                              "channels; see \"No carrier\" in troubleshooting.md (docs/, installed with the README)",
                              input.string(), summary.carrierblocks, summary.blocks));
    return summary;
}

void warn(const std::string& text)
{
    tellerr("zelvane-decode: warning: {}\n", oneline(text));
}

int decodeone(const decodeargs& args)
{
    const fs::path& input = args.inputs.front();
    refuseunsafetarget(args.output, &input, args.force);
    const bool levelstofile = !args.levels.empty() && args.levels != "-";
    if (levelstofile) {
        if (samepath(args.levels, args.output)) throw filefailure(args.levels, "is also the OUTPUT file");
        refuseunsafetarget(args.levels, &input, args.force);
    }
    std::optional<levelsfile> levels;
    std::optional<progressbar> bar;
    filecallbacks tell;
    tell.warn = [&](const std::string& text) {
        if (bar) bar->clear();
        warn(text);
    };
    tell.opened = [&](const inputreader& reader) {
        if (reader.resampling() && !args.quiet) {
            tellerr("zelvane-decode: note: {} is at {} Hz; resampling to {} Hz (libsoxr, very high quality)\n",
                    input.string(), reader.filerate(), reader.rate());
        }
        bar.emplace(reader.expectedframes(), !args.quiet && isatty(STDERR_FILENO), reader.rate());
    };
    tell.progress = [&](std::int64_t done, std::int64_t) { bar->update(done); };

    if (!args.levels.empty()) levels.emplace(args.levels);
    const decodesummary summary = decodefile(args, input, args.output, levels ? &*levels : nullptr, tell);
    bar->clear();
    if (!args.quiet) printsummary(summary);
    return EXIT_SUCCESS;
}

// ------------------------------------------------------------------ batches

struct batchfile {
    fs::path input;
    fs::path output;
    // A worker also stores the message of a decode that fails later here, for the closing list.
    std::optional<std::string> failure;  // set before the start for a file that cannot go
    std::optional<fs::path> sameas;      // an input given again: decoded once, under its first mention
};

// Settles every input's fate before any thread starts, so that no two workers get the same output.
// A problem with one input is kept in its entry and the others go on; a bad output folder throws
// and stops the whole batch.
std::vector<batchfile> planbatch(const decodeargs& args)
{
    const fs::path& dir = *args.outputdir;
    std::error_code error;
    if (!fs::is_directory(fs::status(dir, error))) {
        throw filefailure(dir, fs::exists(fs::status(dir, error)) ? "is not a folder" : "no such folder");
    }
    std::vector<batchfile> files;
    std::map<fs::path, fs::path> taken;  // output -> the input that gets it
    for (const fs::path& input : args.inputs) {
        batchfile file{input, dir / (input.stem().string() + std::string(extensionfor(args.container))), {}, {}};
        // equivalent() recognises one existing file under two names, hard links included. It gives
        // false for files it cannot look up, and then the resolved paths decide.
        const auto first = std::find_if(files.begin(), files.end(), [&](const batchfile& earlier) {
            return fs::equivalent(earlier.input, input, error) || samepath(earlier.input, input);
        });
        if (first != files.end()) {
            file.sameas = first->input;
            files.push_back(std::move(file));
            continue;
        }
        try {
            // Only the stem is kept from the input's name, so a/side1.wav and b/side1.flac want
            // the same output. The first one listed gets it and the later one fails.
            if (const auto other = taken.find(file.output); other != taken.end()) {
                throw filefailure(input, fmt::format("has the same output name as {} ({})", other->second.string(),
                                                     file.output.string()));
            }
            // The name stays taken even if a check below refuses this file, so a later input with
            // the same stem fails as well.
            taken.emplace(file.output, input);
            refuseunsafetarget(file.output, &input, args.force);
            // The output is compared with every input, not just its own: it could otherwise
            // replace a capture that another worker has yet to read. An output that does not exist
            // yet matches none.
            for (const fs::path& other : args.inputs) {
                if (fs::equivalent(other, file.output, error)) {
                    throw filefailure(file.output, fmt::format("is the input {}; refusing to overwrite it", other.string()));
                }
            }
        } catch (const filefailure& e) {
            file.failure = e.what();
        }
        files.push_back(std::move(file));
    }
    return files;
}

// The one display of a batch: a bar over all files on a terminal, a line per
// file otherwise. Any thread.
class batchdisplay {
public:
    batchdisplay(std::size_t files, bool quiet)
        : total(files), quiet(quiet), terminal(!quiet && isatty(STDERR_FILENO)), fractions(files, 0.0)
    {
    }
    // Also takes the bar away when an exception leaves decodebatch().
    ~batchdisplay() { clear(); }

    void progress(std::size_t index, double fraction)
    {
        // Workers call in at any time; the lock guards the counters and keeps lines and bar from
        // mixing on the terminal.
        const std::lock_guard lock(guard);
        fractions[index] = fraction;
        draw(false);
    }
    // `always`: shown on a terminal too, above the bar.
    void finished(std::size_t index, const std::string& line, bool always = false)
    {
        const std::lock_guard lock(guard);
        // Set to full whatever was last reported: a repeated input reports no progress, and an
        // estimated length can leave the fraction short of 1.
        fractions[index] = 1.0;
        ++done;
        // On a terminal the bar alone shows ordinary completions; `quiet` silences notes too.
        if (!quiet && (always || !terminal)) {
            wipe();
            tellerr("{}{}\n", always ? "zelvane-decode: note: " : "", line);
        }
        draw(true);
    }
    void failed(std::size_t index, const std::string& problem)
    {
        const std::lock_guard lock(guard);
        fractions[index] = 1.0;
        ++done;
        ++failures;
        // Unlike finished(), this prints even when quiet.
        wipe();
        tellerr("zelvane-decode: {}\n", problem);
        draw(true);
    }
    void warning(const std::string& text)
    {
        const std::lock_guard lock(guard);
        wipe();
        warn(text);
        draw(true);
    }
    void clear()
    {
        const std::lock_guard lock(guard);
        wipe();
    }

private:
    void wipe()
    {
        // The caller holds the lock. The codes return to the start of the line and erase it; they
        // are sent only when a bar is up, so redirected output never gets them.
        if (drawn) tellerr("\r\033[K");
        drawn = false;
    }
    // The caller holds the lock. `now` bypasses the 200 ms limit, for calls that have just wiped
    // the bar or changed a count.
    void draw(bool now)
    {
        if (!terminal) return;
        const auto time = steadyclock::now();
        if (!now && drawn && time - lastdraw < std::chrono::milliseconds(200)) return;
        lastdraw = time;
        double sum = 0;
        for (const double f : fractions) sum += f;
        // Each file weighs the same whatever its length: of 4 files, one done and one halfway give
        // 1.5 / 4 = 37.5%, which fills 11 of the 30 places.
        const double fraction = total > 0 ? sum / static_cast<double>(total) : 1.0;
        const double elapsed = std::chrono::duration<double>(time - start).count();
        // Assumes the rest goes at the average pace so far: 60 s for the first quarter leaves 60 *
        // 0.75 / 0.25 = 180 s.
        const double left = fraction > 0 ? elapsed * (1 - fraction) / fraction : 0.0;
        constexpr int width = 30;
        const int filled = static_cast<int>(fraction * width);
        tellerr("\r[{}{}] {:3.0f}%  {} of {} files done{}  {} left \033[K", std::string(filled, '#'),
                std::string(width - filled, '.'), fraction * 100.0, done, total,
                failures ? fmt::format(", {} failed", failures) : std::string(), formatseconds(left));
        drawn = true;
    }

    std::mutex guard;
    std::size_t total;
    bool quiet;
    bool terminal;
    // From 0 to 1 for each file, in the order of planbatch()'s list.
    std::vector<double> fractions;
    // Counts failed and repeated files too, so it reaches total.
    std::size_t done = 0;
    std::size_t failures = 0;
    bool drawn = false;
    steadyclock::time_point start = steadyclock::now();
    steadyclock::time_point lastdraw{};
};

int decodebatch(const decodeargs& args)
{
    std::vector<batchfile> files = planbatch(args);
    batchdisplay display(files.size(), args.quiet);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i; (i = next++) < files.size();) {
            batchfile& file = files[i];
            if (file.failure) {
                display.failed(i, *file.failure);
                continue;
            }
            if (file.sameas) {
                display.finished(i, fmt::format("{} is given again (as {}); it is decoded once", file.input.string(),
                                                file.sameas->string()), true);
                continue;
            }
            filecallbacks tell;
            tell.warn = [&](const std::string& text) { display.warning(text); };
            tell.progress = [&, i](std::int64_t done, std::int64_t expected) {
                display.progress(i, expected > 0 ? std::min(1.0, static_cast<double>(done) / static_cast<double>(expected))
                                                 : 0.0);
            };
            try {
                const decodesummary s = decodefile(args, file.input, file.output, nullptr, tell);
                std::string line = fmt::format("{} -> {}: {} ({} frames), carrier in {} of {} blocks",
                                               file.input.string(), file.output.string(),
                                               formatduration(s.frames, s.rate), s.frames, s.carrierblocks, s.blocks);
                if (s.cd4chain) line += fmt::format(", {} clicks concealed", s.carrier.clicks(0) + s.carrier.clicks(1));
                display.finished(i, line);
            } catch (const damagedaudio& e) {
                file.failure = std::string(e.what()) + recoverhint;
            } catch (const filefailure& e) {
                file.failure = e.what();
            } catch (const std::bad_alloc&) {
                file.failure = oneline(fmt::format("{}: out of memory", file.input.string()));
            } catch (const std::exception& e) {
                file.failure = oneline(fmt::format("{}: {}", file.input.string(), e.what()));
            }
            if (file.failure) display.failed(i, *file.failure);
        }
    };
    const int threads = std::min<int>(args.jobs, static_cast<int>(files.size()));
    std::vector<std::jthread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    pool.clear();
    display.clear();

    const auto failed = std::count_if(files.begin(), files.end(), [](const batchfile& f) { return f.failure.has_value(); });
    const auto decoded = std::count_if(files.begin(), files.end(), [](const batchfile& f) { return !f.sameas; });
    if (failed == 0) {
        if (!args.quiet) tellerr("Decoded {} file{} into {}\n", decoded, decoded == 1 ? "" : "s",
                                 args.outputdir->string());
        return EXIT_SUCCESS;
    }
    tellerr("zelvane-decode: {} of {} files failed:\n", failed, decoded);
    for (const batchfile& file : files) {
        if (file.failure) tellerr("  {}\n", *file.failure);
    }
    // Outputs written side by side fill a disk together: each fails, and
    // fewer at a time might all have fit.
    const auto full = std::count_if(files.begin(), files.end(), [](const batchfile& f) {
        return f.failure && f.failure->find("the disk is full") != std::string::npos;
    });
    if (full > 1 && threads > 1) {
        tellerr("zelvane-decode: note: the disk filled while {} files were written at once; {} of them failed for it "
                "(--jobs 1 writes one at a time, and frees the disk of each failed file before the next)\n",
                threads, full);
    }
    return EXIT_FAILURE;
}

}  // namespace

}  // namespace zelvane

int main(int argc, char** argv)
{
    zelvane::keepstandardstreamsopen();
    const auto parsed = zelvane::parseargs(argc, argv);
    if (!parsed.args) return parsed.exitstatus;
    zelvane::installcleanuphandlers();
    const auto& args = *parsed.args;
    if (!args.quiet) {
        for (const std::string& note : args.notes) zelvane::tellerr("zelvane-decode: note: {}\n", note);
    }
    try {
        return args.batch() ? zelvane::decodebatch(args) : zelvane::decodeone(args);
    } catch (const zelvane::damagedaudio& e) {
        zelvane::tellerr("zelvane-decode: {}{}\n", e.what(), zelvane::recoverhint);
    } catch (const zelvane::filefailure& e) {
        zelvane::tellerr("zelvane-decode: {}\n", e.what());
    } catch (const std::bad_alloc&) {
        zelvane::tellerr("zelvane-decode: {}: out of memory\n", zelvane::oneline(args.inputs.front().string()));
    } catch (const std::exception& e) {
        zelvane::tellerr("zelvane-decode: {}\n", zelvane::oneline(args.inputs.front().string() + ": " + e.what()));
    }
    return EXIT_FAILURE;
}
