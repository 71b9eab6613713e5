// The spectrum of one capture block per input channel, for the carrier view
// and for telling a stream that really runs at 96 kHz from one a sound server
// has resampled from 48 kHz.
//
// Method: Welch's average. The block is cut into segments of `spectrumsize`
// frames overlapping by half, each weighted with a Hann window and
// transformed by FFTW (planned once, in the constructor); the squared
// magnitudes are averaged over the segments. A block shorter than one segment
// is zero-padded.
//
// Levels are in dBFS with a full-scale sine as 0 dBFS, the way the carrier
// level of a test record is given:
// - per bin (`dbfs`): the level a sine at that bin's centre frequency would
//   have, so a steady tone reads its own level at its peak;
// - per band: the band's power expressed as the level of one sine with the
//   same power (10 log10 of twice the mean square, full scale = 1). For the
//   carrier band that is the carrier's level whatever its modulation, since
//   frequency modulation moves power between sidebands but keeps its total.
//
// Threads: one analyser belongs to one thread (FFTW's planner is not
// thread-safe: make analysers on one thread). analyse() allocates nothing.
// Failure: the constructor throws std::runtime_error if FFTW cannot plan.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "../dsp/samples.h"

namespace zelvane::audio {

inline constexpr int spectrumsize = 4096;                // frames per segment
inline constexpr int spectrumbins = spectrumsize / 2 + 1; // 0 Hz .. 48 kHz
inline constexpr double spectrumrate = zelvane::streamrate;

// The bands the analysis reports. The carrier band holds the 30 kHz carrier
// with its deepest frequency modulation and the first sidebands; it starts
// above the audio band so that loud treble does not read as carrier.
inline constexpr double carrierlowhz = 22000.0;
inline constexpr double carrierhighhz = 40000.0;
inline constexpr double audiolowhz = 20.0;
inline constexpr double audiohighhz = 20000.0;
// Above half of 48 kHz: what a server running at 48 kHz cannot deliver.
inline constexpr double ultrasoniclowhz = 24500.0;
inline constexpr double ultrasonichighhz = 47500.0;

// A band's level when it holds no power at all.
inline constexpr double silencedbfs = -200.0;

struct channelspectrum {
    std::vector<float> dbfs = std::vector<float>(spectrumbins, static_cast<float>(silencedbfs));
    double carrierdbfs = silencedbfs;     // carrier band
    double carrierpeakhz = 0;             // strongest bin within the carrier band
    double audiodbfs = silencedbfs;       // 20 Hz .. 20 kHz
    double ultrasonicdbfs = silencedbfs;  // 24.5 .. 47.5 kHz
    // How closely the spectrum above 24 kHz follows the audio band's mirrored
    // about 24 kHz (Pearson correlation of the bins' levels, -1..1): the
    // images a resampler leaves when it brings 48 kHz up to 96 kHz.
    double mirrorcorrelation = 0;
};

// Centre frequency of bin k.
constexpr double binhz(int k) noexcept
{
    return k * spectrumrate / spectrumsize;
}

// Audio in the audible band and nothing above 24 kHz: what a stream that a
// server resampled from 48 kHz looks like, and never a CD-4 record (its
// carrier sits at 30 kHz) nor a real 96 kHz converter with anything in front
// of it (its own noise and the source's reach up to 48 kHz).
//
// A channel is band-limited when its audio band is above -80 dBFS and above
// 24.5 kHz it has either less than -100 dBFS or only what a resampler's
// images look like: peaks that mirror the audio band's about 24 kHz
// (mirrorcorrelation above 0.3), at least 50 dB below the audio. A block is
// band-limited when at least one channel is and the other is either too or
// holds nothing at all (one side of a mono source). Silence is not: it proves
// nothing. (A carrier held below 24.5 kHz for a whole block, by a difference
// of more than half full scale that never changes, would look band-limited
// too; records do not.)
inline constexpr double audiblefloordbfs = -80.0;
inline constexpr double ultrasonicceilingdbfs = -100.0;
inline constexpr double mirrorimages = 0.3;
inline constexpr double imagesbelowaudiodb = 50.0;
bool bandlimited(const channelspectrum& channel) noexcept;
bool bandlimited(const std::array<channelspectrum, 2>& channels) noexcept;

// What one block says about the stream: band-limited as above; full band
// when a channel has content above 24.5 kHz that a resampled stream cannot
// carry (only a stream at 96 kHz can); undecided otherwise (silence, or
// quiet audio).
enum class bandverdict { undecided, fullband, bandlimited };
bandverdict judgeband(const std::array<channelspectrum, 2>& channels) noexcept;

// The carrier level in dBFS at which the carrier gate opens for threshold
// position T (0..100) and pre-gain shift g (0..8): the level to mark beside
// the measured carrier level. T = 0 gives the smallest carrier the gate can
// see at all. Derived in captureanalysis.cpp from the discriminator's filters.
double carriergatedbfs(int threshold, int gain);

class spectrumanalyser {
public:
    spectrumanalyser();
    ~spectrumanalyser();
    spectrumanalyser(const spectrumanalyser&) = delete;
    spectrumanalyser& operator=(const spectrumanalyser&) = delete;

    // capture: interleaved 2-channel 24-bit little-endian frames (a partial
    // frame at the end is ignored). Fills channels(): left, right.
    void analyse(std::span<const std::byte> capture) noexcept;

    const std::array<channelspectrum, 2>& channels() const noexcept { return results; }

private:
    void analysechannel(std::span<const std::byte> capture, std::size_t frames, int c) noexcept;

    std::array<channelspectrum, 2> results;
    std::vector<double> window;  // Hann, spectrumsize points
    std::vector<double> power;   // per bin, summed over segments
    std::vector<float> peaks;    // per bin: dB above the median of its neighbourhood
    std::vector<float> scratch;  // for that median
    double windowpower = 0;      // sum of the squared window
    double windowsum = 0;        // sum of the window
    double* input = nullptr;     // FFTW's aligned buffers
    void* output = nullptr;
    void* plan = nullptr;
};

}  // namespace zelvane::audio
