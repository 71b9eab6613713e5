// A whole calibration: the profile from a record's test bands, the fit
// checked and refined against the chain's own decode.
//
//   1. From the bands decoded with no correction (`plain`), the correction of
//      each side is fitted over all of that side's bands (correctionfit.h).
//   2. The bands are decoded again with that profile and measured; what the
//      difference still needs is fitted on top (refinecorrection), up to
//      `rounds` times, as long as the measured leakage falls.
//   3. The profile whose decode measured best is the result, with that
//      decode's spectra, so that the separation reported is the one the
//      chain gives, not the one the model predicts.
//
// `decode` gives the bands' signals (banddecoder.h), in the bands' order,
// decoded with a profile in force. Allocates; for tools and tests.
#pragma once

#include <array>
#include <functional>
#include <span>
#include <vector>

#include "bandresponse.h"
#include "banddecoder.h"
#include "correctionfit.h"
#include "dsp/calibrationprofile.h"

namespace zelvane {

struct calibrationresult {
    calibrationprofile profile;
    std::array<correctionfit, 2> fits;        // the first fit, from the plain decode
    std::array<double, 2> measuredleakagedb{};  // each side's leakage as the decode with the profile measures it
    std::vector<crossspectra> before;         // per band: the plain decode
    std::vector<crossspectra> after;          // per band: the decode with the profile
    int decodes = 0;                          // decodes with a profile, the last one's kept or not
};

inline constexpr int refinerounds = 2;

calibrationresult calibrate(std::span<const bandstretch> bands, std::span<const bandsignals> plain, double rate,
                            const std::function<std::vector<bandsignals>(const calibrationprofile&)>& decode,
                            const fitoptions& options = {}, int rounds = refinerounds);

// The root mean square of the leakage |1 - M/C| over points, in dB.
double leakagedb(std::span<const responsepoint> points, const sidecorrection& correction = {});

}  // namespace zelvane
