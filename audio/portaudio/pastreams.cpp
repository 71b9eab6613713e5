#include "pastreams.h"

#include <fmt/format.h>

#include <cmath>
#include <string_view>

namespace zelvane::audio::portaudio {

namespace {

// Room for the callbacks to run late without losing frames. The engine has a
// quarter second between a half filling and that half being played, so
// 50 ms of driver buffering on each side costs nothing and rides out a busy
// machine and a sound server's scheduling.
constexpr PaTime suggestedlatency = 0.05;

// Host rates come back as doubles (some hosts derive them from a ratio), so
// only a difference of a whole frame per second counts as another rate.
constexpr double ratetolerance = 0.5;

enum class direction { capture, playback };

std::string_view kindname(direction d)
{
    return d == direction::capture ? "capture" : "playback";
}

std::string paerrortext(PaError err)
{
    std::string text = Pa_GetErrorText(err);
    if (err == paUnanticipatedHostError) {
        const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
        if (host != nullptr && host->errorText != nullptr && *host->errorText != '\0')
            text += fmt::format(" ({})", host->errorText);
    }
    return text;
}

// The layer keeps packed 24-bit samples in its rings whatever the device
// takes, so only 24-bit PCM with whole 3-byte samples can be asked for.
bool supportedformat(const waveformat& f)
{
    const bool tagok = f.formattag == formatpcm
                       || (f.formattag == formatextensible && (f.validbitspersample == 0 || f.validbitspersample == 24));
    return tagok && f.channels > 0 && f.samplespersec > 0 && f.bitspersample == 24
           && f.blockalign == f.channels * samplebytes;
}

// An open PortAudio stream, closed on release (closing aborts a running one).
struct streamhandle {
    PaStream* stream = nullptr;
    streamhandle() = default;
    streamhandle(const streamhandle&) = delete;
    streamhandle& operator=(const streamhandle&) = delete;
    ~streamhandle()
    {
        if (stream != nullptr)
            Pa_CloseStream(stream);
    }
};

// Checked before the ring is made, so a bad description allocates nothing.
result checkformat(direction d, const devicechoice& device, const waveformat* format, std::uint32_t bufferbytes,
                   errorslot& errors)
{
    const auto kind = kindname(d);
    if (format == nullptr) {
        errors.text = fmt::format("{} buffer description without a format", kind);
        return resultbadformat;
    }
    if (!supportedformat(*format)) {
        errors.text = fmt::format("{} device '{}': only 24-bit PCM is supported (asked for {} channels, {}-bit, "
                                  "{}-byte frames)",
                                  kind, device.description, format->channels, format->bitspersample,
                                  format->blockalign);
        return resultbadformat;
    }
    if (bufferbytes == 0 || bufferbytes % format->blockalign != 0) {
        errors.text = fmt::format("{} buffer of {} bytes is not a whole number of {}-byte frames", kind, bufferbytes,
                                  format->blockalign);
        return resultbadformat;
    }
    return resultok;
}

// Opens `device` for one direction in packed 24-bit, or 32-bit when the
// device refuses packed 24-bit, and checks the rate it actually runs at.
result openstream(direction d, const devicechoice& device, const waveformat& format, PaStreamCallback* callback,
                  void* self, errorslot& errors, streamhandle& handle, driverformat& driver)
{
    const auto kind = kindname(d);
    PaStreamParameters params{};
    params.device = device.index;
    params.channelCount = format.channels;
    params.suggestedLatency = suggestedlatency;
    const PaStreamParameters* in = d == direction::capture ? &params : nullptr;
    const PaStreamParameters* out = d == direction::playback ? &params : nullptr;
    const double rate = format.samplespersec;

    const auto cannotrun = [&](PaError err) {
        errors.text = fmt::format("{} device '{}' cannot run {} channels at {} Hz, 24-bit: {}", kind,
                                  device.description, format.channels, format.samplespersec, paerrortext(err));
        return resultbadformat;
    };

    params.sampleFormat = paInt24;
    driver = driverformat::packed24;
    PaError err = Pa_IsFormatSupported(in, out, rate);
    if (err != paFormatIsSupported) {
        params.sampleFormat = paInt32;
        driver = driverformat::int32;
        if (Pa_IsFormatSupported(in, out, rate) != paFormatIsSupported)
            return cannotrun(err);
    }
    // No clipping or dithering: the samples pass through bit for bit.
    err = Pa_OpenStream(&handle.stream, in, out, rate, paFramesPerBufferUnspecified, paClipOff | paDitherOff,
                        callback, self);
    if (err == paSampleFormatNotSupported && driver == driverformat::packed24) {
        params.sampleFormat = paInt32;
        driver = driverformat::int32;
        err = Pa_OpenStream(&handle.stream, in, out, rate, paFramesPerBufferUnspecified, paClipOff | paDitherOff,
                            callback, self);
    }
    if (err != paNoError) {
        handle.stream = nullptr;
        return cannotrun(err);
    }

    const PaStreamInfo* info = Pa_GetStreamInfo(handle.stream);
    if (info == nullptr || std::abs(info->sampleRate - rate) > ratetolerance) {
        errors.text = fmt::format("{} device '{}' runs at {} Hz instead of {} Hz", kind, device.description,
                                  info != nullptr ? info->sampleRate : 0.0, format.samplespersec);
        return resultbadformat;
    }
    return resultok;
}

// Start/Play: a stream that ended by itself (a ring that does not loop) must
// be stopped before it can start again.
result startstream(PaStream* stream, direction d, const devicechoice& device, errorslot& errors, auto&& arm)
{
    if (Pa_IsStreamActive(stream) == 1)
        return resultok;
    if (Pa_IsStreamStopped(stream) == 0)
        Pa_StopStream(stream);
    arm();
    const PaError err = Pa_StartStream(stream);
    if (err != paNoError) {
        errors.text = fmt::format("{} device '{}' cannot start: {}", kindname(d), device.description, paerrortext(err));
        return resultfail;
    }
    return resultok;
}

result stopstream(PaStream* stream, direction d, const devicechoice& device, errorslot& errors)
{
    if (Pa_IsStreamStopped(stream) != 0)
        return resultok;
    // Returns after the last callback has run: nothing signals afterwards.
    const PaError err = Pa_StopStream(stream);
    if (err != paNoError) {
        errors.text = fmt::format("{} device '{}' cannot stop: {}", kindname(d), device.description, paerrortext(err));
        return resultfail;
    }
    return resultok;
}

class pacapturebuffer;

class panotify final : public capturenotify {
public:
    explicit panotify(pacapturebuffer& buffer) : buffer(buffer) {}
    result SetNotificationPositions(std::span<const notifyposition> positions) override;

private:
    pacapturebuffer& buffer;
};

class pacapturebuffer final : public capturebuffer {
public:
    pacapturebuffer(const devicechoice& device, std::uint32_t bytes, std::uint32_t framebytes, errorslot& errors)
        : device(device), ring(bytes, framebytes), errors(errors)
    {
    }

