/*
 * Decides whether a sum and difference pair can be measured and, if so, fits the correction that
 * trims one side. Both public functions build averaged spectra first and hand them to check(),
 * which stops at the first test that fails and puts the reason in words. checkband() returns that
 * verdict; measuretrim() goes on to fit the points check() gathered, then derives the separation
 * before and after from the same spectra, without a second decode. Arrays of unequal length make
 * measurespectra() throw.
 */
#include "autotrim.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "separation.h"

namespace zelvane {

namespace {

constexpr double quietestsum = -60;   // dBFS
// Held against a median of absolute values, so it bounds a difference that is too loud as well as
// one too quiet; exactly 20 passes.
constexpr double widestmismatch = 20;  // dB between the sum and the difference

std::string sidename(int side)
{
    return side == 0 ? "left" : "right";
}

std::string figure(double db)
{
    // One decimal can hide a near miss: -60.04 fails the level test yet is written as -60.0.
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", db);
    return text;
}

// The difference's polarity against the sum where the sum is strongest.
playingoutput polarity(const crossspectra& spectra)
{
    std::size_t strongest = 1;
    for (std::size_t k = 1; k < spectra.sumpower.size(); ++k) {
        const double hz = static_cast<double>(k) * spectra.binhz;
        if (hz < 100 || hz > 10000) continue;
        if (spectra.sumpower[k] > spectra.sumpower[strongest]) strongest = k;
    }
    std::complex<double> around;
    // Starting no lower than bin 1 leaves out DC and keeps the unsigned subtraction from wrapping:
    // a peak at bin 2 sums bins 1 to 4.
    for (std::size_t k = strongest > 2 ? strongest - 2 : 1; k <= strongest + 2 && k < spectra.cross.size(); ++k) {
        around += spectra.cross[k];
    }
    return around.real() < 0 ? playingoutput::back : playingoutput::front;
}

bandcheck check(std::span<const float> sum, const crossspectra& spectra, std::optional<playingoutput> playing,
                int side, std::vector<responsepoint>& points)
{
    bandcheck c;
    // Silence comes back as minus infinity; the floor keeps the level finite for the message and
    // the caller.
    c.sumleveldbfs = std::max(sumleveldbfs(sum), -200.0);
    if (spectra.segments == 0) {
        c.reason = "the stretch is too short to measure (" + std::to_string(minimumsegment * 2) + " frames at least)";
        return c;
    }
    if (c.sumleveldbfs < quietestsum) {
        c.reason = "no signal in the " + sidename(side) + " sum (" + figure(c.sumleveldbfs) + " dBFS)";
        return c;
    }
    // A channel the caller names is taken as told, without a test against the measured polarity.
    c.playing = playing ? *playing : polarity(spectra);
    points = correctionpoints(spectra, c.playing);
    c.points = static_cast<int>(points.size());
    if (points.empty()) {
        c.reason = "the " + sidename(side) +
                   " difference does not follow the sum anywhere from 100 Hz to 10 kHz: no carrier, or more than one "
                   "channel playing";
        return c;
    }
    // The median distance of the two: a cutting curve far from the chain's
    // may put them 20 dB apart at the top of the band, but not across it.
    std::vector<double> apart;
    // Corrections of 0.1 and 10 both count as 20 dB, so opposite errors cannot cancel in the
    // median.
    for (const responsepoint& p : points) apart.push_back(std::abs(20 * std::log10(std::abs(p.correction))));
    // Needs at least one point, which the return above ensures. An even count takes the upper
    // middle value: of four, the third smallest.
    std::nth_element(apart.begin(), apart.begin() + static_cast<std::ptrdiff_t>(apart.size() / 2), apart.end());
    const double typical = apart[apart.size() / 2];
    if (typical > widestmismatch) {
        c.reason = "the " + sidename(side) + " difference is " + figure(typical) +
                   " dB away from the sum: is one channel playing alone, and the carrier there?";
        return c;
    }
    c.enough = true;
    return c;
}

}  // namespace

bandcheck checkband(std::span<const float> sum, std::span<const float> difference, double rate,
                    std::optional<playingoutput> playing, int side)
{
    const crossspectra spectra = measurespectra(sum, difference, rate);
    std::vector<responsepoint> points;
    return check(sum, spectra, playing, side, points);
}

trimresult measuretrim(std::span<const float> sum, std::span<const float> difference, double rate,
                       std::optional<playingoutput> playing, bool full, int side)
{
    trimresult out;
    const crossspectra spectra = measurespectra(sum, difference, rate);
    std::vector<responsepoint> points;
    out.check = check(sum, spectra, playing, side, points);
    // The fit, trim and separation figures keep their defaults here.
    if (!out.check.enough) return out;
    out.fit = fitcorrection(points, fitoptions{full ? maxshelves : 0});
    out.trim = out.fit.correction;

    const auto before = separationbythirdoctave(spectra, out.check.playing);
    const auto after = separationbythirdoctave(spectra, out.check.playing, out.trim);
    // The third octave the band is strongest in: the one a listener hears.
    double strongest = -1;
    std::size_t at = 0;
    for (std::size_t k = 1; k < spectra.sumpower.size(); ++k) {
        const double hz = static_cast<double>(k) * spectra.binhz;
        if (hz < thirdoctaves.front() || hz > thirdoctaves.back()) continue;
        if (spectra.sumpower[k] > strongest) {
            strongest = spectra.sumpower[k];
            at = k;
        }
    }
    const double hz = static_cast<double>(at) * spectra.binhz;
    std::size_t nearest = 0;
    for (std::size_t i = 0; i < thirdoctaves.size(); ++i) {
        // Distance is a frequency ratio, not hertz: between centres of 1000 and 1250, a peak at
        // 1120 goes to 1250 although 1000 is nearer in hertz.
        if (std::abs(std::log(thirdoctaves[i] / hz)) < std::abs(std::log(thirdoctaves[nearest] / hz))) nearest = i;
    }
    out.athz = thirdoctaves[nearest];
    // A third octave without a figure is reported as 0 dB, the same as a true 0.
    out.separationbeforedb = before[nearest].db.value_or(0);
    out.separationafterdb = after[nearest].db.value_or(0);
    return out;
}

}  // namespace zelvane
