// The stream engine: opens the selected capture and playback devices, creates
// half-second looping buffers with a notification at the end of each capture
// half, and runs the worker thread that decodes each completed half with the
// decoder chain (dsp/chain.h) straight into the playback ring.
//
// StartStop and the destructor run on the window thread (or the command-line
// tool's main thread); the worker runs audiothread. They share no lock:
// `running` is atomic, and the buffers and events are created before the
// worker starts and released only after it has ended.
//
// StartStop allocates (the platform objects, two events, the thread, a fresh
// decoder chain, so that every stream's output is the decode of its capture
// from the first block on); the worker allocates nothing. A failed Start releases what it created, reports
// false and keeps the failing step and the backend's reason for the caller.
//
// Keeping in step. Capture block k is the capture frames [24000 k, 24000 k +
// 24000) in half k mod 2; its output goes to the same half of the playback
// ring and is played as playback frames [24000 (k + 2), 24000 (k + 3)). Both
// devices' positions are read from their status (frames moved since Start),
// never guessed from the notifications, which only wake the worker:
// - a block whose half the capture has begun to write again before the
//   worker took it is lost (a capture overflow); the worker goes on with the
//   oldest block still intact, so capture never falls behind;
// - at the first block the playback position is put playbacklead frames
//   ahead of the capture position, and whenever drift or a stalled device
//   moves it more than restepmargin away from there it is put back (a
//   playback underflow: the frames in between are played twice or skipped),
//   so delays never add up;
// - a block written after the playback position entered its half is a late
//   block.
// Settling. A sound server under load may take most of a second to get both
// streams going: the capture arrives in one burst after a stall and the
// playback starts late. Until the first block found in step after the first
// alignment (at most settlelimit blocks), the worker re-aligns and skips
// without counting dropouts; the blocks skipped meanwhile are reported on
// their own (settlingskips()), so nothing is lost without a word.
// Dropouts the drivers report (input overflow, output underflow) count too.
//
// Following the playback clock. Where the two devices run on different
// clocks the lead drifts; rather than wait for a re-step, the worker can
// resample each decoded block before it enters the playback ring, by a ratio
// a clockfollower sets from the lead (clockfollower.h). A resampled block of
// n frames goes right after the previous one, wherever that ends; the frames
// added or removed so far (stretched) are taken off the playback position
// wherever it is compared with the capture, so the checks above hold as they
// are. With followmode::automatic the output is the decoder
// chain's, bit for bit, until a drift is measured; with off (the default), always.
//
// Per block the worker reads the window's settings once (enginewindow::
// settings()), configures the chain with them, decodes the capture half it
// took into the playback half (or, while following, into a block of its own
// that is then resampled), and hands the levels, then the carrier flag, then
// the whole result to the window. A playback half that cannot be locked whole skips the block:
// nothing is handed over.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "../dsp/blockio.h"
#include "../dsp/chain.h"
#include "../dsp/chainsettings.h"
#include "../dsp/dspstate.h"
#include "../dsp/procbuf.h"
#include "captureslot.h"
#include "clockfollower.h"
#include "devices.h"
#include "events.h"
#include "outputresampler.h"
#include "platform.h"

