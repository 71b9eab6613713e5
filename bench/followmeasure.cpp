// What following the playback clock does to the sound: a 1 kHz tone at
// -6 dBFS through the output resampler at +500 ppm. Prints THD+N over
// 20 Hz-20 kHz (the residual after the best-fitting sine, measured with
// FFTW), the largest deviation of the response from 20 Hz to 20 kHz, and
// with --plot FILE.png draws the output's spectrum (gnuplot).
//
//   zelvane-follow-measure [--plot docs/following-tone.png]
#include <fftw3.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "audio/outputresampler.h"
#include "dsp/samples.h"

namespace {

using zelvane::audio::outputresampler;
constexpr double rate = 96000;
constexpr double ratio = 1 + 500e-6;
constexpr std::size_t block = 24000;
constexpr std::size_t analysed = 1 << 18;

// One channel of the resampled output of a tone (all four channels carry it).
std::vector<double> resampledtone(double hz, double amplitude)
{
    outputresampler resampler(block);
    resampler.start({});
    std::vector<std::byte> frames(block * outputresampler::framebytes);
    std::vector<double> out;
    for (std::int64_t b = 0; out.size() < analysed + 2 * block; ++b) {
        for (std::size_t i = 0; i < block; ++i) {
            const double t = static_cast<double>(b * static_cast<std::int64_t>(block) + static_cast<std::int64_t>(i)) / rate;
            const auto s = static_cast<std::int32_t>(std::lround(amplitude * 8388607 * std::sin(2 * std::numbers::pi * hz * t)));
            for (int c = 0; c < outputresampler::channels; ++c)
                zelvane::pack24(s * 256, frames.data() + (i * outputresampler::channels + c) * 3);
        }
        const std::span<const std::byte> made = resampler.process(frames, ratio);
        for (std::size_t j = 0; j < made.size() / outputresampler::framebytes; ++j)
            out.push_back((zelvane::unpack24(made.data() + j * outputresampler::framebytes) >> 8) / 8388608.0);
    }
    return {out.end() - analysed, out.end()};  // past the start
}

// The sine at `w` radians a sample that fits best; returns its amplitude and
// leaves the residual in y.
double removesine(std::vector<double>& y, double w)
{
    double a[3][3] = {}, b[3] = {};
    for (std::size_t n = 0; n < y.size(); ++n) {
        const double v[3] = {std::cos(w * n), std::sin(w * n), 1};
        for (int i = 0; i < 3; ++i) {
            b[i] += v[i] * y[n];
            for (int j = 0; j < 3; ++j)
                a[i][j] += v[i] * v[j];
        }
    }
    for (int i = 0; i < 3; ++i)
        for (int k = i + 1; k < 3; ++k) {
            const double f = a[k][i] / a[i][i];
            for (int j = 0; j < 3; ++j)
                a[k][j] -= f * a[i][j];
            b[k] -= f * b[i];
        }
    double x[3];
    for (int i = 2; i >= 0; --i) {
        double s = b[i];
        for (int j = i + 1; j < 3; ++j)
            s -= a[i][j] * x[j];
        x[i] = s / a[i][i];
    }
    for (std::size_t n = 0; n < y.size(); ++n)
        y[n] -= x[0] * std::cos(w * n) + x[1] * std::sin(w * n) + x[2];
    return std::hypot(x[0], x[1]);
}

// 7-term Blackman-Harris: sidelobes near -180 dB, below anything measured.
double window(std::size_t n, std::size_t size)
{
    static constexpr double c[] = {0.27105140069342, -0.43329793923448, 0.21812299954311, -0.06592544638803,
                                   0.01081174209837, -0.00077658482522, 0.00001388721735};
    double w = 0;
    for (int k = 0; k < 7; ++k)
        w += c[k] * std::cos(2 * std::numbers::pi * k * static_cast<double>(n) / static_cast<double>(size));
    return w;
}

// Power per bin of the windowed signal, normalised so that a full-scale sine's
// peak reads 0 dB.
std::vector<double> spectrum(const std::vector<double>& y)
{
    const std::size_t n = y.size();
    std::vector<double> in(n);
    double gain = 0;
    for (std::size_t i = 0; i < n; ++i) {
        in[i] = y[i] * window(i, n);
        gain += window(i, n);
    }
    std::vector<fftw_complex> out(n / 2 + 1);
    const std::unique_ptr<fftw_plan_s, decltype(&fftw_destroy_plan)> plan(
        fftw_plan_dft_r2c_1d(static_cast<int>(n), in.data(), out.data(), FFTW_ESTIMATE), fftw_destroy_plan);
    fftw_execute(plan.get());
    std::vector<double> power(n / 2 + 1);
    for (std::size_t k = 0; k < power.size(); ++k)
        power[k] = (out[k][0] * out[k][0] + out[k][1] * out[k][1]) / (gain * gain / 4);
    return power;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string plot = argc == 3 && std::strcmp(argv[1], "--plot") == 0 ? argv[2] : "";
    const double binhz = rate / analysed;  // output samples are at the playback rate

    // THD+N: the residual's power from 20 Hz to 20 kHz against the tone's.
    std::vector<double> tone = resampledtone(1000, 0.5);
    const std::vector<double> shown = spectrum(tone);
    const double amplitude = removesine(tone, 2 * std::numbers::pi * 1000 / ratio / rate);
    double residual = 0;
    for (std::size_t n = 0; n < tone.size(); ++n)
        residual += tone[n] * tone[n];  // whole band, for the record
    const std::vector<double> rest = spectrum(tone);
    double inband = 0;
    // The window's equivalent noise bandwidth turns summed bins into power.
    double enbw = 0, wsum = 0;
    for (std::size_t i = 0; i < tone.size(); ++i) {
        enbw += window(i, tone.size()) * window(i, tone.size());
        wsum += window(i, tone.size());
    }
    enbw = enbw * static_cast<double>(tone.size()) / (wsum * wsum);
    for (std::size_t k = 0; k < rest.size(); ++k)
        if (k * binhz >= 20 && k * binhz <= 20000)
            inband += rest[k] / 2 / enbw;  // peak-normalised bins to mean-square power
    const double tonepower = amplitude * amplitude / 2;
    std::printf("1 kHz at -6 dBFS, +500 ppm: THD+N %.1f dB over 20 Hz-20 kHz (%.1f dB over the whole band)\n",
                10 * std::log10(inband / tonepower),
                10 * std::log10(residual / static_cast<double>(tone.size()) / tonepower));

    // The response: tones from 20 Hz to 20 kHz, amplitude out against in.
    double worst = 0;
    for (double hz = 20; hz <= 20001; hz *= std::pow(2.0, 1.0 / 3)) {
        std::vector<double> y = resampledtone(hz, 0.5);
        const double gain = 20 * std::log10(removesine(y, 2 * std::numbers::pi * hz / ratio / rate)
                                            / (std::lround(0.5 * 8388607) / 8388608.0));
        if (std::abs(gain) > std::abs(worst))
            worst = gain;
    }
    std::printf("response from 20 Hz to 20 kHz: flat within %.5f dB\n", std::abs(worst));

    if (!plot.empty()) {
        const std::string data = plot + ".dat";
        std::FILE* f = std::fopen(data.c_str(), "w");
        if (f == nullptr) {
            std::perror(data.c_str());
            return 1;
        }
        for (std::size_t k = 1; k < shown.size(); ++k)
            std::fprintf(f, "%g %g\n", k * binhz, 10 * std::log10(shown[k] + 1e-30));
        std::fclose(f);
        const std::string command =
            "gnuplot -e \"set terminal pngcairo size 900,500; set output '" + plot
            + "'; set logscale x; set xrange [20:48000]; set yrange [-200:0]; set grid; set xlabel 'Hz'; "
              "set ylabel 'dB (full-scale sine = 0)'; set title '1 kHz at -6 dBFS resampled at +500 ppm "
              "(7-term Blackman-Harris, 2^{18} points)'; plot '"
            + data + "' with lines notitle\"";
        const int status = std::system(command.c_str());
        std::remove(data.c_str());
        if (status != 0) {
            std::fprintf(stderr, "gnuplot failed\n");
            return 1;
        }
        std::printf("spectrum drawn in %s\n", plot.c_str());
    }
    return 0;
}
