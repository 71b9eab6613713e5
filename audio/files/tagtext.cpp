/*
 * Decides whether tag bytes are UTF-8 and converts them from Latin-1 when they are not. asutf8()
 * relies on validutf8() being strict, as text it accepts is passed on unchanged.
 */
#include "audio/files/tagtext.h"

namespace zelvane {

bool validutf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t more = 0;
        char32_t point = 0, least = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            more = 1, point = c & 0x1F, least = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2, point = c & 0x0F, least = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3, point = c & 0x07, least = 0x10000;
        } else {
            return false;
        }
        // The sequence's last byte is at i + more, so that index must lie inside the text.
        if (i + more >= text.size()) return false;  // cut off at the end
        for (std::size_t k = 1; k <= more; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC gives 2, 0x82, then 0x20AC. C0 80
            // gives 0, below its `least` of 0x80, and is refused below.
            point = (point << 6) | (next & 0x3F);
        }
        // Overlong forms, UTF-16 surrogates and points past Unicode's end
        // are not UTF-8 either.
        if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        i += more + 1;
    }
    return true;
}

std::string asutf8(std::string_view text, bool& changed)
{
    if (validutf8(text)) return std::string(text);
    // Only ever set, never cleared, so one flag can gather several calls.
    changed = true;
    std::string out;
    out.reserve(text.size() * 2);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            // Latin-1 bytes equal their code points, so two bytes suffice: E9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string_view beforenul(std::string_view text)
{
    // Without a NUL, find() returns npos and substr() keeps the whole text.
    return text.substr(0, text.find('\0'));
}

}  // namespace zelvane
