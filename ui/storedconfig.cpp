/*
 * Turns the window's settings into text with one key and its value per line, reads such text back,
 * and moves it to and from a file in the user's configuration folder. formatconfig makes the kind
 * of text that writeconfig stores; readconfig loads a file and passes its bytes to parseconfig.
 * Reading is all or nothing: the first line that does not fit ends it with a line number and a
 * problem, and no settings come back. A key the file leaves out keeps its value from the initial
 * settings, except for the calibration profile, which starts out empty. Nothing is remembered
 * between calls.
 */
#include "storedconfig.h"

#include <charconv>
#include <cmath>
#include <utility>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "../dsp/calibrationprofile.h"

namespace zelvane::ui {

namespace {

constexpr std::string_view header = "zelvane-config";

// The on/off switches by their keys, in the order written.
struct switchkey {
    std::string_view key;
    // A pointer to member, so that one loop can write or set whichever switch the row names.
    bool chainsettings::*field;
};
// Both formatconfig and parseconfig walk this table, so a new row is written and read without
// further code. The keys are stored in users' files: one that is renamed or removed makes older
// files fail as unknown unless it moves to retiredswitches.
constexpr switchkey switches[] = {
    {"declick", &chainsettings::declick},
    {"softblend", &chainsettings::softblend},
    {"crosstalkcancel", &chainsettings::crosstalkcancel},
    {"trackcarrier", &chainsettings::trackcarrier},
    {"forcedifference", &chainsettings::forcedifference},
};

// Switches earlier versions stored that no longer do anything: a file that
// still has one loads as before, the line read past (its value still has to
// be on or off, so a damaged line is not passed over in silence).
constexpr std::string_view retiredswitches[] = {
    "declicksum",  // clicks in the sum are left to the listener's own declicker
};

// Dropping '\r' as well lets a file with CRLF line ends read the same as one with plain newlines.
// The result is a view into the caller's text, not a copy.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The next word of `rest`, which loses it.
std::string_view word(std::string_view& rest)
{
    // For "delay-us 1.5 -2" this returns "delay-us" and leaves "1.5 -2". When nothing is left it
    // returns an empty view, which the number parsers refuse, so a missing value needs no check of
    // its own.
    rest = trim(rest);
    const std::size_t end = rest.find_first_of(" \t");
    const std::string_view w = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : trim(rest.substr(end));
    return w;
}

// Numbers read the same in every locale ('.' as the separator).
std::optional<int> integer(std::string_view s, int low, int high)
{
    int v = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops at the first character it cannot use and still reports success, so "12x" is
    // caught only by comparing end with the end of the text. Both bounds are themselves allowed.
    if (error != std::errc{} || end != s.data() + s.size() || v < low || v > high)
        return std::nullopt;
    return v;
}

std::optional<double> decimal(std::string_view s, double low, double high)
{
    double v = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars also accepts "nan" and "inf". A NaN compares false with both bounds and would
    // pass the range test, hence isfinite.
    if (s.empty() || error != std::errc{} || end != s.data() + s.size() || !std::isfinite(v) || v < low || v > high)
        return std::nullopt;
    return v;
}

std::string number(double v)
{
    // Without a precision, to_chars writes the shortest text that reads back as exactly the same
    // double, at most 24 characters, so storing and loading does not shift a delay.
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, v);
    return error == std::errc{} ? std::string(text, end) : std::string("0");
}

std::string onoff(bool on)
{
    return on ? "on" : "off";
}

}  // namespace

std::string formatconfig(const windowsettings& s)
{
    std::string out = "# Zelvane's settings: File, Store config writes them, the next start reads them.\n";
    // This has to stay ahead of the first setting, since parseconfig refuses any other key before
    // it. The line above it starts with '#' and is skipped there.
    out += std::string(header) + ' ' + std::to_string(configformatversion) + '\n';
    out += std::string("chain ") + (s.chain.kind == chainkind::standard ? "standard" : "cd4") + '\n';
    out += "threshold " + std::to_string(s.chain.threshold) + '\n';
    out += "pregain " + std::to_string(s.chain.pregain) + '\n';
    out += "separation-cd4 " + std::to_string(s.cd4separation[0]) + ' ' + std::to_string(s.cd4separation[1]) + '\n';
    out += "separation-standard " + std::to_string(s.standardseparation[0]) + ' ' +
           std::to_string(s.standardseparation[1]) + '\n';
    out += "delay-us " + number(s.delayus[0]) + ' ' + number(s.delayus[1]) + '\n';
    out += std::string("capture ") + (s.chain.capture == capturecurve::riaa ? "riaa" : "flat") + '\n';
    for (const switchkey& k : switches)
        out += std::string(k.key) + ' ' + onoff(s.chain.*k.field) + '\n';
    out += std::string("monitor ") + (s.chain.monitor == rearmonitor::difference ? "difference" : "matrix") + '\n';
    out += "follow " + onoff(s.follow) + '\n';
    // An empty name gets no line at all, so on reading, the device from the initial settings stays
    // in place.
    if (!s.playdevice.empty())
        out += "playback-device " + s.playdevice + '\n';
    if (!s.recdevice.empty())
        out += "capture-device " + s.recdevice + '\n';
    if (!s.profilepath.empty())
        out += "profile-path " + s.profilepath + '\n';
    // Each line of the profile gets its own "profile " prefix: "a\nb\n" becomes "profile a" and
    // "profile b". The newline at the end adds no extra line, while an empty line in the middle is
    // kept as a bare prefix.
    std::string_view text = s.profiletext;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        out += "profile " + std::string(text.substr(0, end)) + '\n';
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return out;
}

