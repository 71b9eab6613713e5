#include "paplatform.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <portaudio.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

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

// Two 64-bit FNV-1a hashes with different starting values make the 16 bytes.
deviceid makedeviceid(std::string_view hostapi, std::string_view name, int earlier)
{
    const std::string key = fmt::format("{}\n{}\n{}", hostapi, name, earlier);
    deviceid id{};
    std::uint64_t seeds[2] = {0xcbf29ce484222325ull, 0x84222325cbf29ce4ull};
    for (int half = 0; half < 2; ++half) {
        std::uint64_t h = seeds[half];
        for (const char c : key) {
            h ^= static_cast<unsigned char>(c);
            h *= 0x100000001b3ull;
        }
        for (int i = 0; i < 8; ++i)
            id[8 * half + i] = static_cast<std::uint8_t>(h >> (8 * i));
    }
    // All zero means "the default device"; a real device must never hash to it.
    if (id == nulldeviceid)
        id[0] = 1;
    return id;
}

// Visits the devices of one kind in PortAudio's order with their identifier
// and description until visit returns false.
template <class Visit>
void foreachdevice(devicekind kind, Visit&& visit)
{
    const PaDeviceIndex count = Pa_GetDeviceCount();
    std::map<std::string, int> seen;  // host API + name -> devices so far
    for (PaDeviceIndex i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (info == nullptr)
            continue;
        const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
        const std::string hostapi = api != nullptr && api->name != nullptr ? api->name : "unknown host API";
        const std::string name = info->name != nullptr ? info->name : "";
        const int earlier = seen[hostapi + '\n' + name]++;
        const int channels = kind == devicekind::capture ? info->maxInputChannels : info->maxOutputChannels;
        if (channels <= 0)
            continue;
        const devicechoice choice{i, fmt::format("{} ({})", name, hostapi)};
        if (!visit(makedeviceid(hostapi, name, earlier), choice, hostapi))
            return;
    }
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
        foreachdevice(kind, [&](const deviceid& id, const devicechoice& choice, const std::string& hostapi) {
            return callback(&id, choice.description.c_str(), hostapi.c_str(), context);
        });
        return resultok;
    }

    result find(devicekind kind, const deviceid& id, devicechoice& choice)
    {
        if (id == nulldeviceid) {
            const PaDeviceIndex index =
                kind == devicekind::capture ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
            const PaDeviceInfo* info = index >= 0 ? Pa_GetDeviceInfo(index) : nullptr;
            if (info == nullptr) {
                errors.text = fmt::format("there is no default {} device", kindname(kind));
                return resultnodevice;
            }
            const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
            choice = {index, fmt::format("{} ({})", info->name, api != nullptr ? api->name : "unknown host API")};
            return resultok;
        }
        bool found = false;
        foreachdevice(kind, [&](const deviceid& candidate, const devicechoice& c, const std::string&) {
            if (candidate != id)
                return true;
            choice = c;
            found = true;
            return false;
        });
        if (!found) {
            errors.text = fmt::format("no {} device has the chosen identifier", kindname(kind));
            return resultnodevice;
        }
        return resultok;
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
