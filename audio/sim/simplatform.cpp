/*
 * Plays the part of a sound driver in memory: it makes the devices, buffers and notification
 * objects behind the platform interfaces and moves their rings when advance is called. Controlling
 * calls go through enter and the worker's Lock and Unlock through enterworker; both count the call
 * and look up the result injected for it. A buffer registers itself with the platform when
 * constructed and withdraws when destroyed, and advance reaches it through that pointer. Devices,
 * buffers and notification objects hold a reference to the platform and call it from their
 * destructors, so they must be destroyed before it. The call log and the recorded arguments are
 * plain data for the controlling thread, while the counts and injected results are atomic.
 */
#include "simplatform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <type_traits>

#include "../../dsp/samples.h"

namespace zelvane::audio::sim {

namespace {

// Indexed by the enum's value, so the order must match the declaration of call: capturecreate is 2
// and finds "CaptureCreate". An enumerator added without a name here would leave a null pointer at
// the end of the array.
constexpr const char* callnames[callcount] = {
    "EnumeratePlayback", "EnumerateCapture", "CaptureCreate", "CreateCaptureBuffer", "Capture.GetCaps",
    "Capture.QueryNotify", "SetNotificationPositions", "Notify.Release", "PlaybackCreate",
    "SetCooperativeLevel", "CreateSoundBuffer", "Playback.Play", "Capture.Start", "Capture.Stop",
    "Playback.Stop", "CaptureBuffer.Release", "CaptureDevice.Release", "PlaybackBuffer.Release",
    "PlaybackDevice.Release", "Capture.Lock", "Capture.Unlock", "Playback.Lock", "Playback.Unlock",
};

std::size_t slot(call c) { return static_cast<std::size_t>(c); }

}  // namespace

const char* name(call c)
{
    // The bound check covers a value cast from outside the enum; the other users of slot index
    // their arrays without one.
    return slot(c) < callcount ? callnames[slot(c)] : "?";
}

std::ostream& operator<<(std::ostream& out, call c)
{
    return out << name(c);
}

// Keeps the platform's count of live objects for as long as its owner lives.
class livetoken {
public:
    explicit livetoken(std::atomic<int>& live) : live(live) { ++live; }
    ~livetoken() { --live; }
    livetoken(const livetoken&) = delete;
    livetoken& operator=(const livetoken&) = delete;

private:
    std::atomic<int>& live;
};

// A looping ring with the lock bookkeeping both buffer kinds share.
class simring {
public:
    // The bytes start as zero, so a playback ring that nobody has filled yet plays silence.
    simring(simplatform& sim, std::uint32_t bytes, call lockcall, call unlockcall)
        : sim(sim), bytes(bytes, std::byte{0}), lockcall(lockcall), unlockcall(unlockcall)
    {
    }
    ~simring()
    {
        // Nonzero means that successful locks and successful unlocks do not balance. An unlock
        // made to fail by injection leaves its region counted as locked, so releasing the buffer
        // after it sets the flag too.
        if (outstanding.load() != 0)
            sim.lockedrelease = true;
    }

    result lock(std::uint32_t offset, std::uint32_t count, lockedregions& regions) noexcept
    {
        regions = {};
        // Logged before the injected result and the range are checked, so refused locks appear in
        // the log as well.
        sim.recordlock(lockcall, offset, count);
        if (const result r = sim.enterworker(lockcall); r != resultok)
            return r;
        const auto size = static_cast<std::uint32_t>(bytes.size());
        // A count equal to the ring size is accepted from any valid offset and then covers the
        // whole ring in two pieces.
        if (offset >= size || count > size)
            return resultfail;
        // In a ring of 100 bytes, a lock of 50 at offset 80 gets 20 bytes at 80 as the first
        // region and 30 bytes at 0 as the second. When the run fits before the end, the second
        // region stays empty from the reset above.
        const std::uint32_t first = std::min(count, size - offset);
        regions.first = std::span(bytes).subspan(offset, first);
        if (first < count)
            regions.second = std::span(bytes).first(count - first);
        ++outstanding;
        return resultok;
    }

