#include "engine.h"

#include <system_error>

#include "../dsp/procbuf.h"

namespace zelvane::audio {

namespace {

constexpr std::uint32_t streamrate = 96000;

// 2 channels of 24-bit PCM, 6-byte frames: left, right.
constexpr waveformat captureformat{
    .formattag = formatpcm,
    .channels = 2,
    .samplespersec = streamrate,
    .avgbytespersec = 6 * streamrate,
    .blockalign = 6,
    .bitspersample = 24,
};

// 4 channels of 24-bit PCM, 12-byte frames in the order of the mask's bits:
// front-left, front-right, back-left, back-right.
constexpr waveformat playbackformat{
    .formattag = formatextensible,
    .channels = 4,
    .samplespersec = streamrate,
    .avgbytespersec = 12 * streamrate,
    .blockalign = 12,
    .bitspersample = 24,
    .validbitspersample = 24,
    .channelmask = speakerfrontleft | speakerfrontright | speakerbackleft | speakerbackright,
};

// Global focus keeps the output sounding while another application has the
// focus; volume, pan and notifications are asked for but never used.
constexpr std::uint32_t playbackflags = playctrlpan | playctrlvolume | playctrlpositionnotify | playglobalfocus;

}  // namespace

const char* describe(startstep step)
{
    switch (step) {
    case startstep::none: return "no failure";
    case startstep::capturecreate: return "opening the capture device";
    case startstep::capturebuffercreate: return "creating the capture buffer";
    case startstep::capturenotify: return "querying the capture buffer's notification interface";
    case startstep::playbackcreate: return "opening the playback device";
    case startstep::cooperativelevel: return "setting the playback device's cooperative level";
    case startstep::playbackbuffercreate: return "creating the playback buffer";
    case startstep::workerstart: return "starting the worker thread";
    }
    return "unknown step";
}

streamengine::streamengine(platform& sound, dspstate& state, const devicetables& devices, enginewindow& window)
    : sound(sound), state(state), devices(devices), window(window)
{
}

streamengine::~streamengine()
{
    // The worker reads the window and the processing state, which may go away
    // right after the engine: end it here, quietly (the window may already be
    // half torn down, so it is not told).
    stop();
    running = false;
}

bool streamengine::StartStop(bool start)
{
    bool r = false;
    if (start)
        r = this->start();
    else
        stop();
    window.showstreamstate(r);
    running = r;
    return r;
}

bool streamengine::idle() const noexcept
{
    return !dscapture && !dscbuffer && !dsound && !dsbuffer && !halfevents[0] && !halfevents[1] &&
           !workerthread.joinable();
}

bool streamengine::fail(startstep step)
{
    lastfailure = step;
    lastreason = sound.lasterror();
    // Everything this start created goes in the order of Stop; no worker exists
    // yet at any examined step.
    stop();
    return false;
}

bool streamengine::start()
{
    lastfailure = startstep::none;
    lastreason.clear();

    // 1. The formats and descriptions.
    const capturebufferdesc capturedesc{.flags = 0, .bufferbytes = capturebufferbytes, .format = &captureformat};
    const playbackbufferdesc playbackdesc{
        .flags = playbackflags, .bufferbytes = playbackbufferbytes, .format = &playbackformat};

    // 2, 3.
    if (sound.CreateCaptureDevice(devices.recguid, dscapture) != resultok)
        return fail(startstep::capturecreate);
    if (dscapture->CreateCaptureBuffer(capturedesc, dscbuffer) != resultok)
        return fail(startstep::capturebuffercreate);

    // 4. The buffer's own idea of its size wins; a failed query keeps the last.
    capturecaps caps;
    if (dscbuffer->GetCaps(caps) == resultok)
        capbytes = caps.bufferbytes;

    // 5.
    halfevents[0] = std::make_unique<autoresetevent>(halfgroup);
    halfevents[1] = std::make_unique<autoresetevent>(halfgroup);

    // 6, 7. Each event fires on the last byte of its half. Without a size
    // from the buffer (its caps have never been read) the requested size
    // stands in, rather than wrapping 0 - 1 to the top of the range.
    std::unique_ptr<capturenotify> notify;
    if (dscbuffer->QueryNotify(notify) != resultok)
        return fail(startstep::capturenotify);
    const std::uint32_t notifybytes = capbytes != 0 ? capbytes : capturebufferbytes;
    const notifyposition positions[2] = {
        {.offset = notifybytes / 2 - 1, .event = halfevents[0].get()},
        {.offset = notifybytes - 1, .event = halfevents[1].get()},
    };
    notify->SetNotificationPositions(positions);
    notify.reset();

    // 8, 9, 10.
    if (sound.CreatePlaybackDevice(devices.playguid, dsound) != resultok)
        return fail(startstep::playbackcreate);
    if (dsound->SetCooperativeLevel(window.nativehandle(), cooperativepriority) != resultok)
        return fail(startstep::cooperativelevel);
    if (dsound->CreateSoundBuffer(playbackdesc, dsbuffer) != resultok)
        return fail(startstep::playbackbuffercreate);

    // 11. Set before the worker exists, so its first loop test finds it set.
    running = true;

    // 12.
    try {
        workerthread = std::thread([this] { audiothread(); });
    } catch (const std::system_error& error) {
        running = false;
        lastfailure = startstep::workerstart;
        lastreason = error.what();
        stop();
        return false;
    }

    // 13. No notification can come before the capture starts below, so the
    // worker is still waiting and the state is ours for this moment.
    state.prevphase[0] = 0;
    state.prevphase[1] = 0;

    // 14, 15. Playback first: it plays the new buffer's silence for the first
    // half second, and capture's first notification finds it running.
    dsbuffer->Play(true);
    dscbuffer->Start(true);

    // 16.
    return true;
}

void streamengine::stop()
{
    if (dscapture || dscbuffer) {
        // 1.1. No further notification comes after this.
        if (dscbuffer)
            dscbuffer->Stop();
        // 1.2, 1.3. The worker, woken by the first half's event, serves that
        // half once more, finds the flag clear and ends.
        running = false;
        if (halfevents[0])
            halfevents[0]->set();
        // 1.4. Only after this may the buffers and events go.
        if (workerthread.joinable())
            workerthread.join();
        // 1.5, 1.6. Each buffer before its device.
        dscbuffer.reset();
        dscapture.reset();
        halfevents[0].reset();
        halfevents[1].reset();
    }
    // 2, 3.
    if (dsbuffer) {
        dsbuffer->Stop();
        dsbuffer.reset();
    }
    dsound.reset();
}

void streamengine::audiothread()
{
    autoresetevent* const events[2] = {halfevents[0].get(), halfevents[1].get()};
    while (running) {
        switch (waitany(events)) {
        case 0: procbuf(0, state, *dscbuffer, *dsbuffer, window, window); break;
        case 1: procbuf(1, state, *dscbuffer, *dsbuffer, window, window); break;
        default: break;
        }
    }
    window.ShowCarrier(false);
}

}  // namespace zelvane::audio
