#include "paplatform.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <portaudio.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../devices.h"
#include "dsp/samples.h"
#include "pastreams.h"

namespace zelvane::audio {

namespace {

using portaudio::devicechoice;
using portaudio::errorslot;

enum class devicekind { capture, playback };

std::string_view kindname(devicekind k)
{
    return k == devicekind::capture ? "capture" : "playback";
}

const char* hostapiname(const PaDeviceInfo& info)
{
    const PaHostApiInfo* api = Pa_GetHostApiInfo(info.hostApi);
    return api != nullptr && api->name != nullptr ? api->name : "unknown host API";
}

// Keeps stderr on /dev/null for its lifetime: PortAudio probes every ALSA and
// JACK device it knows of at initialisation, and the libraries print a line
// for each one that is not there.
class quietstderr {
public:
    quietstderr()
    {
        std::fflush(stderr);
        saved = dup(STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved >= 0 && null >= 0)
            dup2(null, STDERR_FILENO);
        if (null >= 0)
            close(null);
    }
    ~quietstderr()
    {
        if (saved < 0)
            return;
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
    quietstderr(const quietstderr&) = delete;
    quietstderr& operator=(const quietstderr&) = delete;

private:
    int saved = -1;
};

// ALSA reports failed opens through this handler as well as through the
// result PortAudio passes on; the result is what lasterror() shows.
void ignorealsaerror(const char*, int, const char*, int, const char*, ...) {}

class pasession {
public:
    pasession()
    {
        snd_lib_error_set_handler(&ignorealsaerror);
        PaError err;
        {
            quietstderr quiet;
            err = Pa_Initialize();
        }
        if (err != paNoError)
            throw std::runtime_error(fmt::format("PortAudio cannot start: {}", Pa_GetErrorText(err)));
    }
    ~pasession() { Pa_Terminate(); }
    pasession(const pasession&) = delete;
    pasession& operator=(const pasession&) = delete;
};

// Whether a device can run the stream format of the kind, asked with every
// sample format the streams are opened with (pastreams.cpp): packed 24-bit,
// 32-bit for drivers that refuse packed 24-bit, and on JACK its native float,
// which the layer converts itself. A device that cannot is not offered, so
// the ten places of a list go to devices that can.
bool canrun(PaDeviceIndex index, const PaDeviceInfo& info, devicekind kind)
{
    const bool capture = kind == devicekind::capture;
    const int channels = capture ? capturechannels : playbackchannels;
    if ((capture ? info.maxInputChannels : info.maxOutputChannels) < channels)
        return false;
    PaStreamParameters params{};
    params.device = index;
    params.channelCount = channels;
    params.suggestedLatency = capture ? info.defaultHighInputLatency : info.defaultHighOutputLatency;
    const PaHostApiInfo* api = Pa_GetHostApiInfo(info.hostApi);
    const bool jack = api != nullptr && api->type == paJACK;
    for (const PaSampleFormat format : {paInt24, paInt32, paFloat32}) {
        if (format == paFloat32 && !jack)
            continue;
        params.sampleFormat = format;
        if (Pa_IsFormatSupported(capture ? &params : nullptr, capture ? nullptr : &params, streamrate)
            == paFormatIsSupported)
            return true;
    }
    return false;
}

// The devices of one kind with their identifiers and descriptions, in the
// lists' order. With `probe`, only those that can run the stream format (what
// the lists offer); without, every device with channels of the kind, which is
// how a chosen identifier is found again without opening every device.
std::vector<std::pair<offereddevice, PaDeviceIndex>> devicesof(devicekind kind, bool probe)
{
    const PaDeviceIndex count = Pa_GetDeviceCount();
    std::vector<devicecandidate> candidates;
    {
        // Probing opens each device, and ALSA and PortAudio print a line for
        // every one that refuses.
        std::optional<quietstderr> quiet;
        if (probe)
            quiet.emplace();
        for (PaDeviceIndex i = 0; i < count; ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            devicecandidate candidate;
            if (info != nullptr) {
                candidate.hostapi = hostapiname(*info);
                candidate.name = info->name != nullptr ? info->name : "";
                const int channels = kind == devicekind::capture ? info->maxInputChannels : info->maxOutputChannels;
                candidate.usable = probe ? canrun(i, *info, kind) : channels > 0;
            }
            candidates.push_back(std::move(candidate));
        }
    }
    std::vector<std::pair<offereddevice, PaDeviceIndex>> devices;
    for (offereddevice& d : offerdevices(candidates)) {
        const auto index = static_cast<PaDeviceIndex>(d.candidate);
        devices.emplace_back(std::move(d), index);
    }
    return devices;
}

class pacapturedevice final : public capturedevice {
public:
    pacapturedevice(devicechoice choice, errorslot& errors) : choice(std::move(choice)), errors(errors) {}

