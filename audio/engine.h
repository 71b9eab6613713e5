// The stream engine: opens the selected capture and playback devices, creates
// half-second looping buffers with a notification at the end of each capture
// half, and runs the worker thread that hands each completed half to procbuf.
//
// StartStop and the destructor run on the window thread (or the command-line
// tool's main thread); the worker runs audiothread. They share no lock:
// `running` is atomic, and the buffers and events are created before the
// worker starts and released only after it has ended.
//
// StartStop allocates (the platform objects, two events, the thread); the
// worker allocates nothing. A failed Start releases what it created, reports
// false and keeps the failing step and the backend's reason for the caller.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "../dsp/blockio.h"
#include "../dsp/dspstate.h"
#include "../dsp/procbuf.h"
#include "captureslot.h"
#include "devices.h"
#include "events.h"
#include "platform.h"

namespace zelvane::audio {

inline constexpr std::uint32_t capturebufferbytes = 288000;   // 48000 stereo frames
inline constexpr std::uint32_t playbackbufferbytes = 576000;  // 48000 four-channel frames

// What the engine needs of the window. positions and results (blockcontrols,
// blocksink) are called on the worker thread and must neither block nor touch
// a widget; showstreamstate and nativehandle are called on the thread that
// calls StartStop.
class enginewindow : public zelvane::blockcontrols, public zelvane::blocksink {
public:
    // The Start/Stop controls follow the result of StartStop.
    virtual void showstreamstate(bool streaming) = 0;
    virtual windowhandle nativehandle() const = 0;

protected:
    ~enginewindow() = default;
};

// The steps of Start whose result is examined; a failed Start names one.
enum class startstep {
    none,
    capturecreate,        // opening the capture device
    capturebuffercreate,  // creating the capture buffer
    capturenotify,        // querying its notification interface
    playbackcreate,       // opening the playback device
    cooperativelevel,     // setting the cooperative level
    playbackbuffercreate, // creating the playback buffer
    workerstart,          // the system refused a new thread (not a platform step)
};
const char* describe(startstep step);

class streamengine {
public:
    streamengine(platform& sound, dspstate& state, const devicetables& devices, enginewindow& window);
    // Stops a running stream first (without telling the window, which may be
    // going away itself): the worker never outlives the engine.
    ~streamengine();
    streamengine(const streamengine&) = delete;
    streamengine& operator=(const streamengine&) = delete;

    // Start (true) or stop (false); returns whether a stream runs afterwards and
    // hands that to the window. Start is only asked for while stopped; Stop is
    // safe in any state.
    bool StartStop(bool start);

    bool isrunning() const noexcept { return running.load(); }
    // The step that ended the last failed Start, and the backend's reason.
    startstep failedstep() const noexcept { return lastfailure; }
    std::string failurereason() const { return lastreason; }
    // No platform object, event or worker is held: the stopped state.
    bool idle() const noexcept;
    // The worker is inside its wait for a half (not inside a block), so a Stop
    // now finds it there and it serves the first half once more before it
    // ends. A Stop before its first wait may end it without any block.
    bool workerwaiting() const noexcept { return halfgroup.waiting(); }

    std::atomic<bool> running{false};
    std::uint32_t capbytes = 0;

    // Every processed capture half, for a reader on another thread (the
    // carrier view); one atomic load per block while nobody watches.
    captureslot captureview{captureblockbytes};

private:
    bool start();
    void stop();
    void audiothread();
    bool fail(startstep step);

    platform& sound;
    dspstate& state;
    const devicetables& devices;
    enginewindow& window;

    std::unique_ptr<capturedevice> dscapture;
    std::unique_ptr<capturebuffer> dscbuffer;
    std::unique_ptr<playbackdevice> dsound;
    std::unique_ptr<playbackbuffer> dsbuffer;
    eventgroup halfgroup;  // lets the worker wait on both half events at once
    std::unique_ptr<autoresetevent> halfevents[2];
    std::thread workerthread;

    startstep lastfailure = startstep::none;
    std::string lastreason;
};

}  // namespace zelvane::audio
