// The CD-4 chain's named values: what the system fixes, what it leaves
// unknown (and which value the default takes, and why), and the bands the
// chain's filters keep and reject. Calibration from a record's own test bands
// settles the unknown ones per record; these are the decode before it.
#pragma once

namespace zelvane::cd4 {

// The carrier's rest frequency: fixed by the system.
inline constexpr double restcarrierhz = 30000;

// Hz of carrier deviation for a difference of 1.0 (full scale). Not published.
// The lower sideband is held to 20 kHz, so the carrier may swing at most
// 10 kHz below its rest frequency. Under the default curve (the FM/PM
// transition at 800 Hz lifts 1 kHz by 1.6 times) a full-scale difference at
// 1 kHz then deviates the carrier by 9.6 kHz: the loudest 1 kHz difference
// the band holds comes out just below full scale, so the output clips where
// the band ends and not before. Lower tones deviate less (FM), higher ones
// more (PM), as the system's curve intends.
inline constexpr double deviationperunit = 6000;

// The FM/PM transition: the difference is frequency-modulated below it and
// phase-modulated above (a first-order pre-emphasis 1 + s / (2 pi f)). 800 Hz
// is the one value quoted for the system; the default de-emphasis undoes it.
inline constexpr double transitionhz = 800;

// The cut's lower sideband is held to 20 kHz: a difference above about
// 10 kHz keeps only its upper sideband on the record, and a phase
// demodulator gives half of a tone that has lost one of its two sidebands.
// The deviation's low-pass doubles it back where the lower sideband is gone,
// assuming the cut's band edge at cutlowerhz, cutedgehz wide (a raised
// cosine); calibration refines the rest.
inline constexpr double cutlowerhz = 20000;
inline constexpr double cutedgehz = 1000;

// The carrier band the demodulator hears: flat from 19 to 46 kHz (the
// modulated carrier's 20-45 kHz with a little room for the lower sideband),
// at least 70 dB down below 16.5 kHz where the sum's audio ends (15 kHz and
// below on the record).
inline constexpr double carrierpasslowhz = 19000;
inline constexpr double carrierpasshighhz = 46000;
inline constexpr double carrierstoplowhz = 16500;
inline constexpr double carrierstopdb = 70;

// The sum's low-pass: flat to 15 kHz (the sum's bandwidth on the record),
// 80 dB down from 19 kHz, where the carrier's lower sideband begins.
inline constexpr double sumpasshz = 15000;
inline constexpr double sumstophz = 19000;
inline constexpr double sumstopdb = 80;

// The demodulated deviation's low-pass: flat to 15 kHz (the difference's
// nominal bandwidth), 70 dB down from 20 kHz, removing the FM noise that
// rises with frequency above the audio band.
inline constexpr double deviationpasshz = 15000;
inline constexpr double deviationstophz = 20000;
inline constexpr double deviationstopdb = 70;

// The subsonic high-pass on both paths (4th-order Butterworth): a turntable
// 0.5 % fast puts 150 Hz of deviation (a DC of 0.03 at 5 kHz per unit) on the
// difference, and wow turns into rumble; at 15 Hz the filter is within
// 0.02 dB at 31.5 Hz and 110 dB down at a 0.55 Hz wow.
inline constexpr double subsonichz = 15;

// Frames the chain processes at a time inside one call: short enough for
// every stage's buffers to stay in the first-level cache.
inline constexpr int runframes = 256;

// Taps of the fractional delay that moves the difference against the sum.
inline constexpr int fractionaltaps = 32;

}  // namespace zelvane::cd4
