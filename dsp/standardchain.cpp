/*
 * Feeds runs of frames to processblock() on one heap-held dspstate, then turns that state's
 * oscillator tables, so that both the filters' history and the oscillator's phase pass to the next
 * run.
 */
#include "standardchain.h"

#include <algorithm>

#include "fir.h"
#include "sumalign.h"

namespace zelvane {

standardchain::standardchain() : state(std::make_unique<dspstate>()) {}

void standardchain::reset()
{
    state = std::make_unique<dspstate>();
}

void standardchain::turnoscillator(std::size_t frames) noexcept
{
    // Whole periods change nothing, so the remainder is enough: were loperiod 16, 100 frames would
    // turn both tables by 4.
    const auto turn = static_cast<std::ptrdiff_t>(frames % static_cast<std::size_t>(state->loperiod));
    std::rotate(state->costab.begin(), state->costab.begin() + turn, state->costab.end());
    std::rotate(state->sintab.begin(), state->sintab.begin() + turn, state->sintab.end());
}

blockresult standardchain::process(const chainsettings& settings, std::span<const std::byte> capture,
                                   std::span<std::byte> playback) noexcept
{
    const blockpositions positions{.threshold = settings.threshold,
                                   .gain = settings.pregain,
                                   .sepleft = settings.sepleft,
                                   .sepright = settings.sepright,
                                   .alignsum = settings.alignsum};
    const blockresult result = processblock(*state, positions, capture, playback);
    turnoscillator(capture.size() / captureframebytes);
    return result;
}

double standardchain::latencyframes(const chainsettings& settings) noexcept
{
    // A symmetric FIR delays by half its span: 21 taps give 10 frames, or 30 with the aligner,
    // whose further half frame is not counted.
    constexpr int sumpath = (firtaps - 1) / 2;
    return settings.alignsum ? sumpath + sumaligner::wholesamples : sumpath;
}

}  // namespace zelvane