// Works through the text line by line on a copy of the initial settings, which is handed out only
// if everything fits. If a plain setting appears twice, the last one wins; profile lines are
// collected and parsed together at the end.
parsedconfig parseconfig(std::string_view text, const windowsettings& initial)
{
    windowsettings s = initial;
    // Without these resets, a file that has no profile would leave the initial settings' profile
    // in force.
    s.profiletext.clear();
    s.profilepath.clear();
    s.chain.profile = {};
    bool headerseen = false;
    int profileline = 0;  // where the profile's text begins, for its errors
    int number = 0;
    // Captures number by reference, so a failure reports the line being read at that moment, or
    // whatever number was set to just before the call.
    auto fail = [&](std::string problem) { return parsedconfig{std::nullopt, number, std::move(problem)}; };

    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Checked ahead of the comment test, so a NUL inside a '#' line is refused too.
        if (line.find('\0') != std::string_view::npos)
            return fail("the line holds a NUL byte: the file is damaged");
        std::string_view rest = trim(line);
        if (rest.empty() || rest.front() == '#')
            continue;
        const std::string_view key = word(rest);
        // Blank and comment lines may come before the header, but no setting may. A second header
        // further down ends up among the unknown keys and fails.
        if (!headerseen) {
            if (key != header)
                return fail("this is not a Zelvane configuration (it must begin with \"zelvane-config 1\")");
            // The version is compared as text, so "01" does not pass for "1".
            if (rest != std::to_string(configformatversion))
                return fail("version \"" + std::string(rest) + "\" is not one this program reads (it reads " +
                            std::to_string(configformatversion) + ")");
            headerseen = true;
            continue;
        }
        auto pair = [&](auto parse, auto& target) -> bool {
            // Works on a copy because the error messages still quote rest in full. The two words
            // must be taken in separate statements to keep left before right; "30 70" gives {30,
            // 70}, while "30" and "30 70 5" both fail and leave the target untouched.
            std::string_view values = rest;
            const auto a = parse(word(values));
            const auto b = parse(word(values));
            if (!a || !b || !values.empty())
                return false;
            target = {*a, *b};
            return true;
        };
        auto position = [](std::string_view v) { return integer(v, 0, separationsteps); };
        auto delay = [](std::string_view v) { return decimal(v, -delaytrimlimitus, delaytrimlimitus); };

        if (key == "chain") {
            if (rest != "cd4" && rest != "standard")
                return fail("chain must be cd4 or standard, not \"" + std::string(rest) + "\"");
            s.chain.kind = rest == "standard" ? chainkind::standard : chainkind::cd4;
        } else if (key == "threshold" || key == "pregain") {
            const bool threshold = key == "threshold";
            const auto v = integer(rest, 0, threshold ? 100 : 8);
            if (!v)
                return fail(std::string(key) + " must be a whole number from 0 to " + (threshold ? "100" : "8") +
                            ", not \"" + std::string(rest) + "\"");
            (threshold ? s.chain.threshold : s.chain.pregain) = *v;
        } else if (key == "separation-cd4" || key == "separation-standard") {
            if (!pair(position, key == "separation-cd4" ? s.cd4separation : s.standardseparation))
                return fail(std::string(key) + " must be two positions from 0 to 100 (left, right), not \"" +
                            std::string(rest) + "\"");
        } else if (key == "delay-us") {
            if (!pair(delay, s.delayus))
                return fail("delay-us must be two delays within +-" + std::to_string(static_cast<int>(delaytrimlimitus)) +
                            " (left, right), not \"" + std::string(rest) + "\"");
        } else if (key == "capture") {
            if (rest != "flat" && rest != "riaa")
                return fail("capture must be flat or riaa, not \"" + std::string(rest) + "\"");
            s.chain.capture = rest == "riaa" ? capturecurve::riaa : capturecurve::flat;
        } else if (key == "monitor") {
            if (rest != "matrix" && rest != "difference")
                return fail("monitor must be matrix or difference, not \"" + std::string(rest) + "\"");
            s.chain.monitor = rest == "difference" ? rearmonitor::difference : rearmonitor::matrix;
        } else if (key == "playback-device" || key == "capture-device") {
            (key == "playback-device" ? s.playdevice : s.recdevice) = std::string(rest);
        } else if (key == "profile-path") {
            // Takes the whole remainder rather than one word, so spaces inside a path survive.
            s.profilepath = std::string(rest);
        } else if (key == "profile") {
            // The profile's own line, as it was (after the one space).
            std::string_view own = line.substr(line.find("profile") + 7);
            if (!own.empty() && own.front() == ' ')
                own.remove_prefix(1);
            if (profileline == 0)
                profileline = number;
            // Blanks at both ends go, but an empty profile line still adds its newline. That keeps
            // the profile's own line count in step with the file's for the error position worked
            // out below.
            s.profiletext += std::string(trim(own)) + '\n';
        } else {
            bool known = false;
            for (const switchkey& k : switches) {
                if (key != k.key)
                    continue;
                known = true;
                if (rest != "on" && rest != "off")
                    return fail(std::string(key) + " must be on or off, not \"" + std::string(rest) + "\"");
                s.chain.*k.field = rest == "on";
            }
            for (const std::string_view retired : retiredswitches) {
                if (key != retired)
                    continue;
                known = true;
                if (rest != "on" && rest != "off")
                    return fail(std::string(key) + " must be on or off, not \"" + std::string(rest) + "\"");
            }
            // Handled apart from the table because follow belongs to windowsettings, while the
            // table's pointers reach only into chainsettings.
            if (key == "follow") {
                known = true;
                if (rest != "on" && rest != "off")
                    return fail("follow must be on or off, not \"" + std::string(rest) + "\"");
                s.follow = rest == "on";
            }
            // One unknown key refuses the whole file, so a misspelt setting is reported instead of
            // being ignored.
            if (!known)
                return fail("\"" + std::string(key) + "\" is no setting this program knows");
        }
    }
    if (!headerseen) {
        // Also reached by a file of nothing but blanks and comments. Zero means that no single
        // line is to blame, and readconfig then leaves the line number out of its message.
        number = 0;
        return fail("the file is empty: it must begin with \"zelvane-config 1\"");
    }
    if (!s.profiletext.empty()) {
        const parsedprofile profile = parseprofile(s.profiletext);
        if (!profile.profile) {
            number = profileline + std::max(profile.error.line, 1) - 1;
            return fail("the stored calibration profile: " + profile.error.problem);
        }
        s.chain.profile = profile.profile->sides;
    }
    return {std::move(s), 0, {}};
}