    // The regions are views into the ring itself, so there is nothing to copy back; unlocking just
    // lowers the balance that the destructor checks.
    result unlock(const lockedregions& /*regions*/) noexcept
    {
        if (const result r = sim.enterworker(unlockcall); r != resultok)
            return r;
        --outstanding;
        return resultok;
    }

    streamstatus status() const noexcept
    {
        // Summed as signed numbers because a shift or a reported latency may be negative.
        return {.frames = static_cast<std::uint64_t>(static_cast<std::int64_t>(frames.load()) + shifted.load()
                                                     + reported.load()),
                .driverxruns = driverxruns.load(),
                .end = end.load(),
                .stamp = shiftedstamp()};
    }

    // The converter's position, moved at once by every shift as the frame
    // count is.
    positionstamp shiftedstamp() const noexcept
    {
        positionstamp s = stamps.read();
        // A stamp whose time is 0 is passed on without the shift. The reported latency is not
        // added here because advance has already put it into the stamp it published.
        if (s.ns != 0)
            s.frames += static_cast<double>(shifted.load());
        return s;
    }

    simplatform& sim;
    std::vector<std::byte> bytes;
    std::uint32_t position = 0;  // the next byte the hardware moves
    std::atomic<bool> moving{false};
    std::atomic<std::uint64_t> frames{0};  // moved by the hardware
    std::atomic<std::uint64_t> driverxruns{0};
    std::atomic<streamend> end{streamend::running};
    std::atomic<std::int64_t> shifted{0};       // asked for by shiftposition
    std::atomic<std::int64_t> reported{0};      // the latency the driver reports, in the frame count
    std::atomic<std::int64_t> pendingshift{0};  // not yet applied to `position`
    stampslot stamps;                           // of the hardware's own frames

private:
    call lockcall, unlockcall;
    std::atomic<int> outstanding{0};
};

// Writes through a reference into the capture buffer's own list, so the positions stay in force
// after this object is released, but it must not be used once that buffer is gone.
class simcapturenotify final : public capturenotify {
public:
    simcapturenotify(simplatform& sim, std::vector<notifyposition>& target)
        : sim(sim), target(target), token(sim.live)
    {
    }
    ~simcapturenotify() override { sim.enter(call::notifyrelease); }

    result SetNotificationPositions(std::span<const notifyposition> positions) override
    {
        const result r = sim.enter(call::setnotificationpositions);
        // The arguments are recorded even when the call is made to fail; the buffer's positions
        // change on success alone.
        sim.arguments.positions.assign(positions.begin(), positions.end());
        if (r == resultok)
            target.assign(positions.begin(), positions.end());
        return r;
    }

private:
    simplatform& sim;
    std::vector<notifyposition>& target;
    livetoken token;
};

// What both buffer kinds share: the ring, the release call, the start and
// stop of the hardware, the status and the name.
template <class Side>
class simbuffer : public Side {
public:
    simbuffer(simplatform& sim, std::uint32_t bytes, call lockcall, call unlockcall, call releasecall,
              const char* name)
        : ring(sim, bytes, lockcall, unlockcall), releasecall(releasecall), name(name), token(sim.live)
    {
    }
    // Runs after the derived destructor has withdrawn the buffer from the platform and before the
    // members go. The ring, declared first, is destroyed last and then checks for regions still
    // locked. An injected failure cannot stop the release; it shows just in the last error.
    ~simbuffer() override { ring.sim.enter(releasecall); }

    result Lock(std::uint32_t offset, std::uint32_t bytes, lockedregions& regions) override
    {
        return ring.lock(offset, bytes, regions);
    }
    result Unlock(const lockedregions& regions) override { return ring.unlock(regions); }
    streamstatus status() const noexcept override { return ring.status(); }
    std::string devicename() const override { return name; }

