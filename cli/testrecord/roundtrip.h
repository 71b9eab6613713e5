// Test records made and decoded in memory, without files: the encoder's
// output quantised to 24 bits as the record file would hold it, run through
// the decoder chain in whole blocks of 24000 frames from a fresh processing
// state, as zelvane-decode runs it. For the tests and the separation study.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "dsp/dspstate.h"
#include "dsp/procbuf.h"
#include "measurement.h"
#include "recordmaker.h"

namespace zelvane {

inline std::vector<std::byte> encodetobytes(const scene& s, double leveldbfs, double carrierdbfs)
{
    std::vector<std::byte> bytes;
    auto put = [&](double x) {
        const auto v = static_cast<std::int32_t>(std::clamp(std::nearbyint(x * 8388608.0), -8388608.0, 8388607.0));
        const auto u = static_cast<std::uint32_t>(v);
        for (int b = 0; b < 3; ++b) bytes.push_back(static_cast<std::byte>(u >> (8 * b)));
    };
    encodescene(s, leveldbfs, carrierdbfs, [&](const stereosample& f) {
        put(f.left);
        put(f.right);
    });
    return bytes;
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
            const std::byte* p = playback.data() + i * playbackframebytes + 3 * c;
            const auto word = (std::to_integer<std::uint32_t>(p[0]) << 8) | (std::to_integer<std::uint32_t>(p[1]) << 16) |
                              (std::to_integer<std::uint32_t>(p[2]) << 24);
            rec.channels[c][i] = static_cast<float>((static_cast<std::int32_t>(word) >> 8) / 8388608.0);
        }
    }
    return rec;
}

}  // namespace zelvane
