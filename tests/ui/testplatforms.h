// Sound platforms for the window tests: a simulated one the test keeps (the
// window takes over only a forwarder, so the test can look at the hardware
// after the window is gone) and one whose enumeration records what it finds
// of the window, or throws.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "audio/sim/simplatform.h"

namespace zelvane::ui::test {

class borrowedplatform final : public audio::platform {
public:
    explicit borrowedplatform(audio::platform& inner) : inner(inner) {}

    audio::result EnumeratePlayback(audio::enumcallback callback, void* context) override
    {
        return inner.EnumeratePlayback(callback, context);
    }
    audio::result EnumerateCapture(audio::enumcallback callback, void* context) override
    {
        return inner.EnumerateCapture(callback, context);
    }
    audio::result CreateCaptureDevice(const audio::deviceid& id, std::unique_ptr<audio::capturedevice>& device) override
    {
        return inner.CreateCaptureDevice(id, device);
    }
    audio::result CreatePlaybackDevice(const audio::deviceid& id,
                                       std::unique_ptr<audio::playbackdevice>& device) override
    {
        return inner.CreatePlaybackDevice(id, device);
    }
    std::string lasterror() const override { return inner.lasterror(); }

private:
    audio::platform& inner;
};

inline std::unique_ptr<audio::platform> borrow(audio::platform& inner)
{
    return std::make_unique<borrowedplatform>(inner);
}

// Runs onenumerate at the first enumeration; opens nothing.
class probeplatform final : public audio::platform {
public:
    explicit probeplatform(std::function<void()> onenumerate) : onenumerate(std::move(onenumerate)) {}

    audio::result EnumeratePlayback(audio::enumcallback, void*) override
    {
        onenumerate();
        return audio::resultok;
    }
    audio::result EnumerateCapture(audio::enumcallback, void*) override { return audio::resultok; }
    audio::result CreateCaptureDevice(const audio::deviceid&, std::unique_ptr<audio::capturedevice>&) override
    {
        return audio::resultnodevice;
    }
    audio::result CreatePlaybackDevice(const audio::deviceid&, std::unique_ptr<audio::playbackdevice>&) override
    {
        return audio::resultnodevice;
    }

private:
    std::function<void()> onenumerate;
};

}  // namespace zelvane::ui::test