    simring ring;

protected:
    // Start/Play (on) and Stop (off): the hardware moves only after success.
    result move(call c, bool on)
    {
        // A Stop that fails therefore leaves the hardware running, and a failed Start leaves it as
        // it was.
        const result r = ring.sim.enter(c);
        if (r == resultok)
            ring.moving = on;
        return r;
    }

private:
    call releasecall;
    const char* name;
    livetoken token;
};

// The input side: advance pushes bytes in with take and later wakes the waiting side with signal.
// Frames are 6 bytes here.
class simcapturebuffer final : public simbuffer<capturebuffer> {
public:
    simcapturebuffer(simplatform& sim, std::uint32_t bytes)
        : simbuffer(sim, bytes, call::capturelock, call::captureunlock, call::capturebufferrelease, "simulated capture")
    {
        // The newest buffer takes the place of an older one that is still alive, which advance
        // then no longer moves.
        sim.capture = this;
    }
    ~simcapturebuffer() override
    {
        // When a new buffer is assigned over an old one, the new one registers before the old one
        // is destroyed. Without this check the old one would erase its successor's registration.
        if (ring.sim.capture == this)
            ring.sim.capture = nullptr;
    }

    result GetCaps(capturecaps& caps) override
    {
        const result r = ring.sim.enter(call::capturegetcaps);
        if (r != resultok)
            return r;
        caps.flags = 0;
        // The override changes what is reported, not the size of the ring, so a test can present a
        // size other than the one asked for.
        caps.bufferbytes = ring.sim.reportedcapturebytes != 0 ? ring.sim.reportedcapturebytes
                                                              : static_cast<std::uint32_t>(ring.bytes.size());
        return resultok;
    }

    result QueryNotify(std::unique_ptr<capturenotify>& notify) override
    {
        const result r = ring.sim.enter(call::capturequerynotify);
        if (r == resultok)
            notify = std::make_unique<simcapturenotify>(ring.sim, positions);
        return r;
    }

    result Start(bool looping) override
    {
        ring.sim.arguments.capturelooping = looping;
        return move(call::capturestart, true);
    }
    result Stop() override { return move(call::capturestop, false); }

    // Whole frames of input into the ring; counts them and notes each
    // position the write passed, for signal().
    void take(std::span<const std::byte> framebytes)
    {
        // Copies in pieces that end at the ring's end. With a ring of 9600 bytes at position 7200,
        // a chunk of 7200 bytes becomes 2400 bytes up to the end and 4800 from 0, counted as 400
        // and 800 frames. The ring size must be a multiple of 6, or the division would drop the
        // part of a frame split at the end.
        const auto size = static_cast<std::uint32_t>(ring.bytes.size());
        while (!framebytes.empty()) {
            const std::uint32_t at = ring.position;
            const auto piece = static_cast<std::uint32_t>(std::min<std::size_t>(framebytes.size(), size - at));
            std::memcpy(ring.bytes.data() + at, framebytes.data(), piece);
            framebytes = framebytes.subspan(piece);
            ring.position = at + piece == size ? 0 : at + piece;
            ring.frames.fetch_add(piece / 6);
            // The range is half open: a write of bytes 7200 to 9599 passes an offset of 9599 but
            // not one of 9600, and an offset at the very start of a piece counts as passed by that
            // piece. The event pointers are kept until signal, so the events must live that long.
            for (const notifyposition& p : positions)
                if (p.offset >= at && p.offset < at + piece && p.event != nullptr)
                    passed.push_back(p.event);
        }
    }

    // Signals the positions passed since the last call. Apart from take(),
    // so that the worker, once woken, finds the stamps of the frames that
    // woke it, as a driver's callback publishes them before it signals:
    // what the worker reads then does not depend on how the threads run.
    void signal()
    {
        for (autoresetevent* e : passed)
            e->set();
        passed.clear();
    }

private:
    std::vector<notifyposition> positions;
    std::vector<autoresetevent*> passed;
};

// The output side: give moves the play position and can copy what it passes to a sink. Frames are
// 12 bytes here.
class simplaybackbuffer final : public simbuffer<playbackbuffer> {
public:
    simplaybackbuffer(simplatform& sim, std::uint32_t bytes)
        : simbuffer(sim, bytes, call::playbacklock, call::playbackunlock, call::playbackbufferrelease, "simulated playback")
    {
        sim.playback = this;
    }
    ~simplaybackbuffer() override
    {
        if (ring.sim.playback == this)
            ring.sim.playback = nullptr;
    }

    result Play(bool looping) override
    {
        ring.sim.arguments.playlooping = looping;
        return move(call::playbackplay, true);
    }
    result Stop() override { return move(call::playbackstop, false); }

