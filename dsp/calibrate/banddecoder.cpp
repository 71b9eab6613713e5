#include "banddecoder.h"

#include <algorithm>
#include <cmath>

#include "dsp/procbuf.h"
#include "dsp/samples.h"

namespace zelvane {

namespace {

// The capture kept per band to judge its carrier band by.
constexpr std::int64_t carrierseconds = 4;

// The chain's runs are kept short (about 20 ms) so that its carrier readings
// can be told apart band by band.
int runframes(int rate)
{
    return std::max(rate / 50, 1);
}

// The power from 20 to 45 kHz (up to the Nyquist frequency) as the level of
// one sine, from a Welch spectrum of Hann-windowed segments.
double carrierbandlevel(const crossspectra& spectra, int wall)
{
    if (spectra.segments == 0) return -200;
    const std::vector<double>& power = wall == 0 ? spectra.sumpower : spectra.differencepower;
    const double n = 2.0 * static_cast<double>(power.size() - 1);
    double sum = 0;
    for (std::size_t k = 1; k + 1 < power.size(); ++k) {
        const double hz = static_cast<double>(k) * spectra.binhz;
        if (hz >= 20000 && hz <= 45000) sum += 2 * power[k];
    }
    // Parseval over a Hann window, whose mean square is 3/8: the signal's
    // mean power; a sine's level is twice that.
    const double meanpower = sum / (n * n * 0.375);
    return meanpower > 0 ? std::max(10 * std::log10(2 * meanpower), -200.0) : -200;
}

// The playing wall's carrier in the silent wall (bandsignals). The silent
// wall's carrier rests at one frequency; 500 Hz about it are left out. In
// the other bins of 20-45 kHz each wall holds its own hiss and the playing
// carrier's sidebands, P0 in the playing wall and Q0 (hiss only) in the
// silent one, and each wall a share of the other's: P = P0 + a Q0,
// Q = Q0 + b P0. So the cross-spectrum is E[Q P*] = b |P0|^2 + conj(a) |Q0|^2:
// where the sidebands stand above the hiss it gives b, where only hiss is
// it gives a mixture of both. The silent wall's own hiss, |Q0|^2, is its
// power less the playing wall's share, and b and conj(a) are fitted over the
// bins together (least squares, two passes: the first takes b alone), so
// that hiss does not pull b towards conj(a); a record without hiss leaves
// nothing to fit conj(a) to, and b alone is taken.
void readcrosstalk(const crossspectra& spectra, int playing, bandsignals& out)
{
    if (spectra.segments == 0) return;
    const std::vector<double>& own = playing == 0 ? spectra.sumpower : spectra.differencepower;
    const std::vector<double>& silent = playing == 0 ? spectra.differencepower : spectra.sumpower;
    const auto bin = [&](double hz) { return std::min(static_cast<std::size_t>(hz / spectra.binhz), own.size() - 2); };
    std::size_t peak = bin(25000);
    for (std::size_t k = peak; k <= bin(35000); ++k)
        if (silent[k] > silent[peak]) peak = k;
    const double rest = static_cast<double>(peak) * spectra.binhz;
    std::vector<std::size_t> bins;
    for (std::size_t k = bin(20000); k <= bin(45000); ++k)
        if (std::abs(static_cast<double>(k) * spectra.binhz - rest) >= 500) bins.push_back(k);
    if (bins.empty()) return;
    // cross is E[L R*]: the right wall against the left is its conjugate.
    const auto cross = [&](std::size_t k) { return playing == 0 ? std::conj(spectra.cross[k]) : spectra.cross[k]; };
    double pp = 0;
    std::complex<double> pc{};
    for (const std::size_t k : bins) pp += own[k] * own[k], pc += own[k] * cross(k);
    if (pp <= 0) return;
    std::complex<double> b = pc / pp;
    double pv = 0, vv = 0;
    std::complex<double> vc{};
    pc = {};
    for (const std::size_t k : bins) {
        const double v = std::max(silent[k] - std::norm(b) * own[k], 0.0);
        pv += own[k] * v, vv += v * v, pc += own[k] * cross(k), vc += v * cross(k);
    }
    const double det = pp * vv - pv * pv;
    if (vv > 1e-6 * pp && det > 1e-6 * pp * vv) b = (vv * pc - pv * vc) / det;
    double weight = 0;
    for (const std::size_t k : bins) weight += own[k];
    out.crosstalk = b;
    out.crosstalkweight = weight;
}

float outputsample(const std::byte* p)
{
    return tofloat(unpack24(p) >> 8);
}

}  // namespace

chainsettings measuringsettings(const chainsettings& listener) noexcept
{
    chainsettings s = listener;
    s.kind = chainkind::cd4;
    s.monitor = rearmonitor::difference;
    s.forcedifference = true;
    return s;
}

banddecoder::banddecoder(int rate, const chainsettings& listener, std::vector<bandstretch> bands)
    : framerate(rate), chain(rate), stretches(std::move(bands))
{
    chain.configure(measuringsettings(listener));
    latency = std::llround(chain.latencyframes());
    decoded.resize(stretches.size());
    readingruns.assign(stretches.size(), 0);
    levelsum.assign(stretches.size(), 0);
    cnrs.resize(stretches.size());
    walls.resize(stretches.size());
    openframes.assign(stretches.size(), 0);
    bandframes.assign(stretches.size(), 0);
    for (std::size_t b = 0; b < stretches.size(); ++b) {
        const auto length = static_cast<std::size_t>(std::max<std::int64_t>(stretches[b].end - stretches[b].first, 0));
        decoded[b].sum.reserve(length);
        decoded[b].difference.reserve(length);
        for (auto& w : walls[b]) w.reserve(std::min<std::size_t>(length, static_cast<std::size_t>(carrierseconds * rate)));
    }
    playback.resize(static_cast<std::size_t>(runframes(rate)) * playbackframebytes);
}

banddecoder::~banddecoder() = default;

void banddecoder::process(std::span<const std::byte> capture)
{
    const std::size_t run = static_cast<std::size_t>(runframes(framerate)) * captureframebytes;
    const std::size_t whole = capture.size() / captureframebytes * captureframebytes;
    for (std::size_t at = 0; at < whole; at += run) decoderun(capture.subspan(at, std::min(run, whole - at)));
}

void banddecoder::decoderun(std::span<const std::byte> capture)
{
    const auto n = static_cast<std::int64_t>(capture.size() / captureframebytes);
    const std::span<std::byte> out(playback.data(), static_cast<std::size_t>(n) * playbackframebytes);
    const blockresult result = chain.process(capture, out);
    const std::int64_t firstin = taken;
    taken += n;

    // Output frame i of this run is capture frame firstin + i - latency.
    for (std::size_t b = 0; b < stretches.size(); ++b) {
        const bandstretch& band = stretches[b];
        const std::int64_t from = std::max(band.first, firstin - latency);
        const std::int64_t to = std::min({band.end, firstin + n - latency, captureend});
        for (std::int64_t frame = from; frame < to; ++frame) {
            const std::byte* p = out.data() + static_cast<std::size_t>(frame - firstin + latency) * playbackframebytes;
            const float front = outputsample(p + 3 * band.side);
            const float back = outputsample(p + 3 * (2 + band.side));
            decoded[b].sum.push_back(front - back);
            decoded[b].difference.push_back(back);
        }
        // The run's carrier readings count for a band whose capture holds
        // the run's frames (the readings are of the capture, not delayed).
        const std::int64_t inside = std::min({band.end, firstin + n, captureend}) - std::max(band.first, firstin);
        if (inside > 0) {
            // A few seconds of the capture tell its carrier band's level;
            // more would only cost memory on a long band.
            const std::int64_t from = std::max(band.first, firstin);
            const auto kept = static_cast<std::int64_t>(walls[b][0].size());
            const std::int64_t wanted = std::min(inside, std::max<std::int64_t>(carrierseconds * framerate - kept, 0));
            for (std::int64_t frame = from; frame < from + wanted; ++frame) {
                const std::byte* p = capture.data() + static_cast<std::size_t>(frame - firstin) * captureframebytes;
                walls[b][0].push_back(tofloat(unpack24(p) >> 8));
                walls[b][1].push_back(tofloat(unpack24(p + 3) >> 8));
            }
            const carrierreading& reading = result.sides[band.side];
            openframes[b] += static_cast<double>(result.openframes[band.side]) * static_cast<double>(inside) / static_cast<double>(n);
            bandframes[b] += static_cast<double>(inside);
            if (reading.leveldbfs > -200 || reading.cnrdb > -200) {
                readingruns[b] += 1;
                levelsum[b] += reading.leveldbfs;
                cnrs[b].push_back(reading.cnrdb);
            }
        }
    }
}

std::vector<bandsignals> banddecoder::finish()
{
    // Silence after the end brings out the chain's last `latency` frames;
    // nothing of it counts for a band.
    captureend = taken;
    std::vector<std::byte> silence(static_cast<std::size_t>(runframes(framerate)) * captureframebytes);
    std::int64_t flushed = 0;
    while (flushed < latency + 1) {
        decoderun(silence);
        flushed += runframes(framerate);
    }
    for (std::size_t b = 0; b < stretches.size(); ++b) {
        decoded[b].carriershare = bandframes[b] > 0 ? openframes[b] / bandframes[b] : 0;
        if (readingruns[b] > 0) {
            decoded[b].carrierleveldbfs = levelsum[b] / readingruns[b];
            // The median: a run or two of a meter settling says little.
            std::vector<double>& c = cnrs[b];
            std::nth_element(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(c.size() / 2), c.end());
            decoded[b].carriercnrdb = c[c.size() / 2];
        }
        const crossspectra spectra = measurespectra(walls[b][0], walls[b][1], framerate);
        for (int wall = 0; wall < 2; ++wall) decoded[b].carrierbanddbfs[wall] = carrierbandlevel(spectra, wall);
        readcrosstalk(spectra, stretches[b].side, decoded[b]);
        walls[b] = {};
    }
    return std::move(decoded);
}

}  // namespace zelvane
