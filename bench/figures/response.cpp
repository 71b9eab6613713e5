// Response and separation per third octave.
#include <algorithm>
#include <cmath>
#include <future>
#include <limits>

#include <fmt/format.h>

#include "bench/figures/figures.h"
#include "bench/figures/rig.h"
#include "dsp/chainsettings.h"

namespace zelvane::figures {

namespace {

constexpr std::array<const char*, 4> outputnames = {"FL", "FR", "BL", "BR"};

// The row of a third octave, or null.
const thirdoctaverow* at(const std::vector<thirdoctaverow>& rows, double hz)
{
    for (const thirdoctaverow& r : rows)
        if (std::abs(r.frequency - hz) < 0.01 * hz) return &r;
    return nullptr;
}

// Bands of each channel alone (FL, BL, FR, BR) for calibration: pink noise.
programmeplan calibrationplan(double seconds)
{
    programmeplan plan{{alone(0, signalkind::pink, seconds), alone(2, signalkind::pink, seconds), alone(1, signalkind::pink, seconds),
             alone(3, signalkind::pink, seconds)}};
    // At the level the model's test record cuts its noise bands (-12 dBFS
    // tones, noise 10 dB lower); the sweeps the separation is read with are
    // at -26 dBFS, as a listener's calibration and music differ in level.
    for (auto& b : plan.bands) b.leveldbfs = -22;
    return plan;
}

// A 1 kHz tone band of one front channel per side: what a listener has who
// owns a test record with only channel-identification tones.
programmeplan toneplan()
{
    band left = alone(0, signalkind::tone, 3), right = alone(1, signalkind::tone, 3);
    return {{left, right}};
}

}  // namespace

recordsettings realpickup(int rate)
{
    recordsettings s;
    s.capturerate = rate;
    s.pickup.resonancehz = 40000;
    s.pickup.resonanceq = 1.5;
    s.pickup.carriercrosstalkdb = -20;
    return s;
}

std::string responsefigure(const figureoptions& o)
{
    std::string out = "Response of every output against 1 kHz, 31.5 Hz - 12.5 kHz: log sweeps at -26 dBFS, the sum alone "
                      "(all four channels) and each channel alone, read as the part of each output that follows the sweep.\n"
                      "Calibrated: a profile fitted from pink-noise bands of each channel alone on the same pickup.\n"
                      "Columns: sum:FL..BR the sum alone in each output; FL:FL.. each channel alone in its own output.\n";
    struct ratefigure {
        std::string table;
        std::string data;    // gnuplot data blocks
        std::string series;  // what the panel plots
    };
    auto onerate = [](int rate) {
        std::string out, data, series;
        const recordsettings rs = realpickup(rate);
        const programmeplan plan{{sumalone(signalkind::sweep), alone(0, signalkind::sweep), alone(1, signalkind::sweep),
                                  alone(2, signalkind::sweep), alone(3, signalkind::sweep)}};
        const madeprogramme p = makeprogramme(plan);
        const madecapture capture = makecapture(rs, p);
        const programmeplan cplan = calibrationplan(4);
        const madeprogramme cp = makeprogramme(cplan);
        const calibrationprofile profile = calibrate(makecapture(rs, cp), cp, cplan, chainsettings{});

        struct variant {
            std::string name;
            chainsettings settings;
        };
        std::vector<variant> variants = {{"uncalibrated", chainsettings{}}, {"calibrated", withprofile({}, profile)}};
        if (rate == streamrate) {
            chainsettings former = standardsettings();
            former.alignsum = true;
            variants.insert(variants.begin(), {"before: the fixed-point chain, sum aligned (the former default)", former});
        }
        for (std::size_t vi = 0; vi < variants.size(); ++vi) {
            const variant& v = variants[vi];
            const decode d = decodecapture(capture, v.settings);
            std::vector<std::vector<thirdoctaverow>> responses;
            for (std::size_t b = 0; b < plan.bands.size(); ++b) responses.push_back(bandresponse(d, p, plan, b, 31.5, 12500));
            out += fmt::format("\n{} Hz capture, {}\n", rate, v.name);
            out += fmt::format("{:>7}  {:>6} {:>6} {:>6} {:>6}   {:>6} {:>6} {:>6} {:>6}\n", "Hz", "sum:FL", "FR", "BL",
                               "BR", "FL:FL", "FR:FR", "BL:BL", "BR:BR");
            // Eight columns: the sum alone in each output (band 0), then each
            // channel alone in its own output (bands 1-4); each against its
            // own 1 kHz.
            auto column = [&](std::size_t row, int k) {
                const std::size_t b = k < 4 ? 0 : static_cast<std::size_t>(k - 3);
                return responses[b][row].gaindb[static_cast<std::size_t>(k < 4 ? k : k - 4)];
            };
            const auto kilohertz = static_cast<std::size_t>(at(responses[0], 1000) - responses[0].data());
            std::array<double, 8> reference{};
            for (int k = 0; k < 8; ++k) reference[static_cast<std::size_t>(k)] = column(kilohertz, k);
            double lowest = std::numeric_limits<double>::infinity(), highest = -lowest;
            double lowestsum = lowest, highestsum = -lowest;
            const std::string block = fmt::format("$r{}v{}", rate, vi);
            data += block + " << EOD\n";
            for (std::size_t i = 0; i < responses[0].size(); ++i) {
                out += fmt::format("{:>7g} ", responses[0][i].frequency);
                data += fmt::format("{:g}", responses[0][i].frequency);
                for (int k = 0; k < 8; ++k) {
                    const double rel = column(i, k) - reference[static_cast<std::size_t>(k)];
                    out += fmt::format("{}{:>6.2f}", k == 4 ? "   " : " ", rel);
                    data += fmt::format(" {:.3f}", rel);
                    lowest = std::min(lowest, rel);
                    highest = std::max(highest, rel);
                    if (k < 4) {
                        lowestsum = std::min(lowestsum, rel);
                        highestsum = std::max(highestsum, rel);
                    }
                }
                out += "\n";
                data += "\n";
            }
            data += "EOD\n";
            // Columns: 2-5 the sum alone in FL..BR, 6-9 each channel alone in its own output.
            const bool before = v.settings.kind == chainkind::standard;
            const bool calibrated = v.name == "calibrated";
            auto add = [&](const std::string& item) { series += (series.empty() ? "" : ", ") + item; };
            if (before) {
                add(fmt::format("{} using 1:2 with lines lw 2 dt 2 lc rgb 'gray40' title 'sum alone, the former default'", block));
            } else {
                const char* style = calibrated ? "lw 2" : "lw 1.5 dt 2";
                const char* which = calibrated ? "calibrated" : "uncalibrated";
                add(fmt::format("{} using 1:2 with lines {} lc rgb 'black' title 'sum alone, {}'", block, style, which));
                for (int c = 0; c < 4; ++c)
                    add(fmt::format("{} using 1:{} with lines {} lc {} title '{} alone, {}'", block, 6 + c, style, c + 1,
                                    outputnames[static_cast<std::size_t>(c)], which));
            }
            out += fmt::format("gain at 1 kHz: sum alone {:.2f} {:.2f} {:.2f} {:.2f} dB, each channel alone {:.2f} {:.2f} {:.2f} {:.2f} dB\n",
                               reference[0], reference[1], reference[2], reference[3], reference[4], reference[5],
                               reference[6], reference[7]);
            out += fmt::format("=> {} Hz, {}: sum alone within {:+.2f} / {:+.2f} dB of 1 kHz, every output and band within "
                               "{:+.2f} / {:+.2f} dB\n",
                               rate, v.name, lowestsum, highestsum, lowest, highest);
        }
        return ratefigure{out, data, series};
    };
    // The rates side by side, a thread each.
    std::vector<std::future<ratefigure>> pending;
    for (int rate : o.rates) pending.push_back(std::async(std::launch::async, onerate, rate));
    std::string data, panels;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const ratefigure f = pending[i].get();
        out += f.table;
        data += f.data;
        // The former default's bass (some -18 dB at 31.5 Hz) needs the wider range.
        panels += fmt::format("set title '{} Hz capture'\nset yrange [{}]\nplot {}\n", o.rates[i],
                              o.rates[i] == streamrate ? "-20:6" : "-6:3", f.series);
    }
    saveplot(o, "response",
             data + fmt::format("set multiplot layout {},1 title 'Response against 1 kHz, 40 kHz resonance, carrier crosstalk -20 dB'\n",
                                o.rates.size()) +
                 "set logscale x\nset xrange [25:16000]\nset grid xtics ytics mxtics\n"
                 "set xlabel 'frequency (Hz)'\nset ylabel 'dB'\nset key outside right top\nset rmargin 34\n" +
                 panels + "unset multiplot\n");
    return out;
}

