// The figures the decoder is held to, each measured on the record model and
// printed as a table: what it was before (the former default, or the default
// chain with the stage in question switched off) and what it is now (the
// default chain). zelvane-figures runs them (main.cpp); each takes from some
// seconds to half a minute.
//
// The pickup throughout is a real one unless a figure says otherwise: a
// cartridge resonance at 40 kHz (Q 1.5) and the other wall's carrier at
// -20 dB in each wall's capture; the cutting curve is the model's default
// (FM/PM with its transition at 800 Hz) unless a figure runs over all of them.
#pragma once

#include <string>
#include <vector>

#include "testrecord/recordmodel.h"

namespace zelvane::figures {

struct figureoptions {
    std::vector<int> rates = {96000, 192000};  // the capture rates the figures that depend on it run at
    std::string plotdir;                       // where the figures that have a plot draw it (PNG); empty: none
};

// Draws a gnuplot script (data included, no terminal or output named) into
// plotdir/NAME.png when plotdir is set, replacing an older plot.
void saveplot(const figureoptions& o, const std::string& name, const std::string& script);

// The record settings of the pickup above at a capture rate.
recordsettings realpickup(int rate);

// Shared by the separation and crosstalk figures: front/back separation of
// the four channel-alone sweep bands of one record setting (the worst of the
// four per third octave, 100 Hz - 10 kHz), uncalibrated, calibrated from pink
// noise bands, and at 1 kHz calibrated from a 1 kHz tone band per side.
struct separationrun {
    std::vector<double> hz;
    std::vector<double> uncalibrated, calibrated;
    double tonecalibratedat1k = 0;
};
separationrun separation(const recordsettings& rs, double sweepseconds, double noiseseconds);
std::string separationtable(const std::vector<cuttingcurve>& curves, const std::vector<separationrun>& runs);

std::string responsefigure(const figureoptions& o);    // every output, sum alone and each channel alone
std::string separationfigure(const figureoptions& o);  // front/back per third octave on every cutting curve
std::string speedfigure(const figureoptions& o);       // DC at +-0.5 % speed, wow below 20 Hz
std::string distortionfigure(const figureoptions& o);  // THD+N of a difference tone against its deviation
std::string clicksfigure(const figureoptions& o);      // 20 clicks a second: what reaches the rears
std::string fadefigure(const figureoptions& o);        // a carrier fading to nothing and back
std::string crosstalkfigure(const figureoptions& o);   // the other wall's carrier at -15 dB
std::string noisefigure(const figureoptions& o);       // the difference's S/N against the CNR, tracking on and off

}  // namespace zelvane::figures
