// The decoder's settings on the command line, shared by zelvane-decode and
// zelvane-live so that both take them with the same names, ranges, defaults
// and messages.
#pragma once

#include <CLI/CLI.hpp>

#include "dsp/procbuf.h"

namespace zelvane {

// The settings a tool starts from: the sums at unit gain, no gate, no gain.
inline constexpr blockpositions defaultpositions{.threshold = 0, .gain = 0, .sepleft = 1, .sepright = 1};

// A whole number within lo..hi; a bad value is reported as either not a whole
// number or out of the range.
CLI::Validator integerin(int lo, int hi);

// --threshold 0..100, --gain 0..8, --sep-left and --sep-right 0..100 and
// --align-sum, stored into `positions` (whose values are the defaults shown;
// start from defaultpositions).
void addpositionoptions(CLI::App& app, blockpositions& positions);

}  // namespace zelvane
