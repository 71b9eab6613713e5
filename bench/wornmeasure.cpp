// zelvane-worn-measure: the worn-record figures of the CD-4 chain, on records
// made by the record model (testrecord/), each decoded with the stage in
// question on and off. Prints one line per figure; takes no options.
//
//   clicks     20 clicks a second (the model's default lengths, 20 us to 2 ms,
//              with the carrier's dropouts under them), programme tones in
//              all four channels: the energy of (decode with clicks - decode
//              without) in the back outputs and in the difference
//              (front - back) / 2, with the click guard on and off, and the
//              longest stretch of that difference error beyond each click
//   fade       the carrier fading to nothing over 3 s, held off 1 s, back
//              over 3 s: the largest frame-to-frame step of every output
//              during the fade against the same record's without the fade,
//              and the backs against the fronts once the carrier is gone
//   crosstalk  carrier crosstalk at -15 dB: THD+N of a 1 kHz difference tone
//              at 5 kHz of deviation (half of what the band allows below
//              the carrier), canceller on and off, and with no crosstalk
//   noise      the same tone's S/N in the difference at carrier-to-noise
//              ratios of 30, 20, 15, 10, 8, 6 and 4 dB, the tracker on and off
//              (the difference forced on, so the blend does not hide it)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

#include "dsp/chain.h"
#include "testrecord/recordmodel.h"