namespace zelvane::audio {

inline constexpr std::uint32_t capturebufferbytes = 288000;   // 48000 stereo frames
inline constexpr std::uint32_t playbackbufferbytes = 576000;  // 48000 four-channel frames

// How far the playback position runs ahead of the capture position, in
// frames. When capture completes a half, the worker has until the playback
// position reaches that half's turn, 24000 frames minus the lead later; and
// the playback position must already have left the half, which needs a lead
// of at least 0. In the middle of the two the positions may wander 125 ms
// either way before a block is heard wrong, and the output lags the input by
// 375 ms plus what the drivers buffer. (Half a second, with the playback
// position right at the edge of the half being written, would leave no room
// at all for a playback clock a little slower than the capture clock.)
inline constexpr std::int64_t playbacklead = 12000;
// How far the lead may wander before it is put back: enough for drivers that
// move their positions in chunks of tens of milliseconds, while leaving
// 25 ms for a block at either edge.
inline constexpr std::int64_t restepmargin = 9600;
// The longest the streams may take to settle after Start, in blocks (2 s);
// from then on every dropout counts.
inline constexpr std::uint64_t settlelimit = 8;
// A capture that moves no frame for this long is taken for dead.
inline constexpr std::chrono::seconds stalllimit{2};

// Dropouts since the last Start, by kind.
struct xruncounts {
    std::uint64_t captureoverflows = 0;    // capture frames lost before the worker took them
    std::uint64_t playbackunderflows = 0;  // playback played frames again or skipped them
    std::uint64_t lateblocks = 0;          // blocks written after their turn to play had begun
    // Of the playback underflows, those the driver reported (its server ran
    // dry); the rest are the engine's own re-steps of a lead gone astray.
    std::uint64_t driverunderflows = 0;
    std::uint64_t total() const noexcept { return captureoverflows + playbackunderflows + lateblocks; }
    friend bool operator==(const xruncounts&, const xruncounts&) = default;
};

// How the playback clock is followed, for any thread to read.
struct followstate {
    bool following = false;    // the output is being resampled
    bool locked = false;       // the lead holds within 1 ms of its set point
    bool sure = false;         // driftppm is the rate played, known within 2 % or 1 ppm; until then the
                               // first measurement's figure, to be told as "about"
    double driftppm = 0;       // the playback clock against the capture clock; > 0 fast
    double playedseconds = 0;  // the stretch driftppm was taken over while following
    double engagedseconds = 0; // when following began, in seconds of capture since Start
    double ratio = 1;          // output frames per input frame, last block
    double leaderror = 0;      // frames, smoothed over about a second
    double largestlockederror = 0;  // frames, since the first lock
    double jitterframes = 0;        // how unevenly the drivers move their positions (rms)
    std::int64_t stretched = 0;     // output frames the resampling added (< 0: removed) since Start
};

class capturerecorder;

// What the engine needs of the window. settings, the positions and the
// results (blockcontrols, blocksink) are called on the worker thread and must
// neither block, allocate nor touch a widget; showstreamstate and
// nativehandle are called on the thread that calls StartStop.
class enginewindow : public zelvane::blockcontrols, public zelvane::blocksink {
public:
    // The decoder settings for the next block, read once at its start. The
    // default builds them from the four positions and the alignment switch,
    // read in that order: with the sum aligned, the CD-4 chain (the decoders'
    // default) with those positions; without it, the standard chain. A
    // window with more controls (trims, a profile, the worn-record switches)
    // gives its whole set instead.
    virtual zelvane::chainsettings settings() const;
    // The block's whole result, the carrier's readings per side among it,
    // right after its levels and carrier flag (blocksink). Worker thread; by
    // default nothing.
    virtual void showresult(const zelvane::blockresult&) {}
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
    playbackplay,         // starting the playback
    capturestart,         // starting the capture
};
const char* describe(startstep step);

class streamengine {
public:
    streamengine(platform& sound, const devicetables& devices, enginewindow& window);
    // The form from before the engine kept its own decoder chain: the
    // processing state is no longer used (each Start begins a fresh chain).
    // Kept while the window still constructs the engine this way.
    streamengine(platform& sound, dspstate& unused, const devicetables& devices, enginewindow& window);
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

    // Any thread. Counts since the last Start; they stay readable after Stop.
    xruncounts xruns() const noexcept;
    // Any thread: blocks the worker has dealt with since the last Start
    // (processed, or skipped because the capture could not be read), not
    // counting the one Stop's wake-up serves.
    std::uint64_t blocks() const noexcept { return servedblocks.load(); }
    // Any thread: capture blocks skipped while the streams settled after the
    // last Start (not dropouts: the output had not begun to flow in step).
    std::uint64_t settlingskips() const noexcept { return settlingskipped.load(); }

    // The owner thread polls this while streaming: a one-line reason, naming
    // the device, once a stream has ended by itself (an error or a finished
    // stream) or the capture has moved no frame for stalllimit. The owner then
    // stops through StartStop(false). The second form takes the time from the
    // caller (tests run the hardware faster than real time).
    std::optional<std::string> fault() const;
    std::optional<std::string> fault(std::chrono::steady_clock::time_point now) const;

    // The recorder that each processed capture half goes to from the next
    // block on; nullptr records nothing. Any thread; the worker reads it once
    // per block, so a recorder may only be destroyed after it has been
    // replaced here and the worker has ended or finished one more block (or
    // after Stop).
    void setrecorder(capturerecorder* recorder) noexcept { recorder_.store(recorder); }

