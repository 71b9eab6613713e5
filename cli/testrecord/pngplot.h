// A PNG drawn by gnuplot from a script, written staged: the picture appears
// under its name only when gnuplot has drawn all of it, and a gnuplot that is
// missing, fails or stops half-way leaves nothing behind (filefailure naming
// the target, with gnuplot's first words when it said any).
//
// The script must not name an output: gnuplot draws onto its stdout, which is
// the staged file, so that no path is ever read as script text. Main thread
// only; it waits for gnuplot.
#pragma once

#include <filesystem>
#include <string>

namespace zelvane {

// replace: an existing target may be replaced (never without).
void drawpng(const std::filesystem::path& target, const std::string& script, bool replace);

}  // namespace zelvane
