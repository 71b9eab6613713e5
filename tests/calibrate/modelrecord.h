// Short test records from the record model for the calibration's tests: a few
// bands, each with one channel alone, and where they lie in the capture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "dsp/calibrate/banddecoder.h"
#include "testrecord/testrecord.h"

namespace zelvane::testing {

struct bandplan {
    int channel = 0;  // 0 FL, 1 FR, 2 BL, 3 BR
    segmentkind kind = segmentkind::noise;
    double seconds = 1.2;
    bool carrier = true;  // false: the carrier is missing in this band
};

struct modelrecord {
    int rate = 0;
    std::vector<std::byte> capture;       // 6-byte frames
    std::vector<bandstretch> stretches;   // one per planned band, edges left out
    std::vector<double> starts, ends;     // each band's times in seconds, as a listener would give them
};

inline bandstretch stretchfor(int channel, std::int64_t first, std::int64_t end)
{
    return {channel % 2, channel < 2 ? playingoutput::front : playingoutput::back, first, end};
}

// The bands in turn after a second of silence on the carrier (the lead-in
// a test record has, in which the chain's adaptive stages settle), 0.2 s
// between them; tones at 1 kHz, sweeps from 50 Hz to 15 kHz, at `leveldbfs`.
inline modelrecord makemodelrecord(const recordsettings& settings, const std::vector<bandplan>& plan,
                                   double leveldbfs = -12)
{
    scene sc{"calibration", "bands for the calibration's tests", {}};
    auto silence = [](double seconds) {
        segment s;
        s.label = "silence";
        s.seconds = seconds;
        return s;
    };
    sc.segments.push_back(silence(1.0));
    std::vector<std::size_t> index;
    for (const bandplan& b : plan) {
        segment s;
        s.label = std::string(channelshort[static_cast<std::size_t>(b.channel)]);
        s.kind = b.kind;
        s.channel = b.channel;
        s.seconds = b.seconds;
        s.frequency = b.kind == segmentkind::sweep ? 50.0 : 1000.0;
        s.endfrequency = 15000.0;
        if (!b.carrier) s.carrierdbfs = -std::numeric_limits<double>::infinity();
        index.push_back(sc.segments.size());
        sc.segments.push_back(s);
        sc.segments.push_back(silence(0.2));
    }
    modelrecord out;
    out.rate = settings.capturerate;
    out.capture = makescenebytes(sc, leveldbfs, settings);
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const double start = static_cast<double>(sc.startframe(index[i])) / programmerate;
        const double end = start + plan[i].seconds;
        out.starts.push_back(start);
        out.ends.push_back(end);
        out.stretches.push_back(stretchfor(plan[i].channel, std::llround((start + 0.1) * out.rate),
                                           std::llround((end - 0.1) * out.rate)));
    }
    return out;
}

// The bands' signals as a CD-4 chain with `listener`'s settings decodes them.
inline std::vector<bandsignals> decodebands(const modelrecord& record, const chainsettings& listener)
{
    banddecoder decoder(record.rate, listener, record.stretches);
    decoder.process(record.capture);
    return decoder.finish();
}

// A pickup as the calibration must cope with: a 40 kHz resonance, the walls
// -25 dB apart at 1 kHz, the other wall's carrier at -20 dB.
inline recordsettings realpickup(const cuttingcurve& curve, int rate)
{
    recordsettings s;
    s.capturerate = rate;
    s.cut.curve = curve;
    s.pickup.resonancehz = 40000;
    s.pickup.resonanceq = 1.5;
    s.pickup.crosstalkdb = -25;
    s.pickup.carriercrosstalkdb = -20;
    s.pickup.carriercrosstalkdegrees = 30;
    return s;
}

}  // namespace zelvane::testing