namespace {

using namespace zelvane;

constexpr int rate = 96000;
constexpr double carrieramplitude = 0.056;  // -25 dBFS

struct quad {
    std::vector<float> fl, fr, bl, br;
};

using tonelist = std::vector<std::pair<double, double>>;  // {Hz, peak amplitude}

// A programme of tones per channel.
programme tones(double seconds, tonelist fl, tonelist fr, tonelist bl, tonelist br)
{
    const auto frames = static_cast<std::int64_t>(seconds * programmerate);
    auto n = std::make_shared<std::int64_t>(0);
    return {frames, [=](quadsample& q, double& carrier) {
                const double t = static_cast<double>((*n)++) / programmerate;
                const auto sum = [t](const tonelist& list) {
                    double v = 0;
                    for (const auto& [hz, peak] : list)
                        v += peak * std::sin(2 * std::numbers::pi * hz * t);
                    return v;
                };
                q = {sum(fl), sum(fr), sum(bl), sum(br)};
                carrier = carrieramplitude;
            }};
}

quad decode(const std::vector<stereosample>& capture, const chainsettings& settings)
{
    std::vector<std::byte> in(capture.size() * 6);
    for (std::size_t i = 0; i < capture.size(); ++i) {
        for (int w = 0; w < 2; ++w) {
            const double v = w == 0 ? capture[i].left : capture[i].right;
            const auto s = static_cast<std::int32_t>(std::clamp(std::lround(v * 8388608.0), -8388608L, 8388607L));
            for (int b = 0; b < 3; ++b)
                in[i * 6 + static_cast<std::size_t>(3 * w + b)] = static_cast<std::byte>((static_cast<std::uint32_t>(s) >> (8 * b)) & 0xff);
        }
    }
    std::vector<std::byte> out(capture.size() * 12);
    decoderchain chain(rate);
    chain.configure(settings);
    constexpr std::size_t run = 4800;
    for (std::size_t at = 0; at < capture.size(); at += run) {
        const std::size_t n = std::min(run, capture.size() - at);
        chain.process(std::span(in).subspan(at * 6, n * 6), std::span(out).subspan(at * 12, n * 12));
    }
    quad q;
    for (auto* v : {&q.fl, &q.fr, &q.bl, &q.br})
        v->resize(capture.size());
    for (std::size_t i = 0; i < capture.size(); ++i) {
        float* channels[4] = {&q.fl[i], &q.fr[i], &q.bl[i], &q.br[i]};
        for (std::size_t c = 0; c < 4; ++c) {
            const std::byte* p = out.data() + i * 12 + 3 * c;
            std::uint32_t u = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                              static_cast<std::uint32_t>(p[2]) << 16;
            const auto s = static_cast<std::int32_t>(u << 8) >> 8;
            *channels[c] = static_cast<float>(s / 8388608.0);
        }
    }
    return q;
}

double db(double ratio) { return 10 * std::log10(ratio); }

// THD+N (ratio) or S/N of a tone of `hz` in x from `from` on.
double rest(const std::vector<double>& x, std::size_t from, double hz)
{
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0, mean = 0;
    const auto count = static_cast<double>(x.size() - from);
    for (std::size_t n = from; n < x.size(); ++n)
        mean += x[n] / count;
    for (std::size_t n = from; n < x.size(); ++n) {
        const double s = std::sin(2 * std::numbers::pi * hz * static_cast<double>(n) / rate);
        const double c = std::cos(2 * std::numbers::pi * hz * static_cast<double>(n) / rate);
        ss += s * s, cc += c * c, sc += s * c, xs += (x[n] - mean) * s, xc += (x[n] - mean) * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det;
    const double b = (xc * ss - xs * sc) / det;
    double r = 0, tone = 0;
    for (std::size_t n = from; n < x.size(); ++n) {
        const double f = a * std::sin(2 * std::numbers::pi * hz * static_cast<double>(n) / rate) +
                         b * std::cos(2 * std::numbers::pi * hz * static_cast<double>(n) / rate);
        r += (x[n] - mean - f) * (x[n] - mean - f);
        tone += f * f;
    }
    return std::sqrt(r / tone);
}

std::vector<double> halfdifference(const std::vector<float>& front, const std::vector<float>& back)
{
    std::vector<double> d(front.size());
    for (std::size_t n = 0; n < d.size(); ++n)
        d[n] = 0.5 * (static_cast<double>(front[n]) - back[n]);
    return d;
}

void clicks()
{
    recordsettings s;
    s.wear.noisecnrdb = 40;
    const programme p = tones(6, {{440, 0.1}}, {{700, 0.1}}, {{1100, 0.1}}, {{1900, 0.1}});
    const auto clean = makerecord(s, p);
    s.wear.clicks.persecond = 20;
    recordtruth truth;
    const auto hit = makerecord(s, p, &truth);

    chainsettings on;
    chainsettings off;
    off.declick = false;
    const quad cleanon = decode(clean, on), hiton = decode(hit, on);
    const quad cleanoff = decode(clean, off), hitoff = decode(hit, off);
    const auto energy = [](const std::vector<float>& a, const std::vector<float>& b) {
        double e = 0;
        for (std::size_t n = rate; n < a.size(); ++n)
            e += (static_cast<double>(a[n]) - b[n]) * (static_cast<double>(a[n]) - b[n]);
        return e;
    };
    const double rearon = energy(hiton.bl, cleanon.bl) + energy(hiton.br, cleanon.br);
    const double rearoff = energy(hitoff.bl, cleanoff.bl) + energy(hitoff.br, cleanoff.br);
    const auto don = halfdifference(hiton.fl, hiton.bl), dcleanon = halfdifference(cleanon.fl, cleanon.bl);
    const auto doff = halfdifference(hitoff.fl, hitoff.bl), dcleanoff = halfdifference(cleanoff.fl, cleanoff.bl);
    double diffon = 0, diffoff = 0;
    for (std::size_t n = rate; n < don.size(); ++n) {
        diffon += (don[n] - dcleanon[n]) * (don[n] - dcleanon[n]);
        diffoff += (doff[n] - dcleanoff[n]) * (doff[n] - dcleanoff[n]);
    }
    // The longest run of difference error above -40 dBFS that a click leaves
    // beyond its own end (the chain's latency taken off).
    decoderchain probe(rate);
    const auto latency = static_cast<std::int64_t>(std::lround(probe.latencyframes()));
    double longest = 0;
    int alone = 0;
    for (std::size_t k = 0; k < truth.events.clicks.size(); ++k) {
        const clickevent& c = truth.events.clicks[k];
        // Only clicks with no other within 60 ms after, so the next one's
        // error is not taken for this one's.
        const bool next = k + 1 < truth.events.clicks.size() && truth.events.clicks[k + 1].frame < c.frame + 6 * rate / 100;
        if (c.thump || c.frame < rate || next)
            continue;
        ++alone;
        std::int64_t last = -1;
        for (std::int64_t n = c.frame + latency; n < c.frame + latency + rate / 20 && n < static_cast<std::int64_t>(don.size()); ++n)
            if (std::abs(don[static_cast<std::size_t>(n)] - dcleanon[static_cast<std::size_t>(n)]) > 1e-2)
                last = n;
        if (last >= 0)
            longest = std::max(longest, static_cast<double>(last - (c.frame + latency + c.frames)) / rate);
    }
    std::printf("clicks     %zu clicks in 6 s: back outputs' error %.1f dB below the guard off; difference's error "
                "%.1f dB below; longest difference error above -40 dBFS after a click's end %.2f ms (of %d clicks alone)\n",
                truth.events.clicks.size(), db(rearoff / rearon), db(diffoff / diffon), longest * 1e3, alone);
}

void fade()
{
    recordsettings s;
    s.wear.noisecnrdb = 40;
    const programme p = tones(10, {{440, 0.1}}, {{700, 0.1}}, {{1100, 0.1}}, {{1900, 0.1}});
    const auto steady = decode(makerecord(s, p), {});
    s.wear.fade = {1.0, 3.0, 1.0};
    const auto faded = decode(makerecord(s, p), {});
    const auto step = [](const std::vector<float>& x, std::size_t from, std::size_t to) {
        float most = 0;
        for (std::size_t n = from + 1; n < to; ++n)
            most = std::max(most, std::abs(x[n] - x[n - 1]));
        return most;
    };
    const std::size_t from = rate, to = 9 * rate;
    double worst = 0;
    const std::vector<float>* f[4] = {&faded.fl, &faded.fr, &faded.bl, &faded.br};
    const std::vector<float>* st[4] = {&steady.fl, &steady.fr, &steady.bl, &steady.br};
    for (int c = 0; c < 4; ++c)
        worst = std::max(worst, static_cast<double>(step(*f[c], from, to) / step(*st[c], from, to)));
    const auto rms = [](const std::vector<float>& x, std::size_t a, std::size_t b) {
        double e = 0;
        for (std::size_t n = a; n < b; ++n)
            e += static_cast<double>(x[n]) * x[n];
        return std::sqrt(e / static_cast<double>(b - a));
    };
    // The carrier is gone from 4 s to 5 s; read 4.3-4.9 s (the chain's delay and the meter's fall inside).
    const std::size_t a = 43 * rate / 10, b = 49 * rate / 10;
    std::printf("fade       largest step during the fade %.3f of the steady record's; once gone: back-left %.2f dB "
                "against front-left, back-right %.2f dB against front-right\n",
                worst, 20 * std::log10(rms(faded.bl, a, b) / rms(faded.fl, a, b)),
                20 * std::log10(rms(faded.br, a, b) / rms(faded.fr, a, b)));
}

// The left wall's 1 kHz difference tone scaled to `peakhz` of deviation.
double toneamplitude(const recordsettings& s, double peakhz)
{
    recordtruth t;
    makerecord(s, tones(0.2, {{1000, 0.1}}, {}, {{1000, -0.1}}, {}), &t);
    return 0.1 * peakhz / t.peakdeviationhz;
}

programme lefttone(double seconds, double a)
{
    return tones(seconds, {{1000, a}}, {{1700, 0.05}, {330, 0.05}}, {{1000, -a}}, {{1700, -0.05}, {330, -0.05}});
}

void crosstalk()
{
    recordsettings s;
    const double a = toneamplitude(s, 5000);
    const auto none = makerecord(s, lefttone(2, a));
    s.pickup.carriercrosstalkdb = -15;
    s.pickup.carriercrosstalkdegrees = 40;
    const auto mixed = makerecord(s, lefttone(2, a));
    chainsettings on;
    chainsettings off;
    off.crosstalkcancel = false;
    const std::size_t from = rate / 2;
    const auto thdn = [&](const std::vector<stereosample>& r, const chainsettings& c) {
        const quad q = decode(r, c);
        return 100 * rest(halfdifference(q.fl, q.bl), from, 1000);
    };
    std::printf("crosstalk  -15 dB at 40 degrees, 1 kHz difference at 5 kHz deviation: THD+N %.3f %% cancelled, "
                "%.3f %% not cancelled, %.3f %% with no crosstalk\n",
                thdn(mixed, on), thdn(mixed, off), thdn(none, on));
}

void noise()
{
    recordsettings s;
    const double a = toneamplitude(s, 5000);
    std::printf("noise      difference S/N of a 1 kHz tone at 5 kHz deviation (tracker on / off):");
    for (const double cnr : {30.0, 20.0, 15.0, 10.0, 8.0, 6.0, 4.0}) {
        s.wear.noisecnrdb = cnr;
        const auto r = makerecord(s, lefttone(2, a));
        chainsettings on;
        on.forcedifference = true;
        chainsettings off = on;
        off.trackcarrier = false;
        const quad qon = decode(r, on), qoff = decode(r, off);
        std::printf("  %g dB: %.1f / %.1f", cnr, -20 * std::log10(rest(halfdifference(qon.fl, qon.bl), rate / 2, 1000)),
                    -20 * std::log10(rest(halfdifference(qoff.fl, qoff.bl), rate / 2, 1000)));
    }
    std::printf(" dB\n");
}

}  // namespace

int main()
{
    clicks();
    fade();
    crosstalk();
    noise();
}
