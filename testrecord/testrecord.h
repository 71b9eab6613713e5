// The test-record model: a CD-4 record as the system cut it and a real
// pickup plays it, the built-in records (scenes and the bands of a test
// record), and the measurement that reads a decoded record back. Written
// from what is known of the CD-4 system, never from a decoder: no decoder
// coefficient is in it, so a decoder measured on it is measured, not
// mirrored.
//
//   cuttingcurve.h  the sum's RIAA recording curve and the difference's
//                   named pre-emphasis (none, fmpm at a transition frequency,
//                   riaa, shelf); everycuttingcurve() for tables of tests.
//   recordmodel.h   recordsettings (cut: curve, deviationperunit, carrier
//                   level; pickup: resonance, crosstalk in the audio and the
//                   carrier band; turntable; wear; capture rate 96000, 176400
//                   or 192000; seed) and makerecord(settings, programme):
//                   the capture as doubles, with the recordtruth (peak
//                   deviation, clicks and dropouts put in, the carrier
//                   envelope).
//   turntable.h     speed error, wow and flutter as the groove position.
//   impairments.h   clicks, thumps, dropouts, inner-groove fall, a carrier
//                   fade, hiss at a carrier-to-noise ratio; seeded.
//   scenes.h        the built-in records (ident, sweep, carrier-steps,
//                   silence, bands) as segments at fixed 96 kHz programme
//                   positions; bandlisting() gives "FL@0.50-3.50" bands;
//                   segmentsignal() the programme of one band.
//   recordmaker.h   a scene's record (makescenerecord, makescenebytes) and
//                   the record file's 24-bit quantisation (recordsample).
//   measurement.h   levels, separation and response of a decoded record.
//   roundtrip.h     a scene's record decoded in memory by the standard chain.
//
// Typical use:
//   recordsettings s;                        // flat pickup, fmpm 800 Hz, 4000 Hz per unit, -25 dBFS carrier
//   s.capturerate = 192000;
//   s.pickup.resonancehz = 40000;            // a real cartridge
//   s.pickup.carriercrosstalkdb = -20;
//   s.cut.curve.kind = curvekind::riaa;      // or iterate everycuttingcurve()
//   recordtruth truth;
//   std::vector<stereosample> capture = makescenerecord(*findscene("bands"), -12, s, &truth);
//
// Uses dsp/ only for the sample packing; no files, no I/O: the programs in
// cli/testrecord read and write the files. Every call is for one thread at a
// time (different records may be made on different threads at once); nothing
// here is meant for the audio path.
#pragma once

#include "testrecord/cuttingcurve.h"
#include "testrecord/impairments.h"
#include "testrecord/measurement.h"
#include "testrecord/recordmaker.h"
#include "testrecord/recordmodel.h"
#include "testrecord/roundtrip.h"
#include "testrecord/scenes.h"
#include "testrecord/turntable.h"