    // How the next Start follows the playback clock (off unless set).
    // Only while stopped.
    void setfollow(followmode mode) noexcept { follower = clockfollower(mode); }
    // Any thread: the state after the last block (it stays readable after
    // Stop).
    followstate follow() const noexcept;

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
    // Worker: the window's settings for this block, then the taken capture
    // half decoded into `playback` (locked from the ring when empty, the
    // half `half`). None when the playback half could not be locked whole.
    std::optional<blockresult> decodeblock(int half, std::span<std::byte> playback) noexcept;
    // Worker: the levels, the carrier flag and the result to the window,
    // once the block is written and its lateness judged.
    void showblock(const blockresult& result) noexcept;
    // Worker: the checks of one block against the devices' positions; false
    // when there is nothing new to take.
    enum class pace { unaligned, settling, steady };
    bool findblock(std::uint64_t& next, pace& step) noexcept;
    bool takehalf(int half) noexcept;
    // Worker: the playback position in the capture's timeline (less the
    // frames the resampling has stretched the output by).
    std::int64_t playbackposition() const noexcept;
    // Worker: the lead error the follower learns from: from the devices'
    // stamps where both have them, else from the raw lead.
    double leaderror(std::int64_t lead, const positionstamp& capture, const positionstamp& playback) noexcept;
    // Worker: block `next` through the resampler into the ring, right after
    // the previous one.
    void resampleblock(std::uint64_t next, double ratio) noexcept;
    void startresampling(std::uint64_t next) noexcept;
    void publishfollow(std::uint64_t block) noexcept;
    // Worker: the one place that sees each processed block: its number (the
    // capture block since Start, counting any lost ones), the capture half it
    // came from (read-only) and its results. Whatever it hands on goes
    // through lock-free rings or slots.
    void afterblock(std::uint64_t block, std::span<const std::byte> capturehalf, const blockresult& result) noexcept;
    void publishdriverxruns() noexcept;
    void settledrivercounts() noexcept;

    platform& sound;
    const devicetables& devices;
    enginewindow& window;

    std::unique_ptr<capturedevice> dscapture;
    std::unique_ptr<capturebuffer> dscbuffer;
    std::unique_ptr<playbackdevice> dsound;
    std::unique_ptr<playbackbuffer> dsbuffer;
    eventgroup halfgroup;  // lets the worker wait on both half events at once
    std::unique_ptr<autoresetevent> halfevents[2];
    std::thread workerthread;

    // The decoder, rebuilt at each Start; the worker's alone while it runs.
    std::unique_ptr<zelvane::decoderchain> chain;

    // The capture half the worker took, which the chain then decodes, so
    // that what is processed and what is recorded are the same bytes.
    std::vector<std::byte> taken;

    // Following (worker only while running).
    clockfollower follower{followmode::off};
    outputresampler resampler{zelvane::blockframes};
    std::vector<std::byte> decoded;  // a block as the chain decoded it, before resampling
    bool resampling = false;
    std::int64_t stretched = 0;      // output frames written beyond 24000 a block, since Start
    double blockratio = 1;           // the ratio for the block being processed
    std::optional<double> converterreference;  // the converters' lead the follower holds
    // What follow() reports: the worker writes, anyone reads.
    std::uint64_t engagedblock = 0;  // the block following began at
    std::atomic<bool> shownfollowing{false}, shownlocked{false}, shownsure{false};
    std::atomic<double> showndrift{0}, shownplayed{0}, shownengaged{0}, shownratio{1}, shownerror{0},
        shownlargest{0}, shownjitter{0};
    std::atomic<std::int64_t> shownstretched{0};

    std::atomic<capturerecorder*> recorder_{nullptr};
    std::atomic<std::uint64_t> overflows{0}, underflows{0}, late{0};
    std::atomic<std::uint64_t> driveroverflows{0}, driverunderflows{0};
    std::atomic<std::uint64_t> servedblocks{0};
    std::atomic<std::uint64_t> settlingskipped{0};
    // The drivers' own dropout counts when the streams were found in step;
    // the worker writes them, Stop reads them after the worker has ended.
    std::uint64_t driverbaseline[2] = {0, 0};
    bool driversettled = false;

    // The owner's watch over capture progress (fault()).
    mutable bool watching = false;
    mutable std::uint64_t watchedframes = 0;
    mutable std::chrono::steady_clock::time_point watchedsince{};

    startstep lastfailure = startstep::none;
    std::string lastreason;
};

}  // namespace zelvane::audio
