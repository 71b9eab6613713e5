// One minute of CD-4-like capture decoded into a FLAC (and a WAV) file as
// zelvane-decode does it, in one run both ways: the decoder chain (its
// default) and the encoder one after the other on one thread, and the encoder on a thread of
// its own behind writerthread. Wall time (real) and the whole process's
// processor time (cpu) per minute of audio; the target for the threaded FLAC
// decode on two free cores is a wall time at most 0.75 x the sequential one.
// On a busy machine the wall time says little; the counters give each
// thread's own processor time (decode_s: reading, decoder chain and
// hand-over; encode_s: the encoder and its writes), and the longer of the two
// is the wall time two free cores would take (bound_s).
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "audio/files/soundfilewriter.h"
#include "audio/files/writerthread.h"
#include "bench/cd4signal.h"
#include "dsp/chain.h"

namespace zelvane {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t minuteblocks = 60 * streamrate / blockframes;

double threadseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

const std::vector<std::byte>& minuteofcapture()
{
    static const std::vector<std::byte> bytes = [] {
        std::vector<std::byte> b(minuteblocks * captureblockbytes);
        cd4signal().fillcapture(b);
        return b;
    }();
    return bytes;
}

void decode(benchmark::State& bench, outputcontainer container, bool threaded)
{
    const auto& capture = minuteofcapture();
    // In memory where there is a tmpfs: the flush to disk at the end would
    // otherwise weigh more than the work measured here.
    std::error_code error;
    const fs::path folder = fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
    const fs::path target = folder /
                            ("zelvane-pipeline-bench-" + std::to_string(getpid()) + std::string(extensionfor(container)));
    double decodeseconds = 0, encodeseconds = 0;
    for (auto _ : bench) {
        const double start = threadseconds();
        double encoding = 0;
        soundfilewriter writer(target, container, 4);
        decoderchain chain;
        std::vector<std::byte> playback(playbackblockbytes);
        const auto blocks = [&](auto&& take) {
            for (std::size_t b = 0; b < minuteblocks; ++b) {
                chain.process(std::span(capture).subspan(b * captureblockbytes, captureblockbytes), playback);
                take(std::span<const std::byte>(playback));
            }
        };
        const auto encode = [&](std::span<const std::byte> block) {
            const double t = threadseconds();
            writer.write(block);
            encoding += threadseconds() - t;
        };
        if (threaded) {
            writerthread thread(playbackblockbytes, encode);
            blocks([&](std::span<const std::byte> block) { thread.push(block); });
            thread.finish();
        } else {
            blocks(encode);
        }
        const double t = threadseconds();
        writer.finish(true);
        const double finishing = threadseconds() - t;
        encodeseconds += encoding + finishing;
        // Sequential: everything but the encoding is the decode's share.
        decodeseconds += threadseconds() - start - (threaded ? finishing : encoding + finishing);
    }
    const double n = static_cast<double>(bench.iterations());
    bench.counters["decode_s"] = decodeseconds / n;
    bench.counters["encode_s"] = encodeseconds / n;
    bench.counters["bound_s"] = threaded ? std::max(decodeseconds, encodeseconds) / n : (decodeseconds + encodeseconds) / n;
    fs::remove(target);
}

void flacsequential(benchmark::State& s) { decode(s, outputcontainer::flac, false); }
void flacthreaded(benchmark::State& s) { decode(s, outputcontainer::flac, true); }
void wavsequential(benchmark::State& s) { decode(s, outputcontainer::wav, false); }
void wavthreaded(benchmark::State& s) { decode(s, outputcontainer::wav, true); }

BENCHMARK(flacsequential)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(3);
BENCHMARK(flacthreaded)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(3);
BENCHMARK(wavsequential)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(3);
BENCHMARK(wavthreaded)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(3);

}  // namespace
}  // namespace zelvane
