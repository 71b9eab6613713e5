/*
 * Lays out one side's calibration result as text and finds its weakest separation. formatreport()
 * opens with the line from describecorrection(), adds the crosstalk and leakage figures, then
 * builds a table with third octaves as rows and a pair of columns per band. worstafter() reads the
 * same bands, but only their readings after correction. Nothing is kept between calls;
 * formatreport() needs the band pointer of each bandreport set.
 */
#include "report.h"

#include <fmt/core.h>

#include <cmath>
#include <complex>
#include <numbers>

namespace zelvane {

namespace {

// NaN: no signal there.
std::string cell(double db)
{
    if (std::isnan(db)) return fmt::format("{:>7}", "-");
    return fmt::format("{:7.1f}", db);
}

// The limit is inclusive and {:g} drops trailing zeros: 800 gives "800 Hz", 1000 "1 kHz" and 6300
// "6.3 kHz".
std::string hertz(double hz)
{
    return hz >= 1000 ? fmt::format("{:g} kHz", hz / 1000) : fmt::format("{:g} Hz", hz);
}

}  // namespace

std::string describecorrection(const sidecorrection& c)
{
    // The logarithm needs the magnitude, so a negative gain is told in words: -2 prints as -2.0000
    // (+6.02 dB, polarity turned).
    std::string text = fmt::format("gain {:.4f} ({:+.2f} dB{}), delay {:+.2f} us", c.gain,
                                   20 * std::log10(std::abs(c.gain)), c.gain < 0 ? ", polarity turned" : "",
                                   c.delayseconds * 1e6);
    if (c.shelfcount == 0) return text + ", no shelf";
    text += fmt::format(", {} shel{}:", c.shelfcount, c.shelfcount == 1 ? "f" : "ves");
    for (int k = 0; k < c.shelfcount; ++k) {
        const correctionshelf& s = c.shelves[k];
        // The dB figure is the ratio of the corners: zero 400 Hz with pole 800 Hz gives +6.0 dB,
        // the reverse -6.0 dB.
        text += fmt::format("{}zero {:.1f} Hz pole {:.1f} Hz ({:+.1f} dB)", k == 0 ? " " : "; ", s.zerohz, s.polehz,
                            20 * std::log10(s.polehz / s.zerohz));
    }
    return text;
}

std::string formatreport(const sidereport& report)
{
    std::string out = fmt::format("{} side: {}\n", report.side == 0 ? "left" : "right", describecorrection(report.fit.correction));
    if (report.fit.tone) {
        out += fmt::format("  from a tone at {:.0f} Hz: the gain and the delay there only\n", report.fit.tonehz);
    }
    const std::complex<double> crosstalk = report.fit.correction.carriercrosstalk;
    // Exactly zero stands for crosstalk that was not found, and must not reach log10, which would
    // give minus infinity.
    if (crosstalk != std::complex<double>{}) {
        out += fmt::format("  the other wall's carrier in this wall: {:.1f} dB at {:+.0f} degrees (the canceller starts from it)\n",
                           20 * std::log10(std::abs(crosstalk)), std::arg(crosstalk) * 180 / std::numbers::pi);
    } else {
        out += "  the other wall's carrier in this wall: not found in the other side's bands (the canceller learns it "
               "from the record)\n";
    }
    out += fmt::format("  leakage into the silent channel over {} frequencies: {:.1f} dB before, {:.1f} dB decoded with "
                       "the profile\n",
                       report.fit.points, report.fit.leakagebeforedb, report.measuredleakagedb);
    out += "  separation (silent channel against the playing one, dB)\n";
    std::string head1 = fmt::format("  {:>9}", "");
    std::string head2 = fmt::format("  {:>9}", "Hz");
    for (const bandreport& b : report.bands) {
        // Fourteen characters span the two 7-wide cells of the rows below; the widths here, in the
        // next line and in cell() must change together.
        head1 += fmt::format("  {:^14}", b.band->text + (b.band->fitted ? "" : "*"));
        head2 += fmt::format("  {:>7}{:>7}", "before", "after");
    }
    out += head1 + "\n" + head2 + "\n";
    for (std::size_t i = 0; i < thirdoctaves.size(); ++i) {
        bool any = false;
        std::string row = fmt::format("  {:>9}", hertz(thirdoctaves[i]));
        for (const bandreport& b : report.bands) {
            // Readings pair with thirdoctaves by index; a list that ends early or an entry without
            // a value becomes NaN, which cell() shows as a dash.
            const double before = i < b.before.size() ? b.before[i].db.value_or(NAN) : NAN;
            const double after = i < b.after.size() ? b.after[i].db.value_or(NAN) : NAN;
            any = any || !std::isnan(before) || !std::isnan(after);
            row += "  " + cell(before) + cell(after);
        }
        if (any) out += row + "\n";
    }
    for (const bandreport& b : report.bands) {
        if (!b.band->fitted) {
            out += "  * checked, not fitted\n";
            break;
        }
    }
    return out;
}

// Both limits are inclusive and the smallest dB value is the worst. The any flag lets the first
// reading in, since the initial 0 would beat positive ones; a tie keeps the earlier reading.
worstseparation worstafter(const sidereport& report, double lowhz, double highhz)
{
    worstseparation worst;
    for (const bandreport& b : report.bands) {
        for (const bandseparation& s : b.after) {
            if (!s.db || s.centrehz < lowhz || s.centrehz > highhz) continue;
            if (!worst.any || *s.db < worst.db) worst = {*s.db, s.centrehz, true};
        }
    }
    return worst;
}

}  // namespace zelvane
