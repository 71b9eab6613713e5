// How far any repair of the clicks in the capture, before the carrier
// band-pass, could take the clicks figure: the record of the clicks figure
// (20 clicks a second, pink noise at -26 dBFS in all four channels, seed 7)
// decoded as captured, and with each click's own frames (and 0.1 ms either
// side, the converter's ringing) taken from the same record without clicks,
// a perfect repair; each with the carrier's dropouts under the clicks and
// without them. Read as the clicks figure reads it: the energy of the
// difference part ((front - back) / 2) of what the clicks leave in the
// outputs, from 0.5 s in, blend held open and as
// it is.
//
//   zelvane-click-bound [rate...]   (96000 unless given)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/figures/rig.h"
#include "dsp/chainsettings.h"

using namespace zelvane;
using namespace zelvane::figures;

namespace {

// The pickup of the figures: a 40 kHz resonance, the other wall's carrier
// 20 dB down.
recordsettings pickup(int rate)
{
    recordsettings s;
    s.capturerate = rate;
    s.pickup.resonancehz = 40000;
    s.pickup.resonanceq = 1.5;
    s.pickup.carriercrosstalkdb = -20;
    s.seed = 7;
    return s;
}

double differenceerrordb(const madecapture& with, const madecapture& without, const chainsettings& settings)
{
    const decode a = decodecapture(with, settings), b = decodecapture(without, settings);
    const stretch whole{static_cast<std::int64_t>(0.5 * with.rate), with.frames - static_cast<std::int64_t>(0.5 * with.rate)};
    const auto oa = outputs(a, whole), ob = outputs(b, whole);
    double e = 0;
    std::size_t count = 0;
    for (std::size_t side = 0; side < 2; ++side)
        for (std::size_t i = 0; i < oa[side].size(); ++i) {
            const double d = 0.5 * ((oa[side][i] - ob[side][i]) - (oa[2 + side][i] - ob[2 + side][i]));
            e += d * d;
            ++count;
        }
    return 10 * std::log10(e / static_cast<double>(count) + 1e-30);
}

// The capture with each click's frames, and `ring` frames either side, taken
// from the record without clicks, on the walls the click is on.
madecapture takenout(const madecapture& with, const madecapture& without, std::int64_t ring)
{
    madecapture c = with;
    for (const clickevent& k : with.truth.events.clicks)
        for (std::int64_t f = std::max<std::int64_t>(0, k.frame - ring); f < std::min(c.frames, k.frame + k.frames + ring); ++f)
            for (std::size_t wall = 0; wall < 2; ++wall)
                if ((k.walls & (1 << wall)) != 0)
                    for (std::size_t b = 0; b < 3; ++b) {
                        const std::size_t at = static_cast<std::size_t>(f) * captureframebytes + 3 * wall + b;
                        c.bytes[at] = without.bytes[at];
                    }
    return c;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int> rates;
    for (int i = 1; i < argc; ++i) rates.push_back(std::atoi(argv[i]));
    if (rates.empty()) rates.push_back(96000);
    programmeplan plan;
    for (int c = 0; c < 4; ++c) {
        band b = alone(c, signalkind::pink, 10);
        b.leveldbfs = -26;
        b.together = c > 0;
        plan.bands.push_back(b);
    }
    const madeprogramme p = makeprogramme(plan);
    chainsettings held;
    held.forcedifference = true;
    std::printf("%7s  %-9s %-28s %14s %14s\n", "rate", "dropouts", "capture", "blend held", "default");
    for (int rate : rates)
        for (bool dropouts : {true, false}) {
            recordsettings clean = pickup(rate), clicky = pickup(rate);
            clicky.wear.clicks.persecond = 20;
            clicky.wear.clicks.dropouts = dropouts;
            const madecapture with = makecapture(clicky, p), without = makecapture(clean, p);
            const madecapture repaired = takenout(with, without, static_cast<std::int64_t>(1e-4 * rate));
            for (const auto& [name, capture] : {std::pair{"as captured", &with}, std::pair{"clicks' frames exact", &repaired}})
                std::printf("%7d  %-9s %-28s %9.1f dBFS %9.1f dBFS\n", rate, dropouts ? "yes" : "no", name,
                            differenceerrordb(*capture, without, held), differenceerrordb(*capture, without, {}));
        }
}
