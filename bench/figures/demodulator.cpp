// What the demodulator makes of the carrier: DC and rumble from the
// turntable's speed, distortion against deviation, the other wall's carrier,
// and noise against the carrier-to-noise ratio.
#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <numbers>
#include <future>
#include <limits>

#include <fmt/format.h>

#include "bench/figures/figures.h"
#include "bench/figures/rig.h"
#include "dsp/chainsettings.h"
#include "dsp/fft.h"
#include "dsp/samples.h"

namespace zelvane::figures {

namespace {

constexpr std::array<const char*, 4> outputnames = {"FL", "FR", "BL", "BR"};

// One table row's chain: the label printed for it and the settings it decodes with.
struct variant {
    std::string name;
    chainsettings settings;
};

// The default chain, and at 96 kHz the fixed-point chain as it stands
// (--standard): "before".
std::vector<variant> withstandard(int rate, chainsettings now = {})
{
    // The default chain's entry stays last whatever the rate, because the fixed-point one is
    // inserted in front of it. crosstalkfigure relies on this when it inserts before the last
    // entry and renames it.
    std::vector<variant> v = {{"default chain", now}};
    if (rate == streamrate) v.insert(v.begin(), {"--standard", standardsettings()});
    return v;
}

// The steady middle of a band: `lead` seconds after its start (the filters
// and the blend settled), `tail` before its end.
stretch steady(const madeprogramme& p, std::size_t band, int rate, double lead, double tail)
{
    // The result is in capture frames, counted from the start of the decode. The band's end is
    // kept in programme frames, so it is scaled by the ratio of the two rates; its start is
    // already taken in seconds.
    const bandplace& place = p.places[band];
    const double scale = static_cast<double>(rate) / programmerate;
    // Rounding the start up and the end down keeps the stretch inside the band. A 2 s band with
    // 0.5 s of lead and 0.2 s of tail leaves 1.3 s, about 124800 frames at 96 kHz.
    const auto first = static_cast<std::int64_t>(std::ceil((place.startseconds() + lead) * rate));
    const auto end = static_cast<std::int64_t>(std::floor(static_cast<double>(place.end) * scale - tail * rate));
    // A band shorter than lead and tail together gives an empty stretch rather than a negative
    // length.
    return {first, std::max<std::int64_t>(0, end - first)};
}

// Per unit of trim gain, the peak of the difference tone in the front-left
// output for each Hz of deviation, as the chain decodes it: read from a decode
// at a small deviation, so that a trim can bring any deviation to -6 dBFS at
// the output whatever the chain's own scale.
double outputperhz(const recordsettings& rs, chainsettings s, double hz)
{
    // Hz of carrier deviation per unit of tone peak, at this tone's frequency. Dividing a wanted
    // deviation by it gives the programme level to cut: at 10000 Hz per unit, 1 kHz needs a peak
    // of 0.1.
    const double perpeak = deviationperpeak(rs, hz);
    const double peak = 1000.0 / perpeak;  // 1 kHz of deviation
    const programmeplan plan{{differencetone(0, hz, 2, peak)}, 0.3};
    const madeprogramme p = makeprogramme(plan);
    // With unit trims the result is the scale per unit of gain that differencethd divides by. The
    // settings are a copy, so the caller's trims stay as they were.
    s.trim[0].gain = s.trim[1].gain = 1;
    const decode d = decodecapture(makecapture(rs, p), s);
    // The test tone deviates the carrier by 1000 Hz, so dividing the measured peak by 1000 gives
    // output per Hz.
    return tonepeak(outputs(d, steady(p, 0, rs.capturerate, 0.5, 0.2))[0], rs.capturerate, hz) / 1000.0;
}

// THD+N of a 1 kHz difference tone on the left wall at `deviationhz` of
// peak deviation, the output brought to -6 dBFS by the trim (CD-4 chain) or
// left at the chain's own scale (the fixed-point chain, which has no trim).
struct tonedecode {
    // A ratio, not a percentage: 0.01 is printed as 1 %.
    double thdn = 0;
    double peak = 0;  // the output tone's peak
};
// The programme must already hold the 1 kHz tone cut for this deviation; the deviation passed here
// sets the trim and does not change the record. perhz comes from outputperhz for the same settings
// and is ignored for the fixed-point chain.
tonedecode differencethd(const recordsettings& rs, const madeprogramme& p, chainsettings s, double deviationhz,
                         double perhz)
{
    // 0.5 of full scale is -6 dBFS. With perhz at 1e-4 and 4500 Hz of deviation the untrimmed peak
    // would be 0.45, so the gain becomes about 1.11.
    if (s.kind == chainkind::cd4) s.trim[0].gain = s.trim[1].gain = 0.5 / (perhz * deviationhz);
    const decode d = decodecapture(makecapture(rs, p), s);
    const auto x = outputs(d, steady(p, 0, rs.capturerate, 0.6, 0.2))[0];
    return {thdplusnoise(x, rs.capturerate, 1000, 20000), tonepeak(x, rs.capturerate, 1000)};
}

std::string percent(double ratio) { return fmt::format("{:.3f} %", 100 * ratio); }

// THD+N at a deviation as an ideal plain FM demodulator reads the left
// wall's capture (written here, not the decoder's): the analytic signal of
// the carrier band (18-47 kHz) by one transform of the whole stretch, its
// instantaneous frequency, and that low-passed to 15 kHz by the same
// transform. What the band limits of the record take from the carrier shows
// here with nothing done about it.
double idealthd(const recordsettings& rs, const madeprogramme& p)
{
    // Takes the same record settings and programme as differencethd, so the two rows of the table
    // differ in the demodulator and not in the capture.
    const madecapture c = makecapture(rs, p);
    const std::size_t frames = static_cast<std::size_t>(c.frames);
    // The length is rounded up to a power of two, and the frames past the capture stay zero. The
    // edges this makes fall outside the steady stretch that is read at the end.
    const std::size_t n = std::bit_ceil(frames);
    std::vector<std::complex<double>> z(n);
    // The left wall is the first three bytes of each frame. unpack24 leaves the sample in the
    // upper 24 bits, so the shift brings it back to 24-bit scale before the conversion.
    for (std::size_t i = 0; i < frames; ++i) z[i] = tofloat(unpack24(&c.bytes[i * captureframebytes]) >> 8);
    const fft transform(n);
    transform.forward(z);
    const double rate = rs.capturerate;
    for (std::size_t k = 0; k < n; ++k) {
        const double f = binfrequency(k, n, rate);
        // Dropping the negative frequencies and doubling the positive ones turns the real carrier
        // into its analytic signal, whose angle is the carrier's phase. The band limits also
        // remove the sum signal below 18 kHz.
        z[k] *= (f >= 18000 && f <= 47000) ? 2.0 : 0.0;
    }
    transform.inverse(z);
    std::vector<std::complex<double>> deviation(n);
    // The angle between neighbouring samples is the phase step, and its product with rate / 2 pi
    // is the frequency. At 96 kHz an unmodulated 30 kHz carrier steps by 112.5 degrees, which
    // gives 30000 Hz and so a deviation of 0. The loop starts at 1 because each step needs the
    // sample before it.
    for (std::size_t i = 1; i < frames; ++i)
        deviation[i] = std::arg(z[i] * std::conj(z[i - 1])) * rate / (2 * std::numbers::pi) - 30000.0;
    transform.forward(deviation);
    // The bins are cut on both sides of zero alike, so the filtered deviation remains real and
    // taking its real part below loses nothing.
    for (std::size_t k = 0; k < n; ++k)
        if (std::abs(binfrequency(k, n, rate)) > 15000) deviation[k] = 0;
    transform.inverse(deviation);
    const stretch st = steady(p, 0, rs.capturerate, 0.6, 0.2);
    std::vector<float> x(static_cast<std::size_t>(st.frames));
    // The values are in Hz, not fractions of full scale. THD+N is a ratio, so they need no
    // scaling.
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(deviation[static_cast<std::size_t>(st.first) + i].real());
    return thdplusnoise(x, rate, 1000, 20000);
}

}  // namespace

std::string speedfigure(const figureoptions& o)
{
    std::string out = "DC in every output with the turntable 0.5 % fast and slow (the carrier at 30.15 / 29.85 kHz), and the "
                      "output below 20 Hz with 0.1 % wow at 0.55 Hz; a 1 kHz tone at -26 dBFS in FL, read from 2 s in "
                      "(the subsonic filters settled) to the end. The largest of the four outputs.\n";
    out += fmt::format("{:>7}  {:<14} {:>12} {:>12} {:>16}\n", "rate", "chain", "DC +0.5 %", "DC -0.5 %", "wow: <20 Hz");
    for (int rate : o.rates) {
        const programmeplan plan{{alone(0, signalkind::tone, 14)}};
        const madeprogramme p = makeprogramme(plan);
        // The three records are made once per rate and decoded by each variant, so the chains are
        // compared on identical captures: 0 is fast, 1 is slow, 2 has the wow.
        std::array<madecapture, 3> captures;
        for (int k = 0; k < 3; ++k) {
            recordsettings rs = realpickup(rate);
            // A constant speed error moves the carrier by a constant amount, 0.5 % of 30 kHz being
            // 150 Hz, which a demodulator reads as DC. Wow moves it slowly up and down, so that
            // case is read as level below 20 Hz instead.
            if (k < 2) rs.turntable.speedpercent = k == 0 ? 0.5 : -0.5;
            else rs.turntable.wow = {0.1, 0.55};
            captures[static_cast<std::size_t>(k)] = makecapture(rs, p);
        }
        for (const variant& v : withstandard(rate)) {
            // Starting values for the maximum, which also act as a floor: a quieter reading prints
            // as -200 dBFS.
            std::array<double, 3> worst{-200, -200, -200};
            for (int k = 0; k < 3; ++k) {
                const decode d = decodecapture(captures[static_cast<std::size_t>(k)], v.settings);
                const auto outs = outputs(d, steady(p, 0, rate, 2.0, 0.3));
                for (const auto& x : outs)
                    worst[static_cast<std::size_t>(k)] = std::max(worst[static_cast<std::size_t>(k)],
                                                                  k < 2 ? dcdbfs(x) : bandleveldbfs(x, rate, 0, 20, 0.1));
            }
            out += fmt::format("{:>7}  {:<14} {:>7.1f} dBFS {:>7.1f} dBFS {:>11.1f} dBFS\n", rate, v.name, worst[0], worst[1],
                               worst[2]);
        }
    }
    return out;
}

std::string distortionfigure(const figureoptions& o)
{
    std::string out = "THD+N (20 Hz - 20 kHz) of a 1 kHz difference tone on the left wall (FL = -BL, the sum silent) against "
                      "the carrier's peak deviation, read in the FL output. The band (20-45 kHz around 30 kHz) allows 9 kHz "
                      "for a 1 kHz tone: its lower sidebands then reach 20 kHz. Flat pickup, and the 40 kHz resonance.\n";
    // The last value goes past the 9 kHz limit on purpose, to show where the record itself starts
    // to lose sidebands.
    const std::array<double, 6> deviations = {1000, 3000, 6000, 8000, 9000, 12000};
    for (int rate : o.rates) {
        for (int pickup = 0; pickup < 2; ++pickup) {
            recordsettings rs;
            rs.capturerate = rate;
            if (pickup == 1) rs.pickup.resonancehz = 40000;
            const double perpeak = deviationperpeak(rs, 1000);
            out += fmt::format("\n{} Hz capture, {}\n{:>14}", rate, pickup ? "40 kHz resonance (Q 1.5)" : "flat pickup",
                               "deviation Hz");
            for (double dev : deviations) out += fmt::format(" {:>10.0f}", dev);
            out += "\n";
            for (const variant& v : withstandard(rate)) {
                // The scale is measured once per variant and reused for the whole row, as it does
                // not depend on the deviation. The 1 for the fixed-point chain is a filler that
                // differencethd does not use.
                const double perhz = v.settings.kind == chainkind::cd4 ? outputperhz(rs, v.settings, 1000) : 1;
                out += fmt::format("{:>14}", v.name);
                for (double dev : deviations) {
                    const programmeplan plan{{differencetone(0, 1000, 2.5, dev / perpeak)}, 0.3};
                    const tonedecode t = differencethd(rs, makeprogramme(plan), v.settings, dev, perhz);
                    // The trim aims the CD-4 chain at a peak of 0.5, so the mark matters mostly
                    // for the fixed-point chain, which keeps its own scale and can clip at high
                    // deviation.
                    out += fmt::format(" {:>8.3f} %{}", 100 * t.thdn, t.peak > 0.99 ? "!" : "");
                }
                out += "\n";
            }
            // This row uses no decoder chain, so it is computed once per pickup and not per
            // variant.
            out += fmt::format("{:>14}", "ideal plain");
            for (double dev : deviations) {
                const programmeplan plan{{differencetone(0, 1000, 2.5, dev / perpeak)}, 0.3};
                out += fmt::format(" {:>8.3f} %", 100 * idealthd(rs, makeprogramme(plan)));
            }
            out += "\n";
        }
    }
    out += "(ideal plain: the instantaneous frequency of the capture's carrier band by whole-stretch transforms, "
           "written here, what a plain FM demodulator with no band limit of its own makes of the record; "
           "! : the output reached full scale; 12 kHz is beyond what the band allows: the record itself loses the "
           "lower sidebands there)\n";
    return out;
}

std::string crosstalkfigure(const figureoptions& o)
{
    std::string out = "The other wall's carrier at -15 dB in each wall's capture (the pickup's separation in the carrier band): "
                      "THD+N of a 1 kHz difference tone on the left wall at half the band's deviation (4.5 kHz), the right "
                      "wall carrying a 1.3 kHz difference tone at the same deviation; the canceller on and off. 40 kHz "
                      "resonance.\n";
    out += fmt::format("{:>7}  {:>7}  {:<22} {:>10}\n", "rate", "phase", "chain", "THD+N");
    for (int rate : o.rates) {
        for (double phase : {0.0, 90.0}) {
            recordsettings rs = realpickup(rate);
            rs.pickup.carriercrosstalkdb = -15;
            rs.pickup.carriercrosstalkdegrees = phase;
            // Each tone gets its own scale because the deviation per unit of peak depends on the
            // tone's frequency. With one shared factor the two walls would not both reach 4.5 kHz.
            const double perpeak = deviationperpeak(rs, 1000);
            const double perpeakright = deviationperpeak(rs, 1300);
            band left = differencetone(0, 1000, 3, 4500 / perpeak);
            band right = differencetone(1, 1300, 3, 4500 / perpeakright);
            // Both walls must be modulated at the same time, or the left tone would be measured
            // against an unmodulated neighbour.
            right.together = true;
            const madeprogramme p = makeprogramme({{left, right}, 0.3});
            chainsettings off;
            off.crosstalkcancel = false;
            std::vector<variant> variants = withstandard(rate);
            // Inserting before the last entry gives the order --standard (at 96 kHz), canceller
            // off, canceller on, and leaves the default chain at the back for the renaming.
            variants.insert(variants.end() - 1, {"canceller off", off});
            variants.back().name = "default (canceller on)";
            // A trim per variant from the clean pickup's scale, which the
            // crosstalk does not change.
            for (const variant& v : variants) {
                recordsettings clean = rs;
                // Minus infinity dB is a gain of zero, so no carrier leaks across while the scale
                // is measured.
                clean.pickup.carriercrosstalkdb = -std::numeric_limits<double>::infinity();
                const double perhz = v.settings.kind == chainkind::cd4 ? outputperhz(clean, v.settings, 1000) : 1;
                const tonedecode t = differencethd(rs, p, v.settings, 4500, perhz);
                out += fmt::format("{:>7}  {:>5.0f} °  {:<22} {:>10}\n", rate, phase, v.name, percent(t.thdn));
            }
        }
    }
    out += fmt::format("\nCalibrated front/back separation with the other wall's carrier at -15 dB ({} Hz):\n", o.rates.front());
    std::vector<cuttingcurve> curves(everycuttingcurve().begin(), everycuttingcurve().end());
    std::vector<std::future<separationrun>> pending;
    for (const cuttingcurve& c : curves) {
        recordsettings rs = realpickup(o.rates.front());
        rs.cut.curve = c;
        rs.pickup.carriercrosstalkdb = -15;
        // The settings are captured by value because the loop's variable is gone before the task
        // may have finished. Each curve runs on a thread of its own.
        pending.push_back(std::async(std::launch::async, [rs] { return separation(rs, 4, 3); }));
    }
    std::vector<separationrun> runs;
    // Collecting in launch order keeps each run at the index of its curve, whichever finishes
    // first; separationtable gets the two lists side by side. An exception in a task is rethrown
    // here.
    for (auto& f : pending) runs.push_back(f.get());
    out += separationtable(curves, runs);
    return out;
}

std::string noisefigure(const figureoptions& o)
{
    const int rate = o.rates.front();
    std::string out = fmt::format(
        "S/N of the difference (20 Hz - 15 kHz; the demodulated difference alone, --monitor difference, the blend held "
        "open) against the carrier-to-noise ratio (hiss across the band, CNR over 20-45 kHz): a 1 kHz difference tone "
        "on the left wall at 4.5 kHz of peak deviation, {} Hz capture, flat pickup. Tracking (the narrow filter that "
        "follows the carrier) on and off.\n",
        rate);
    // The order matters: the values must fall, and index 2 must stay at 25 dB, since the plot's
    // reference line and the threshold search below both take their anchor from it.
    const std::vector<double> cnrs = {40, 30, 25, 20, 17, 15, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3};
    out += fmt::format("{:>8}", "CNR dB");
    for (double c : cnrs) out += fmt::format(" {:>6.0f}", c);
    out += "\n";
    std::array<std::vector<double>, 2> sn;
    for (int tracking = 0; tracking < 2; ++tracking) {
        chainsettings s;
        s.forcedifference = true;
        s.monitor = rearmonitor::difference;
        s.trackcarrier = tracking == 1;
        recordsettings clean;
        clean.capturerate = rate;
        const double perpeak = deviationperpeak(clean, 1000);
        // The scale is measured anew for each tracking setting on the record without hiss, so that
        // noise does not disturb the trim.
        const double perhz = outputperhz(clean, s, 1000);
        s.trim[0].gain = s.trim[1].gain = 0.5 / (perhz * 4500);
        const madeprogramme p = makeprogramme({{differencetone(0, 1000, 3, 4500 / perpeak)}, 0.3});
        out += fmt::format("{:>8}", tracking ? "tracking" : "plain");
        for (double c : cnrs) {
            recordsettings rs = clean;
            rs.wear.noisecnrdb = c;
            const decode d = decodecapture(makecapture(rs, p), s);
            // Back-left is the left difference alone.
            const auto x = outputs(d, steady(p, 0, rate, 0.6, 0.2))[2];
            // THD+N is noise and distortion relative to the tone, so its negated dB value is the
            // S/N; a ratio of 0.01 reads as 40 dB. Distortion counts as noise here.
            const double v = -db(thdplusnoise(x, rate, 1000, 15000));
            sn[static_cast<std::size_t>(tracking)].push_back(v);
            out += fmt::format(" {:>6.1f}", v);
        }
        out += "\n";
    }
    // An inline gnuplot data block with three columns: CNR, S/N without tracking, S/N with
    // tracking. The plot commands refer to it as $n.
    std::string data = "$n << EOD\n";
    for (std::size_t i = 0; i < cnrs.size(); ++i) data += fmt::format("{:g} {:.2f} {:.2f}\n", cnrs[i], sn[0][i], sn[1][i]);
    data += "EOD\n";
    saveplot(o, "noise-threshold",
             data + fmt::format("set title 'S/N of the difference against carrier to noise, {} Hz capture'\n", rate) +
                 "set grid\nset xlabel 'carrier to noise, 20-45 kHz (dB)'\nset ylabel 'S/N, 20 Hz - 15 kHz (dB)'\n"
                 "set key bottom right\n"
                 "plot $n using 1:2 with linespoints lw 2 title 'plain demodulator', $n using 1:3 with linespoints lw 2 "
                 "title 'tracking the carrier', $n using 1:($1 + " +
                 fmt::format("{:.2f}", sn[0][2] - cnrs[2]) + ") with lines dt 2 lc rgb 'gray50' title 'above threshold (slope 1)'\n");
    // The threshold: the highest CNR at which the S/N has fallen 1 dB (and
    // 3 dB) below the line it follows above threshold (slope 1 through its
    // value at 25 dB), found between the measured points.
    for (int tracking = 0; tracking < 2; ++tracking) {
        const auto& v = sn[static_cast<std::size_t>(tracking)];
        // The offset of the slope 1 line. If the S/N is 35 dB at 25 dB CNR, the offset is 10 and
        // the line expects 22 dB at 12 dB CNR.
        const double k = v[2] - cnrs[2];
        std::string found;
        for (const double fall : {1.0, 3.0}) {
            // Stays NaN if the S/N never falls this far within the measured range, and is then
            // reported in words instead of a number.
            double threshold = std::numeric_limits<double>::quiet_NaN();
            // Starts just after the anchor, where the shortfall is zero by construction, so there
            // is a point before to interpolate from. Going down in CNR and stopping at the first
            // crossing finds the highest threshold.
            for (std::size_t i = 3; i < cnrs.size(); ++i) {
                const double shortfall = cnrs[i] + k - v[i];
                if (shortfall >= fall) {
                    const double before = cnrs[i - 1] + k - v[i - 1];
                    // Linear interpolation between the last point short of the fall and the first
                    // one past it. With shortfalls of 0.4 dB at 12 dB and 1.6 dB at 11 dB, a 1 dB
                    // fall gives t = 0.5 and a threshold of 11.5 dB. The divisor is positive
                    // because the earlier point had not reached the fall.
                    const double t = (fall - before) / (shortfall - before);
                    threshold = cnrs[i - 1] + t * (cnrs[i] - cnrs[i - 1]);
                    break;
                }
            }
            found += fmt::format("{}{:g} dB under the line at {}", found.empty() ? "" : ", ", fall,
                                 std::isnan(threshold) ? std::string("a CNR below the lowest")
                                                       : fmt::format("{:.1f} dB CNR", threshold));
        }
        out += fmt::format("=> {}: S/N {}\n", tracking ? "tracking" : "plain   ", found);
    }
    return out;
}

}  // namespace zelvane::figures