separationrun separation(const recordsettings& rs, double sweepseconds, double noiseseconds)
{
    const programmeplan plan{{alone(0, signalkind::sweep, sweepseconds), alone(2, signalkind::sweep, sweepseconds),
                              alone(1, signalkind::sweep, sweepseconds), alone(3, signalkind::sweep, sweepseconds)}};
    const madeprogramme p = makeprogramme(plan);
    const madecapture capture = makecapture(rs, p);
    const programmeplan cplan = calibrationplan(noiseseconds);
    const madeprogramme cp = makeprogramme(cplan);
    const calibrationprofile profile = calibrate(makecapture(rs, cp), cp, cplan, chainsettings{});
    const programmeplan tplan = toneplan();
    const madeprogramme tp = makeprogramme(tplan);
    const calibrationprofile toneprofile = calibrate(makecapture(rs, tp), tp, tplan, chainsettings{});

    separationrun run;
    auto worst = [&](const decode& d, double fromhz, double tohz) {
        std::vector<double> w;
        for (std::size_t b = 0; b < plan.bands.size(); ++b) {
            int playing = 0;
            for (int c = 0; c < 4; ++c)
                if (plan.bands[b].weights[static_cast<std::size_t>(c)] != 0) playing = c;
            const int partner = (playing + 2) % 4;
            const auto rows = bandresponse(d, p, plan, b, fromhz, tohz);
            if (w.empty()) {
                w.assign(rows.size(), std::numeric_limits<double>::infinity());
                if (run.hz.empty())
                    for (const auto& r : rows) run.hz.push_back(r.frequency);
            }
            for (std::size_t i = 0; i < rows.size(); ++i)
                w[i] = std::min(w[i], rows[i].gaindb[static_cast<std::size_t>(playing)] -
                                          rows[i].gaindb[static_cast<std::size_t>(partner)]);
        }
        return w;
    };
    run.uncalibrated = worst(decodecapture(capture, chainsettings{}), 100, 10000);
    run.calibrated = worst(decodecapture(capture, withprofile({}, profile)), 100, 10000);
    run.tonecalibratedat1k = worst(decodecapture(capture, withprofile({}, toneprofile)), 1000, 1000).front();
    return run;
}

