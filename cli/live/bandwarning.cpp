/*
 * Looks at captured blocks until one allows a verdict on the audio band, and words the warning if
 * the band is cut off. The constructor turns the slot's watch on, check() takes one block per call
 * through the analyser to the verdict, and the watch goes off at the first decision or in the
 * destructor.
 */
#include "bandwarning.h"

#include <fmt/core.h>

#include <algorithm>

namespace zelvane::live {

bandwarning::bandwarning(audio::captureslot& slot) : slot(slot)
{
    slot.watch(true);
    verdicts.arm();
}

bandwarning::~bandwarning()
{
    slot.watch(false);
}

std::optional<std::string> bandwarning::check()
{
    if (!verdicts.pending() || !slot.take())
        return std::nullopt;
    analyser.analyse(slot.latest().capture());
    const auto& channels = analyser.channels();
    const audio::bandverdict verdict = verdicts.judge(channels);
    // An undecided block leaves the watch on, so the next one gets its turn.
    if (verdict == audio::bandverdict::undecided)
        return std::nullopt;
    slot.watch(false);
    if (verdict != audio::bandverdict::bandlimited)
        return std::nullopt;
    const double audio = std::max(channels[0].audiodbfs, channels[1].audiodbfs);
    const double above = std::max(channels[0].ultrasonicdbfs, channels[1].ultrasonicdbfs);
    // The louder channel supplies both figures; silencedbfs is the lowest value printed for the
    // upper band.
    return fmt::format(
        "zelvane-live: warning: no audio above 24 kHz in block {} (audio at {:.0f} dBFS, above 24 kHz only {:.0f} dBFS "
        "or a resampler's images of the audio): "
        "the sound server seems to run at 48 kHz and resample the stream, which removes the 30 kHz carrier; keep it "
        "at 96000 Hz (PulseAudio: default-sample-rate = 96000 and avoid-resampling = yes; PipeWire: "
        "default.clock.allowed-rates = [ 96000 ], or pw-metadata -n settings 0 clock.force-rate 96000)",
        slot.latest().number, audio, std::max(above, audio::silencedbfs));
}

}  // namespace zelvane::live
