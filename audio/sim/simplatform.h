// A simulated sound platform for tests: deterministic "hardware" that moves
// only when the test advances it.
//
// - Enumeration reports the configured device lists (an entry may lack an
//   identifier or a description, like a primary driver).
// - Buffers are rings of the requested size. advance(n) moves every running
//   buffer by n frames: the capture ring takes frames from the fed input
//   (silence once it runs out) and signals each notification whose offset the
//   capture position passes; the playback ring's frames are appended to
//   played() (unless keepplayed is off). A new playback ring holds silence.
// - The devices can misbehave: the playback clock can run fast or slow
//   against the capture clock (playbackppm), the capture can stop delivering
//   (capturestalled), either stream can end by itself (endstream) and the
//   drivers can report dropouts (reportdriverxrun).
// - Any call that returns a result can be made to fail (failat).
// - Calls made on the controlling thread are logged in order (calls()); the
//   worker's Lock and Unlock are only counted and kept in a fixed lock log,
//   so they neither allocate nor lock.
// - liveobjects() counts the devices, buffers and notification interfaces not
//   yet released.
//
// Threads: everything but Lock/Unlock runs on the test's thread, which must
// not advance the hardware while it starts or stops a stream. The lock log and
// the counts may be read once the worker has ended or has handed over a block.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "../platform.h"

namespace zelvane::audio::sim {

enum class call {
    enumerateplayback,
    enumeratecapture,
    capturecreate,
    capturebuffercreate,
    capturegetcaps,
    capturequerynotify,
    setnotificationpositions,
    notifyrelease,
    playbackcreate,
    setcooperativelevel,
    playbackbuffercreate,
    playbackplay,
    capturestart,
    capturestop,
    playbackstop,
    capturebufferrelease,
    capturedevicerelease,
    playbackbufferrelease,
    playbackdevicerelease,
    // Worker-side calls: counted and kept in the lock log, not in calls().
    capturelock,
    captureunlock,
    playbacklock,
    playbackunlock,
};
inline constexpr std::size_t callcount = static_cast<std::size_t>(call::playbackunlock) + 1;

const char* name(call c);
std::ostream& operator<<(std::ostream& out, call c);

struct simdevice {
    std::optional<deviceid> id;                 // none: reported with a null identifier
    std::optional<std::string> description;     // none: reported with a null description
    std::string module = "sim";
};

struct lockrecord {
    call which = call::capturelock;  // capturelock or playbacklock
    std::uint32_t offset = 0;
    std::uint32_t bytes = 0;
};

// What the last calls were given, for checking formats and arguments.
struct passedarguments {
    deviceid captureid{};
    deviceid playbackid{};
    capturebufferdesc capturedesc{};
    waveformat captureformat{};
    playbackbufferdesc playbackdesc{};
    waveformat playbackformat{};
    windowhandle window = nullptr;
    std::uint32_t cooperativelevel = 0;
    std::vector<notifyposition> positions;
    bool playlooping = false;
    bool capturelooping = false;
};

class simcapturebuffer;
class simplaybackbuffer;

class simplatform final : public platform {
public:
    static constexpr std::size_t locklogcapacity = 1 << 14;

    simplatform();
    ~simplatform() override;
    simplatform(const simplatform&) = delete;
    simplatform& operator=(const simplatform&) = delete;

    // What enumeration reports, in order.
    std::vector<simdevice> playbackdevices;
    std::vector<simdevice> capturedevices;
    // What the enumeration callbacks returned during the last enumeration of
    // each kind.
    std::vector<bool> playbackcallbackresults;
    std::vector<bool> capturecallbackresults;

    // Failure injection: the call returns code until cleared. The buffer size
    // GetCaps reports may be overridden (0: the real size).
    void failat(call c, result code = resultfail) noexcept;
    void clearfailures() noexcept;
    std::uint32_t reportedcapturebytes = 0;