std::string separationtable(const std::vector<cuttingcurve>& curves, const std::vector<separationrun>& runs)
{
    std::string out = fmt::format("{:>7}", "Hz");
    for (const cuttingcurve& c : curves) out += fmt::format("  {:>15}", std::string(curvename(c.kind)) + " unc/cal");
    out += "\n";
    for (std::size_t i = 0; i < runs.front().hz.size(); ++i) {
        out += fmt::format("{:>7g}", runs.front().hz[i]);
        for (const separationrun& r : runs) out += fmt::format("  {:>7.1f} {:>7.1f}", r.uncalibrated[i], r.calibrated[i]);
        out += "\n";
    }
    for (std::size_t k = 0; k < curves.size(); ++k) {
        const separationrun& r = runs[k];
        double unc = std::numeric_limits<double>::infinity(), cal = unc;
        double at8unc = 0, at8cal = 0, at10unc = 0, at10cal = 0;
        for (std::size_t i = 0; i < r.hz.size(); ++i) {
            if (r.hz[i] <= 6300) {
                unc = std::min(unc, r.uncalibrated[i]);
                cal = std::min(cal, r.calibrated[i]);
            }
            if (r.hz[i] == 8000) at8unc = r.uncalibrated[i], at8cal = r.calibrated[i];
            if (r.hz[i] == 10000) at10unc = r.uncalibrated[i], at10cal = r.calibrated[i];
        }
        out += fmt::format("=> {:<26} 100 Hz-6.3 kHz at least {:5.1f} dB uncalibrated, {:5.1f} dB calibrated; 8 kHz {:.1f} / "
                           "{:.1f} dB, 10 kHz {:.1f} / {:.1f} dB; calibrated from a 1 kHz tone band alone: {:.1f} dB at 1 kHz\n",
                           curves[k].describe(), unc, cal, at8unc, at8cal, at10unc, at10cal, r.tonecalibratedat1k);
    }
    return out;
}

