// The sound platform over PortAudio, for real devices: ALSA (and through its
// default/pulse devices PulseAudio or PipeWire), JACK, OSS.
//
// - Enumeration offers only the devices that can run the stream format (2
//   capture channels, 4 playback channels, 96000 Hz, probed with
//   Pa_IsFormatSupported in the sample formats the streams are opened with),
//   host APIs in PortAudio's order, devices within one by name; the
//   description is "<host API>: <device name>", the module the host API.
// - A device's identifier is a hash of its host API, its name and how many
//   devices of that host API and name come before it (devices.h): stable from
//   run to run and never all zero. The all-zero identifier opens PortAudio's
//   default device of that kind; an identifier no device has fails with
//   resultnodevice.
// - Buffers are rings of exactly the requested size of packed 24-bit PCM
//   (see pastreams.h for the formats and failures).
// - SetCooperativeLevel has nothing to arrange here and succeeds.
//
// openportaudio() initialises PortAudio (quietly: the ALSA and JACK chatter
// of device probing is kept off stderr) and throws std::runtime_error with
// PortAudio's reason when it cannot. The platform must outlive every device
// and buffer it hands out; releasing it terminates PortAudio. Main thread
// only, like every platform call; lasterror() names the device and the reason
// of the last failure.
#pragma once

#include <memory>

#include "../platform.h"

namespace zelvane::audio {

std::unique_ptr<platform> openportaudio();

}  // namespace zelvane::audio
