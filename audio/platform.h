// The sound-platform layer: the device, buffer and notification operations the
// stream engine and the device lists rely on, with two backends behind it (a
// PortAudio one for real devices, a simulated one for tests).
//
// Conventions, as the engine relies on them:
// - every operation returns a result, zero for success;
// - objects are handed out as std::unique_ptr and released by resetting the
//   pointer, so the engine controls the order of release;
// - a buffer is a looping ring of exactly the requested size; Lock never
//   allocates and gives one region for any range that does not cross the end;
// - a running buffer reports how far its device has moved it and what went
//   wrong (status()), to any thread, without a lock: the engine counts
//   dropouts and notices a dead device from that alone.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "../dsp/blockio.h"
#include "events.h"
#include "positionstamp.h"

namespace zelvane::audio {

using zelvane::result;
using zelvane::resultok;

// Non-zero failure codes a backend may report.
inline constexpr result resultfail = -1;
inline constexpr result resultbadformat = -2;
inline constexpr result resultnodevice = -3;
inline constexpr result resultoutofmemory = -4;

// 16 bytes handed out by enumeration and handed back unchanged; all zero opens
// the default device of that kind.
using deviceid = std::array<std::uint8_t, 16>;
inline constexpr deviceid nulldeviceid{};

// The enumeration callback: identifier (null for a driver without one),
// description, module name and the caller's context. Returning false ends the
// enumeration. Called on the enumerating thread, before enumeration returns.
using enumcallback = bool (*)(const deviceid* id, const char* description, const char* module, void* context);

inline constexpr std::uint16_t formatpcm = 1;
inline constexpr std::uint16_t formatextensible = 0xFFFE;
inline constexpr std::uint32_t speakerfrontleft = 0x1, speakerfrontright = 0x2, speakerbackleft = 0x10,
                               speakerbackright = 0x20;

// A PCM format record: the plain form (capture) leaves the extensible fields 0.
struct waveformat {
    std::uint16_t formattag = 0;
    std::uint16_t channels = 0;
    std::uint32_t samplespersec = 0;
    std::uint32_t avgbytespersec = 0;
    std::uint16_t blockalign = 0;
    std::uint16_t bitspersample = 0;
    std::uint16_t validbitspersample = 0;  // extensible only
    std::uint32_t channelmask = 0;         // extensible only; channel order follows the bit order
};

struct capturebufferdesc {
    std::uint32_t flags = 0;
    std::uint32_t bufferbytes = 0;
    const waveformat* format = nullptr;
};

inline constexpr std::uint32_t playctrlpan = 0x40, playctrlvolume = 0x80, playctrlpositionnotify = 0x100,
                               playglobalfocus = 0x8000;

struct playbackbufferdesc {
    std::uint32_t flags = 0;
    std::uint32_t bufferbytes = 0;
    const waveformat* format = nullptr;
};

struct capturecaps {
    std::uint32_t flags = 0;
    std::uint32_t bufferbytes = 0;
};

// The event is signalled each time the capture position passes offset (the
// byte offset within the ring), pass after pass.
struct notifyposition {
    std::uint32_t offset = 0;
    autoresetevent* event = nullptr;
};

// How a stream stands. `end` leaves `running` only when the stream stopped by
// itself: the device failed (a sound server went away, say) or it finished.
enum class streamend { running, failed, finished };

// A snapshot of a buffer's device side, taken without a lock.
struct streamstatus {
    // Frames the device has moved through the ring since the buffer was
    // created, plus (playback) every move of the position asked for with
    // shiftposition(): the ring position in frames is this modulo the ring.
    std::uint64_t frames = 0;
    // Dropouts the driver itself reported: input overflows for capture,
    // output underflows for playback.
    std::uint64_t driverxruns = 0;
    streamend end = streamend::running;
    // Where the device's converter stood at a recent moment, in the frames
    // `frames` counts (playback: less those handed over but not yet played;
    // capture: plus those converted but not yet handed over). A backend
    // without such stamps leaves it empty (ns 0).
    positionstamp stamp;
};

// What both buffer kinds tell about their device. status() may be called from
// any thread, the worker included (it neither allocates, locks nor waits);
// devicename() only from the thread that owns the buffer.
class streamside {
public:
    virtual streamstatus status() const noexcept = 0;
    // How messages name the device, e.g. "pulse (ALSA)".
    virtual std::string devicename() const = 0;

protected:
    ~streamside() = default;
};

class capturenotify {
public:
    virtual ~capturenotify() = default;
    virtual result SetNotificationPositions(std::span<const notifyposition> positions) = 0;
};

class capturebuffer : public zelvane::lockablebuffer, public streamside {
public:
    virtual ~capturebuffer() = default;
    virtual result GetCaps(capturecaps& caps) = 0;
    virtual result QueryNotify(std::unique_ptr<capturenotify>& notify) = 0;
    virtual result Start(bool looping) = 0;
    virtual result Stop() = 0;
};

class capturedevice {
public:
    virtual ~capturedevice() = default;
    virtual result CreateCaptureBuffer(const capturebufferdesc& desc, std::unique_ptr<capturebuffer>& buffer) = 0;
};

class playbackbuffer : public zelvane::lockablebuffer, public streamside {
public:
    virtual ~playbackbuffer() = default;
    // A new buffer holds silence until written.
    virtual result Play(bool looping) = 0;
    virtual result Stop() = 0;
    // Moves the playback position by `frames` (forward when positive: those
    // frames are skipped; backward: they are played again), taking effect
    // before the device takes its next frames. status().frames includes the
    // move at once. For the worker: never allocates, locks or waits.
    virtual void shiftposition(std::int64_t frames) noexcept = 0;
};

using windowhandle = void*;
inline constexpr std::uint32_t cooperativepriority = 2;

class playbackdevice {
public:
    virtual ~playbackdevice() = default;
    virtual result SetCooperativeLevel(windowhandle window, std::uint32_t level) = 0;
    virtual result CreateSoundBuffer(const playbackbufferdesc& desc, std::unique_ptr<playbackbuffer>& buffer) = 0;
};

// A backend. Only the window thread (or the command-line tool's main thread)
// calls these.
class platform {
public:
    virtual ~platform() = default;
    virtual result EnumeratePlayback(enumcallback callback, void* context) = 0;
    virtual result EnumerateCapture(enumcallback callback, void* context) = 0;
    virtual result CreateCaptureDevice(const deviceid& id, std::unique_ptr<capturedevice>& device) = 0;
    virtual result CreatePlaybackDevice(const deviceid& id, std::unique_ptr<playbackdevice>& device) = 0;
    // A one-line reason for the last failed call, for command-line reports.
    virtual std::string lasterror() const { return {}; }
};

}  // namespace zelvane::audio
