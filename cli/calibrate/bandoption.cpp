/*
 * Reads one CH@START-END text into a bandoption, checking the channel, then the two times, then
 * the length, and stopping at the first problem. The result holds either the band or the problem
 * in words, which parseargs() puts after the option's name and text.
 */
#include "bandoption.h"

#include <charconv>
#include <cmath>
#include <fmt/core.h>

namespace zelvane {

namespace {

std::optional<double> seconds(std::string_view word)
{
    // Only a digit or a point may come first, which turns away a sign, "inf" and "nan". The cast
    // is needed because isdigit() is undefined for negative char values.
    if (word.empty() || !(std::isdigit(static_cast<unsigned char>(word.front())) || word.front() == '.')) return std::nullopt;
    double value = 0;
    // Fixed format takes no exponent: "1e3" stops after the 1, the end pointer falls short and the
    // word is refused, as "6.0s" is.
    const auto [end, status] = std::from_chars(word.data(), word.data() + word.size(), value, std::chars_format::fixed);
    if (status != std::errc{} || end != word.data() + word.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

std::string channelname(int side, playingoutput playing)
{
    return std::string(playing == playingoutput::front ? "F" : "B") + (side == 0 ? "L" : "R");
}

parsedband parseband(std::string_view text)
{
    const auto fail = [&](const std::string& problem) { return parsedband{std::nullopt, problem}; };
    const std::size_t at = text.find('@');
    if (at == std::string_view::npos) return fail("not CH@START-END (say FL@2.0-6.0)");
    const std::string_view channel = text.substr(0, at);
    bandoption band;
    band.text = std::string(text);
    bool known = false;
    for (int side = 0; side < 2 && !known; ++side) {
        for (const playingoutput playing : {playingoutput::front, playingoutput::back}) {
            if (channel == channelname(side, playing)) {
                band.side = side;
                band.playing = playing;
                known = true;
            }
        }
    }
    if (!known) return fail(fmt::format("no channel \"{}\": FL, FR, BL or BR", channel));
    const std::string_view times = text.substr(at + 1);
    // The first dash splits the times, so "-1-5" has an empty start and is refused there.
    const std::size_t dash = times.find('-');
    if (dash == std::string_view::npos) return fail("not CH@START-END (say FL@2.0-6.0)");
    const auto start = seconds(times.substr(0, dash));
    const auto end = seconds(times.substr(dash + 1));
    if (!start) return fail(fmt::format("the start \"{}\" is not a time in seconds", times.substr(0, dash)));
    if (!end) return fail(fmt::format("the end \"{}\" is not a time in seconds", times.substr(dash + 1)));
    if (*end <= *start) return fail("ends before it starts");
    if (*end - *start < shortestband) {
        return fail(fmt::format("lasts {:g} s; a band must last {:g} s at least", *end - *start, shortestband));
    }
    band.start = *start;
    band.end = *end;
    return {band, {}};
}

}  // namespace zelvane
