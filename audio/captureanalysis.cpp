#include "captureanalysis.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "../dsp/discriminator.h"
#include "../dsp/fir.h"
#include "../dsp/procbuf.h"
#include "../dsp/samples.h"

namespace zelvane::audio {

namespace {

constexpr auto framebytes = static_cast<std::size_t>(captureframebytes);

// A 24-bit capture sample with full scale 1: unpack24 places it in bits 8..31.
double sample(const std::byte* p) noexcept
{
    return unpack24(p) / 2147483648.0;
}

double todbfs(double level) noexcept
{
    return level > 0 ? std::max(10.0 * std::log10(level), silencedbfs) : silencedbfs;
}

int binat(double hz) noexcept
{
    return std::clamp(static_cast<int>(std::lround(hz * spectrumsize / spectrumrate)), 1, spectrumbins - 2);
}

}  // namespace

namespace {

// Content above 24 kHz that a stream resampled from 48 kHz cannot carry:
// more than the resampler's images of the audio band could be, or not
// shaped like them.
bool fullrate(const channelspectrum& channel) noexcept
{
    if (channel.ultrasonicdbfs < ultrasonicceilingdbfs)
        return false;
    const bool images = channel.mirrorcorrelation > mirrorimages &&
                        channel.ultrasonicdbfs < channel.audiodbfs - imagesbelowaudiodb;
    return !images;
}

}  // namespace

bool bandlimited(const channelspectrum& channel) noexcept
{
    // A 24-bit stream resampled in floating point keeps only its
    // quantisation noise (near -140 dBFS) and the resampler's images of the
    // audio above 24 kHz; any analogue source at 96 kHz brings more than
    // -100 dBFS there (a preamp's noise, a record's surface noise, the
    // converter's own shaped noise), and nothing that mirrors the audio.
    return channel.audiodbfs > audiblefloordbfs && !fullrate(channel);
}

bool bandlimited(const std::array<channelspectrum, 2>& channels) noexcept
{
    // A channel with nothing at all (a mono source on one side) says nothing
    // about the server; one carrying anything above 24 kHz rules it out.
    constexpr double nothing = -120.0;
    bool audio = false;
    for (const auto& channel : channels) {
        if (channel.audiodbfs <= nothing && channel.ultrasonicdbfs <= nothing)
            continue;
        if (!bandlimited(channel))
            return false;
        audio = true;
    }
    return audio;
}

bandverdict judgeband(const std::array<channelspectrum, 2>& channels) noexcept
{
    if (bandlimited(channels))
        return bandverdict::bandlimited;
    for (const auto& channel : channels)
        if (fullrate(channel))
            return bandverdict::fullband;
    return bandverdict::undecided;
}

double carriergatedbfs(int threshold, int gain)
{
    // The gate in the discriminator, for a carrier s = A cos(wn + p) at
    // 30 kHz on the 16-bit scale the block processor feeds it (a capture
    // sample X becomes s = X * 2^g / 256, so full scale is A = 32768 * 2^g):
    //   b  = (bpf . s) >> 16            = Hbp * A cos(wn + p'), Hbp the band-
    //                                     pass gain at 30 kHz (Q16 table / 2^16)
    //   I  = (costab[k] * b) >> 16       = b cos(wn) / 2   (costab = 32768 cos)
    //      = (Hbp A / 4) (cos p' + cos(2wn + p'))
    //   LI = lpf . I, unshifted          = 65536 Hlp (Hbp A / 4) cos p', the
    //                                     60 kHz term removed by the low-pass
    //                                     (Hlp its gain at 0 Hz)
    // and LQ likewise with -sin p'. So (LI >> 16)^2 + (LQ >> 16)^2, the M the
    // gate compares with T^2, is (Hlp Hbp A / 4)^2 whatever the phase, and
    // the gate opens for A > 4 T / (Hlp Hbp). The shifts round down, which
    // moves the edge by less than one unit of T. With T = 0 the gate opens
    // as soon as M reaches 1, as for T = 1.
    q16table bp{}, lp{};
    tofixed(16, bptab, bp);
    tofixed(16, lptab, lp);
    double re = 0, im = 0, dc = 0;
    for (int i = 0; i < firtaps; ++i) {
        const double w = 2.0 * std::numbers::pi * carrierfrequency / streamrate * i;
        re += bp[static_cast<std::size_t>(i)] * std::cos(w);
        im -= bp[static_cast<std::size_t>(i)] * std::sin(w);
        dc += lp[static_cast<std::size_t>(i)];
    }
    const double hbp = std::hypot(re, im) / 65536.0;
    const double hlp = dc / 65536.0;
    const double amplitude = 4.0 * std::max(threshold, 1) / (hlp * hbp);
    return 20.0 * std::log10(amplitude / (32768.0 * std::ldexp(1.0, gain)));
}

spectrumanalyser::spectrumanalyser()
    : window(spectrumsize), power(spectrumbins), peaks(spectrumbins), scratch(65)
{
    // The periodic Hann window: its shifted copies at half overlap sum to a
    // constant, so every frame of the block counts the same in the average.
    for (int n = 0; n < spectrumsize; ++n) {
        window[static_cast<std::size_t>(n)] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / spectrumsize);
        windowsum += window[static_cast<std::size_t>(n)];
        windowpower += window[static_cast<std::size_t>(n)] * window[static_cast<std::size_t>(n)];
    }
    input = fftw_alloc_real(spectrumsize);
    output = fftw_alloc_complex(spectrumbins);
    if (input && output)
        plan = fftw_plan_dft_r2c_1d(spectrumsize, input, static_cast<fftw_complex*>(output), FFTW_ESTIMATE);
    if (!plan) {
        fftw_free(input);
        fftw_free(output);
        throw std::runtime_error("cannot plan the spectrum's FFT");
    }
}

