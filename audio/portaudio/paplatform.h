// The sound platform over PortAudio, for real devices: ALSA (and through its
// default/pulse devices PulseAudio or PipeWire), JACK, OSS.
//
// - Enumeration lists the devices with input channels as capture devices and
//   those with output channels as playback devices, in PortAudio's order; the
//   description is "<device name> (<host API>)", the module the host API.
// - A device's identifier is a hash of its host API, its name and how many
//   devices of that host API and name come before it: stable within a run and
//   never all zero. The all-zero identifier opens PortAudio's default device
//   of that kind; an identifier no device has fails with resultnodevice.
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
