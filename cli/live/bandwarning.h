// zelvane-live's side of the band check (audio/bandcheck.h): it watches the
// engine's capture slot from Start until one block decides and then stops
// watching, so the worker's cost drops back to one atomic load per block. A
// band-limited block gives one warning line per run, naming the fix.
//
// Threads: the main thread (the slot's one reader).
#pragma once

#include <optional>
#include <string>

#include "audio/captureslot.h"
#include "audio/bandcheck.h"
#include "audio/captureanalysis.h"

namespace zelvane::live {

class bandwarning {
public:
    // Starts watching; make it before Start, so the first block counts.
    explicit bandwarning(audio::captureslot& slot);
    ~bandwarning();
    bandwarning(const bandwarning&) = delete;
    bandwarning& operator=(const bandwarning&) = delete;

    // After each wake-up: the newest block, if one came. Returns the warning
    // line (without a newline) the one time a block turns out band-limited.
    std::optional<std::string> check();

private:
    audio::captureslot& slot;
    audio::spectrumanalyser analyser;
    audio::bandcheck verdicts;
};

}  // namespace zelvane::live