    void shiftposition(std::int64_t frames) noexcept override
    {
        // Kept twice: the first sum stays in the reported status from now on, the second is used
        // up by the next give, which moves the real position.
        ring.shifted.fetch_add(frames);
        ring.pendingshift.fetch_add(frames);
    }

    // Frames out of the ring, after any shift asked for, into the sink (if any).
    void give(std::uint64_t frames, std::vector<std::byte>* sink)
    {
        const auto size = static_cast<std::int64_t>(ring.bytes.size());
        // The exchange takes the pending shift and clears it in one step, so no shift is applied
        // twice or lost.
        if (const std::int64_t shift = ring.pendingshift.exchange(0); shift != 0) {
            // The remainder keeps the sign of the dividend, so a negative one is brought back into
            // the ring. With 9600 bytes, position 1200 and a shift of -200 frames, 1200 - 2400
            // gives -1200 and the position becomes 8400.
            const std::int64_t moved = (ring.position + shift * 12) % size;
            ring.position = static_cast<std::uint32_t>(moved < 0 ? moved + size : moved);
        }
        // Played bytes are left in the ring as they are, so a producer that falls behind hears its
        // old data again one turn later.
        std::uint64_t remaining = frames * 12;
        while (remaining > 0) {
            const std::uint32_t at = ring.position;
            const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, size - at));
            if (sink != nullptr)
                sink->insert(sink->end(), ring.bytes.begin() + at, ring.bytes.begin() + at + piece);
            remaining -= piece;
            ring.position = at + piece == size ? 0 : at + piece;
        }
        ring.frames.fetch_add(frames);
    }
};

// Records what a buffer creation was given and makes the buffer.
template <class Buffer, class Desc>
result createbuffer(simplatform& sim, call c, const Desc& desc, Desc& passeddesc, waveformat& passedformat,
                    std::unique_ptr<Buffer>& buffer)
{
    // The call is logged and its arguments recorded before anything can be refused, so a test can
    // inspect a failed creation too.
    const result r = sim.enter(c);
    passeddesc = desc;
    passedformat = desc.format != nullptr ? *desc.format : waveformat{};
    passeddesc.format = nullptr;  // the caller's record may be gone when a test looks
    if (r != resultok)
        return r;
    // This refusal comes from the description itself and not from injection, so it does not change
    // the last error text.
    if (desc.bufferbytes == 0 || desc.format == nullptr)
        return resultbadformat;
    if constexpr (std::is_same_v<Buffer, capturebuffer>)
        buffer = std::make_unique<simcapturebuffer>(sim, desc.bufferbytes);
    else
        buffer = std::make_unique<simplaybackbuffer>(sim, desc.bufferbytes);
    return resultok;
}

class simcapturedevice final : public capturedevice {
public:
    explicit simcapturedevice(simplatform& sim) : sim(sim), token(sim.live) {}
    ~simcapturedevice() override { sim.enter(call::capturedevicerelease); }

    result CreateCaptureBuffer(const capturebufferdesc& desc, std::unique_ptr<capturebuffer>& buffer) override
    {
        return createbuffer(sim, call::capturebuffercreate, desc, sim.arguments.capturedesc,
                            sim.arguments.captureformat, buffer);
    }

private:
    simplatform& sim;
    livetoken token;
};

class simplaybackdevice final : public playbackdevice {
public:
    explicit simplaybackdevice(simplatform& sim) : sim(sim), token(sim.live) {}
    ~simplaybackdevice() override { sim.enter(call::playbackdevicerelease); }

    result SetCooperativeLevel(windowhandle window, std::uint32_t level) override
    {
        const result r = sim.enter(call::setcooperativelevel);
        sim.arguments.window = window;
        sim.arguments.cooperativelevel = level;
        return r;
    }

    result CreateSoundBuffer(const playbackbufferdesc& desc, std::unique_ptr<playbackbuffer>& buffer) override
    {
        return createbuffer(sim, call::playbackbuffercreate, desc, sim.arguments.playbackdesc,
                            sim.arguments.playbackformat, buffer);
    }

private:
    simplatform& sim;
    livetoken token;
};

simplatform::simplatform() : locklog(locklogcapacity) {}

simplatform::~simplatform() = default;

