#include "outputresampler.h"

#include <algorithm>
#include <cmath>

#include "../dsp/samples.h"
#include "../dsp/wrap.h"

namespace zelvane::audio {

namespace {

// The ring's packed 24-bit samples to floats and back, exactly as a float
// sound server's are (samples.h).
float readsample(const std::byte* p) noexcept
{
    return tofloat(unpack24(p) >> 8);
}

void writesample(float x, std::byte* p) noexcept
{
    pack24(wrapshl(fromfloat(x), 8), p);
}

void tofloats(std::span<const std::byte> frames, std::span<float> samples) noexcept
{
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = readsample(frames.data() + 3 * i);
}

}  // namespace

outputresampler::outputresampler(std::size_t inputframes)
    : capacity(inputframes),
      in(inputframes * channels),
      out(static_cast<std::size_t>(std::ceil(static_cast<double>(inputframes) * (1 + maxdeviation))) * channels
          + 2 * channels),
      packed(out.size() * 3)
{
    resampler.setup(1.0, channels, halflength);
}

void outputresampler::start(std::span<const std::byte> history) noexcept
{
    resampler.reset();
    // VResampler's output begins inpsize()/2 - 1 input frames late; the
    // history fills that delay. It makes no output yet (it waits for the
    // frames after the history), but takes the history only when asked for
    // some, and with no place given it writes none.
    const std::size_t n = std::min(history.size() / framebytes, historyframes());
    tofloats(history.last(n * framebytes), std::span(in).first(n * channels));
    resampler.inp_count = static_cast<unsigned>(n);
    resampler.inp_data = in.data();
    resampler.out_count = static_cast<unsigned>(out.size() / channels);
    resampler.out_data = nullptr;
    resampler.set_rratio(1.0);
    resampler.process();
}

std::span<const std::byte> outputresampler::process(std::span<const std::byte> input, double ratio) noexcept
{
    const std::size_t frames = std::min(input.size() / framebytes, capacity);
    tofloats(input.first(frames * framebytes), std::span(in).first(frames * channels));
    resampler.set_rratio(std::clamp(ratio, 1 - maxdeviation, 1 + maxdeviation));
    const auto room = static_cast<unsigned>(out.size() / channels);
    resampler.inp_count = static_cast<unsigned>(frames);
    resampler.inp_data = in.data();
    resampler.out_count = room;
    resampler.out_data = out.data();
    resampler.process();
    const std::size_t made = room - resampler.out_count;
    for (std::size_t i = 0; i < made * channels; ++i)
        writesample(out[i], packed.data() + 3 * i);
    return std::span(packed).first(made * framebytes);
}

}  // namespace zelvane::audio
