// The decoder's settings on the command line, shared by zelvane-decode,
// zelvane-live and zelvane-separation so that all take them with the same
// names, ranges, defaults and messages; and the number checks every tool's
// options use.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "dsp/procbuf.h"

namespace zelvane {

// The settings a tool starts from: the sums at unit gain, no gate, no gain,
// and the sum lined up with the difference, without which front and back
// trade places around 2.3 kHz (see dsp/sumalign.h). --standard turns the
// line-up off for the standard chain, bit for bit.
inline constexpr blockpositions defaultpositions{
    .threshold = 0, .gain = 0, .sepleft = 1, .sepright = 1, .alignsum = true};

// A whole number within lo..hi; a bad value is reported as either not a whole
// number or out of the range.
CLI::Validator integerin(int lo, int hi);

// A finite number within lo..hi (nan and inf are refused by name, not let
// through by comparisons that are false for them).
CLI::Validator numberin(double lo, double hi);

// One of `names` exactly (lower case as given; other letter cases are
// brought to it), e.g. "'phono' is not one of flat, riaa".
CLI::Validator oneof(std::vector<std::string> names);

// --threshold 0..100, --gain 0..8, --sep-left and --sep-right 0..100, and
// --standard (the sum not lined up) or --align-sum (lined up, as without
// either; kept for the scripts that give it), stored into `positions` (whose
// values are the defaults shown; start from defaultpositions). The two
// matrix options exclude each other.
void addpositionoptions(CLI::App& app, blockpositions& positions);

}  // namespace zelvane
