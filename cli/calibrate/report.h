// What zelvane-calibrate prints: per side, the correction found and the
// separation of each of its bands per third octave, before and after.
#pragma once

#include <string>
#include <vector>

#include "bandoption.h"
#include "dsp/calibrate/correctionfit.h"
#include "dsp/calibrate/separation.h"

namespace zelvane {

struct bandreport {
    const bandoption* band = nullptr;
    std::vector<bandseparation> before;  // decoded with no correction
    std::vector<bandseparation> after;   // decoded again with the profile
};

struct sidereport {
    int side = 0;
    correctionfit fit;                // the first fit's figures, with the correction kept
    double measuredleakagedb = 0;     // the leakage the decode with the profile measures
    std::vector<bandreport> bands;
};

// "gain 1.0234 (+0.20 dB), delay -3.10 us, 2 shelves: 812 -> 790 Hz, ..."
std::string describecorrection(const sidecorrection& correction);

// The side's lines, ending in a newline.
std::string formatreport(const sidereport& report);

// The worst separation from 100 Hz to 6.3 kHz over the side's bands after
// calibration, and where; none if no band has signal there.
struct worstseparation {
    double db = 0;
    double hz = 0;
    bool any = false;
};
worstseparation worstafter(const sidereport& report, double lowhz = 100, double highhz = 6300);

}  // namespace zelvane
