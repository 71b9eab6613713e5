/*
 * Turns the text of a calibration profile into per-side corrections and back. Parsing cuts the
 * text into lines and the lines into words, takes the first significant line as the header and
 * hands the later ones to the reader for their kind. One reader object gathers the profile, the
 * flags that catch repeated lines and the error, and the first failure ends the parse. Writing
 * emits the same words in the same units, so a change to the grammar has to be made on both sides.
 */
#include "calibrationprofile.h"

#include <charconv>
#include <cmath>
#include <numbers>
#include <string>
#include <system_error>
#include <vector>

namespace zelvane {

namespace {

constexpr std::string_view formatname = "zelvane-calibration";
constexpr std::array<std::string_view, 2> sidenames{"left", "right"};
// The text holds delays in microseconds and the profile holds seconds: parsing multiplies by this,
// writing divides by it.
constexpr double microsecond = 1e-6;

std::string quoted(std::string_view word)
{
    std::string out;
    out.reserve(word.size() + 2);
    out += '"';
    out += word;
    out += '"';
    return out;
}

// Splits on spaces and tabs, with runs of them counting as one gap. The words are views into the
// line, so they hold only as long as the caller's text does. A blank line gives an empty list.
std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        std::size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
        if (end > at) out.push_back(line.substr(at, end - at));
        at = end;
    }
    return out;
}

