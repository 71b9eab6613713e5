// What the carrier view costs the worker: one block of the CD-4-like signal
// through the decoder chain (the CD-4 chain, the default) plus the hand-over
// to the capture view's slot, with the view closed (one atomic load) and open
// (a copy of the half and its result, with a reader taking blocks on another
// thread as the window does); and what the window thread spends per block:
// the view's spectrum, and while an "Auto" button measures a side, the
// block's decode by the measurement's own chain and, once a second, the trim
// measurement over it. The worker's share of its 250 ms period is the CPU
// column (time per block) divided by 250 ms.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "audio/captureslot.h"
#include "audio/captureanalysis.h"
#include "cd4signal.h"
#include "dsp/calibrate/autotrim.h"
#include "dsp/calibrate/banddecoder.h"
#include "dsp/chain.h"
#include "dsp/procbuf.h"

namespace zelvane {
namespace {

std::vector<std::byte> cd4block()
{
    cd4signal signal;
    std::vector<std::byte> bytes(captureblockbytes);
    for (std::size_t i = 0; i < static_cast<std::size_t>(blockframes); ++i) {
        const auto frame = signal.next();
        for (std::size_t c = 0; c < 2; ++c) {
            const auto v = static_cast<std::uint32_t>(frame[c]);
            std::byte* out = &bytes[i * captureframebytes + c * 3];
            out[0] = static_cast<std::byte>(v);
            out[1] = static_cast<std::byte>(v >> 8);
            out[2] = static_cast<std::byte>(v >> 16);
        }
    }
    return bytes;
}

void workerblock(benchmark::State& bench, bool viewopen)
{
    decoderchain chain;
    const std::vector<std::byte> capture = cd4block();
    std::vector<std::byte> playback(playbackblockbytes);
    audio::captureslot slot(captureblockbytes);
    slot.watch(viewopen);

    // The window thread's side while the view is open: a look every 50 ms.
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            slot.take();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    for (auto _ : bench) {
        const blockresult result = chain.process(capture, playback);
        slot.offer(capture, result, 0);
        benchmark::DoNotOptimize(playback.data());
        benchmark::ClobberMemory();
    }
    done = true;
    reader.join();
}

void BM_worker_view_closed(benchmark::State& bench)
{
    workerblock(bench, false);
}

void BM_worker_view_open(benchmark::State& bench)
{
    workerblock(bench, true);
}

void BM_offer_only(benchmark::State& bench)
{
    const std::vector<std::byte> capture = cd4block();
    audio::captureslot slot(captureblockbytes);
    slot.watch(bench.range(0) != 0);
    for (auto _ : bench) {
        slot.offer(capture, blockresult{}, 0);
        slot.take();
        benchmark::ClobberMemory();
    }
}

void BM_window_spectrum(benchmark::State& bench)
{
    const std::vector<std::byte> capture = cd4block();
    audio::spectrumanalyser analyser;
    for (auto _ : bench) {
        analyser.analyse(capture);
        benchmark::DoNotOptimize(analyser.channels()[0].carrierdbfs);
    }
}

// The window thread's share while Auto measures a side: one block decoded
// with the measurement's settings (the rears monitoring the difference).
void BM_window_auto_decode(benchmark::State& bench)
{
    const std::vector<std::byte> capture = cd4block();
    std::vector<std::byte> playback(playbackblockbytes);
    decoderchain chain;
    chain.configure(measuringsettings(chainsettings{}));
    for (auto _ : bench) {
        chain.process(capture, playback);
        benchmark::DoNotOptimize(playback.data());
    }
}

// ... and once the second is in, the trim measured over it (S and D of four
// blocks).
void BM_window_auto_trim(benchmark::State& bench)
{
    const std::vector<std::byte> capture = cd4block();
    std::vector<std::byte> playback(playbackblockbytes);
    decoderchain chain;
    chain.configure(measuringsettings(chainsettings{}));
    std::vector<float> sum, difference;
    for (int block = 0; block < 4; ++block) {
        chain.process(capture, playback);
        for (std::size_t i = 0; i < static_cast<std::size_t>(blockframes); ++i) {
            const double front = unpack24(&playback[i * playbackframebytes]) / 2147483648.0;
            const double back = unpack24(&playback[i * playbackframebytes + 6]) / 2147483648.0;
            sum.push_back(static_cast<float>(front - back));
            difference.push_back(static_cast<float>(back));
        }
    }
    for (auto _ : bench) {
        const trimresult r = measuretrim(sum, difference, streamrate);
        benchmark::DoNotOptimize(r.trim.gain);
    }
}

BENCHMARK(BM_worker_view_closed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_worker_view_open)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_offer_only)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_window_spectrum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_window_auto_decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_window_auto_trim)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelvane
