// The ending every tool without its own usage text gives a command line that
// is not to be run: CLI11 prints the help or the error, and the tool exits 0
// after --help or --version and 2 after a usage error.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>

namespace zelvane {

// Parses argv into `app`'s options; none when the tool should go on, else the
// exit status to end with (what to say is already printed).
std::optional<int> parsecommandline(CLI::App& app, int argc, char** argv);

}  // namespace zelvane