// A finite decimal written in the C locale's way (from_chars never reads the
// locale), the whole word and nothing else: "1,5", "0x10", "inf" and "nan"
// are refused so that a profile means the same on every machine.
std::optional<double> number(std::string_view word)
{
    if (word.empty()) return std::nullopt;
    // Looks past one sign at the first real character. This is what stops "inf" and "nan", which
    // from_chars would otherwise accept, while ".5" still passes.
    const char first = word.front() == '-' || word.front() == '+' ? (word.size() > 1 ? word[1] : '\0') : word.front();
    if (!(first >= '0' && first <= '9') && first != '.') return std::nullopt;
    // from_chars takes no leading plus, so it is removed here. "+-5" cannot slip through as -5,
    // because the check above already refused its second sign.
    if (word.front() == '+') word.remove_prefix(1);
    double value = 0;
    const auto [end, status] = std::from_chars(word.data(), word.data() + word.size(), value, std::chars_format::general);
    // A number that ends early is refused: "1,5" stops at the comma and "0x10" at the x. One out
    // of range, such as "1e999", fails by its status.
    if (status != std::errc{} || end != word.data() + word.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string written(double value)
{
    std::array<char, 40> text{};
    const auto [end, status] = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::general, 9);
    if (status != std::errc{}) return "0";
    return std::string(text.data(), end);
}

// The state of one parse. The line methods return true when the line was taken; otherwise they
// return the false from fail(), which has stored the message and its line number.
struct linereader {
    profileerror error;
    calibrationprofile profile;
    std::array<bool, 2> gainseen{};
    std::array<bool, 2> crosstalkseen{};

    bool fail(int line, std::string problem)
    {
        error = {line, std::move(problem)};
        return false;
    }

    bool header(int line, const std::vector<std::string_view>& w)
    {
        if (w.front() != formatname) {
            return fail(line, "not a calibration profile: the first line must be \"" + std::string(formatname) + " " +
                                  std::to_string(calibrationformatversion) + "\", found " + quoted(w.front()));
        }
        if (w.size() != 2) return fail(line, "the first line must be \"" + std::string(formatname) + " VERSION\"");
        const auto version = number(w[1]);
        // The version is read as a number, so "1.0" is accepted as 1, while "1.5" and "0" are
        // refused here and "2" gets the message below.
        if (!version || *version != std::floor(*version) || *version < 1) {
            return fail(line, "format version " + quoted(w[1]) + " is not a whole number from 1");
        }
        if (*version != calibrationformatversion) {
            return fail(line, "format version " + std::string(w[1]) + " is not one this program reads (it reads " +
                                  std::to_string(calibrationformatversion) + ")");
        }
        return true;
    }

    bool gainline(int line, int side, const std::vector<std::string_view>& w)
    {
        // The word count is tested first, so the fixed indexes used from here on stay inside the
        // list.
        if (w.size() != 5 || w[3] != "delay-us") {
            return fail(line, "a gain line reads \"" + std::string(sidenames[side]) + " gain GAIN delay-us MICROSECONDS\"");
        }
        if (gainseen[side]) return fail(line, "a second gain line for the " + std::string(sidenames[side]) + " side");
        const auto gain = number(w[2]);
        if (!gain) return fail(line, "the gain " + quoted(w[2]) + " is not a number");
        if (*gain == 0) return fail(line, "a gain of 0 would silence the difference: leave the side out instead");
        const auto delay = number(w[4]);
        if (!delay) return fail(line, "the delay " + quoted(w[4]) + " is not a number");
        // Compared in microseconds with a hair of slack, so that the limit itself
        // as written ("200") is accepted whatever the rounding of 200 * 1e-6.
        if (std::abs(*delay) > maxcorrectiondelay / microsecond * (1 + 1e-12)) {
            return fail(line, "the delay " + std::string(w[4]) + " us is beyond the +-" +
                                  written(maxcorrectiondelay / microsecond) + " us a correction may have");
        }
        // The flag and the profile change only after both numbers have passed, so a refused line
        // leaves neither half set.
        gainseen[side] = true;
        profile.sides[side].gain = *gain;
        profile.sides[side].delayseconds = *delay * microsecond;
        return true;
    }

    bool shelfline(int line, int side, const std::vector<std::string_view>& w)
    {
        if (w.size() != 4) return fail(line, "a shelf line reads \"" + std::string(sidenames[side]) + " shelf ZEROHZ POLEHZ\"");
        sidecorrection& c = profile.sides[side];
        // Shelves may repeat, unlike the other items, so the limit is checked before the count is
        // used as an index into the array.
        if (c.shelfcount >= maxshelves) {
            return fail(line, "more than " + std::to_string(maxshelves) + " shelves for the " + std::string(sidenames[side]) +
                                  " side");
        }
        correctionshelf shelf;
        for (int k = 0; k < 2; ++k) {
            const auto hz = number(w[2 + k]);
            const char* what = k == 0 ? "zero" : "pole";
            if (!hz) return fail(line, std::string("the shelf's ") + what + " " + quoted(w[2 + k]) + " is not a number");
            if (*hz <= 0) return fail(line, std::string("the shelf's ") + what + " " + std::string(w[2 + k]) + " Hz is not positive");
            (k == 0 ? shelf.zerohz : shelf.polehz) = *hz;
        }
        // Stored only once both zero and pole are valid. Shelves keep the order of their lines.
        c.shelves[c.shelfcount++] = shelf;
        return true;
    }

    bool crosstalkline(int line, int side, const std::vector<std::string_view>& w)
    {
        const std::string name(sidenames[side]);
        if (w.size() != 4) return fail(line, "a carrier crosstalk line reads \"" + name + " carrier-crosstalk DB DEGREES\"");
        if (crosstalkseen[side]) return fail(line, "a second carrier crosstalk line for the " + name + " side");
        const auto level = number(w[2]);
        if (!level) return fail(line, "the carrier crosstalk " + quoted(w[2]) + " is not a number");
        if (*level >= 0) return fail(line, "the carrier crosstalk " + std::string(w[2]) + " dB is not below 0 dB");
        const auto degrees = number(w[3]);
        if (!degrees) return fail(line, "the carrier crosstalk's phase " + quoted(w[3]) + " is not a number");
        crosstalkseen[side] = true;
        // Level and phase become one complex factor: -20 dB at 90 degrees gives a magnitude of 0.1
        // and an angle of pi/2, which is 0.1i.
        profile.sides[side].carriercrosstalk =
            std::polar(std::pow(10.0, *level / 20), *degrees * std::numbers::pi / 180);
        return true;
    }

    bool body(int line, const std::vector<std::string_view>& w)
    {
        // The index found here, 0 for left and 1 for right, also picks the side's flags and its
        // entry in the profile.
        int side = -1;
        for (int s = 0; s < 2; ++s) {
            if (w.front() == sidenames[s]) side = s;
        }
        if (side < 0) return fail(line, "unknown side " + quoted(w.front()) + " (left or right)");
        if (w.size() < 2) return fail(line, "nothing after " + quoted(w.front()) + " (gain, shelf or carrier-crosstalk)");
        if (w[1] == "gain") return gainline(line, side, w);
        if (w[1] == "shelf") return shelfline(line, side, w);
        if (w[1] == "carrier-crosstalk") return crosstalkline(line, side, w);
        return fail(line, "unknown item " + quoted(w[1]) + " (gain, shelf or carrier-crosstalk)");
    }
};

}  // namespace

