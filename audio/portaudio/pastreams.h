// The capture and playback buffers of the PortAudio backend: a ring of the
// requested size (rings.h) driven by a PortAudio callback stream opened on one
// device.
//
// Creation opens the stream, so a device that cannot run the format makes
// creation fail; a stream that runs at another actual rate than the one asked
// for fails too, since a sound server resampling 96000 Hz down would remove
// the 30 kHz carrier. Creation, Start/Play, Stop and release run on the
// thread that owns the buffers; Stop returns once the callback has run for
// the last time. The callbacks neither allocate nor lock nor wait.
#pragma once

#include <portaudio.h>

#include <memory>
#include <string>

#include "../platform.h"
#include "rings.h"

namespace zelvane::audio::portaudio {

// Where failures leave their one-line reason (the platform's lasterror()).
struct errorslot {
    std::string text;
};

// An opened device: its PortAudio index and how messages name it.
struct devicechoice {
    PaDeviceIndex index = paNoDevice;
    std::string description;
};

result createcapturebuffer(const devicechoice& device, const capturebufferdesc& desc, errorslot& errors,
                           std::unique_ptr<capturebuffer>& buffer);

result createplaybackbuffer(const devicechoice& device, const playbackbufferdesc& desc, errorslot& errors,
                            std::unique_ptr<playbackbuffer>& buffer);

}  // namespace zelvane::audio::portaudio