QString configpath()
{
    // The generic location does not include the application's name, so the zelvane folder is
    // spelled out here.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("zelvane/zelvane.conf"));
}

bool writeconfig(const QString& path, const std::string& text, QString& error)
{
    const QFileInfo where(path);
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(where.absolutePath())) {
        error = QStringLiteral("%1: the folder cannot be made").arg(where.absolutePath());
        return false;
    }
    // QSaveFile writes to a temporary file and puts it in place of the old one only in commit(),
    // so a failed write leaves the earlier configuration as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    // A short write skips commit() altogether, so an incomplete text never replaces the stored
    // file.
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
        !file.commit()) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        file.cancelWriting();
        return false;
    }
    return true;
}

// Has three outcomes: no file (found is false and error is empty), a file that cannot be used
// (found with an error), and a good one (found with settings).
loadedconfig readconfig(const QString& path, const windowsettings& initial)
{
    loadedconfig loaded;
    QFile file(path);
    if (!file.exists())
        return loaded;
    loaded.found = true;
    if (!file.open(QIODevice::ReadOnly)) {
        loaded.error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return loaded;
    }
    // Far more than any configuration: something else has taken its name.
    constexpr qint64 largest = 1 << 20;
    // Tested before readAll so that a huge file is not pulled into memory; exactly 1048576 bytes
    // still passes.
    if (file.size() > largest) {
        loaded.error = QStringLiteral("%1: %2 bytes is no Zelvane configuration (they are a few hundred)")
                           .arg(path)
                           .arg(file.size());
        return loaded;
    }
    const QByteArray bytes = file.readAll();
    const parsedconfig parsed = parseconfig(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                            initial);
    if (!parsed.settings) {
        loaded.error = parsed.line > 0 ? QStringLiteral("%1:%2: %3").arg(path).arg(parsed.line).arg(
                                             QString::fromStdString(parsed.problem))
                                       : QStringLiteral("%1: %2").arg(path, QString::fromStdString(parsed.problem));
        return loaded;
    }
    loaded.settings = parsed.settings;
    return loaded;
}

}  // namespace zelvane::ui