parsedprofile parseprofile(std::string_view text)
{
    linereader reader;
    bool headerseen = false;
    int line = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        // Blank and comment lines are counted too, so the number in an error matches what an
        // editor shows.
        ++line;
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view content = text.substr(at, end - at);
        // After a last line without a newline this lies one past the size, which ends the loop
        // without another substr.
        at = end + 1;
        if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
        // Tested before comments are skipped, so a NUL inside a comment refuses the text as well.
        if (content.find('\0') != std::string_view::npos) {
            reader.fail(line, "holds a NUL byte: not a text profile");
            return {std::nullopt, reader.error};
        }
        const auto w = words(content);
        // A comment may be indented, but it needs its own line: in "left gain 1 delay-us 0 # worn"
        // the extra words break the word count and the line is refused.
        if (w.empty() || w.front().front() == '#') continue;
        const bool fine = headerseen ? reader.body(line, w) : reader.header(line, w);
        if (!fine) return {std::nullopt, reader.error};
        headerseen = true;
    }
    // Reached when the text is empty or holds just blanks and comments. A header with nothing
    // after it is a valid profile with default corrections.
    if (!headerseen) {
        return {std::nullopt, {0, "empty: no \"" + std::string(formatname) + " " + std::to_string(calibrationformatversion) +
                                      "\" line"}};
    }
    return {reader.profile, {}};
}

std::string formatprofile(const calibrationprofile& profile, std::string_view comment)
{
    std::string out;
    std::size_t at = 0;
    while (at < comment.size()) {
        std::size_t end = comment.find('\n', at);
        if (end == std::string_view::npos) end = comment.size();
        const std::string_view line = comment.substr(at, end - at);
        // An empty line becomes a bare "#" without a trailing space, so "a", a blank line and "b"
        // give "# a", "#" and "# b".
        out += line.empty() ? "#\n" : "# " + std::string(line) + "\n";
        at = end + 1;
    }
    out += std::string(formatname) + " " + std::to_string(calibrationformatversion) + "\n";
    for (int side = 0; side < 2; ++side) {
        const sidecorrection& c = profile.sides[side];
        // Written for both sides, even one that the text read earlier did not name.
        out += std::string(sidenames[side]) + " gain " + written(c.gain) + " delay-us " +
               written(c.delayseconds / microsecond) + "\n";
        // The second bound keeps a count larger than the array from reading past its end.
        for (int k = 0; k < c.shelfcount && k < maxshelves; ++k) {
            out += std::string(sidenames[side]) + " shelf " + written(c.shelves[k].zerohz) + " " +
                   written(c.shelves[k].polehz) + "\n";
        }
        // Zero stands for no crosstalk and gets no line. Its level would be minus infinity, which
        // the parser refuses.
        if (c.carriercrosstalk != std::complex<double>{}) {
            // Undoes the reading: a magnitude of 0.1 is written as -20 dB. The phase comes back
            // between -180 and 180 degrees, so a line read with 270 is written with -90.
            out += std::string(sidenames[side]) + " carrier-crosstalk " + written(20 * std::log10(std::abs(c.carriercrosstalk))) +
                   " " + written(std::arg(c.carriercrosstalk) * 180 / std::numbers::pi) + "\n";
        }
    }
    return out;
}

}  // namespace zelvane