std::string separationfigure(const figureoptions& o)
{
    std::string out = "Front/back separation per third octave (the worst of FL, BL, FR, BR each alone; the playing channel "
                      "against the other output of its side), log sweeps at -26 dBFS, the decoder not told the cutting "
                      "curve. Uncalibrated, and calibrated from pink-noise bands of each channel alone (4 s each, at -22 dBFS as the model's test "
                      "record cuts them) through the calibration's own fit and refinement.\n";
    {
        // The first capture rate only: the curves are what this figure is about.
        const int rate = o.rates.front();
        std::vector<cuttingcurve> curves(everycuttingcurve().begin(), everycuttingcurve().end());
        // The curves side by side, a thread each.
        std::vector<std::future<separationrun>> pending;
        for (const cuttingcurve& c : curves) {
            recordsettings rs = realpickup(rate);
            rs.cut.curve = c;
            pending.push_back(std::async(std::launch::async, [rs] { return separation(rs, 5, 4); }));
        }
        std::vector<separationrun> runs;
        for (auto& f : pending) runs.push_back(f.get());
        out += fmt::format("\n{} Hz capture, 40 kHz resonance, carrier crosstalk -20 dB\n", rate);
        out += separationtable(curves, runs);
        std::string data = "$s << EOD\n";
        for (std::size_t i = 0; i < runs.front().hz.size(); ++i) {
            data += fmt::format("{:g}", runs.front().hz[i]);
            for (const separationrun& r : runs) data += fmt::format(" {:.2f} {:.2f}", r.uncalibrated[i], r.calibrated[i]);
            data += "\n";
        }
        data += "EOD\n";
        std::string series;
        for (std::size_t k = 0; k < curves.size(); ++k) {
            series += fmt::format("{}$s using 1:{} with linespoints lw 2 lc {} title '{}, calibrated', "
                                  "$s using 1:{} with lines lw 1.5 dt 2 lc {} title '{}, uncalibrated'",
                                  k ? ", " : "", 3 + 2 * k, k + 1, curves[k].describe(), 2 + 2 * k, k + 1,
                                  curves[k].describe());
        }
        saveplot(o, "separation-curves",
                 data + fmt::format("set title 'Front/back separation on every cutting curve, worst of the four channels "
                                    "({} Hz, 40 kHz resonance, carrier crosstalk -20 dB)'\n",
                                    rate) +
                     "set logscale x\nset xrange [90:11000]\nset yrange [-5:*]\nset grid xtics ytics mxtics\n"
                     "set xlabel 'frequency (Hz)'\nset ylabel 'separation (dB)'\nset key outside right top\nset rmargin 40\n"
                     "plot " + series + ", 30 with lines lc rgb 'gray60' dt 2 notitle\n");
    }
    return out;
}

}  // namespace zelvane::figures
