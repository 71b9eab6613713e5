// Runs a whole programme through the encoder: the output keeps the input's
// frame positions (the encoder's latency is dropped at the start and flushed
// out at the end), so a record of n frames has exactly n frames.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "testrecord/cd4encoder.h"
#include "testrecord/scenes.h"

namespace zelvane {

// A sample (1.0 = full scale) as the record file holds it: rounded to 24 bits
// and clipped at full scale, placed in bits 8..31 as pack24() takes it.
inline std::int32_t recordsample(double x)
{
    const double v = std::clamp(std::nearbyint(x * 8388608.0), -8388608.0, 8388607.0);
    return static_cast<std::int32_t>(v) * 256;
}

// source(frame, carrieramplitude) fills the next programme frame and returns
// false when the programme has ended; sink(stereosample) takes each output
// frame in order.
template <class Source, class Sink>
encoderstats encodeprogramme(Source&& source, Sink&& sink)
{
    cd4encoder encoder;
    quadsample in;
    double amplitude = 0;
    long long taken = 0, given = 0;
    auto put = [&](const stereosample& out) {
        if (taken > cd4encoder::latency) {  // the first `latency` outputs precede the programme
            sink(out);
            ++given;
        }
    };
    while (source(in, amplitude)) {
        ++taken;
        put(encoder.step(in, amplitude));
    }
    const long long total = taken;
    while (given < total) {
        ++taken;
        put(encoder.step(quadsample{}, 0.0));
    }
    return encoder.stats();
}

// A built-in scene as the programme.
template <class Sink>
encoderstats encodescene(const scene& s, double leveldbfs, double carrierdbfs, Sink&& sink)
{
    scenerenderer renderer(s, std::pow(10.0, leveldbfs / 20.0), carrierdbfs);
    return encodeprogramme(
        [&](quadsample& frame, double& amplitude) {
            if (renderer.done()) return false;
            renderer.next(frame, amplitude);
            return true;
        },
        sink);
}

}  // namespace zelvane
