#include "pastreams.h"

#include <fmt/format.h>
#include <pa_linux_alsa.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <string_view>

namespace zelvane::audio::portaudio {

namespace {

// Room for the callbacks to run late without losing frames. A sound server
// fills a playback stream that was not fed in time with silence and goes on
// (a click, and the playback falls behind the capture by the gap): on a busy
// machine such gaps of 30-40 ms were seen with 50 ms of buffering. The engine
// keeps its playback position 125 ms away from the half being written in
// either direction (engine.h), whatever the drivers buffer, so the drivers'
// buffering costs only latency.
//
// The capture needs little: a late callback only leaves frames waiting in
// the server. The playback holds twice as much, because a server that
// plays its graph in large quanta takes a whole quantum from the stream at
// once: PipeWire at 96 kHz with a 4096-frame quantum (43 ms) left 125 ms
// of stream buffering only 57 ms beyond the quantum and the next request,
// and a loaded machine (a virtual one, whose processors the host pauses for
// 20 ms and more, real-time threads included) now and then held the data
// back that long, so that the server played a quantum of silence and told
// no one. The buffer is cut into periods as short as the capture's (25 ms),
// so that the server asks for data as finely as before: the frames written
// ahead of the converter then swing no wider than with 100 ms, and the lead
// stays well inside the engine's margin. (A 400 ms buffer in 16 periods let
// the server take data in bursts that crossed the margin.)
constexpr PaTime capturelatency = 0.1;
constexpr int captureperiods = 4;  // PortAudio's own choice for ALSA
constexpr PaTime playbacklatency = 0.2;
constexpr int playbackperiods = 8;

// Host rates come back as doubles (some hosts derive them from a ratio), so
// only a difference of a whole frame per second counts as another rate.
constexpr double ratetolerance = 0.5;

enum class direction { capture, playback };

// Held while a stream is opened. A driver may start threads of its own
// there that carry the samples on to the sound server: ALSA's pulse plugin
// starts a libpulse main loop per stream, and that thread, not the callback,
// writes the playback data to the server's socket. Threads inherit the
// scheduling of the thread that creates them, so opening from the real-time
// class gives those threads the callback's class too. At normal priority they
// were the one link between the callback and the server that any busy
// process could hold up, and a server that is not fed in time plays silence
// without telling the client. Where the system refuses the class (no
// CAP_SYS_NICE or rtprio limit) nothing changes. The opening thread gets its
// own scheduling back at the end of the scope.
class realtimeforhelperthreads final {
public:
    realtimeforhelperthreads() noexcept
    {
        raised = pthread_getschedparam(pthread_self(), &policy, &parameters) == 0 && policy != SCHED_FIFO &&
                 policy != SCHED_RR;
        if (raised) {
            sched_param realtime{};
            realtime.sched_priority = helperpriority;
            raised = pthread_setschedparam(pthread_self(), SCHED_FIFO, &realtime) == 0;
        }
    }
    ~realtimeforhelperthreads() noexcept
    {
        if (raised)
            (void)pthread_setschedparam(pthread_self(), policy, &parameters);
    }
    realtimeforhelperthreads(const realtimeforhelperthreads&) = delete;
    realtimeforhelperthreads& operator=(const realtimeforhelperthreads&) = delete;

private:
    // The lowest real-time priority: above every ordinary thread, below the
    // engine's worker and the servers' own threads.
    static constexpr int helperpriority = 1;
    int policy = SCHED_OTHER;
    sched_param parameters{};
    bool raised = false;
};

std::int64_t monotonicns() noexcept
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// How far, in frames at the nominal rate, the converter is from the first
// frame of a callback's buffer: `sign` (time - now), from the times the
// driver reports. Drivers that report no times (or nonsense) give 0: the
// callback's own moment then stands for the converter's.
double latencyframes(const PaStreamCallbackTimeInfo* times, PaTime buffertime, double sign, double rate) noexcept
{
    constexpr double longest = 2;  // seconds: no driver buffers more
    if (times == nullptr || times->currentTime <= 0 || buffertime <= 0)
        return 0;
    const double seconds = sign * (buffertime - times->currentTime);
    return std::isfinite(seconds) && seconds >= 0 && seconds < longest ? seconds * rate : 0;
}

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

PaHostApiTypeId hostapitype(PaDeviceIndex device)
{
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    const PaHostApiInfo* api = info != nullptr ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
    return api != nullptr ? api->type : paInDevelopment;
}

// Opens `device` for one direction in packed 24-bit, or 32-bit when the
// device refuses packed 24-bit, and checks the rate it actually runs at.
// JACK runs on floats, and PortAudio's own float to 24-bit conversion for
// capture is not exact (every positive sample arrives one step low): there the
// stream takes floats and the rings convert them exactly.
result openstream(direction d, const devicechoice& device, const waveformat& format, PaStreamCallback* callback,
                  void* self, errorslot& errors, streamhandle& handle, driverformat& driver)
{
    const auto kind = kindname(d);
    PaStreamParameters params{};
    params.device = device.index;
    params.channelCount = format.channels;
    params.suggestedLatency = d == direction::playback ? playbacklatency : capturelatency;
    const PaStreamParameters* in = d == direction::capture ? &params : nullptr;
    const PaStreamParameters* out = d == direction::playback ? &params : nullptr;
    const double rate = format.samplespersec;

    const auto cannotrun = [&](PaError err) {
        errors.text = fmt::format("{} device '{}' cannot run {} channels at {} Hz, 24-bit: {}", kind,
                                  device.description, format.channels, format.samplespersec, paerrortext(err));
        return resultbadformat;
    };

    const PaHostApiTypeId api = hostapitype(device.index);
    params.sampleFormat = api == paJACK ? paFloat32 : paInt24;
    driver = api == paJACK ? driverformat::float32 : driverformat::packed24;
    PaError err = Pa_IsFormatSupported(in, out, rate);
    if (err != paFormatIsSupported && driver != driverformat::float32) {
        params.sampleFormat = paInt32;
        driver = driverformat::int32;
        if (Pa_IsFormatSupported(in, out, rate) != paFormatIsSupported)
            return cannotrun(err);
    }
    // No clipping or dithering: the samples pass through bit for bit. The
    // number of periods is a setting of PortAudio's ALSA layer for the
    // streams it opens next (only ALSA reads it).
    (void)PaAlsa_SetNumPeriods(d == direction::playback ? playbackperiods : captureperiods);
    const realtimeforhelperthreads realtime;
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
    // On ALSA the callback thread asks for real-time scheduling (SCHED_FIFO);
    // PortAudio keeps an ordinary thread where the system refuses it. JACK
    // and the sound servers schedule their own threads.
    if (api == paALSA)
        PaAlsa_EnableRealtimeScheduling(handle.stream, 1);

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

// What the capture and playback buffers share: the device, the ring, the
// stream, and what the callbacks tell about it.
template <class Side, class Ring>
class pabuffer : public Side {
public:
    pabuffer(const devicechoice& device, std::uint32_t bytes, std::uint32_t framebytes, errorslot& errors)
        : device(device), ring(bytes, framebytes), errors(errors)
    {
    }

    result Lock(std::uint32_t offset, std::uint32_t bytes, lockedregions& regions) override
    {
        return ring.Lock(offset, bytes, regions);
    }
    result Unlock(const lockedregions& regions) override { return ring.Unlock(regions); }

    streamstatus status() const noexcept override
    {
        return {.frames = ring.framesmoved(),
                .driverxruns = driverxruns.load(),
                .end = ended.load() ? streamend::finished : streamend::running,
                .stamp = shiftedstamp()};
    }
    std::string devicename() const override { return device.description; }

protected:
    // The stamp counts the driver's frames only, so that a shift moves it at
    // once, as it moves the frame count.
    positionstamp shiftedstamp() const noexcept
    {
        positionstamp s = stamps.read();
        if (s.ns != 0)
            s.frames += static_cast<double>(ring.shifts());
        return s;
    }

    result open(direction d, const waveformat& format, PaStreamCallback* callback)
    {
        if (const result r = openstream(d, device, format, callback, this, errors, handle, driver); r != resultok)
            return r;
        rate = format.samplespersec;
        // A stream that ends without being stopped (its device or server went
        // away) must not pass for one that runs.
        Pa_SetStreamFinishedCallback(handle.stream, &streamfinished);
        return resultok;
    }

    result start(direction d, bool looping)
    {
        stopping = false;
        ended = false;
        converter.restart(rate);  // the callback is not running yet
        return startstream(handle.stream, d, device, errors, [&] { ring.arm(looping); });
    }

    result stop(direction d)
    {
        stopping = true;
        return stopstream(handle.stream, d, device, errors);
    }

    // Callback thread: the converter's position now, `ahead` frames beyond
    // the frames the driver moved before this callback (capture: converted
    // but not yet handed over; playback, negative: handed over but not yet
    // played), through the filter that keeps the furthest of recent ones.
    void stamp(std::uint64_t movedbefore, double ahead) noexcept
    {
        stamps.publish(converter.add(monotonicns(), static_cast<double>(movedbefore) + ahead));
    }

    // Callback thread: a dropout the driver reported.
    void countdriverxrun(PaStreamCallbackFlags flags, PaStreamCallbackFlags xrunflag) noexcept
    {
        if ((flags & xrunflag) != 0)
            driverxruns.fetch_add(1, std::memory_order_relaxed);
    }

    devicechoice device;
    Ring ring;
    errorslot& errors;
    driverformat driver = driverformat::packed24;
    double rate = 0;

private:
    static void streamfinished(void* self)
    {
        auto& b = *static_cast<pabuffer*>(self);
        if (!b.stopping.load())
            b.ended = true;
    }

    std::atomic<std::uint64_t> driverxruns{0};
    stampfilter converter;  // the callback thread's own
    stampslot stamps;
    std::atomic<bool> stopping{false};
    std::atomic<bool> ended{false};

protected:
    // Declared last: the stream is closed before the ring its callback uses goes.
    streamhandle handle;
};

class pacapturebuffer;

class panotify final : public capturenotify {
public:
    explicit panotify(pacapturebuffer& buffer) : buffer(buffer) {}
    result SetNotificationPositions(std::span<const notifyposition> positions) override;

private:
    pacapturebuffer& buffer;
};

class pacapturebuffer final : public pabuffer<capturebuffer, capturering> {
public:
    using pabuffer::pabuffer;

    result open(const waveformat& format) { return pabuffer::open(direction::capture, format, &callback); }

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

    result Start(bool looping) override { return start(direction::capture, looping); }
    result Stop() override { return stop(direction::capture); }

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
    static int callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo* times,
                        PaStreamCallbackFlags flags, void* self)
    {
        auto& b = *static_cast<pacapturebuffer*>(self);
        b.countdriverxrun(flags, paInputOverflow);
        if (input == nullptr)
            return paContinue;
        // The first of these frames was converted at the input's time; the
        // converter has gone on since, at least past all of them (drivers
        // on sound servers report the time of a chunk's end at times).
        const double converted = latencyframes(times, times != nullptr ? times->inputBufferAdcTime : 0, -1, b.rate);
        b.stamp(b.ring.devicemoved(), std::max(converted, static_cast<double>(frames)));
        return b.ring.capture(input, static_cast<std::uint32_t>(frames), b.driver) ? paContinue : paComplete;
    }
};

result panotify::SetNotificationPositions(std::span<const notifyposition> positions)
{
    return buffer.setnotifications(positions);
}

class paplaybackbuffer final : public pabuffer<playbackbuffer, playbackring> {
public:
    using pabuffer::pabuffer;

