/*
 * Sums the bins of a band's spectra into third octaves and compares the playing channel's power
 * with the silent one's in decibels. Both powers come from the same sum, difference and cross
 * terms, with the correction applied to the difference at the bin's frequency. A first pass
 * gathers the totals; a second, which needs the strongest of them, decides which third octaves
 * hold enough signal to report.
 */
#include "separation.h"

#include <algorithm>
#include <cmath>

#include "correctionfit.h"

namespace zelvane {

std::vector<bandseparation> separationbythirdoctave(const crossspectra& spectra, playingoutput playing,
                                                    const sidecorrection& correction, double rangedb)
{
    std::vector<bandseparation> out;
    // With no segments the result has no entries at all, so a caller cannot index it by third
    // octave unchecked.
    if (spectra.segments == 0) return out;
    const double sign = differencesign(playing);
    const double edge = std::pow(2.0, 1.0 / 6);
    std::vector<double> playingpower, silentpower, widths;
    for (const double centre : thirdoctaves) {
        double played = 0, silent = 0;
        int bins = 0;
        for (std::size_t k = 1; k < spectra.sumpower.size(); ++k) {
            const double hz = static_cast<double>(k) * spectra.binhz;
            // Around 1000 Hz this keeps 890.9 up to 1122.5 Hz.
            if (hz < centre / edge || hz >= centre * edge) continue;
            const std::complex<double> m = sign * correctionresponse(correction, hz);
            // E|S +- M D|^2 = E|S|^2 + |M|^2 E|D|^2 +- 2 Re(conj(M) E S D*)
            const double ss = spectra.sumpower[k];
            const double dd = std::norm(m) * spectra.differencepower[k];
            const double sd = 2 * (std::conj(m) * spectra.cross[k]).real();
            played += ss + dd + sd;
            // Where the two channels nearly cancel, rounding can leave a tiny negative power,
            // which is clamped before the logarithm.
            silent += std::max(ss + dd - sd, 0.0);
            ++bins;
        }
        playingpower.push_back(played);
        silentpower.push_back(silent);
        widths.push_back(bins);
    }
    const double strongest = *std::max_element(playingpower.begin(), playingpower.end());
    for (std::size_t i = 0; i < thirdoctaves.size(); ++i) {
        bandseparation b{thirdoctaves[i], std::nullopt};
        // At 40 dB a third octave needs at least 1/10000 of the strongest one's power.
        if (widths[i] > 0 && strongest > 0 && playingpower[i] >= strongest * std::pow(10.0, -rangedb / 10)) {
            // A silent channel at exactly nothing reads as 200 dB, not as
            // infinity, so that tables and comparisons stay finite.
            b.db = 10 * std::log10(playingpower[i] / std::max(silentpower[i], playingpower[i] * 1e-20));
        }
        out.push_back(b);
    }
    return out;
}

}  // namespace zelvane
