// A whole record made from a built-in scene or any programme through the
// record model (recordmodel.h), and the record file's 24-bit quantisation.
// The record keeps the programme's time: a scene of n programme frames makes
// a capture of n x capturerate / 96000 frames, each segment where the scene
// puts it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dsp/samples.h"
#include "testrecord/recordmodel.h"
#include "testrecord/scenes.h"

namespace zelvane {

// A sample (1.0 = full scale) as the record file holds it: rounded to 24 bits
// and clipped at full scale, placed in bits 8..31 as pack24() takes it.
inline std::int32_t recordsample(double x)
{
    const double v = std::clamp(std::nearbyint(x * 8388608.0), -8388608.0, 8388607.0);
    return static_cast<std::int32_t>(v) * 256;
}

// Whether recordsample() clips x.
inline bool clipsrecord(double x) { return std::nearbyint(x * 8388608.0) > 8388607.0 || x * 8388608.0 < -8388608.5; }

// Capture frames (left, right; 24-bit little-endian, six bytes each)
// appended to `bytes`; returns how many samples clipped.
inline std::int64_t appendcapture(std::span<const stereosample> frames, std::vector<std::byte>& bytes)
{
    std::int64_t clipped = 0;
    std::size_t at = bytes.size();
    bytes.resize(at + 6 * frames.size());
    for (const stereosample& f : frames) {
        clipped += clipsrecord(f.left) + clipsrecord(f.right);
        pack24(recordsample(f.left), &bytes[at]);
        pack24(recordsample(f.right), &bytes[at + 3]);
        at += 6;
    }
    return clipped;
}

// A scene's record with the given settings (settings.cut.carrierdbfs is the
// record's carrier level), tones at leveldbfs.
inline std::vector<stereosample> makescenerecord(const scene& s, double leveldbfs, const recordsettings& settings,
                                                 recordtruth* truth = nullptr)
{
    return makerecord(settings, sceneprogramme(s, leveldbfs, settings.cut.carrierdbfs), truth);
}

// The same as the record file's bytes.
inline std::vector<std::byte> makescenebytes(const scene& s, double leveldbfs, const recordsettings& settings,
                                             recordtruth* truth = nullptr)
{
    std::vector<std::byte> bytes;
    appendcapture(makescenerecord(s, leveldbfs, settings, truth), bytes);
    return bytes;
}

}  // namespace zelvane
