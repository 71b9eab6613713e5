// Everything a listener sets that the decoder chain reads: which chain, the
// window's sliders, the capture's equalisation, the separation trims and the
// calibration profile per side, and the switches for worn records.
//
// A plain value, trivially copyable and of fixed size, so that a front end
// can hand a whole new set to the worker through a lock-free slot without
// allocating.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <type_traits>

namespace zelvane {

enum class chainkind : std::uint8_t {
    cd4,       // the default: the chain for records as they were cut
    standard,  // the fixed-point block processor, bit for bit
};

// What stands between the pickup and the converter.
enum class capturecurve : std::uint8_t {
    flat,  // a flat preamplifier (gain only): the decoder applies the RIAA replay curve to the sum
    riaa,  // a phono stage: the sum is already equalised; the carrier band is lifted back
};

// What the back outputs play.
enum class rearmonitor : std::uint8_t {
    matrix,      // back = sum - difference (front = sum + difference)
    difference,  // the demodulated difference alone, to hear what the carrier gives; not weighed by the
                 // carrier meter's blend (the CD-4 chain), so a fading carrier's noise is heard as it is: for
                 // diagnosis, not for listening
};

// A first-order shelf of the difference path's correction, as an analog
// response (1 + s / (2 pi zerohz)) / (1 + s / (2 pi polehz)), so that a
// profile means the same at every capture rate. Both frequencies positive.
struct correctionshelf {
    double zerohz = 1000;
    double polehz = 1000;
    friend bool operator==(const correctionshelf&, const correctionshelf&) = default;
};

inline constexpr int maxshelves = 4;
// The largest delay a correction or trim may put on the difference against
// the sum, either way (seconds): a cartridge's resonance near 40 kHz delays the
// carrier by microseconds, a mistracking stylus by a little more.
inline constexpr double maxcorrectiondelay = 200e-6;

// The correction of one side's difference path before the matrix: its gain
// (linear; negative turns the polarity), its delay against the sum (seconds,
// either sign) and its frequency response (shelves, in order). A profile's
// side also carries the other wall's carrier as the calibration found it in
// this wall's capture (a complex gain at the carrier, 0: not measured): the
// crosstalk canceller starts from it, since on a passage where only one wall
// is modulated, and that weakly, the share that harms this wall's
// demodulation cannot be learnt from the passage itself (crosstalk.h). A
// trim leaves it 0.
struct sidecorrection {
    double gain = 1;
    double delayseconds = 0;
    std::uint8_t shelfcount = 0;
    std::array<correctionshelf, maxshelves> shelves{};
    std::complex<double> carriercrosstalk{};
    friend bool operator==(const sidecorrection&, const sidecorrection&) = default;
};

struct chainsettings {
    chainkind kind = chainkind::cd4;

    // The window's sliders. Standard chain: exactly its own positions
    // (threshold T 0..100, pre-gain shift g 0..8, sum weights pL, pR).
    // CD-4 chain: the pre-gain multiplies the capture by 2^g before
    // everything, the threshold sets where the blend to stereo starts, the sum
    // weights are not read (the trims below take their place).
    std::int32_t threshold = 0;
    std::int32_t pregain = 0;
    std::int32_t sepleft = 1;
    std::int32_t sepright = 1;
    // Standard chain only: the sum delayed to meet the difference (the
    // fixed-point chain's former default); false is the standard chain itself.
    bool alignsum = false;

    // CD-4 chain only, from here on.
    capturecurve capture = capturecurve::flat;
    // Per side (0 left, 1 right): the calibration profile's correction, then
    // the listener's trim on top of it (gains multiply, delays add, shelves
    // follow one another).
    std::array<sidecorrection, 2> profile{};
    std::array<sidecorrection, 2> trim{};

    // Worn records and real cartridges, each on unless switched off.
    bool declick = true;          // conceal the difference across clicks
    bool softblend = true;        // blend to stereo as the carrier fades (off: a hard gate at the threshold)
    bool crosstalkcancel = true;  // take the other wall's carrier out before demodulating
    bool trackcarrier = true;     // follow the carrier with a filter narrower than the band: a lower FM threshold
    bool forcedifference = false; // keep the difference on whatever the carrier meter says
    rearmonitor monitor = rearmonitor::matrix;

    friend bool operator==(const chainsettings&, const chainsettings&) = default;
};

static_assert(std::is_trivially_copyable_v<chainsettings>);

// The settings of the standard chain: what --standard selects.
constexpr chainsettings standardsettings() noexcept
{
    chainsettings s;
    s.kind = chainkind::standard;
    s.sepleft = 1;
    s.sepright = 1;
    return s;
}

}  // namespace zelvane