// Stays in force for later calls of that kind; passing resultok lifts this one failure and keeps
// the others.
void simplatform::failat(call c, result code) noexcept
{
    failures[slot(c)] = code;
}

void simplatform::clearfailures() noexcept
{
    for (auto& f : failures)
        f = resultok;
}

result simplatform::enter(call c)
{
    // The log and the count include calls that are made to fail. The error text is replaced by the
    // next injected failure and is not cleared by a success or by clearfailures.
    calllog.push_back(c);
    ++counts[slot(c)];
    const result r = failures[slot(c)].load();
    if (r != resultok)
        lastfailure = std::string("simulated failure of ") + name(c);
    return r;
}

// Leaves the call log and the error text alone, since both can allocate and belong to the
// controlling thread. An injected Lock failure is thus not found in lasterror.
result simplatform::enterworker(call c) noexcept
{
    ++counts[slot(c)];
    return failures[slot(c)].load();
}

void simplatform::recordlock(call c, std::uint32_t offset, std::uint32_t bytes) noexcept
{
    // The counter goes on past the end of the log: the first 16384 locks are kept and later ones
    // are dropped. This is why locks limits the length it returns.
    const std::size_t i = nlocks.fetch_add(1);
    if (i < locklog.size())
        locklog[i] = {c, offset, bytes};
}

std::uint64_t simplatform::count(call c) const noexcept
{
    return counts[slot(c)].load();
}

std::span<const lockrecord> simplatform::locks() const noexcept
{
    return std::span(locklog).first(std::min(nlocks.load(), locklog.size()));
}

void simplatform::clearlocks() noexcept
{
    // Resets the number alone; the old records stay in place and are overwritten by later locks.
    nlocks = 0;
}

result simplatform::enumerate(call c, const std::vector<simdevice>& devices, std::vector<bool>& results,
                              enumcallback callback, void* context)
{
    // Cleared before the injected failure is checked, so a failed enumeration leaves no results
    // from an earlier one.
    results.clear();
    if (const result r = enter(c); r != resultok)
        return r;
    for (const simdevice& d : devices) {
        // The pointers lead into the device list itself, so the callback must not change that list
        // while the loop runs. An answer of false is recorded and then ends the enumeration.
        const bool more = callback(d.id ? &*d.id : nullptr, d.description ? d.description->c_str() : nullptr,
                                   d.module.c_str(), context);
        results.push_back(more);
        if (!more)
            break;
    }
    return resultok;
}

result simplatform::EnumeratePlayback(enumcallback callback, void* context)
{
    return enumerate(call::enumerateplayback, playbackdevices, playbackcallbackresults, callback, context);
}

result simplatform::EnumerateCapture(enumcallback callback, void* context)
{
    return enumerate(call::enumeratecapture, capturedevices, capturecallbackresults, callback, context);
}

// The identifier is recorded but not looked up in capturedevices, so an unknown one still yields a
// device. On failure the caller's pointer is left untouched.
result simplatform::CreateCaptureDevice(const deviceid& id, std::unique_ptr<capturedevice>& device)
{
    const result r = enter(call::capturecreate);
    arguments.captureid = id;
    if (r == resultok)
        device = std::make_unique<simcapturedevice>(*this);
    return r;
}

result simplatform::CreatePlaybackDevice(const deviceid& id, std::unique_ptr<playbackdevice>& device)
{
    const result r = enter(call::playbackcreate);
    arguments.playbackid = id;
    if (r == resultok)
        device = std::make_unique<simplaybackdevice>(*this);
    return r;
}

void simplatform::feedcapture(std::span<const std::byte> bytes)
{
    input.insert(input.end(), bytes.begin(), bytes.end());
}

