// Worn records: clicks, and a carrier that fades away and comes back.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <fmt/format.h>

#include "bench/figures/figures.h"
#include "bench/figures/rig.h"
#include "dsp/chainsettings.h"

namespace zelvane::figures {

namespace {

struct variant {
    std::string name;
    chainsettings settings;
};

// Programme material with something in every channel: independent pink noise
// in the four, so that the difference of each wall carries music.
programmeplan musicplan(double seconds)
{
    programmeplan plan;
    for (int c = 0; c < 4; ++c) {
        band b = alone(c, signalkind::pink, seconds);
        b.leveldbfs = -26;
        b.together = c > 0;
        plan.bands.push_back(b);
    }
    return plan;
}

// A second-order Butterworth high-pass (bilinear, pre-warped), run forward.
std::vector<float> highpass(std::span<const float> x, double rate, double hz)
{
    const double k = std::tan(std::numbers::pi * hz / rate), q = std::sqrt(0.5);
    const double norm = 1 / (1 + k / q + k * k);
    const double b0 = norm, b1 = -2 * norm, b2 = norm;
    const double a1 = 2 * (k * k - 1) * norm, a2 = (1 - k / q + k * k) * norm;
    std::vector<float> y(x.size());
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (std::size_t n = 0; n < x.size(); ++n) {
        const double v = b0 * x[n] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x[n];
        y2 = y1;
        y1 = v;
        y[n] = static_cast<float>(v);
    }
    return y;
}

std::vector<float> minus(std::span<const float> a, std::span<const float> b)
{
    std::vector<float> d(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) d[i] = a[i] - b[i];
    return d;
}

}  // namespace

std::string clicksfigure(const figureoptions& o)
{
    std::string out =
        "Clicks: a record with 20 clicks a second, and one with one a second (20 us - 2 ms, -32 to -6 dBFS at the stylus, a third in one wall only, "
        "the carrier dropping under each) against the same record without them; pink noise at -26 dBFS in all four "
        "channels, 10 s. Energy of (decode with clicks - decode without) in the rear outputs, and of its difference "
        "part ((front - back) / 2, without the sum's clicks, which the chain leaves to the listener's declicker), "
        "against the same with declick off; and the longest burst "
        "in a rear output beyond the click: how long after a click's end the rear's error, beyond what the front "
        "of its side gets (the sum's click is in both), stays within 20 dB of the programme's level in the rears "
        "(1 ms RMS windows; up to 1 ms before the next click at most, where that click's own error begins), as it is "
        "and above 200 Hz.\n";
    out += fmt::format("{:>7}  {:<20} {:>14} {:>9} {:>14} {:>9} {:>20} {:>20}\n", "rate", "chain", "rear error", "vs off",
                       "its difference", "vs off", "burst: longest/95 %", "above 200 Hz");
    // At 20 clicks a second the errors of neighbouring clicks run into one
    // another; one click a second shows each click's own.
    for (int rate : o.rates)
    for (double persecond : {20.0, 1.0}) {
        recordsettings clean = realpickup(rate);
        recordsettings clicky = clean;
        clicky.wear.clicks.persecond = persecond;
        clicky.seed = 7;
        clean.seed = 7;
        const programmeplan plan = musicplan(10);
        const madeprogramme p = makeprogramme(plan);
        const madecapture withclicks = makecapture(clicky, p);
        const madecapture without = makecapture(clean, p);
        // The blend also reacts to the carrier's dropouts under clicks; with
        // it held open (the difference forced on) what is left is the
        // concealment's alone.
        chainsettings off, held, heldoff;
        off.declick = false;
        held.forcedifference = true;
        heldoff = held;
        heldoff.declick = false;
        std::vector<variant> variants = {{"declick off", off},
                                         {"default (declick on)", {}},
                                         {"held, declick off", heldoff},
                                         {"held, declick on", held}};
        if (rate == streamrate) variants.insert(variants.begin(), {"--standard", standardsettings()});
        double offenergy = 0, offdifference = 0;
        const std::vector<clickevent>& clicks = withclicks.truth.events.clicks;
        const stretch whole{static_cast<std::int64_t>(0.5 * rate), withclicks.frames - static_cast<std::int64_t>(0.5 * rate)};
        for (const variant& v : variants) {
            const decode a = decodecapture(withclicks, v.settings);
            const decode b = decodecapture(without, v.settings);
            const auto oa = outputs(a, whole), ob = outputs(b, whole);
            std::array<std::vector<float>, 4> error;
            for (std::size_t c = 0; c < 4; ++c) error[c] = minus(oa[c], ob[c]);
            // Energy of the rears' error, both rears together.
            std::vector<float> rears(error[2]);
            rears.insert(rears.end(), error[3].begin(), error[3].end());
            const double energy = energydb(rears);
            // The difference's part of it: (front - back) / 2 of each side's
            // error, which the sum's click (left to the listener's own
            // declicker) is not in.
            std::vector<float> differences;
            for (std::size_t side = 0; side < 2; ++side)
                for (std::size_t i = 0; i < error[side].size(); ++i)
                    differences.push_back(0.5f * (error[side][i] - error[2 + side][i]));
            const double differenceenergy = energydb(differences);
            if (!v.settings.declick) {
                offenergy = energy;
                offdifference = differenceenergy;
            }
            // Bursts: per click, the rear's error beyond its front's (the sum's
            // click is in both; what is left is the difference's), in 1 ms
            // windows of RMS, after the click ends and before the next one
            // starts. A burst lasts while that error stays within 20 dB of
            // the programme's own level in the rears: quieter than that it is
            // no burst but a small change of the music. Read twice: as it is,
            // and above 200 Hz, which tells an audible burst from the
            // subsonic filter's slow ringing after a click.
            const std::size_t window = static_cast<std::size_t>(rate / 1000);
            // The next click's own error begins before it: the carrier
            // band-pass and the deviation's low-pass are linear-phase (half
            // lengths of 0.9 and 0.4 ms), the converter's anti-alias filter
            // rings ahead of an edge, and the concealment starts 0.3 ms early.
            // A burst is read up to 1 ms before the next click, so that none
            // of that is taken for the burst of the click before.
            const auto ahead = static_cast<std::int64_t>(rate / 1000);
            const double threshold = std::pow(10.0, (energydb(ob[2]) - 20) / 20);
            std::array<std::vector<float>, 2> excess, audible;
            for (std::size_t side = 0; side < 2; ++side) {
                excess[side] = minus(error[2 + side], error[side]);
                audible[side] = highpass(excess[side], rate, 200);
            }
            auto longestbursts = [&](const std::array<std::vector<float>, 2>& signal) {
                std::vector<double> bursts;
                for (std::size_t k = 0; k < clicks.size(); ++k) {
                    const clickevent& e = clicks[k];
                    if (e.thump || e.frame < whole.first) continue;
                    const std::int64_t end = e.frame + e.frames;
                    const std::int64_t until = std::min(k + 1 < clicks.size() ? clicks[k + 1].frame - ahead : withclicks.frames,
                                                        whole.first + whole.frames);
                    double longest = 0;
                    for (std::size_t side = 0; side < 2; ++side) {
                        if (!(e.walls & (side == 0 ? leftwall : rightwall))) continue;
                        std::int64_t last = -1;
                        for (std::int64_t n = e.frame; n + static_cast<std::int64_t>(window) <= until;
                             n += static_cast<std::int64_t>(window)) {
                            double sum = 0;
                            for (std::size_t j = 0; j < window; ++j) {
                                const double d = signal[side][static_cast<std::size_t>(n - whole.first) + j];
                                sum += d * d;
                            }
                            if (std::sqrt(sum / static_cast<double>(window)) > threshold) last = n + static_cast<std::int64_t>(window);
                        }
                        if (last > end) longest = std::max(longest, static_cast<double>(last - end) / rate);
                    }
                    bursts.push_back(longest);
                }
                std::sort(bursts.begin(), bursts.end());
                return bursts;
            };
            const std::vector<double> all = longestbursts(excess), heard = longestbursts(audible);
            auto longest = [](const std::vector<double>& b) { return b.empty() ? 0.0 : 1000 * b.back(); };
            auto p95 = [](const std::vector<double>& b) { return b.empty() ? 0.0 : 1000 * b[b.size() * 95 / 100]; };
            const bool against = v.settings.kind == chainkind::cd4 && v.settings.declick;
            out += fmt::format("{:>7}  {:<20} {:>9.1f} dBFS {:>9} {:>9.1f} dBFS {:>9} {:>9.2f} / {:>5.2f} ms {:>9.2f} / {:>5.2f} ms\n",
                               rate, v.name, energy, against ? fmt::format("{:+.1f} dB", energy - offenergy) : std::string("-"),
                               differenceenergy,
                               against ? fmt::format("{:+.1f} dB", differenceenergy - offdifference) : std::string("-"),
                               longest(all), p95(all), longest(heard), p95(heard));
        }
        out += fmt::format("         ({} clicks in the record, {:g} a second; held: the blend held open, --force-difference)\n",
                           clicks.size(), persecond);
    }
    return out;
}

std::string fadefigure(const figureoptions& o)
{
    std::string out =
        "A carrier that fades from full to nothing over 3 s, stays away 1 s and comes back over 3 s, under a 1 kHz tone "
        "at -26 dBFS in FL alone. Largest sample-to-sample change of each output during the fade, against the "
        "programme's own (the FL output of the same record without the fade); and once the carrier is gone, each rear "
        "against the decoded sum of its side ((front + back) / 2) and against its front.\n";
    out += fmt::format("{:>7}  {:<22} {:>9} {:>9} {:>9} {:>9}   {:>12} {:>12} {:>12}   {:>9}\n", "rate", "chain", "FL step",
                       "FR", "BL", "BR", "BL-sum dB", "BR-sum dB", "BL-FL dB", "worst at");
    for (int rate : o.rates) {
        const programmeplan plan{{alone(0, signalkind::tone, 10)}, 0.5};
        const madeprogramme p = makeprogramme(plan);
        recordsettings steady = realpickup(rate);
        recordsettings fading = steady;
        fading.wear.fade = {2.0, 3.0, 1.0};
        const madecapture faded = makecapture(fading, p);
        const madecapture kept = makecapture(steady, p);
        chainsettings gate;
        gate.softblend = false;
        std::vector<variant> variants = {{"hard gate (no blend)", gate}, {"default (soft blend)", {}}};
        if (rate == streamrate) variants.insert(variants.begin(), {"--standard", standardsettings()});
        const stretch fade{static_cast<std::int64_t>(2.0 * rate), static_cast<std::int64_t>(7.0 * rate)};
        const stretch gone{static_cast<std::int64_t>(5.2 * rate), static_cast<std::int64_t>(0.8 * rate)};
        for (const variant& v : variants) {
            const decode a = decodecapture(faded, v.settings);
            const decode b = decodecapture(kept, v.settings);
            const double own = largeststep(outputs(b, fade)[0]);
            out += fmt::format("{:>7}  {:<22}", rate, v.name);
            double worst = 0, worstat = 0;
            for (const auto& x : outputs(a, fade)) {
                out += fmt::format(" {:>6.2f} dB", db(largeststep(x) / own));
                for (std::size_t i = 1; i < x.size(); ++i)
                    if (std::abs(double(x[i]) - x[i - 1]) > worst) {
                        worst = std::abs(double(x[i]) - x[i - 1]);
                        worstat = static_cast<double>(fade.first + static_cast<std::int64_t>(i)) / rate;
                    }
            }
            const auto g = outputs(a, gone);
            std::array<std::vector<float>, 2> sum;
            for (std::size_t side = 0; side < 2; ++side) {
                sum[side].resize(g[side].size());
                for (std::size_t i = 0; i < g[side].size(); ++i) sum[side][i] = 0.5f * (g[side][i] + g[2 + side][i]);
            }
            // The right side plays nothing: its figures say only that it stays silent.
            out += fmt::format("   {:>12.2f} {:>12.2f} {:>12.2f}   {:>7.3f} s\n", energydb(g[2]) - energydb(sum[0]),
                               energydb(g[3]) - energydb(sum[1]), energydb(g[2]) - energydb(g[0]), worstat);
        }
    }
    out += "(steps: 0 dB is the programme's own largest step; a rear against the sum: 0 dB is stereo in all four; the "
           "fade runs from 2 s, the carrier is gone from 5 to 6 s and back by 9 s. The blend's largest step falls in the "
           "last 30 ms before the carrier is gone: there what the carrier band-pass lets through of the sum (its stop "
           "band is 70 dB; the tone comes through some 90 dB down) beats with a carrier 70 dB under its usual level)\n";
    return out;
}

}  // namespace zelvane::figures
