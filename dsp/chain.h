// The decoder as one streaming interface: stereo capture frames in, four-
// channel playback frames out, with the state that carries from one call to
// the next. The stream engine, the file decoder and the plugin all run it
// directly, on runs of any length.
//
// Two chains sit behind it and settings pick one per run:
// - the CD-4 chain (the default), floating point, designed for records cut
//   to the CD-4 system and played through a real pickup: the full RIAA
//   replay curve on the sum, a demodulator for the whole 20-45 kHz carrier
//   band, the difference's de-emphasis, a subsonic filter on both paths, the
//   two paths lined up, calibration and trims per side, and the handling of
//   worn records (clicks, a fading carrier, the other wall's carrier);
// - the standard chain, the fixed-point block processor (procbuf.h) bit for
//   bit, its oscillator carried on across runs so that any cut into runs
//   gives the output of 24000-frame blocks; only at 96000 Hz.
//
// Threads: construction and reset() allocate and belong to whoever owns the
// chain; configure(), process() and the readings are for one thread at a
// time (the worker, the plugin's run), and allocate nothing, take no lock and
// do no I/O.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "chainsettings.h"
#include "procbuf.h"
#include "samples.h"

namespace zelvane {

class standardchain;
class cd4chain;

class decoderchain {
public:
    // rate: the capture's frame rate, 96000, 176400 or 192000 (the standard
    // chain runs only at 96000: callers resample to it first).
    explicit decoderchain(int rate = streamrate);
    ~decoderchain();
    decoderchain(const decoderchain&) = delete;
    decoderchain& operator=(const decoderchain&) = delete;

    int rate() const noexcept { return framerate; }

    // The settings for the frames that follow. Cheap: call it per run.
    void configure(const chainsettings& settings) noexcept;
    const chainsettings& settings() const noexcept { return current; }

    // capture: n frames of 6 bytes (left, right; 24-bit little-endian);
    // playback: n frames of 12 bytes (front-left, front-right, back-left,
    // back-right), every byte written. The output is the same frames' decode
    // whatever the lengths of the runs they come in.
    blockresult process(std::span<const std::byte> capture, std::span<std::byte> playback) noexcept;

    // Input to output, in frames at rate(), for the settings in force: the
    // group delay of the whole chain (fractional), as measured.
    double latencyframes() const noexcept;

    // Back to the state of a freshly built chain (as at the start of a file).
    void reset();

private:
    int framerate;
    chainsettings current;
    std::unique_ptr<standardchain> standard;
    std::unique_ptr<cd4chain> cd4;
};

}  // namespace zelvane