    result open(const waveformat& format)
    {
        return openstream(direction::capture, device, format, &callback, this, errors, handle, driver);
    }

    result GetCaps(capturecaps& caps) override
    {
        caps = {.flags = 0, .bufferbytes = ring.size()};
        return resultok;
    }

    result QueryNotify(std::unique_ptr<capturenotify>& notify) override
    {
        notify = std::make_unique<panotify>(*this);
        return resultok;
    }

    result Start(bool looping) override
    {
        return startstream(handle.stream, direction::capture, device, errors, [&] { ring.arm(looping); });
    }

    result Stop() override { return stopstream(handle.stream, direction::capture, device, errors); }

    result Lock(std::uint32_t offset, std::uint32_t bytes, lockedregions& regions) override
    {
        return ring.Lock(offset, bytes, regions);
    }

    result Unlock(const lockedregions& regions) override { return ring.Unlock(regions); }

    result setnotifications(std::span<const notifyposition> positions)
    {
        // The callback reads the positions without a lock, so they may only
        // change while it does not run.
        if (Pa_IsStreamStopped(handle.stream) != 1) {
            errors.text = "notification positions cannot change while capturing";
            return resultfail;
        }
        const result r = ring.setnotifications(positions);
        if (r != resultok)
            errors.text = fmt::format("notification positions rejected: at most {}, each inside the {}-byte buffer",
                                      capturering::maxnotifications, ring.size());
        return r;
    }

private:
    static int callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* self)
    {
        auto& b = *static_cast<pacapturebuffer*>(self);
        if (input == nullptr)
            return paContinue;
        return b.ring.capture(input, static_cast<std::uint32_t>(frames), b.driver) ? paContinue : paComplete;
    }

    devicechoice device;
    capturering ring;
    errorslot& errors;
    driverformat driver = driverformat::packed24;
    // Declared last: the stream is closed before the ring its callback uses goes.
    streamhandle handle;
};

result panotify::SetNotificationPositions(std::span<const notifyposition> positions)
{
    return buffer.setnotifications(positions);
}

class paplaybackbuffer final : public playbackbuffer {
public:
    paplaybackbuffer(const devicechoice& device, std::uint32_t bytes, std::uint32_t framebytes, errorslot& errors)
        : device(device), ring(bytes, framebytes), errors(errors)
    {
    }

    result open(const waveformat& format)
    {
        return openstream(direction::playback, device, format, &callback, this, errors, handle, driver);
    }

    result Play(bool looping) override
    {
        return startstream(handle.stream, direction::playback, device, errors, [&] { ring.arm(looping); });
    }

    result Stop() override { return stopstream(handle.stream, direction::playback, device, errors); }

    result Lock(std::uint32_t offset, std::uint32_t bytes, lockedregions& regions) override
    {
        return ring.Lock(offset, bytes, regions);
    }

    result Unlock(const lockedregions& regions) override { return ring.Unlock(regions); }

private:
    static int callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* self)
    {
        auto& b = *static_cast<paplaybackbuffer*>(self);
        return b.ring.play(output, static_cast<std::uint32_t>(frames), b.driver) ? paContinue : paComplete;
    }

    devicechoice device;
    playbackring ring;
    errorslot& errors;
    driverformat driver = driverformat::packed24;
    streamhandle handle;
};

}  // namespace

result createcapturebuffer(const devicechoice& device, const capturebufferdesc& desc, errorslot& errors,
                           std::unique_ptr<capturebuffer>& buffer)
{
    if (const result r = checkformat(direction::capture, device, desc.format, desc.bufferbytes, errors); r != resultok)
        return r;
    auto made = std::make_unique<pacapturebuffer>(device, desc.bufferbytes, desc.format->blockalign, errors);
    if (const result r = made->open(*desc.format); r != resultok)
        return r;
    buffer = std::move(made);
    return resultok;
}

result createplaybackbuffer(const devicechoice& device, const playbackbufferdesc& desc, errorslot& errors,
                            std::unique_ptr<playbackbuffer>& buffer)
{
    if (const result r = checkformat(direction::playback, device, desc.format, desc.bufferbytes, errors); r != resultok)
        return r;
    auto made = std::make_unique<paplaybackbuffer>(device, desc.bufferbytes, desc.format->blockalign, errors);
    if (const result r = made->open(*desc.format); r != resultok)
        return r;
    buffer = std::move(made);
    return resultok;
}

}  // namespace zelvane::audio::portaudio
