// Every worn-record stage after digital silence: a host plays silence before
// the material wherever it sits on the timeline, and a capture may pause;
// what follows must be processed exactly as from a stage just built, bit for
// bit, however long the silence (beyond the stage's memory) and whatever
// came before it, at the rates the chain gives the stages.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <string>

#include "dsp/cd4/carrierquality.h"
#include "dsp/cd4/clickguard.h"
#include "dsp/cd4/crosstalk.h"
#include "tests/worn/carriersignal.h"

namespace zelvane {
namespace {

using namespace worntest;

// Both walls' carrier band and each wall's raw deviation.
struct passage {
    complexrun z[2];
    std::vector<float> deviation[2];
    std::size_t frames() const { return z[0].size(); }
};

// Two carriers with music-like modulation, each holding the other at
// -15 dB, in noise at 25 dB, with clicks and their dropouts.
passage worn(double rate, double seconds, unsigned seed)
{
    const auto frames = static_cast<std::size_t>(seconds * rate);
    const double amplitude = std::pow(10.0, -30.0 / 20);
    const complexrun c[2] = {fmcarrier(rate, tones(rate, frames, {{1000, 4000}, {170, 2500}}), amplitude, 0.3 * seed),
                             fmcarrier(rate, tones(rate, frames, {{1700, 3000}, {330, 2000}}), amplitude * 0.8, 1.0)};
    const std::complex<float> cross[2] = {std::polar(0.18f, 0.9f), std::polar(0.15f, -2.0f)};
    std::mt19937 random(seed);
    passage p;
    for (int side = 0; side < 2; ++side) {
        p.z[side] = c[side];
        for (std::size_t n = 0; n < frames; ++n) p.z[side][n] += cross[side] * c[1 - side][n];
        add(p.z[side], bandnoise(rate, frames, amplitude * amplitude / std::pow(10.0, 2.5), random));
        addclicks(rate, p.z[side], power(c[side]), {.persecond = 30, .longestseconds = 2e-3}, random);
        p.deviation[side] = plaindeviation(rate, p.z[side]);
    }
    return p;
}

// Digital silence, as the chain hands it on: no carrier and no deviation.
passage silence(std::size_t frames)
{
    passage p;
    for (int side = 0; side < 2; ++side) {
        p.z[side].assign(frames, {});
        p.deviation[side].assign(frames, 0.0f);
    }
    return p;
}

passage joined(std::initializer_list<passage> parts)
{
    passage p;
    for (const passage& part : parts)
        for (int side = 0; side < 2; ++side) {
            p.z[side].insert(p.z[side].end(), part.z[side].begin(), part.z[side].end());
            p.deviation[side].insert(p.deviation[side].end(), part.deviation[side].begin(), part.deviation[side].end());
        }
    return p;
}

// One stage (both walls) fed a passage in runs: its outputs frame by frame,
// then what it reads at the end (readings, clicks), all as numbers.
using feeding = std::function<std::vector<float>(const passage&)>;
struct stagecase {
    const char* name;
    std::function<feeding(double rate)> build;
};

constexpr std::size_t runframes = 333;

template <typename each>
void inruns(const passage& p, each&& f)
{
    for (std::size_t at = 0; at < p.frames(); at += runframes) f(at, std::min(runframes, p.frames() - at));
}

feeding canceller(double rate)
{
    auto c = std::make_shared<crosstalkcanceller>(rate);
    return [c](const passage& p) {
        passage q = p;
        inruns(q, [&](std::size_t at, std::size_t n) {
            c->process(std::span(q.z[0]).subspan(at, n), std::span(q.z[1]).subspan(at, n));
        });
        std::vector<float> out;
        for (std::size_t n = 0; n < q.frames(); ++n)
            for (int side = 0; side < 2; ++side) out.insert(out.end(), {q.z[side][n].real(), q.z[side][n].imag()});
        for (int side = 0; side < 2; ++side)
            out.insert(out.end(), {c->crosstalkdb(side), c->gain(side).real(), c->gain(side).imag()});
        return out;
    };
}

feeding guard(double rate)
{
    auto g = std::make_shared<std::array<clickguard, 2>>(std::array{clickguard(rate), clickguard(rate)});
    return [g](const passage& p) {
        std::vector<float> out;
        for (int side = 0; side < 2; ++side) {
            clickguard& s = (*g)[static_cast<std::size_t>(side)];
            std::vector<float> concealed(p.frames());
            inruns(p, [&](std::size_t at, std::size_t n) {
                s.process(std::span(p.z[side]).subspan(at, n), std::span(p.deviation[side]).subspan(at, n),
                          std::span(concealed).subspan(at, n), true);
            });
            out.insert(out.end(), concealed.begin(), concealed.end());
            out.push_back(static_cast<float>(s.takeclicks()));
        }
        return out;
    };
}

feeding meter(double rate)
{
    auto q = std::make_shared<std::array<carrierquality, 2>>(std::array{carrierquality(rate), carrierquality(rate)});
    return [q](const passage& p) {
        std::vector<float> out;
        for (int side = 0; side < 2; ++side) {
            carrierquality& s = (*q)[static_cast<std::size_t>(side)];
            std::vector<float> weight(p.frames());
            inruns(p, [&](std::size_t at, std::size_t n) {
                s.process(std::span(p.z[side]).subspan(at, n), std::span(p.deviation[side]).subspan(at, n),
                          std::span(weight).subspan(at, n), {0, true, false});
            });
            out.insert(out.end(), weight.begin(), weight.end());
            out.insert(out.end(), {s.leveldbfs(), s.cnrdb(), s.blend()});
        }
        return out;
    };
}

const stagecase stages[] = {{"crosstalk canceller", canceller}, {"click guard", guard}, {"carrier meter", meter}};

// The first place two outputs part, or "".
std::string departure(const std::vector<float>& want, const std::vector<float>& got)
{
    if (want.size() != got.size()) return "a different length";
    for (std::size_t i = 0; i < want.size(); ++i)
        if (want[i] != got[i] && !(std::isnan(want[i]) && std::isnan(got[i])))
            return "value " + std::to_string(i) + ": " + std::to_string(got[i]) + " for " + std::to_string(want[i]);
    return {};
}

TEST(wornsilence, afterapausethematerialisprocessedasfromafreshstart)
{
    for (const double rate : {48000.0, 96000.0, 192000.0}) {
        const passage before = worn(rate, 0.25, 3);
        const passage material = worn(rate, 0.3, 8);
        // Past every stage's memory: a whole number of 16 frames, an odd
        // number, and a long pause; the passage before ends mid-programme.
        const auto memory = static_cast<std::size_t>(0.03 * rate);
        for (const std::size_t pause : {memory + 16, memory + 777, static_cast<std::size_t>(0.4 * rate)})
            for (const stagecase& stage : stages) {
                SCOPED_TRACE(testing::Message() << stage.name << ", " << rate << " Hz, " << pause << " frames of silence");
                const std::vector<float> fresh = stage.build(rate)(material);
                feeding paused = stage.build(rate);
                paused(joined({before, silence(pause)}));
                // The passage before did leave its mark (else the case proves nothing).
                const std::vector<float> unpaused = stage.build(rate)(joined({before, material}));
                EXPECT_NE(departure(fresh, std::vector<float>(unpaused.end() - static_cast<std::ptrdiff_t>(fresh.size()),
                                                              unpaused.end())),
                          "");
                EXPECT_EQ(departure(fresh, paused(material)), "");
            }
    }
}

// A stage just built lets silence through without a trace: the material
// after any lead-in of silence, however short, as without it.
TEST(wornsilence, silencebeforethefirstcarrierchangesnothing)
{
    for (const double rate : {48000.0, 96000.0}) {
        const passage material = worn(rate, 0.3, 5);
        for (const std::size_t lead : {1u, 5u, 16u, 333u, 4099u})
            for (const stagecase& stage : stages) {
                SCOPED_TRACE(testing::Message() << stage.name << ", " << rate << " Hz, " << lead << " frames of lead-in");
                const std::vector<float> fresh = stage.build(rate)(material);
                feeding led = stage.build(rate);
                const std::vector<float> silent = led(silence(lead));
                // Silence before a carrier is weighed as no carrier, and read so.
                for (float v : std::span(silent).first(lead)) ASSERT_EQ(v, 0.0f);
                EXPECT_EQ(departure(fresh, led(material)), "");
            }
    }
}

}  // namespace
}  // namespace zelvane
