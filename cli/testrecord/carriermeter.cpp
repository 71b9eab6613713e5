/*
 * Gathers per-run carrier readings into time intervals and renders them as a text table or a
 * gnuplot script. Runs enter through add, which sums them until the interval is long enough; close
 * then turns the sums into one interval and resets them, and finish flushes what is left. Decibel
 * readings are averaged as powers, with -200 dB as the floor that stands for no reading. The two
 * formatters work on the finished list alone and show the floor as "-inf" or "NaN".
 */
#include "cli/testrecord/carriermeter.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

namespace zelvane {

namespace {

constexpr double floordb = -200;

// A power sum of 1.01 over 2 runs is a mean of 0.505, so about -3.0 dB. The test for a positive
// sum keeps zero away from log10, and the clamp keeps every result at or above the floor.
double frompower(double sum, double count)
{
    return count > 0 && sum > 0 ? std::max(floordb, 10 * std::log10(sum / count)) : floordb;
}

// The floor becomes exactly zero power: a run without a reading adds nothing to the sum but still
// counts in the divisor. One run at 0 dB and one at the floor average to 0.5, about -3.0 dB.
double topower(double db) { return db <= floordb ? 0.0 : std::pow(10.0, db / 10); }

// Takes its own copy because it sorts. For -200, -30, -20 and -10 the middle index is 2, so the
// result is the mean of -30 and -20, -25.
double median(std::vector<double> v)
{
    if (v.empty()) return floordb;
    std::sort(v.begin(), v.end());
    const std::size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

std::string db(double v) { return v <= floordb ? std::string("-inf") : fmt::format("{:.1f}", v); }

}  // namespace

// At 96000 Hz and 0.25 s an interval is 24000 frames. The minimum of one keeps a tiny interval
// from rounding to zero.
carriertimeline::carriertimeline(double framerate, double intervalseconds)
    : rate(framerate), intervalframes(std::max<std::int64_t>(1, std::llround(framerate * intervalseconds)))
{
}

// Runs are never split, so an interval ends on the first run that reaches its length: with runs of
// 960 frames, a 5280-frame interval closes after six, at 5760. In the means each run weighs the
// same, whatever its frame count.
void carriertimeline::add(const blockresult& result, std::int64_t frames)
{
    for (int w = 0; w < 2; ++w) {
        const carrierreading& r = result.sides[w];
        sums& s = open[w];
        s.level += topower(r.leveldbfs);
        s.cnr += topower(r.cnrdb);
        s.crosstalk += topower(r.crosstalkdb);
        s.blend += r.blend;
        s.lowest = std::min<double>(s.lowest, r.blend);
        s.clicks += r.clicks;
    }
    ++runs;
    framesin += frames;
    total += frames;
    if (framesin >= intervalframes) close();
}

void carriertimeline::close()
{
    // finish may come right after add has closed an interval; without this test the means would
    // divide by zero runs.
    if (runs == 0) return;
    carrierinterval c;
    // total already includes the open interval's frames, so taking them off gives its start.
    c.startseconds = static_cast<double>(total - framesin) / rate;
    c.seconds = static_cast<double>(framesin) / rate;
    for (int w = 0; w < 2; ++w) {
        const sums& s = open[w];
        const auto n = static_cast<double>(runs);
        // The values are matched by position to wallinterval's fields. As they are doubles, a
        // swapped pair would still compile.
        c.walls[w] = {frompower(s.level, n), frompower(s.cnr, n), frompower(s.crosstalk, n),
                      static_cast<double>(s.clicks) / c.seconds, s.blend / n, s.lowest};
    }
    done.push_back(c);
    // This also puts each wall's lowest back to 1, the start value the next minimum needs.
    open = {};
    runs = 0;
    framesin = 0;
}

std::vector<carrierinterval> carriertimeline::finish()
{
    close();
    return std::move(done);
}

std::string formatcarriertable(const std::vector<carrierinterval>& intervals)
{
    std::string out = fmt::format("{:>8}  {:>7} {:>6} {:>7} {:>8} {:>5}   {:>7} {:>6} {:>7} {:>8} {:>5}\n", "time s",
                                  "L dBFS", "L CNR", "L xtalk", "L clk/s", "L mix", "R dBFS", "R CNR", "R xtalk",
                                  "R clk/s", "R mix");
    for (const carrierinterval& c : intervals) {
        out += fmt::format("{:>8.2f}", c.startseconds);
        for (const wallinterval& w : c.walls)
            out += fmt::format("  {:>7} {:>6} {:>7} {:>8.1f} {:>5.2f} ", db(w.leveldbfs), db(w.cnrdb), db(w.crosstalkdb),
                               w.clickspersecond, w.blend);
        out += "\n";
    }
    double seconds = 0;
    for (const carrierinterval& c : intervals) seconds += c.seconds;
    constexpr std::array<const char*, 2> names = {"left ", "right"};
    for (int w = 0; w < 2; ++w) {
        std::vector<double> level, cnr, crosstalk;
        double clicks = 0, blend = 0, stereo = 0;
        for (const carrierinterval& c : intervals) {
            const wallinterval& r = c.walls[w];
            level.push_back(r.leveldbfs);
            cnr.push_back(r.cnrdb);
            crosstalk.push_back(r.crosstalkdb);
            // Rates and means are weighted by duration since the last interval may be shorter: 8
            // clicks a second over 0.25 s count as 2 clicks. The medians above give every interval
            // equal weight.
            clicks += r.clickspersecond * c.seconds;
            blend += r.blend * c.seconds;
            // An interval counts by its mean blend, so a brief dip inside it does not show here.
            if (r.blend < 0.5) stereo += c.seconds;
        }
        out += fmt::format(
            "{} wall: carrier {} dBFS, carrier to noise {} dB, other wall's carrier {} dB (medians); "
            "{:.1f} clicks a second; blend {:.2f} on average, below one half for {:.0f} % of the time\n",
            names[w], db(median(level)), db(median(cnr)), db(median(crosstalk)), seconds > 0 ? clicks / seconds : 0.0,
            seconds > 0 ? blend / seconds : 0.0, seconds > 0 ? 100 * stereo / seconds : 0.0);
    }
    return out;
}

// Each data row has 11 columns: the time, then level, CNR, crosstalk, clicks and blend for the
// left wall (2 to 6) and the right (7 to 11). The panel table below depends on that order.
std::string carrierplotscript(const std::vector<carrierinterval>& intervals, const std::string& title)
{
    // Readings at the floor (no carrier at all) are left out of the lines
    // rather than drawn at -200 dB.
    auto value = [](double v) { return v <= floordb ? std::string("NaN") : fmt::format("{:.2f}", v); };
    std::string script = "$d << EOD\n";
    for (const carrierinterval& c : intervals) {
        // A point sits at the middle of its interval: one from 0 to 0.25 s is drawn at 0.125.
        script += fmt::format("{:.3f}", c.startseconds + c.seconds / 2);
        for (const wallinterval& w : c.walls)
            script += fmt::format(" {} {} {} {:.2f} {:.3f}", value(w.leveldbfs), value(w.cnrdb), value(w.crosstalkdb),
                                  w.clickspersecond, w.blend);
        script += "\n";
    }
    script += "EOD\n";
    script += "set terminal pngcairo size 1000,1250 font ',10'\nset output\n";
    std::string quoted;  // a single-quoted gnuplot string doubles its quotes
    for (char ch : title) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
    script += "set multiplot layout 5,1 title '" + quoted + "'\n";
    script += "set grid\nset key top right\nset lmargin 10\nset datafile missing 'NaN'\n";
    struct panel {
        const char* label;
        int column;  // of the left wall; the right wall's is 5 further
        const char* extra;
    };
    const panel panels[] = {
        {"carrier level (dBFS)", 2, ""},
        {"carrier to noise (dB)", 3, ""},
        {"other wall's carrier (dB)", 4, ""},
        {"clicks per second", 5, "set yrange [0:*]\n"},
        {"blend (0 stereo, 1 CD-4)", 6, "set yrange [-0.05:1.05]\n"},
    };
    // Whether a wall has any reading above the floor for a panel's column: a
    // series with none would stop gnuplot.
    auto readable = [&](int column, int wall) {
        for (const carrierinterval& c : intervals) {
            const wallinterval& w = c.walls[wall];
            // Clicks and blend have no floor; their 0.0 passes the test below as soon as there is
            // one interval.
            const double v = column == 2 ? w.leveldbfs : column == 3 ? w.cnrdb : column == 4 ? w.crosstalkdb : 0.0;
            if (v > floordb) return true;
        }
        return false;
    };
    const double end = intervals.empty() ? 1.0 : intervals.back().startseconds + intervals.back().seconds;
    script += fmt::format("set xrange [0:{:.3f}]\n", end);
    for (const panel& p : panels) {
        // gnuplot keeps settings from one panel to the next, so the previous panel's range is
        // cleared before this one's own is applied.
        script += fmt::format("unset yrange\nset autoscale y\n{}set ylabel \"{}\"\n", p.extra, p.label);
        script += p.column == 6 ? "set xlabel 'time (s)'\n" : "unset xlabel\n";
        std::string series;
        constexpr std::array<const char*, 2> names = {"left", "right"};
        for (int w = 0; w < 2; ++w)
            if (readable(p.column, w))
                series += fmt::format("{}$d using 1:{} with lines lw 2 title '{}'", series.empty() ? "" : ", ",
                                      p.column + 5 * w, names[w]);
        // The line at -1 lies outside the range 0 to 1, which leaves an empty frame holding the
        // label. The label is unset afterwards or later panels would show it too.
        if (series.empty())
            script += "set yrange [0:1]\nset label 1 'no reading on either wall' at graph 0.5,0.5 center\n"
                      "plot -1 notitle\nunset label 1\n";
        else
            script += "plot " + series + "\n";
    }
    script += "unset multiplot\n";
    return script;
}

}  // namespace zelvane
