// The carrier meter over a whole capture, as `zelvane-measure carrier` gives
// it: the decoder chain's own readings (blockresult::sides) gathered into
// intervals of time, per wall, so that a listener sees how the carrier
// behaves along a side of a record (where it fades, where clicks cluster,
// where the blend gave up) and not one figure for all of it.
//
// The chain is run over the capture in runs of 10 ms; each interval gathers
// its runs: the level, the carrier-to-noise ratio and the other wall's
// carrier as power means of the runs' readings, the clicks as a count per
// second, and the blend's weight as its mean and its lowest. Main thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "dsp/procbuf.h"

namespace zelvane {

struct wallinterval {
    double leveldbfs = -200;    // the carrier band's power as the level of one sine
    double cnrdb = -200;        // carrier to noise
    double crosstalkdb = -200;  // the other wall's carrier against this wall's own
    double clickspersecond = 0;
    double blend = 0;           // the difference's mean weight (0 stereo, 1 full CD-4)
    double lowestblend = 0;
};

struct carrierinterval {
    double startseconds = 0;
    double seconds = 0;
    std::array<wallinterval, 2> walls{};  // 0 left, 1 right
};

// Gathers the readings of consecutive runs into intervals of `intervalseconds`.
class carriertimeline {
public:
    carriertimeline(double rate, double intervalseconds);
    // One run of `frames` frames and what the chain read over it.
    void add(const blockresult& result, std::int64_t frames);
    // The intervals, the last one shorter if the capture ends inside it.
    std::vector<carrierinterval> finish();

private:
    void close();

    double rate;
    std::int64_t intervalframes;
    std::int64_t framesin = 0;  // of the open interval
    std::int64_t total = 0;
    struct sums {
        double level = 0, cnr = 0, crosstalk = 0, blend = 0, lowest = 1;
        std::uint64_t clicks = 0;
    };
    std::array<sums, 2> open{};
    std::int64_t runs = 0;
    std::vector<carrierinterval> done;
};

// The table: one line per interval, then per wall the figures over the whole
// capture (the median level, CNR and crosstalk, the clicks per second, the
// mean blend and the share of the time the blend was below one half).
std::string formatcarriertable(const std::vector<carrierinterval>& intervals);

// A gnuplot script (terminal and data included, no output named) drawing the
// five readings against time, left and right wall in each panel.
std::string carrierplotscript(const std::vector<carrierinterval>& intervals, const std::string& title);

}  // namespace zelvane
