/*
 * Builds the CLI11 validators for option values and registers the decoder settings that use them.
 * A validator returns an empty string to accept a value and a message to refuse it. The settings
 * are bound by reference to the caller's blockpositions, which must therefore outlive the parse.
 */
#include "cli/common/positionoptions.h"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace zelvane {

CLI::Validator integerin(int lo, int hi)
{
    return CLI::Validator(
        [lo, hi](std::string& text) -> std::string {
            int value = 0;
            const char* end = text.data() + text.size();
            // from_chars skips no blanks and takes no plus sign, and checking stop refuses
            // trailing text such as "12x". A number too large for int also ends as "not a whole
            // number", because the conversion itself fails.
            const auto [stop, error] = std::from_chars(text.data(), end, value);
            if (error != std::errc{} || stop != end) return fmt::format("'{}' is not a whole number", text);
            if (value < lo || value > hi) return fmt::format("{} is out of range {}..{}", value, lo, hi);
            return {};
        },
        fmt::format("{}..{}", lo, hi));
}

CLI::Validator numberin(double lo, double hi)
{
    return CLI::Validator(
        [lo, hi](std::string& text) -> std::string {
            double value = 0;
            const char* end = text.data() + text.size();
            const auto [stop, error] = std::from_chars(text.data(), end, value);
            if (error != std::errc{} || stop != end || !std::isfinite(value)) {
                return fmt::format("'{}' is not a finite number", text);
            }
            // Quotes the text as typed, not the parsed double.
            if (value < lo || value > hi) return fmt::format("{} is out of range {}..{}", text, lo, hi);
            return {};
        },
        fmt::format("{}..{}", lo, hi));
}

CLI::Validator oneof(std::vector<std::string> names)
{
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
    return CLI::Validator(
        [names, list](std::string& text) -> std::string {
            std::string lower = text;
            // The cast matters because tolower() is undefined for negative char values. Only the
            // input is lowered, so an entry of names containing capitals could never match.
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (std::find(names.begin(), names.end(), lower) == names.end()) {
                return fmt::format("'{}' is not one of {}", text, list);
            }
            // CLI11 passes the value by reference, so the option stores the lowered form:
            // "Capture" arrives as "capture", and callers can compare exactly.
            text = lower;
            return {};
        },
        list);
}

void addpositionoptions(CLI::App& app, blockpositions& positions)
{
    // capture_default_str() records the value held at this moment for the help text, so positions
    // must have its defaults before this call.
    app.add_option("--threshold", positions.threshold, "Carrier gate threshold T")
        ->check(integerin(0, 100))
        ->capture_default_str();
    app.add_option("--gain", positions.gain, "Pre-gain shift g")->check(integerin(0, 8))->capture_default_str();
    app.add_option("--sep-left", positions.sepleft, "Weight pL of the sum in the left outputs (1: unit gain)")
        ->check(integerin(0, 100))
        ->capture_default_str();
    app.add_option("--sep-right", positions.sepright, "Weight pR of the sum in the right outputs (1: unit gain)")
        ->check(integerin(0, 100))
        ->capture_default_str();
    // Only alignsum changes here; the weights, gain and threshold keep their values. With neither
    // flag given, alignsum stays as the caller set it.
    auto* standard = app.add_flag_callback(
        "--standard", [&positions] { positions.alignsum = false; },
        "The standard chain, bit for bit: the sum path not delayed to line it up with the difference "
        "path (front and back trade places around 2.3 kHz)");
    app.add_flag_callback(
           "--align-sum", [&positions] { positions.alignsum = true; },
           "Delay the sum path by 20.5 samples to line it up with the difference path (the default)")
        ->excludes(standard);
}

}  // namespace zelvane