    result CreateCaptureBuffer(const capturebufferdesc& desc, std::unique_ptr<capturebuffer>& buffer) override
    {
        return portaudio::createcapturebuffer(choice, desc, errors, buffer);
    }

private:
    devicechoice choice;
    errorslot& errors;
};

class paplaybackdevice final : public playbackdevice {
public:
    paplaybackdevice(devicechoice choice, errorslot& errors) : choice(std::move(choice)), errors(errors) {}

    // Linux has no exclusive or priority levels to arrange.
    result SetCooperativeLevel(windowhandle, std::uint32_t) override { return resultok; }

    result CreateSoundBuffer(const playbackbufferdesc& desc, std::unique_ptr<playbackbuffer>& buffer) override
    {
        return portaudio::createplaybackbuffer(choice, desc, errors, buffer);
    }

private:
    devicechoice choice;
    errorslot& errors;
};

class paplatform final : public platform {
public:
    result EnumeratePlayback(enumcallback callback, void* context) override
    {
        return enumerate(devicekind::playback, callback, context);
    }

    result EnumerateCapture(enumcallback callback, void* context) override
    {
        return enumerate(devicekind::capture, callback, context);
    }

    result CreateCaptureDevice(const deviceid& id, std::unique_ptr<capturedevice>& device) override
    {
        devicechoice choice;
        if (const result r = find(devicekind::capture, id, choice); r != resultok)
            return r;
        device = std::make_unique<pacapturedevice>(std::move(choice), errors);
        return resultok;
    }

    result CreatePlaybackDevice(const deviceid& id, std::unique_ptr<playbackdevice>& device) override
    {
        devicechoice choice;
        if (const result r = find(devicekind::playback, id, choice); r != resultok)
            return r;
        device = std::make_unique<paplaybackdevice>(std::move(choice), errors);
        return resultok;
    }

    std::string lasterror() const override { return errors.text; }

private:
    result enumerate(devicekind kind, enumcallback callback, void* context)
    {
        if (const PaDeviceIndex count = Pa_GetDeviceCount(); count < 0) {
            errors.text = fmt::format("cannot list {} devices: {}", kindname(kind), Pa_GetErrorText(count));
            return resultfail;
        }
        const auto devices = devicesof(kind, true);
        if (devices.empty())
            errors.text = whynone(kind);
        for (const auto& [device, index] : devices) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
            if (!callback(&device.id, device.description.c_str(), hostapiname(*info), context))
                break;
        }
        return resultok;
    }

    // Why a list stays empty, for lasterror(): no device at all (no sound
    // card, no server answering), or devices that cannot run the stream
    // (most often a server at another rate).
    static std::string whynone(devicekind kind)
    {
        const bool capture = kind == devicekind::capture;
        std::vector<std::string> names;
        for (const auto& [device, index] : devicesof(kind, false))
            names.push_back(device.description);
        if (names.empty())
            return fmt::format("no {} device at all: no sound card has one, and no sound server (PulseAudio, "
                               "PipeWire or JACK) is running for this user",
                               kindname(kind));
        std::string listed;
        for (std::size_t i = 0; i < names.size() && i < 4; ++i)
            listed += (i > 0 ? ", " : "") + names[i];
        if (names.size() > 4)
            listed += ", ...";
        return fmt::format("{} {} device{} ({}) cannot {} {} channels at {} Hz, 24-bit; a sound server must run "
                           "at {} Hz",
                           names.size(), kindname(kind), names.size() == 1 ? "" : "s", listed,
                           capture ? "capture" : "play", capture ? capturechannels : playbackchannels, streamrate,
                           streamrate);
    }

    result find(devicekind kind, const deviceid& id, devicechoice& choice)
    {
        if (id == nulldeviceid) {
            const PaDeviceIndex index =
                kind == devicekind::capture ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
            const PaDeviceInfo* info = index >= 0 ? Pa_GetDeviceInfo(index) : nullptr;
            if (info == nullptr) {
                errors.text = fmt::format("there is no default {} device (no sound card and no sound server "
                                          "found)",
                                          kindname(kind));
                return resultnodevice;
            }
            choice = {index, fmt::format("{}: {}", hostapiname(*info), info->name)};
            return resultok;
        }
        for (const auto& [device, index] : devicesof(kind, false)) {
            if (device.id == id) {
                choice = {index, device.description};
                return resultok;
            }
        }
        errors.text = fmt::format("no {} device has the chosen identifier", kindname(kind));
        return resultnodevice;
    }

    pasession session;  // first member: PortAudio is up before anything else and down after
    errorslot errors;
};

}  // namespace

std::unique_ptr<platform> openportaudio()
{
    return std::make_unique<paplatform>();
}

}  // namespace zelvane::audio
