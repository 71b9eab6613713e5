// Test records made and decoded in memory, without files: the record model's
// capture quantised to 24 bits as the record file would hold it, run through
// the standard chain's block processor in whole blocks of 24000 frames from a
// fresh processing state. For the tests and the separation study.
#pragma once

#include <cstddef>
#include <vector>

#include "dsp/dspstate.h"
#include "dsp/procbuf.h"
#include "dsp/samples.h"
#include "testrecord/measurement.h"
#include "testrecord/recordmaker.h"

namespace zelvane {

// The scene's record at 96 kHz as capture frames (left, right; 24-bit
// little-endian): the model's defaults (a flat pickup, the fmpm curve) at the
// given carrier level.
inline std::vector<std::byte> encodetobytes(const scene& s, double leveldbfs, double carrierdbfs)
{
    recordsettings settings;
    settings.cut.carrierdbfs = carrierdbfs;
    return makescenebytes(s, leveldbfs, settings);
}

inline quadrecording decodebytes(std::vector<std::byte> capture, const blockpositions& positions)
{
    const std::size_t frames = capture.size() / captureframebytes;
    const std::size_t blocks = (frames + blockframes - 1) / blockframes;
    capture.resize(blocks * captureblockbytes);
    std::vector<std::byte> playback(blocks * playbackblockbytes);
    dspstate state;
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::span<const std::byte> in(capture.data() + b * captureblockbytes, captureblockbytes);
        const std::span<std::byte> out(playback.data() + b * playbackblockbytes, playbackblockbytes);
        processblock(state, positions, in, out);
    }
    quadrecording rec;
    for (int c = 0; c < 4; ++c) {
        rec.channels[c].resize(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            // 24-bit samples are exact in single precision.
            rec.channels[c][i] = static_cast<float>(unpack24(&playback[i * playbackframebytes + 3 * c]) / 2147483648.0);
        }
    }
    return rec;
}

}  // namespace zelvane
