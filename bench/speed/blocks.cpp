// Runs a fixed number of 24000-frame blocks of CD-4-like input through one
// chain and prints the time per block: a fixed workload for instruction
// counting (valgrind --tool=callgrind) and profiling (perf record).
//
//   zelvane-speed-blocks [fast|avx512ifma|avx512|avx2|baseline|plain] [blocks]
//
// fast is the block processor at the level this processor selects;
// avx512ifma, avx512, avx2 and baseline force a level (one the processor lacks
// is refused).
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "bench/cd4signal.h"
#include "dsp/fast/fastchain.h"
#include "dsp/procbuf.h"
#include "dsp/plainchain.h"

using namespace zelvane;

int main(int argc, char** argv)
{
    const char* which = argc > 1 ? argv[1] : "fast";
    const int blocks = argc > 2 ? std::atoi(argv[2]) : 10;
    const bool fastchain = std::strcmp(which, "fast") == 0, plain = std::strcmp(which, "plain") == 0;
    simdlevel level = detectsimd();
    if (std::strcmp(which, "avx512ifma") == 0)
        level = simdlevel::avx512ifma;
    else if (std::strcmp(which, "avx512") == 0)
        level = simdlevel::avx512;
    else if (std::strcmp(which, "avx2") == 0)
        level = simdlevel::avx2;
    else if (std::strcmp(which, "baseline") == 0)
        level = simdlevel::baseline;
    else if (!fastchain && !plain) {
        std::fprintf(stderr, "zelvane-speed-blocks: unknown chain '%s' (fast, avx512ifma, avx512, avx2, baseline or plain)\n",
                     which);
        return 2;
    }
    if (level > detectsimd()) {
        std::fprintf(stderr, "zelvane-speed-blocks: this processor cannot run the %s level\n", which);
        return 2;
    }
    std::vector<std::byte> capture(captureblockbytes), playback(playbackblockbytes);
    cd4signal().fillcapture(capture);
    const blockpositions positions{0, 0, 1, 1};
    dspstate state;
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpustart = std::clock();
    for (int b = 0; b < blocks; ++b) {
        if (fastchain)
            processblock(state, positions, capture, playback);
        else if (plain)
            plainchain(state, positions, capture, playback);
        else
            runchain(state, positions, capture, playback, level);
    }
    const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;
    const double cpums = 1000.0 * static_cast<double>(std::clock() - cpustart) / CLOCKS_PER_SEC;
    // On a busy machine the processor time is the steadier figure.
    std::printf("%s: %d blocks, %.3f ms per block (%.1f times real time); processor time %.3f ms per block "
                "(%.1f times real time)\n",
                which, blocks, ms.count() / blocks, 250.0 * blocks / ms.count(), cpums / blocks,
                250.0 * blocks / cpums);
}
