// Where the stylus is in the groove: a turntable that runs a constant
// fraction fast or slow, with wow and flutter as sinusoidal modulations of its
// speed. The record model reads the programme at the groove position this
// gives for each instant of playback, so a speed error moves everything on
// the record by the same factor, the carrier included (0.5 % fast: 30.15 kHz).
#pragma once

#include <cmath>
#include <numbers>

namespace zelvane {

// A sinusoidal speed modulation: peak deviation in percent of the speed, at
// a rate in Hz (wow: 0.1 % at 0.55 Hz; flutter: 0.05 % at 6 Hz).
struct wobble {
    double percent = 0.0;
    double hz = 0.0;
};

struct turntablesettings {
    double speedpercent = 0.0;  // +0.5: the record plays 0.5 % fast
    wobble wow;
    wobble flutter;
};

class turntable {
public:
    explicit turntable(const turntablesettings& s)
        : mean(1.0 + s.speedpercent / 100.0), wobbles{s.wow, s.flutter}
    {
    }

    // The mean speed as a factor (1.005 for 0.5 % fast).
    double meanspeed() const { return mean; }

    // Groove position (seconds of the record as cut) at playback time t.
    double position(double t) const
    {
        double p = t;
        for (const wobble& w : wobbles)
            if (w.percent != 0.0 && w.hz > 0.0)
                p += w.percent / 100.0 * (1.0 - std::cos(2.0 * std::numbers::pi * w.hz * t)) /
                     (2.0 * std::numbers::pi * w.hz);
        return mean * p;
    }

    // d position / dt: the speed as a factor at playback time t.
    double speed(double t) const
    {
        double v = 1.0;
        for (const wobble& w : wobbles)
            if (w.percent != 0.0 && w.hz > 0.0) v += w.percent / 100.0 * std::sin(2.0 * std::numbers::pi * w.hz * t);
        return mean * v;
    }

private:
    double mean;
    wobble wobbles[2];
};

}  // namespace zelvane
