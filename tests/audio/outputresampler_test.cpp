// The output resampler against the tone it should make: a sine in, the same
// sine out at the new rate, continuing from the frames played before it
// began, with everything else at least 120 dB down.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "audio/outputresampler.h"
#include "dsp/samples.h"

namespace zelvane::audio {
namespace {

constexpr double rate = 96000;
constexpr std::size_t block = 24000;
constexpr double amplitude = 0.5 * 8388607;  // -6 dBFS

// Frame n of the tone, every channel the same but for its sign (so that a
// channel swap shows), packed.
void tone(double hz, std::int64_t first, std::size_t frames, std::vector<std::byte>& out)
{
    out.resize(frames * outputresampler::framebytes);
    for (std::size_t i = 0; i < frames; ++i) {
        const double x = amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(first + static_cast<std::int64_t>(i)) / rate);
        for (int c = 0; c < outputresampler::channels; ++c) {
            const auto s = static_cast<std::int32_t>(std::lround(c % 2 == 0 ? x : -x));
            pack24(s * 256, out.data() + (i * outputresampler::channels + c) * 3);
        }
    }
}

struct resamplecase {
    double hz;
    double ratio;
    // The error against the ideal tone, relative to it: distortion and
    // noise, and high up the passband's last 0.0001 dB of ripple.
    double bounddb = -120;
};

class resampling : public ::testing::TestWithParam<resamplecase> {};

TEST_P(resampling, makesthetoneatthenewratefromthefirstframe)
{
    const auto [hz, ratio, bounddb] = GetParam();
    outputresampler resampler(block);
    std::vector<std::byte> frames;
    tone(hz, -static_cast<std::int64_t>(outputresampler::historyframes()), outputresampler::historyframes(), frames);
    resampler.start(frames);

    double error = 0, power = 0;
    std::size_t made = 0;
    for (std::int64_t b = 0; b < 4; ++b) {
        tone(hz, b * static_cast<std::int64_t>(block), block, frames);
        const std::span<const std::byte> out = resampler.process(frames, ratio);
        ASSERT_NEAR(static_cast<double>(out.size()) / outputresampler::framebytes, block * ratio,
                    b == 0 ? outputresampler::halflength + 2 : 2);
        for (std::size_t j = 0; j < out.size() / outputresampler::framebytes; ++j, ++made) {
            // Output frame m is input time m / ratio, from the first input frame on.
            const double x = amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(made) / ratio / rate);
            for (int c = 0; c < outputresampler::channels; ++c) {
                const double want = c % 2 == 0 ? x : -x;
                const double got = unpack24(out.data() + (j * outputresampler::channels + c) * 3) >> 8;
                error += (got - want) * (got - want);
                power += want * want;
            }
        }
    }
    EXPECT_LT(10 * std::log10(error / power), bounddb) << made << " frames";
}

INSTANTIATE_TEST_SUITE_P(tones, resampling,
                         ::testing::Values(resamplecase{1000, 1.0}, resamplecase{1000, 1 + 500e-6},
                                           resamplecase{1000, 1 - 2000e-6}, resamplecase{15000, 1 + 100e-6, -98},
                                           resamplecase{20, 1 - 10e-6}));

}  // namespace
}  // namespace zelvane::audio
