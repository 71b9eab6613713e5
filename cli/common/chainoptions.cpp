/*
 * Registers the decoder's options, turns what the user typed into chain settings, and puts those
 * settings into words. The work comes in a fixed order: addchainoptions() binds the options, the
 * parse fills in numbers and switches directly but leaves the trims, profile path, capture and
 * monitor as text, and finishchainoptions() converts that text. describechain() is meant for
 * afterwards, as the profile and trims it prints are set only by the finishing step. Trim text
 * goes through readtrim() twice, first to validate it during the parse and later to obtain its
 * values.
 */
#include "cli/common/chainoptions.h"

#include <fmt/core.h>

#include <charconv>
#include <cmath>
#include <system_error>
#include <variant>

#include "cli/common/positionoptions.h"
#include "audio/calibrationfile.h"

namespace zelvane {

namespace {

// A trim is a fine adjustment on top of a profile: 20 dB either way is far
// beyond what two cartridges differ by; the delay is held to what the chain
// takes (chainsettings.h).
constexpr double maxtrimdb = 20;
// The chain's limit is in seconds, the user's figure in microseconds.
constexpr double maxtrimus = maxcorrectiondelay * 1e6;

// Kept in the user's units until tocorrection(); the zeros mean no change, so a trim without a
// delay leaves the timing alone.
struct trim {
    double gaindb = 0;
    double delayus = 0;
};

// Takes the text only if all of it is one finite number. from_chars ignores the locale and accepts
// neither leading spaces nor a plus sign.
std::optional<double> readnumber(std::string_view text)
{
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // Comparing stop with end refuses trailing characters, as in "3.2x"; isfinite refuses "inf"
    // and "nan", which from_chars would parse.
    if (text.empty() || error != std::errc{} || stop != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

// "GAIN_DB" or "GAIN_DB:DELAY_US"; the problem in words otherwise.
std::variant<trim, std::string> readtrim(const std::string& text)
{
    const auto colon = text.find(':');
    // Without a colon, find() gives npos and substr() takes the whole text, so "-0.5" and
    // "-0.5:3.2" both yield -0.5 here. The view points into text and copies nothing.
    const std::string_view gain = std::string_view(text).substr(0, colon);
    const auto db = readnumber(gain);
    if (!db) return fmt::format("'{}' is not a gain in dB (GAIN_DB[:DELAY_US], e.g. -0.5:3.2)", text);
    if (std::abs(*db) > maxtrimdb) return fmt::format("a gain of {} dB is beyond {} dB either way", gain, maxtrimdb);
    trim t{*db, 0};
    // A colon demands a delay: "-0.5:" leaves an empty string, which readnumber() refuses. A
    // second colon stays in the delay part, so "1:2:3" fails on "2:3".
    if (colon != std::string::npos) {
        const std::string_view delay = std::string_view(text).substr(colon + 1);
        const auto us = readnumber(delay);
        if (!us) return fmt::format("'{}' is not a delay in microseconds (GAIN_DB[:DELAY_US], e.g. -0.5:3.2)", text);
        if (std::abs(*us) > maxtrimus) {
            return fmt::format("a delay of {} us is beyond {} us either way", delay, maxtrimus);
        }
        t.delayus = *us;
    }
    return t;
}

// CLI11 takes an empty string from a validator as acceptance and anything else as the error
// message, so a good trim must return an empty one. The parsed value is dropped here; the option
// keeps the text.
CLI::Validator trimtext()
{
    return CLI::Validator(
        [](std::string& text) -> std::string {
            const auto t = readtrim(text);
            return std::holds_alternative<std::string>(t) ? std::get<std::string>(t) : std::string();
        },
        "GAIN_DB[:DELAY_US]");
}

// Converts dB to an amplitude factor and microseconds to seconds: "-6:2.5" becomes a gain of about
// 0.501 and 2.5e-6 s. The power is positive for any dB value, so a trim cannot turn the polarity,
// and it sets no shelves.
sidecorrection tocorrection(const trim& t)
{
    sidecorrection c;
    c.gain = std::pow(10.0, t.gaindb / 20.0);
    c.delayseconds = t.delayus * 1e-6;
    return c;
}

// Tells whether the user typed the option, even with its default value, which the stored setting
// alone could not show. CLI11's get_option() throws for a name that was not registered, so each
// name passed here must be one that addchainoptions() adds.
bool given(const CLI::App& app, const char* name)
{
    return app.get_option(name)->count() > 0;
}

// A compact form for describechain(). The sign of the gain is lost in the logarithm, so a negative
// gain is marked "inverted": -1 gives "+0.00 dB", then the delay, then that word.
std::string describeside(const sidecorrection& c)
{
    std::string text = fmt::format("{:+.2f} dB {:+.1f} us", 20.0 * std::log10(std::abs(c.gain)), c.delayseconds * 1e6);
    if (c.gain < 0) text += " inverted";
    if (c.shelfcount > 0) text += fmt::format(" {} shelf{}", c.shelfcount, c.shelfcount == 1 ? "" : "s");
    return text;
}

// The options that only the CD-4 chain reads, by the name the user gave.
constexpr const char* cd4only[] = {"--capture-curve", "--calibration", "--trim-left",           "--trim-right",
                                   "--no-declick",    "--no-blend",    "--no-crosstalk-cancel", "--no-tracking",
                                   "--force-difference", "--monitor"};

}  // namespace

// CLI11 keeps references to the fields of options, and the callbacks hold one to its settings, so
// options must stay alive and in place until the parse is over.
void addchainoptions(CLI::App& app, chainoptions& options, bool captureisfree)
{
    chainsettings& s = options.settings;
    app.add_option("--threshold", s.threshold,
                   "Carrier threshold T: where the blend to stereo starts (the gate of the fixed-point chain)")
        ->check(integerin(0, 100))
        ->capture_default_str();
    app.add_option("--gain", s.pregain, "Pre-gain shift g: the capture times 2^g")
        ->check(integerin(0, 8))
        ->capture_default_str();
    app.add_option("--sep-left", s.sepleft,
                   "Fixed-point chain (--standard, --align-sum): weight pL of the sum in the left outputs (1: unit "
                   "gain); the CD-4 chain takes --trim-left instead")
        ->check(integerin(0, 100))
        ->capture_default_str();
    app.add_option("--sep-right", s.sepright,
                   "Fixed-point chain (--standard, --align-sum): weight pR of the sum in the right outputs (1: unit "
                   "gain); the CD-4 chain takes --trim-right instead")
        ->check(integerin(0, 100))
        ->capture_default_str();
    auto* standard = app.add_flag_callback(
        "--standard",
        [&s] {
            // Both fixed-point flags set the same kind and differ only in alignsum, so each writes
            // both fields and leaves nothing to the defaults.
            s.kind = chainkind::standard;
            s.alignsum = false;
        },
        "The standard fixed-point chain, bit for bit: no RIAA replay on the sum, the sum not lined up with the "
        "difference (front and back trade places around 2.3 kHz), a hard carrier gate; 96000 Hz only (other "
        "rates are resampled to it)");
    // excludes() makes CLI11 refuse the two flags together; otherwise both callbacks would write
    // alignsum and one choice would be lost silently.
    app.add_flag_callback(
           "--align-sum",
           [&s] {
               s.kind = chainkind::standard;
               s.alignsum = true;
           },
           "The fixed-point chain with the sum delayed by 20.5 samples to line it up with the difference (the "
           "default before the CD-4 chain)")
        ->excludes(standard);

    // The long name --capture-curve is registered either way, which lets finishchainoptions() look
    // the option up by it in any tool. With --capture free, both names belong to one option and
    // share its count.
    app.add_option(captureisfree ? "--capture,--capture-curve" : "--capture-curve", options.capture,
                   "What the capture went through: flat (a flat preamplifier; the decoder applies the RIAA replay "
                   "curve to the sum; the default) or riaa (a phono stage)")
        ->check(oneof({"flat", "riaa"}))
        ->option_text("flat|riaa");
    // Only the path is stored; the file is opened in finishchainoptions(), so an unreadable
    // profile shows up there and not as a parse error.
    app.add_option("--calibration", options.calibration,
                   "Correct each side's difference path with the calibration PROFILE measured for the cartridge "
                   "(zelvane-calibrate)")
        ->option_text("PROFILE");
    app.add_option("--trim-left", options.trimleft,
                   "Trim the left side's separation on top of the profile: the difference's gain in dB and, after "
                   "a colon, its delay against the sum in microseconds (e.g. -0.4:2.5)")
        ->check(trimtext())
        ->option_text("GAIN_DB[:DELAY_US]");
    app.add_option("--trim-right", options.trimright, "The same for the right side")
        ->check(trimtext())
        ->option_text("GAIN_DB[:DELAY_US]");
    // The callback of this flag and of those below runs only when the flag is given, so the
    // initial value in chainsettings decides otherwise.
    app.add_flag_callback("--no-declick", [&s] { s.declick = false; },
                          "Do not conceal the difference across clicks (the rear channels then get their bursts)");
    app.add_flag_callback("--no-blend", [&s] { s.softblend = false; },
                          "A hard gate at the threshold instead of the soft blend to stereo as the carrier fades");
    app.add_flag_callback("--no-crosstalk-cancel", [&s] { s.crosstalkcancel = false; },
                          "Leave the other wall's carrier in each side's capture");
    app.add_flag_callback("--no-tracking", [&s] { s.trackcarrier = false; },
                          "Demodulate the whole carrier band, without the narrower filter that follows the carrier");
    app.add_flag_callback("--force-difference", [&s] { s.forcedifference = true; },
                          "Keep the difference on whatever the carrier meter says");
    app.add_option("--monitor", options.monitor,
                   "What the back outputs play: matrix (sum less difference; the default) or difference (the "
                   "demodulated difference alone, to hear what the carrier gives)")
        ->check(oneof({"matrix", "difference"}))
        ->option_text("matrix|difference");
}

// Needs a completed parse, because it relies on option counts and validated text. The fixed-point
// branch returns before any of that text is converted, having first refused the options that would
// have gone unread.
chainoptionsoutcome finishchainoptions(const CLI::App& app, chainoptions& options)
{
    chainoptionsoutcome outcome;
    if (options.settings.kind == chainkind::standard) {
        // The two flags exclude each other, so if --standard was not given, --align-sum selected
        // this chain.
        const char* chain = given(app, "--standard") ? "--standard" : "--align-sum";
        for (const char* name : cd4only) {
            if (given(app, name)) {
                outcome.problem = fmt::format("{} is for the CD-4 chain; {} runs the fixed-point chain, which has "
                                              "no such setting",
                                              app.get_option(name)->get_name(), chain);
                // The first match in the order of cd4only ends the check, so one conflict is
                // reported even if several options clash.
                return outcome;
            }
        }
        return outcome;
    }

    // oneof() has limited both texts to two words each, so comparing with one of them settles the
    // choice.
    options.settings.capture = options.capture == "riaa" ? capturecurve::riaa : capturecurve::flat;
    options.settings.monitor = options.monitor == "difference" ? rearmonitor::difference : rearmonitor::matrix;
    // Only a note, since the decode can go ahead without these weights. It depends on the option
    // being typed, so giving the default value brings it up too.
    if (given(app, "--sep-left") || given(app, "--sep-right")) {
        outcome.notes.push_back(
            "--sep-left and --sep-right weight the sum in the fixed-point chain (--standard, --align-sum); the "
            "CD-4 chain does not read them: --trim-left and --trim-right trim its separation");
    }
    for (int side = 0; side < 2; ++side) {
        const std::string& text = side == 0 ? options.trimleft : options.trimright;
        // std::get would throw if readtrim() returned a message; trimtext() has refused such text
        // during the parse. An option not given leaves the text empty, which means the default
        // correction.
        options.settings.trim[side] = text.empty() ? sidecorrection{} : tocorrection(std::get<trim>(readtrim(text)));
    }

    // Cleared first so that a profile already in the settings does not survive when no calibration
    // is named.
    options.settings.profile = {};
    if (!options.calibration.empty()) {
        try {
            options.settings.profile = readcalibrationfile(options.calibration).sides;
        } catch (const filefailure& e) {
            // Only a filefailure becomes a usage error; other exceptions pass to the caller. The
            // trims are already stored by now, but the profile stays at its cleared value.
            outcome.problem = e.what();
            return outcome;
        }
    }
    return outcome;
}

// The fixed-point branch names just the settings that chain reads. The CD-4 text grows by optional
// parts, so a part is absent when it has nothing to tell.
std::string describechain(const chainoptions& options)
{
    const chainsettings& s = options.settings;
    if (s.kind == chainkind::standard) {
        return fmt::format("threshold {}, gain {}, separation left {} right {}, {} matrix", s.threshold, s.pregain,
                           s.sepleft, s.sepright, s.alignsum ? "aligned" : "standard");
    }
    std::string text = fmt::format("CD-4 chain, {} capture, threshold {}, gain {}",
                                   s.capture == capturecurve::flat ? "flat" : "RIAA", s.threshold, s.pregain);
    if (!options.calibration.empty()) {
        // Only the file name is shown, without its directories; both sides' corrections follow, so
        // the text tells what was applied even if the file is later replaced.
        text += fmt::format(", calibration {} (left {}, right {})",
                            std::filesystem::path(options.calibration).filename().string(),
                            describeside(s.profile[0]), describeside(s.profile[1]));
    }
    // One differing side is enough to print both, which keeps left and right readable as a pair.
    if (s.trim[0] != sidecorrection{} || s.trim[1] != sidecorrection{}) {
        text += fmt::format(", trim left {} right {}", describeside(s.trim[0]), describeside(s.trim[1]));
    }
    std::string off;
    // Appends the name when the switch is set, with a comma only if the list already has an entry:
    // declick and soft blend give "declick, soft blend". Passing the list in lets the same helper
    // fill both off and on.
    const auto add = [](std::string& list, bool on, const char* name) {
        if (on) list += (list.empty() ? "" : ", ") + std::string(name);
    };
    // These four are listed when disabled, hence the negation; the two under "on" are listed when
    // enabled. Each name thus marks a departure from the usual chain.
    add(off, !s.declick, "declick");
    add(off, !s.softblend, "soft blend");
    add(off, !s.crosstalkcancel, "crosstalk cancelling");
    add(off, !s.trackcarrier, "carrier tracking");
    if (!off.empty()) text += "; off: " + off;
    std::string on;
    add(on, s.forcedifference, "difference forced on");
    add(on, s.monitor == rearmonitor::difference, "difference alone in the rears");
    if (!on.empty()) text += "; on: " + on;
    return text;
}

}  // namespace zelvane
