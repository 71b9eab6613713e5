// The check each Start makes for a sound server that resamples the stream
// from 48 kHz (which removes the 30 kHz carrier). Armed when a stream starts,
// it takes the spectra of each new capture block until one decides
// (judgeband in captureanalysis.h), then ends: a stream is judged once, from
// its first block with enough in it, and nothing is refused on a guess. The
// window's carrier view and zelvane-live both run it on the blocks they take
// from the engine's capture slot, and each says in its own way what to do.
//
// Threads: the slot's reader only. Allocates nothing.
#pragma once

#include <array>

#include "captureanalysis.h"

namespace zelvane::audio {

class bandcheck {
public:
    // A stream starts: the next block that decides counts.
    void arm() noexcept { deciding = true; }
    // Armed and not yet decided: the reader must keep taking blocks.
    bool pending() const noexcept { return deciding; }
    // One block's spectra while pending: its verdict the one time it decides
    // (the check then ends), otherwise undecided.
    bandverdict judge(const std::array<channelspectrum, 2>& channels) noexcept;

private:
    bool deciding = false;
};

}  // namespace zelvane::audio
