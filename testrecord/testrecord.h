// The test-record model: what a flat wide-band pickup delivers from a CD-4
// record, the built-in records that exercise the decoder, and the measurement
// that reads channel separation back from a decoded one.
//
//   cd4encoder.h   the cutting model: four channel signals in, the two-channel
//                  capture out (sum in the audio band, difference on the FM
//                  carrier, pre-emphasised by the inverse of the decoder's
//                  difference equaliser). Floating point, offline.
//   recordmaker.h  a whole programme or built-in scene through the encoder,
//                  frame positions kept; the record's 24-bit quantisation.
//   scenes.h       the built-in records (ident, sweep, carrier-steps,
//                  silence) as lists of segments at fixed frame positions.
//   measurement.h  levels and separation of a decoded record, segment by
//                  segment, read selectively at each tone's own phase.
//   roundtrip.h    encode and decode in memory through the standard chain.
//
// The contract: a record made here and decoded by the block processor puts
// each channel's tone back in its own output at the level the encoder's
// scaling promises (deviationperunit), so that the measured separation is the
// decoder's, not the model's. Uses dsp/ only; no files, no I/O: the programs in
// cli/testrecord read and write the files. Every call is for one thread at a
// time; nothing here is meant for the audio path.
#pragma once

#include "testrecord/cd4encoder.h"
#include "testrecord/measurement.h"
#include "testrecord/recordmaker.h"
#include "testrecord/roundtrip.h"
#include "testrecord/scenes.h"