    // The hardware.
    void feedcapture(std::span<const std::byte> bytes);
    // Moves the capture clock by `frames` and the playback clock by as many,
    // give or take playbackppm, in steps of at most 1200 frames (12.5 ms).
    void advance(std::uint64_t frames);
    double playbackppm = 0;        // > 0: the playback clock runs fast
    bool capturestalled = false;   // the capture moves no frame
    bool playbackstalled = false;  // the playback moves no frame
    bool keepplayed = true;       // off: played frames are dropped (long runs)
    // The devices stamp their converters' positions with the simulated time,
    // as PortAudio's callbacks do; off, the engine has the frame counts alone.
    bool stamping = true;
    // How the playback device's reports stray from where it is, as a sound
    // server's do: its stamps jitter (white, rms frames, from a seeded
    // generator), and the latency it reports moves with the simulated time
    // (frames, by the second since the first advance: a server settling
    // after Start, or one whose buffering wanders), which moves its frame
    // count and its stamps alike. Neither changes what is played.
    double stampjitterframes = 0;
    std::function<double(double seconds)> reportedlatency;
    // The frames the playback's count is off by now: its status less this
    // is where it really is.
    std::int64_t playbackreportedlatency() const noexcept;
    // Acts on the live buffer of that kind (capturestart or playbackplay
    // names the kind); nothing without one.
    void endstream(call kind, streamend how);
    void reportdriverxrun(call kind);
    // The live buffers' status (all zero without one).
    streamstatus capturestatus() const noexcept;
    streamstatus playbackstatus() const noexcept;
    const std::vector<std::byte>& played() const noexcept { return playedbytes; }
    void clearplayed() noexcept { playedbytes.clear(); }

    // Observation.
    const std::vector<call>& calls() const noexcept { return calllog; }
    void clearcalls() noexcept { calllog.clear(); }
    std::uint64_t count(call c) const noexcept;
    int liveobjects() const noexcept { return live.load(); }
    std::span<const lockrecord> locks() const noexcept;
    void clearlocks() noexcept;
    // A buffer was released while one of its regions was still locked.
    bool releasedwhilelocked() const noexcept { return lockedrelease.load(); }
    const passedarguments& passed() const noexcept { return arguments; }

    result EnumeratePlayback(enumcallback callback, void* context) override;
    result EnumerateCapture(enumcallback callback, void* context) override;
    result CreateCaptureDevice(const deviceid& id, std::unique_ptr<capturedevice>& device) override;
    result CreatePlaybackDevice(const deviceid& id, std::unique_ptr<playbackdevice>& device) override;
    std::string lasterror() const override { return lastfailure; }

private:
    friend class simring;
    friend class simcapturedevice;
    friend class simcapturebuffer;
    friend class simcapturenotify;
    friend class simplaybackdevice;
    friend class simplaybackbuffer;
    template <class Side>
    friend class simbuffer;
    template <class Buffer, class Desc>
    friend result createbuffer(simplatform& sim, call c, const Desc& desc, Desc& passeddesc,
                               waveformat& passedformat, std::unique_ptr<Buffer>& buffer);

    // Logs a controlling-thread call and returns its injected result.
    result enter(call c);
    // Counts a worker call and returns its injected result; never allocates.
    result enterworker(call c) noexcept;
    void recordlock(call c, std::uint32_t offset, std::uint32_t bytes) noexcept;
    result enumerate(call c, const std::vector<simdevice>& devices, std::vector<bool>& results,
                     enumcallback callback, void* context);

    std::vector<call> calllog;
    std::array<std::atomic<std::uint64_t>, callcount> counts{};
    std::array<std::atomic<result>, callcount> failures{};
    std::string lastfailure;
    std::atomic<int> live{0};
    std::atomic<bool> lockedrelease{false};
    std::vector<lockrecord> locklog;  // fixed size; never grows
    std::atomic<std::size_t> nlocks{0};
    passedarguments arguments;

    simcapturebuffer* capture = nullptr;   // the live capture ring, if any
    simplaybackbuffer* playback = nullptr; // the live playback ring, if any
    std::vector<std::byte> input;
    std::size_t inputpos = 0;
    double playbackdebt = 0;  // fractional playback frames owed by the drift
    std::uint64_t elapsedframes = 0;  // the simulated time, in capture clock frames
    std::mt19937 stampnoise{32};
    std::normal_distribution<double> gauss;
    std::vector<std::byte> playedbytes;
};

}  // namespace zelvane::audio::sim