spectrumanalyser::~spectrumanalyser()
{
    fftw_destroy_plan(static_cast<fftw_plan>(plan));
    fftw_free(input);
    fftw_free(output);
}

void spectrumanalyser::analyse(std::span<const std::byte> capture) noexcept
{
    const std::size_t frames = capture.size() / framebytes;
    for (int c = 0; c < 2; ++c)
        analysechannel(capture, frames, c);
}

void spectrumanalyser::analysechannel(std::span<const std::byte> capture, std::size_t frames, int c) noexcept
{
    constexpr std::size_t hop = spectrumsize / 2;
    std::fill(power.begin(), power.end(), 0.0);
    std::size_t segments = 0;
    auto* const spectrum = static_cast<fftw_complex*>(output);
    for (std::size_t start = 0; segments == 0 || start + spectrumsize <= frames; start += hop) {
        for (std::size_t n = 0; n < static_cast<std::size_t>(spectrumsize); ++n) {
            const std::size_t frame = start + n;
            input[n] = frame < frames ? window[n] * sample(&capture[frame * framebytes + 3 * static_cast<std::size_t>(c)])
                                      : 0.0;
        }
        fftw_execute(static_cast<fftw_plan>(plan));
        for (std::size_t k = 0; k < power.size(); ++k)
            power[k] += spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1];
        ++segments;
    }

    channelspectrum& result = results[static_cast<std::size_t>(c)];
    // A sine of amplitude A at a bin's centre gives |X| = A * sum(w) / 2 there.
    const double binscale = 4.0 / (windowsum * windowsum * static_cast<double>(segments));
    for (std::size_t k = 0; k < power.size(); ++k)
        result.dbfs[k] = static_cast<float>(todbfs(power[k] * binscale));

    // Parseval over one side of the spectrum: the mean square of the windowed
    // signal is 2 * sum |X|^2 / (N * sum(w^2)); a full-scale sine's is 1/2,
    // hence the further factor 2 for dBFS.
    const double bandscale = 4.0 / (spectrumsize * windowpower * static_cast<double>(segments));
    auto bandlevel = [&](double low, double high) {
        double sum = 0;
        for (int k = binat(low); k <= binat(high); ++k)
            sum += power[static_cast<std::size_t>(k)];
        return todbfs(sum * bandscale);
    };
    result.carrierdbfs = bandlevel(carrierlowhz, carrierhighhz);
    result.audiodbfs = bandlevel(audiolowhz, audiohighhz);
    result.ultrasonicdbfs = bandlevel(ultrasoniclowhz, ultrasonichighhz);

    // Upsampling from 48 kHz leaves images of each tone f at 48 kHz - f, so
    // above 24 kHz the spectrum repeats the audio band's, mirrored and some
    // tens of dB down; a converter's noise, a record's or a carrier does not.
    // Compared are the bins' heights above their neighbourhood (the median of
    // the 65 bins around), so that peaks count and the broad slopes of both
    // halves (music falls with frequency, a resampler's stopband with it too)
    // do not.
    for (std::size_t k = 0; k < power.size(); ++k) {
        const std::size_t from = k < 32 ? 0 : k - 32;
        const std::size_t to = std::min(power.size(), k + 33);
        std::copy(result.dbfs.begin() + static_cast<std::ptrdiff_t>(from),
                  result.dbfs.begin() + static_cast<std::ptrdiff_t>(to), scratch.begin());
        const auto middle = scratch.begin() + static_cast<std::ptrdiff_t>((to - from) / 2);
        std::nth_element(scratch.begin(), middle, scratch.begin() + static_cast<std::ptrdiff_t>(to - from));
        peaks[k] = result.dbfs[k] - *middle;
    }
    {
        double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, n = 0;
        for (int k = binat(ultrasoniclowhz); k <= binat(ultrasonichighhz); ++k) {
            const double x = peaks[static_cast<std::size_t>(k)];
            const double y = peaks[static_cast<std::size_t>(spectrumsize / 2 - k)];
            sx += x, sy += y, sxx += x * x, syy += y * y, sxy += x * y, n += 1;
        }
        const double vx = sxx - sx * sx / n, vy = syy - sy * sy / n;
        result.mirrorcorrelation = vx > 0 && vy > 0 ? (sxy - sx * sy / n) / std::sqrt(vx * vy) : 0.0;
    }

    const auto first = power.begin() + binat(carrierlowhz);
    const auto last = power.begin() + binat(carrierhighhz) + 1;
    result.carrierpeakhz = binhz(static_cast<int>(std::max_element(first, last) - power.begin()));
}

}  // namespace zelvane::audio
