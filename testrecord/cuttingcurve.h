// How a CD-4 record is cut: the equalisation of the sum (the RIAA recording
// curve, as on every LP) and the pre-emphasis of the difference before it
// modulates the carrier, which the system does not publish. The difference's
// curve is therefore a named, replaceable choice, so that a test can run over
// every plausible cutting curve and a decoder can be shown to calibrate to
// each without being told which.
//
// Each response is the analogue one, evaluated exactly at a frequency (the
// record model applies it in the frequency domain), with its phase: a cutting
// amplifier is a minimum-phase network, and the phase is what separation
// depends on.
#pragma once

#include <array>
#include <complex>
#include <optional>
#include <string>
#include <string_view>

namespace zelvane {

// The RIAA recording curve, the inverse of the replay curve
// (1 + s 318 us) / ((1 + s 3180 us)(1 + s 75 us)), normalised to 0 dB at
// 1 kHz: about -19.3 dB at 20 Hz and +13.7 dB at 10 kHz.
std::complex<double> riaarecording(double hz);

enum class curvekind {
    none,   // the difference modulates the carrier as it is (FM throughout)
    fmpm,   // FM below the transition frequency, PM above: 1 + s / (2 pi ft)
    riaa,   // shaped like the sum: the RIAA recording curve
    shelf,  // a first-order shelf: 0 dB below lowhz, +shelfdb above lowhz * 10^(shelfdb / 20)
};

inline constexpr std::array<curvekind, 4> curvekinds = {curvekind::none, curvekind::fmpm, curvekind::riaa,
                                                       curvekind::shelf};

struct cuttingcurve {
    curvekind kind = curvekind::fmpm;
    // fmpm: 800 Hz is the figure most often quoted (a 199 us pre-emphasis);
    // no source confirms it.
    double transitionhz = 800.0;
    // shelf: a lift of the Dolby-B class (about 10 dB at most), from 1.6 kHz
    // to 5 kHz by default.
    double shelfdb = 10.0;
    double shelflowhz = 1600.0;

    // The pre-emphasis at `hz` (1 at DC for none, fmpm and shelf; 1 at 1 kHz
    // for riaa).
    std::complex<double> response(double hz) const;
    // "fmpm 800 Hz", "shelf 10 dB from 1600 Hz", ...
    std::string describe() const;
};

// One curve of each kind with its default parameters: what a test iterates
// as "every cutting curve".
const std::array<cuttingcurve, 4>& everycuttingcurve();

std::string_view curvename(curvekind kind);                  // "none", "fmpm", "riaa", "shelf"
std::optional<curvekind> findcurvekind(std::string_view name);
std::string curvenames();                                    // "none, fmpm, riaa, shelf"

}  // namespace zelvane
