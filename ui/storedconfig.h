// File, Store config: the window's settings kept between runs, where a
// desktop program keeps them ($XDG_CONFIG_HOME/zelvane/zelvane.conf, else
// ~/.config/zelvane/zelvane.conf), as a small versioned text a listener can
// read:
//
//   # any line starting with '#' is a comment; blank lines are ignored
//   zelvane-config 1
//   chain cd4                      (or: standard)
//   threshold 12                   "30kHz level", 0..100
//   pregain 1                      "PreGain", 0..8
//   separation-cd4 50 57           the separation sliders in the CD-4 chain, 0..100
//   separation-standard 1 1        ... and in the standard chain
//   delay-us 0 -3.1                the delay trims, left and right
//   capture flat                   (or: riaa)
//   declick on                     each worn-record switch: on or off
//   softblend on
//   crosstalkcancel on
//   trackcarrier on
//   forcedifference off
//   monitor matrix                 (or: difference)
//   follow on
//   playback-device ALSA: Quad out     the rest of the line, as the list shows it
//   capture-device ALSA: Phono
//   profile-path /home/ann/cartridge.profile
//   profile zelvane-calibration 1      the profile's text, one line each
//   profile left gain 1.0234 delay-us -3.10
//
// Every key is optional (a missing one keeps its initial value); a switch
// earlier versions stored and this one no longer has is read past; an unknown
// key, a value out of its range or a profile that does not parse is an error
// naming the line, and nothing of the file is used (nor of a file larger
// than 1 MiB, which no configuration is).
//
// Threads: the window thread. The file is written through QSaveFile, so a
// crash or a full disk never leaves half a file in place of the old one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <QString>

#include "windowsettings.h"

namespace zelvane::ui {

inline constexpr int configformatversion = 1;

struct parsedconfig {
    std::optional<windowsettings> settings;
    int line = 0;  // 1-based; 0 when the text as a whole is wrong
    std::string problem;
};

std::string formatconfig(const windowsettings& settings);
// initial: the settings a missing key keeps.
parsedconfig parseconfig(std::string_view text, const windowsettings& initial = {});

// Where the configuration lives.
QString configpath();

// Writes the text atomically, making the folder when it is missing; false
// with the reason in `error` (naming the file) when it cannot.
bool writeconfig(const QString& path, const std::string& text, QString& error);

// What reading the stored file gave.
struct loadedconfig {
    bool found = false;                     // a file was there
    std::optional<windowsettings> settings; // it was read whole
    QString error;                          // else why not, "FILE:LINE: problem"
};
loadedconfig readconfig(const QString& path, const windowsettings& initial = {});

}  // namespace zelvane::ui