// Within a step the order matters: the rings move, the time goes on, latency and stamps are worked
// out from the new counts, and the capture events are signalled last. A remainder below 1200
// frames makes a shorter final step.
void simplatform::advance(std::uint64_t frames)
{
    constexpr std::uint64_t step = 1200;
    std::array<std::byte, step * 6> chunk{};
    while (frames > 0) {
        const std::uint64_t n = std::min(frames, step);
        frames -= n;
        // Playback first, as both devices move on one frame clock unless the
        // playback clock is set to drift.
        if (playback != nullptr && playback->ring.moving && !playbackstalled) {
            // The fraction is carried over because the ring moves whole frames. At 100 ppm a step
            // of 1200 owes 1200.12 frames: 1200 are played and 0.12 is kept, until the ninth step
            // reaches 1201.08 and plays 1201.
            playbackdebt += static_cast<double>(n) * (1.0 + playbackppm * 1e-6);
            const double whole = std::floor(playbackdebt);
            playbackdebt -= whole;
            playback->give(static_cast<std::uint64_t>(whole), keepplayed ? &playedbytes : nullptr);
        }
        if (capture != nullptr && capture->ring.moving && !capturestalled) {
            const std::span<std::byte> bytes = std::span(chunk).first(n * 6);
            // The comparison comes first because the subtraction is unsigned and would wrap once
            // inputpos has passed the end of the input.
            const std::size_t available = inputpos < input.size() ? std::min(bytes.size(), input.size() - inputpos) : 0;
            if (available > 0)
                std::memcpy(bytes.data(), input.data() + inputpos, available);
            // The chunk is reused from step to step, so the part without input must be zeroed or
            // it would repeat earlier sound.
            std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(available), bytes.end(), std::byte{0});
            // Advances by the whole step even when the input ran short, so a place in the input
            // stands for a moment of running capture; bytes fed later for a stretch already filled
            // with silence are skipped.
            inputpos += bytes.size();
            capture->take(bytes);
        }
        // Counts on even when no stream is running or a stream is stalled.
        elapsedframes += n;
        // The latency the playback driver reports moves its count and its
        // stamps alike, as a server that changes its buffering does.
        const double latency =
            reportedlatency ? reportedlatency(static_cast<double>(elapsedframes) / streamrate) : 0.0;
        // Replaces the previous latency instead of adding to it. The count takes it rounded to
        // whole frames, the stamp below takes it unrounded.
        if (playback != nullptr)
            playback->ring.reported = static_cast<std::int64_t>(std::lround(latency));
        if (stamping) {
            const auto ns = static_cast<std::int64_t>(static_cast<double>(elapsedframes) * 1e9 / streamrate);
            // No random number is drawn while the jitter is off, so turning it on later starts the
            // seeded sequence from its beginning.
            const double jitter = stampjitterframes > 0 ? stampjitterframes * gauss(stampnoise) : 0.0;
            // Adds the carried fraction, so with 1200 frames played and 0.12 owed the stamp reads
            // 1200.12 before latency and jitter. Shifts are left out, as shiftedstamp adds them on
            // reading. A stalled stream still gets stamps, with the time moving and its frame
            // count standing still.
            if (playback != nullptr && playback->ring.moving)
                playback->ring.stamps.publish({.ns = ns,
                                               .frames = static_cast<double>(playback->ring.frames.load())
                                                         + playbackdebt + latency + jitter});
            if (capture != nullptr && capture->ring.moving)
                capture->ring.stamps.publish({.ns = ns, .frames = static_cast<double>(capture->ring.frames.load())});
        }
        if (capture != nullptr)
            capture->signal();
    }
}

// Changes the reported end state alone; the ring keeps moving with advance until Stop succeeds.
// Kinds other than capturestart and playbackplay do nothing.
void simplatform::endstream(call kind, streamend how)
{
    if (kind == call::capturestart && capture != nullptr)
        capture->ring.end = how;
    if (kind == call::playbackplay && playback != nullptr)
        playback->ring.end = how;
}

streamstatus simplatform::capturestatus() const noexcept
{
    return capture != nullptr ? capture->status() : streamstatus{};
}

std::int64_t simplatform::playbackreportedlatency() const noexcept
{
    return playback != nullptr ? playback->ring.reported.load() : 0;
}

streamstatus simplatform::playbackstatus() const noexcept
{
    return playback != nullptr ? playback->status() : streamstatus{};
}

void simplatform::reportdriverxrun(call kind)
{
    // The count lives in the buffer, so a newly created one starts again from zero.
    if (kind == call::capturestart && capture != nullptr)
        ++capture->ring.driverxruns;
    if (kind == call::playbackplay && playback != nullptr)
        ++playback->ring.driverxruns;
}

}  // namespace zelvane::audio::sim
