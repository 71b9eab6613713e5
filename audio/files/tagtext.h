// Tag text as it is found in files, made UTF-8: most is UTF-8 already; WAV's
// INFO chunks and older programs' Vorbis comments hold Latin-1 (ISO 8859-1),
// which is the one reading every byte string has, so text that is not valid
// UTF-8 is read as Latin-1. Also the trimming of the NUL padding that C
// writers leave after INFO text.
#pragma once

#include <string>
#include <string_view>

namespace zelvane {

bool validutf8(std::string_view text);

// `text` as UTF-8; `changed` set when it had to be read as Latin-1.
std::string asutf8(std::string_view text, bool& changed);

// Without the NUL bytes (and what follows the first) that end C strings.
std::string_view beforenul(std::string_view text);

}  // namespace zelvane
