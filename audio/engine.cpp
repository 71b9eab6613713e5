#include "engine.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <system_error>

#include "../dsp/samples.h"
#include "capturerecorder.h"

namespace zelvane::audio {

namespace {

// 2 channels of 24-bit PCM, 6-byte frames: left, right.
constexpr waveformat captureformat{
    .formattag = formatpcm,
    .channels = 2,
    .samplespersec = zelvane::streamrate,
    .avgbytespersec = 6 * zelvane::streamrate,
    .blockalign = 6,
    .bitspersample = 24,
};

// 4 channels of 24-bit PCM, 12-byte frames in the order of the mask's bits:
// front-left, front-right, back-left, back-right.
constexpr waveformat playbackformat{
    .formattag = formatextensible,
    .channels = 4,
    .samplespersec = zelvane::streamrate,
    .avgbytespersec = 12 * zelvane::streamrate,
    .blockalign = 12,
    .bitspersample = 24,
    .validbitspersample = 24,
    .channelmask = speakerfrontleft | speakerfrontright | speakerbackleft | speakerbackright,
};

// Global focus keeps the output sounding while another application has the
// focus; volume, pan and notifications are asked for but never used.
constexpr std::uint32_t playbackflags = playctrlpan | playctrlvolume | playctrlpositionnotify | playglobalfocus;

constexpr std::uint64_t halfframes = blockframes;
constexpr std::uint64_t playbackringframes = playbackbufferbytes / playbackframebytes;

// The frame at which capture block k is complete.
constexpr std::uint64_t blockend(std::uint64_t k) noexcept
{
    return (k + 1) * halfframes;
}

// The worker asks for real-time scheduling where the system grants it (root,
// CAP_SYS_NICE or an rtprio limit, as audio users have): a busy machine then
// never keeps it from its block. Its priority stays low, below the sound
// server's and the drivers' callback threads (JACK and PulseAudio use 10 to
// 20 and more), which must not wait for it; it needs only about a millisecond
// of each 250 ms. Without the right the call fails and the worker runs as an
// ordinary thread, which the slack of a quarter second also carries.
void askforrealtime() noexcept
{
    sched_param priority{};
    priority.sched_priority = 5;
    (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
}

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
    case startstep::playbackplay: return "starting the playback";
    case startstep::capturestart: return "starting the capture";
    }
    return "unknown step";
}

zelvane::chainsettings enginewindow::settings() const
{
    zelvane::chainsettings s;
    s.threshold = lev30k();
    s.pregain = levgain();
    s.sepleft = levsepL();
    s.sepright = levsepR();
    s.kind = alignsum() ? zelvane::chainkind::cd4 : zelvane::chainkind::standard;
    return s;
}

streamengine::streamengine(platform& sound, const devicetables& devices, enginewindow& window)
    : sound(sound), devices(devices), window(window), chain(std::make_unique<zelvane::decoderchain>(zelvane::streamrate)),
      taken(captureblockbytes), decoded(playbackblockbytes)
{
}

streamengine::streamengine(platform& sound, dspstate&, const devicetables& devices, enginewindow& window)
    : streamengine(sound, devices, window)
{
}

streamengine::~streamengine()
{
    // The worker reads the window, which may go away right after the
    // engine: end it here, quietly (the window may already be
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

xruncounts streamengine::xruns() const noexcept
{
    // The driver's count read once, so that its share never exceeds the
    // total it is part of.
    const std::uint64_t driverplayback = driverunderflows.load();
    return {
        .captureoverflows = overflows.load() + driveroverflows.load(),
        .playbackunderflows = underflows.load() + driverplayback,
        .lateblocks = late.load(),
        .driverunderflows = driverplayback,
    };
}

std::optional<std::string> streamengine::fault() const
{
    return fault(std::chrono::steady_clock::now());
}

std::optional<std::string> streamengine::fault(std::chrono::steady_clock::time_point now) const
{
    if (!running || !dscbuffer || !dsbuffer)
        return std::nullopt;
    const auto ended = [](const char* kind, const streamside& side, streamend end) {
        return std::string(kind) + " device '" + side.devicename() + "' "
               + (end == streamend::failed ? "failed: its stream ended with an error"
                                           : "stopped delivering: its stream ended by itself");
    };
    const streamstatus capture = dscbuffer->status();
    if (capture.end != streamend::running)
        return ended("capture", *dscbuffer, capture.end);
    if (const streamstatus playback = dsbuffer->status(); playback.end != streamend::running)
        return ended("playback", *dsbuffer, playback.end);
    if (!watching || capture.frames != watchedframes) {
        watching = true;
        watchedframes = capture.frames;
        watchedsince = now;
        return std::nullopt;
    }
    if (now - watchedsince < stalllimit)
        return std::nullopt;
    return "capture device '" + dscbuffer->devicename() + "' delivered no audio for "
           + std::to_string(stalllimit.count()) + " s";
}

bool streamengine::fail(startstep step)
{
    lastfailure = step;
    lastreason = sound.lasterror();
    // Everything this start created goes in the order of Stop (a worker, if
    // one was started, ends as at any Stop).
    stop();
    return false;
}

bool streamengine::start()
{
    lastfailure = startstep::none;
    lastreason.clear();

    // What each stream is asked for: its format and buffer size.
    const capturebufferdesc capturedesc{.flags = 0, .bufferbytes = capturebufferbytes, .format = &captureformat};
    const playbackbufferdesc playbackdesc{
        .flags = playbackflags, .bufferbytes = playbackbufferbytes, .format = &playbackformat};

    // The capture device and its buffer.
    if (sound.CreateCaptureDevice(devices.recguid, dscapture) != resultok)
        return fail(startstep::capturecreate);
    if (dscapture->CreateCaptureBuffer(capturedesc, dscbuffer) != resultok)
        return fail(startstep::capturebuffercreate);

    // The buffer's own idea of its size wins; a failed query keeps the last.
    capturecaps caps;
    if (dscbuffer->GetCaps(caps) == resultok)
        capbytes = caps.bufferbytes;

    // One event per buffer half, both in the group the worker waits on.
    halfevents[0] = std::make_unique<autoresetevent>(halfgroup);
    halfevents[1] = std::make_unique<autoresetevent>(halfgroup);

    // Each event fires on the last byte of its half. Without a size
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

    // The playback device, tied to the window, and its buffer.
    if (sound.CreatePlaybackDevice(devices.playguid, dsound) != resultok)
        return fail(startstep::playbackcreate);
    if (dsound->SetCooperativeLevel(window.nativehandle(), cooperativepriority) != resultok)
        return fail(startstep::cooperativelevel);
    if (dsound->CreateSoundBuffer(playbackdesc, dsbuffer) != resultok)
        return fail(startstep::playbackbuffercreate);

    // Set before the worker exists, so its first loop test finds it set.
    // The counts start again with the stream.
    overflows = underflows = late = driveroverflows = driverunderflows = servedblocks = settlingskipped = 0;
    driversettled = false;
    watching = false;
    follower.restart();
    converterreference.reset();
    resampling = false;
    stretched = 0;
    blockratio = 1;
    engagedblock = 0;
    publishfollow(0);
    // Every stream decodes from a chain as fresh as a file decode's, so that
    // a decode of the recorded capture is the output from the first block.
    chain->reset();
    running = true;

    // The worker.
    try {
        workerthread = std::thread([this] { audiothread(); });
    } catch (const std::system_error& error) {
        running = false;
        lastfailure = startstep::workerstart;
        lastreason = error.what();
        stop();
        return false;
    }

    // Playback first: it plays the new buffer's silence until the
    // first output, and capture's first notification finds it running. A
    // stream that does not start would look like a running one that hears
    // nothing, so both results end the start like the steps above.
    if (dsbuffer->Play(true) != resultok)
        return fail(startstep::playbackplay);
    if (dscbuffer->Start(true) != resultok)
        return fail(startstep::capturestart);

    return true;
}

void streamengine::stop()
{
    if (dscapture || dscbuffer) {
        // No further notification comes after this.
        if (dscbuffer)
            dscbuffer->Stop();
        // The worker, woken by the first half's event, serves that
        // half once more, finds the flag clear and ends.
        running = false;
        if (halfevents[0])
            halfevents[0]->set();
        // Only after this may the buffers and events go.
        if (workerthread.joinable())
            workerthread.join();
        publishdriverxruns();
        // Each buffer before its device.
        dscbuffer.reset();
        dscapture.reset();
        halfevents[0].reset();
        halfevents[1].reset();
    }
    // Playback last, buffer before device.
    if (dsbuffer) {
        dsbuffer->Stop();
        dsbuffer.reset();
    }
    dsound.reset();
}

void streamengine::publishdriverxruns() noexcept
{
    // What the drivers reported while the streams settled is part of their
    // start (a server that has not yet been fed plays silence anyway), so
    // their counts are taken from the moment the worker found them in step.
    if (!driversettled)
        return;
    if (dscbuffer)
        driveroverflows = dscbuffer->status().driverxruns - driverbaseline[0];
    if (dsbuffer)
        driverunderflows = dsbuffer->status().driverxruns - driverbaseline[1];
}

void streamengine::settledrivercounts() noexcept
{
    driverbaseline[0] = dscbuffer->status().driverxruns;
    driverbaseline[1] = dsbuffer->status().driverxruns;
    driversettled = true;
}

namespace {

// The lead between the two converters at one moment, from their stamps: the
// earlier stamp brought forward to the later one at the nominal rate. Unknown
// while either device has no stamp.
std::optional<double> converterlead(const positionstamp& capture, const positionstamp& playback) noexcept
{
    if (capture.ns == 0 || playback.ns == 0)
        return std::nullopt;
    const std::int64_t at = std::max(capture.ns, playback.ns);
    const auto position = [at](const positionstamp& s) {
        return s.frames + static_cast<double>(at - s.ns) * 1e-9 * zelvane::streamrate;
    };
    return position(playback) - position(capture);
}

}  // namespace

double streamengine::leaderror(std::int64_t lead, const positionstamp& capture, const positionstamp& playback) noexcept
{
    const std::optional<double> converters = converterlead(capture, playback);
    if (!converters)
        return static_cast<double>(lead - playbacklead);
    // The converters' lead holds the drivers' latencies as well, so it is
    // measured from where it stood as the follower's warm-up ended, once the
    // drivers had settled and their stamps had found the converters' pace
    // (and again after a re-step).
    const double measured = *converters - static_cast<double>(stretched);
    if (!converterreference || follower.warmingup())
        converterreference = measured;
    return measured - *converterreference;
}

bool streamengine::findblock(std::uint64_t& next, pace& step) noexcept
{
    const streamstatus capturestatus = dscbuffer->status();
    const positionstamp playbackstamp = dsbuffer->status().stamp;
    const std::uint64_t captured = capturestatus.frames;
    if (captured < blockend(next))
        return false;  // a signal for a block already served

    // Settling ends with the first block found in step after the first
    // alignment, or at settlelimit whatever the streams do.
    if (step == pace::settling && next >= settlelimit)
        step = pace::steady;
    bool instep = true;

    // Block j is intact while the capture has not passed the end of block
    // j + 1, which is where it begins to write j's half again.
    const std::uint64_t firstintact = captured <= 2 * halfframes ? 0 : (captured - 1) / halfframes - 1;
    if (next < firstintact) {
        (step == pace::steady ? overflows : settlingskipped) += firstintact - next;
        next = firstintact;
        instep = false;
    }

    // The playback position against the capture position. At the first
    // block the lead is set; later a lead that has wandered is put back.
    const std::int64_t lead = playbackposition() - static_cast<std::int64_t>(captured);
    if (step == pace::unaligned) {
        dsbuffer->shiftposition(playbacklead - lead);
        step = pace::settling;
        return true;
    }
    if (lead < playbacklead - restepmargin || lead > playbacklead + restepmargin) {
        dsbuffer->shiftposition(playbacklead - lead);
        if (step == pace::steady)
            ++underflows;
        follower.restepped();
        converterreference.reset();
        instep = false;
    }
    if (step == pace::settling && instep)
        step = pace::steady;
    // The follower learns from blocks in step only: while the streams
    // settle, the lead says more about the server's start than its clock.
    if (step == pace::steady && instep) {
        const double error = leaderror(lead, capturestatus.stamp, playbackstamp);
        blockratio = follower.update(error, static_cast<double>(lead - playbacklead));
    }
    return true;
}

bool streamengine::takehalf(int half) noexcept
{
    lockedregions regions;
    if (dscbuffer->Lock(static_cast<std::uint32_t>(half) * captureblockbytes, captureblockbytes, regions)
        != resultok)
        return false;
    const bool whole = regions.first.size() == captureblockbytes;
    if (whole)
        std::memcpy(taken.data(), regions.first.data(), captureblockbytes);
    dscbuffer->Unlock(regions);
    return whole;
}

std::int64_t streamengine::playbackposition() const noexcept
{
    return static_cast<std::int64_t>(dsbuffer->status().frames) - stretched;
}

namespace {

// Where block `next` begins in the playback ring, in bytes, once the output
// has been stretched by `stretched` frames.
std::uint32_t blockoffset(std::uint64_t next, std::int64_t stretched) noexcept
{
    const std::uint64_t frame = (next + 2) * halfframes + static_cast<std::uint64_t>(stretched);
    return static_cast<std::uint32_t>(frame % playbackringframes * playbackframebytes);
}

// Copies between a span and a locked ring range that may wrap (an empty
// region may have no address at all, which memcpy must not be given).
void copyout(const lockedregions& regions, std::span<std::byte> to) noexcept
{
    std::ranges::copy(regions.first, to.begin());
    std::ranges::copy(regions.second, to.begin() + static_cast<std::ptrdiff_t>(regions.first.size()));
}
void copyin(std::span<const std::byte> from, const lockedregions& regions) noexcept
{
    std::ranges::copy(from.first(regions.first.size()), regions.first.begin());
    std::ranges::copy(from.subspan(regions.first.size(), regions.second.size()), regions.second.begin());
}

}  // namespace

void streamengine::startresampling(std::uint64_t next) noexcept
{
    // The frames just before this block, as written to the ring and not yet
    // played (the playback position is a lead behind), so that the
    // resampled output continues them.
    constexpr std::uint32_t historybytes = outputresampler::historyframes() * playbackframebytes;
    std::array<std::byte, historybytes> history{};
    const std::uint32_t end = blockoffset(next, stretched);
    const std::uint32_t from = (end + playbackbufferbytes - historybytes) % playbackbufferbytes;
    lockedregions regions;
    if (dsbuffer->Lock(from, historybytes, regions) == resultok) {
        if (regions.first.size() + regions.second.size() == historybytes)
            copyout(regions, history);
        dsbuffer->Unlock(regions);
    }
    resampler.start(history);
    resampling = true;
}

void streamengine::resampleblock(std::uint64_t next, double ratio) noexcept
{
    const std::span<const std::byte> out = resampler.process(decoded, ratio);
    lockedregions regions;
    if (dsbuffer->Lock(blockoffset(next, stretched), static_cast<std::uint32_t>(out.size()), regions) != resultok)
        return;
    if (regions.first.size() + regions.second.size() == out.size())
        copyin(out, regions);
    dsbuffer->Unlock(regions);
    stretched += static_cast<std::int64_t>(out.size() / playbackframebytes) - static_cast<std::int64_t>(halfframes);
}

followstate streamengine::follow() const noexcept
{
    return {
        .following = shownfollowing.load(),
        .locked = shownlocked.load(),
        .sure = shownsure.load(),
        .driftppm = showndrift.load(),
        .playedseconds = shownplayed.load(),
        .engagedseconds = shownengaged.load(),
        .ratio = shownratio.load(),
        .leaderror = shownerror.load(),
        .largestlockederror = shownlargest.load(),
        .jitterframes = shownjitter.load(),
        .stretched = shownstretched.load(),
    };
}

void streamengine::publishfollow(std::uint64_t block) noexcept
{
    if (follower.following() && !shownfollowing)
        engagedblock = block;
    shownfollowing = follower.following();
    shownlocked = follower.locked();
    shownsure = follower.sure();
    showndrift = follower.driftppm();
    shownplayed = follower.following() ? follower.playedseconds() : 0;
    shownengaged = follower.following() ? static_cast<double>(engagedblock) * clockfollower::blockseconds : 0;
    shownratio = follower.ratio();
    shownerror = follower.smoothederror();
    shownlargest = follower.largestlockederror();
    shownjitter = follower.jitterframes();
    shownstretched = stretched;
}

void streamengine::afterblock(std::uint64_t, std::span<const std::byte> capturehalf, const blockresult& result) noexcept
{
    if (capturerecorder* r = recorder_.load())
        r->push(capturehalf);
    captureview.offer(capturehalf, result, xruns().total());
}

std::optional<blockresult> streamengine::decodeblock(int half, std::span<std::byte> playback) noexcept
{
    chain->configure(window.settings());
    lockedregions regions;
    const bool ring = playback.empty();
    if (ring) {
        if (dsbuffer->Lock(static_cast<std::uint32_t>(half) * playbackblockbytes, playbackblockbytes, regions)
            != resultok)
            return std::nullopt;
        if (regions.first.size() != playbackblockbytes) {
            dsbuffer->Unlock(regions);
            return std::nullopt;
        }
        playback = regions.first;
    }
    const blockresult result = chain->process(taken, playback);
    if (ring)
        dsbuffer->Unlock(regions);
    return result;
}

void streamengine::showblock(const blockresult& result) noexcept
{
    window.showlevels(result.levels);
    window.ShowCarrier(result.carrier);
    window.showresult(result);
}

void streamengine::audiothread()
{
    askforrealtime();
    autoresetevent* const events[2] = {halfevents[0].get(), halfevents[1].get()};
    std::uint64_t next = 0;  // the next capture block to take
    pace step = pace::unaligned;
    while (running) {
        const int signalled = waitany(events);
        if (signalled < 0)
            continue;
        if (!running) {
            // Stop's wake-up: the signalled half once more, as the platform
            // left it; neither checked nor recorded. The loop ends after it.
            if (takehalf(signalled))
                if (const auto results = decodeblock(signalled, {}))
                    showblock(*results);
            continue;
        }
        if (!findblock(next, step))
            continue;
        // Dropouts count once the streams run in step.
        const bool counting = step == pace::steady;
        if (counting && !driversettled)
            settledrivercounts();
        const int half = static_cast<int>(next % 2);
        if (takehalf(half)) {
            // Taken only if the capture had not begun to write the half again
            // before the copy was complete.
            if (dscbuffer->status().frames > blockend(next + 1))
                ++(counting ? overflows : settlingskipped);
            if (!resampling && follower.following())
                startresampling(next);
            std::optional<blockresult> results;
            if (resampling) {
                results = decodeblock(half, decoded);
                resampleblock(next, blockratio);
            } else {
                results = decodeblock(half, {});
            }
            // Written after the playback position reached the block: late.
            // Read as soon as the block is in the ring, before anything goes
            // to the window: what happens after the write cannot make it late.
            if (counting && playbackposition() > static_cast<std::int64_t>(blockend(next + 1)))
                ++late;
            if (results) {
                showblock(*results);
                afterblock(next, taken, *results);
            }
        }
        ++next;
        publishfollow(next);
        publishdriverxruns();
        ++servedblocks;
    }
    window.ShowCarrier(false);
}

}  // namespace zelvane::audio