    result open(const waveformat& format) { return pabuffer::open(direction::playback, format, &callback); }

    result Play(bool looping) override { return start(direction::playback, looping); }
    result Stop() override { return stop(direction::playback); }
    void shiftposition(std::int64_t frames) noexcept override { ring.shiftposition(frames); }

private:
    static int callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* times,
                        PaStreamCallbackFlags flags, void* self)
    {
        auto& b = *static_cast<paplaybackbuffer*>(self);
        b.countdriverxrun(flags, paOutputUnderflow);
        // The first of these frames plays at the output's time; the converter
        // is that far behind them.
        b.stamp(b.ring.devicemoved(), -latencyframes(times, times != nullptr ? times->outputBufferDacTime : 0, 1, b.rate));
        return b.ring.play(output, static_cast<std::uint32_t>(frames), b.driver) ? paContinue : paComplete;
    }
};

}  // namespace

namespace {

// Checks the description, makes the ring and opens the stream; the buffer is
// handed out only when all of that worked.
template <class Made, class Buffer, class Desc>
result create(direction d, const devicechoice& device, const Desc& desc, errorslot& errors,
              std::unique_ptr<Buffer>& buffer)
{
    if (const result r = checkformat(d, device, desc.format, desc.bufferbytes, errors); r != resultok)
        return r;
    auto made = std::make_unique<Made>(device, desc.bufferbytes, desc.format->blockalign, errors);
    if (const result r = made->open(*desc.format); r != resultok)
        return r;
    buffer = std::move(made);
    return resultok;
}

}  // namespace

result createcapturebuffer(const devicechoice& device, const capturebufferdesc& desc, errorslot& errors,
                           std::unique_ptr<capturebuffer>& buffer)
{
    return create<pacapturebuffer>(direction::capture, device, desc, errors, buffer);
}

result createplaybackbuffer(const devicechoice& device, const playbackbufferdesc& desc, errorslot& errors,
                            std::unique_ptr<playbackbuffer>& buffer)
{
    return create<paplaybackbuffer>(direction::playback, device, desc, errors, buffer);
}

}  // namespace zelvane::audio::portaudio
