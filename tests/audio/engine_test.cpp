// The stream engine on simulated hardware: the order of platform calls, the
// failure paths, the hand-over between Stop and the worker, and the audio
// that comes out for the audio that goes in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine.h"
#include "audio/sim/simplatform.h"
#include "dsp/chain.h"
#include "simengine.h"

namespace zelvane::audio {
namespace {

using namespace testing;


const std::vector<call> startsequence = {
    call::capturecreate,        call::capturebuffercreate, call::capturegetcaps,
    call::capturequerynotify,   call::setnotificationpositions, call::notifyrelease,
    call::playbackcreate,       call::setcooperativelevel, call::playbackbuffercreate,
    call::playbackplay,         call::capturestart,
};

const std::vector<call> stopsequence = {
    call::capturestop,   call::capturebufferrelease,  call::capturedevicerelease,
    call::playbackstop,  call::playbackbufferrelease, call::playbackdevicerelease,
};

// A call's name as a test-name suffix.
std::string paramname(call c)
{
    std::string n = sim::name(c);
    n.erase(std::remove(n.begin(), n.end(), '.'), n.end());
    return n;
}

deviceid idof(int n)
{
    deviceid id{};
    id[3] = static_cast<std::uint8_t>(n);
    return id;
}

TEST_F(enginefixture, startmakesthecallsinorderwiththeformatsandstopreleasesinorder)
{
    devices.recguid = idof(3);
    devices.playguid = idof(4);
    ASSERT_TRUE(engine.StartStop(true));

    EXPECT_EQ(sound.calls(), startsequence);
    EXPECT_TRUE(engine.running);
    EXPECT_EQ(window.states, std::vector<bool>{true});
    EXPECT_EQ(sound.liveobjects(), 4);  // the notification interface is already gone
    EXPECT_EQ(engine.capbytes, 288000u);

    const sim::passedarguments& a = sound.passed();
    EXPECT_EQ(a.captureid, idof(3));
    EXPECT_EQ(a.playbackid, idof(4));

    EXPECT_EQ(a.capturedesc.flags, 0u);
    EXPECT_EQ(a.capturedesc.bufferbytes, 288000u);
    EXPECT_EQ(a.captureformat.formattag, 1);
    EXPECT_EQ(a.captureformat.channels, 2);
    EXPECT_EQ(a.captureformat.samplespersec, 96000u);
    EXPECT_EQ(a.captureformat.avgbytespersec, 576000u);
    EXPECT_EQ(a.captureformat.blockalign, 6);
    EXPECT_EQ(a.captureformat.bitspersample, 24);

    EXPECT_EQ(a.playbackdesc.flags, 0x81C0u);
    EXPECT_EQ(a.playbackdesc.bufferbytes, 576000u);
    EXPECT_EQ(a.playbackformat.formattag, 0xFFFE);
    EXPECT_EQ(a.playbackformat.channels, 4);
    EXPECT_EQ(a.playbackformat.samplespersec, 96000u);
    EXPECT_EQ(a.playbackformat.avgbytespersec, 1152000u);
    EXPECT_EQ(a.playbackformat.blockalign, 12);
    EXPECT_EQ(a.playbackformat.bitspersample, 24);
    EXPECT_EQ(a.playbackformat.validbitspersample, 24);
    EXPECT_EQ(a.playbackformat.channelmask, 0x33u);

    EXPECT_EQ(a.window, window.handle);
    EXPECT_EQ(a.cooperativelevel, 2u);
    ASSERT_EQ(a.positions.size(), 2u);
    EXPECT_EQ(a.positions[0].offset, 143999u);
    EXPECT_EQ(a.positions[1].offset, 287999u);
    EXPECT_NE(a.positions[0].event, nullptr);
    EXPECT_NE(a.positions[1].event, nullptr);
    EXPECT_NE(a.positions[0].event, a.positions[1].event);
    EXPECT_TRUE(a.playlooping);
    EXPECT_TRUE(a.capturelooping);

    sound.clearcalls();
    EXPECT_FALSE(engine.StartStop(false));
    EXPECT_EQ(sound.calls(), stopsequence);
    EXPECT_EQ(window.states, (std::vector<bool>{true, false}));
    expectstopped();
}

struct failurecase {
    call failing;
    startstep step;
    std::vector<call> releases;  // what follows the failing call, in Stop's order
    bool workerstarted = false;  // the steps after the worker's start
};

class startfailure : public enginefixture, public ::testing::WithParamInterface<failurecase> {};

TEST_P(startfailure, releaseseverythinginstopsorderandshowsthestoppedstate)
{
    const failurecase& c = GetParam();
    sound.failat(c.failing);
    EXPECT_FALSE(engine.StartStop(true));

    std::vector<call> expected(startsequence.begin(), std::find(startsequence.begin(), startsequence.end(), c.failing) + 1);
    expected.insert(expected.end(), c.releases.begin(), c.releases.end());
    EXPECT_EQ(sound.calls(), expected);
    EXPECT_EQ(engine.failedstep(), c.step);
    EXPECT_NE(engine.failurereason().find(sim::name(c.failing)), std::string::npos) << engine.failurereason();
    EXPECT_EQ(window.states, std::vector<bool>{false});
    if (c.workerstarted) {
        EXPECT_GE(window.carriercalls, 1);  // the worker ended as at any Stop
        EXPECT_FALSE(window.lastcarrier);
    } else {
        EXPECT_EQ(window.carriercalls, 0);  // no worker was started
    }
    expectstopped();

    // The failure is not sticky: the next start opens everything anew.
    sound.clearfailures();
    ASSERT_TRUE(engine.StartStop(true));
    EXPECT_EQ(engine.failedstep(), startstep::none);
    engine.StartStop(false);
    expectstopped();
}

INSTANTIATE_TEST_SUITE_P(
    engine, startfailure,
    ::testing::Values(
        failurecase{call::capturecreate, startstep::capturecreate, {}},
        failurecase{call::capturebuffercreate, startstep::capturebuffercreate, {call::capturedevicerelease}},
        failurecase{call::capturequerynotify, startstep::capturenotify,
                    {call::capturestop, call::capturebufferrelease, call::capturedevicerelease}},
        failurecase{call::playbackcreate, startstep::playbackcreate,
                    {call::capturestop, call::capturebufferrelease, call::capturedevicerelease}},
        failurecase{call::setcooperativelevel, startstep::cooperativelevel,
                    {call::capturestop, call::capturebufferrelease, call::capturedevicerelease,
                     call::playbackdevicerelease}},
        failurecase{call::playbackbuffercreate, startstep::playbackbuffercreate,
                    {call::capturestop, call::capturebufferrelease, call::capturedevicerelease,
                     call::playbackdevicerelease}},
        // A stream that does not start is not taken for a running one.
        failurecase{call::playbackplay, startstep::playbackplay, stopsequence, true},
        failurecase{call::capturestart, startstep::capturestart, stopsequence, true}),
    [](const auto& info) { return paramname(info.param.failing); });

// The results Start does not examine: the stream starts all the same, and a
// Stop still ends the worker and releases everything.
class unexaminedfailure : public enginefixture, public ::testing::WithParamInterface<call> {};

TEST_P(unexaminedfailure, doesnotstopthestart)
{
    sound.failat(GetParam());
    ASSERT_TRUE(engine.StartStop(true));
    EXPECT_EQ(sound.calls(), startsequence);
    EXPECT_FALSE(engine.StartStop(false));
    expectstopped();
    EXPECT_FALSE(window.lastcarrier);
}

INSTANTIATE_TEST_SUITE_P(engine, unexaminedfailure,
                         ::testing::Values(call::capturegetcaps, call::setnotificationpositions),
                         [](const auto& info) { return paramname(info.param); });

TEST_F(enginefixture, notificationpositionscomefromthebuffersreportedsize)
{
    struct positionscase {
        std::uint32_t reported;  // 0: the buffer's real size
        bool capsfail;
        std::uint32_t capbytes, first, second;
    };
    // Before any successful size query capbytes is 0 and the requested size
    // stands in; afterwards a failed query keeps the last size.
    const positionscase cases[] = {
        {0, true, 0, 143999, 287999},
        {144000, false, 144000, 71999, 143999},
        {0, true, 144000, 71999, 143999},
        {0, false, 288000, 143999, 287999},
    };
    for (const positionscase& c : cases) {
        sound.clearfailures();
        if (c.capsfail)
            sound.failat(call::capturegetcaps);
        sound.reportedcapturebytes = c.reported;
        ASSERT_TRUE(engine.StartStop(true));
        EXPECT_EQ(engine.capbytes, c.capbytes);
        ASSERT_EQ(sound.passed().positions.size(), 2u);
        EXPECT_EQ(sound.passed().positions[0].offset, c.first);
        EXPECT_EQ(sound.passed().positions[1].offset, c.second);
        engine.StartStop(false);
    }
    expectstopped();
}

TEST_F(enginefixture, stopwithnothingopenmakesnoplatformcall)
{
    EXPECT_FALSE(engine.StartStop(false));
    EXPECT_TRUE(sound.calls().empty());
    EXPECT_EQ(window.states, std::vector<bool>{false});

    sound.failat(call::playbackbuffercreate);
    engine.StartStop(true);
    sound.clearcalls();
    EXPECT_FALSE(engine.StartStop(false));
    EXPECT_TRUE(sound.calls().empty());
    expectstopped();
}

TEST_F(enginefixture, stoprightafterstartprocessesthefirsthalvesonceandendstheworker)
{
    ASSERT_TRUE(engine.StartStop(true));
    untilwaiting(engine);
    engine.StartStop(false);

    EXPECT_EQ(window.blocks, 1);
    ASSERT_EQ(sound.locks().size(), 2u);
    EXPECT_EQ(sound.locks()[0].which, call::capturelock);
    EXPECT_EQ(sound.locks()[0].offset, 0u);
    EXPECT_EQ(sound.locks()[0].bytes, 144000u);
    EXPECT_EQ(sound.locks()[1].which, call::playbacklock);
    EXPECT_EQ(sound.locks()[1].offset, 0u);
    EXPECT_EQ(sound.locks()[1].bytes, 288000u);
    // The block's own carrier flag, then the lamp goes dark at the worker's end.
    EXPECT_EQ(window.carriercalls, 2);
    EXPECT_FALSE(window.lastcarrier);
    expectstopped();
}

TEST_F(enginefixture, stopwhiletheworkerisinsideablockwaitsforthatblock)
{
    window.holdnextblock(fakewindow::holdmode::untilstopped);
    ASSERT_TRUE(engine.StartStop(true));
    sound.advance(halfframes);
    window.waituntilinside();

    // The worker goes on only once Stop has cleared `running`; Stop must wait
    // for it before giving back the buffers it is about to lock.
    engine.StartStop(false);

    EXPECT_EQ(window.blocks, 1);  // that block, and no further wait for Stop's signal
    EXPECT_EQ(capturelockoffsets(), std::vector<std::uint32_t>{0});
    EXPECT_EQ(sound.count(call::captureunlock), 1u);
    EXPECT_EQ(window.carriercalls, 2);
    EXPECT_FALSE(window.lastcarrier);
    expectstopped();
}

// Both halves completed while the worker was held in a block: it goes on in
// capture order from the device's position, not in the order of the pending
// signals, and counts the blocks it wrote after their turn to play began.
TEST_F(enginefixture, bothhalvespendingareservedincaptureorder)
{
    window.holdnextblock(fakewindow::holdmode::untilreleased);
    ASSERT_TRUE(engine.StartStop(true));
    sound.advance(halfframes);  // first half full: the worker enters its block and is held
    window.waituntilinside();
    sound.advance(2 * halfframes);  // second half, then the first again: both pending
    window.release();
    window.waitforblocks(3);
    untilwaiting(engine);
    engine.StartStop(false);

    // The held block, then the second half and the first, then Stop's wake-up.
    // Both served blocks are late; the first block still counts as the
    // streams settling, so only the second is a dropout.
    EXPECT_EQ(capturelockoffsets(), (std::vector<std::uint32_t>{0, 144000, 0, 0}));
    EXPECT_EQ(engine.xruns(), (xruncounts{.captureoverflows = 0, .playbackunderflows = 0, .lateblocks = 1}));
    expectstopped();
}

// Each Start opens the devices selected then and decodes with a chain as
// fresh as a file decode's: a capture that ends in the middle of the signal
// leaves no trace in the next stream, whose output is again the reference.
TEST_F(enginefixture, restartopensthenewlyselecteddevicesanddecodesafresh)
{
    const std::vector<std::byte> mini = wavframes(std::string(ZELVANE_TEST_DATA) + "/cd4-mini.wav");
    const std::vector<std::byte> expected = readbytes(std::string(ZELVANE_TEST_DATA) + "/cd4-mini.T0-G0-L1-R1.raw");
    window.sepleft = 1;
    window.sepright = 1;
    struct round {
        deviceid rec, play;
    };
    std::vector<std::vector<std::byte>> outputs;
    for (const round r : {round{idof(1), idof(2)}, round{idof(5), idof(6)}, round{nulldeviceid, nulldeviceid}}) {
        devices.recguid = r.rec;
        devices.playguid = r.play;
        // Four blocks of signal: the stream stops with the chain full of it.
        for (int i = 0; i < 4; ++i)
            sound.feedcapture(std::span(mini).first(halfframes * 6));
        sound.clearplayed();
        const int before = window.blocks;
        ASSERT_TRUE(engine.StartStop(true));
        EXPECT_EQ(sound.passed().captureid, r.rec);
        EXPECT_EQ(sound.passed().playbackid, r.play);
        for (int block = 1; block <= 4; ++block)
            advancehalf(before + block);
        untilwaiting(engine);
        engine.StartStop(false);
        expectstopped();
        const std::size_t silence = (2u * halfframes - playbacklead) * 12;
        ASSERT_GE(sound.played().size(), silence + halfframes * 12);
        outputs.emplace_back(sound.played().begin() + silence, sound.played().begin() + silence + halfframes * 12);
        EXPECT_TRUE(std::equal(outputs.back().begin(), outputs.back().end(), expected.begin()))
            << "the first block of the stream is not the reference decode";
    }
    EXPECT_EQ(outputs[1], outputs[0]);
    EXPECT_EQ(outputs[2], outputs[0]);
    EXPECT_EQ(window.states, (std::vector<bool>{true, false, true, false, true, false}));
}

// What goes in comes out decoded 375 ms later (the playback position put
// playbacklead frames ahead at the first block): until then the new buffer's
// silence, then the blocks in order, each as a decode of the whole capture
// in one run has it (the chain is a stream), with the settings the window
// gives: the standard chain from the positions alone (also against the
// independently computed reference), the CD-4 chain as the alignment switch
// gives it, and the CD-4 chain with a calibration and a trim.
struct playedcase {
    const char* name;
    bool aligned;
    std::optional<chainsettings> given;
    const char* reference;  // a golden decode in the test data, or null
};

chainsettings calibrated()
{
    chainsettings s;
    s.profile[0] = {.gain = 1.25, .delayseconds = 3e-6, .shelfcount = 1, .shelves = {{{800, 1000}}}};
    s.profile[1] = {.gain = 0.8, .delayseconds = -2e-6};
    s.trim[0].gain = 1.05;
    s.trim[1].delayseconds = 1e-6;
    s.threshold = 5;
    return s;
}

void PrintTo(const playedcase& c, std::ostream* out)
{
    *out << c.name;
}

class playedoutput : public enginefixture, public ::testing::WithParamInterface<playedcase> {};

TEST_P(playedoutput, isthedecodedcapturethreequartersofahalfbufferlater)
{
    const playedcase& c = GetParam();
    const std::vector<std::byte> input = wavframes(std::string(ZELVANE_TEST_DATA) + "/cd4-mini.wav");
    ASSERT_EQ(input.size(), 30000u * 6);
    window.threshold = 0;
    window.gain = 0;
    window.sepleft = 1;
    window.sepright = 1;
    window.aligned = c.aligned;
    window.given = c.given;

    sound.feedcapture(input);
    ASSERT_TRUE(engine.StartStop(true));
    for (int block = 1; block <= 4; ++block)
        advancehalf(block);
    engine.StartStop(false);
    expectstopped();

    // The same capture, silence after it, through one chain in one run.
    std::vector<std::byte> capture(4u * halfframes * 6), expected(4u * halfframes * 12);
    std::ranges::copy(input, capture.begin());
    decoderchain reference;
    reference.configure(window.settings());
    reference.process(capture, expected);

    const std::vector<std::byte>& played = sound.played();
    ASSERT_EQ(played.size(), 4u * halfframes * 12);
    const std::size_t silence = (2u * halfframes - playbacklead) * 12;
    EXPECT_TRUE(std::all_of(played.begin(), played.begin() + silence, [](std::byte b) { return b == std::byte{0}; }));
    const std::span<const std::byte> decoded = std::span(played).subspan(silence);
    EXPECT_TRUE(std::ranges::equal(decoded, std::span(expected).first(decoded.size())))
        << "the played output differs from the decode of the capture";
    if (c.reference) {
        const std::vector<std::byte> golden = readbytes(std::string(ZELVANE_TEST_DATA) + "/" + c.reference);
        ASSERT_EQ(golden.size(), 30000u * 12);
        EXPECT_TRUE(std::ranges::equal(decoded.first(golden.size()), golden))
            << "the played output differs from " << c.reference;
    }
}

INSTANTIATE_TEST_SUITE_P(
    engine, playedoutput,
    ::testing::Values(playedcase{"standard", false, std::nullopt, "cd4-mini.T0-G0-L1-R1.raw"},
                      playedcase{"cd4fromtheswitch", true, std::nullopt, nullptr},
                      playedcase{"cd4calibrated", false, calibrated(), nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The settings a window without its own set gives: the positions as they
// are, and the alignment switch choosing the chain.
TEST(enginewindowsettings, comefromthepositionsandthealignmentswitch)
{
    testing::fakewindow window;
    window.threshold = 12;
    window.gain = 3;
    window.sepleft = 2;
    window.sepright = 7;
    for (const bool aligned : {false, true}) {
        window.aligned = aligned;
        const chainsettings s = window.settings();
        EXPECT_EQ(s.kind, aligned ? chainkind::cd4 : chainkind::standard);
        EXPECT_EQ(s.threshold, 12);
        EXPECT_EQ(s.pregain, 3);
        EXPECT_EQ(s.sepleft, 2);
        EXPECT_EQ(s.sepright, 7);
        EXPECT_FALSE(s.alignsum) << "without the switch the standard chain is the plain one";
        chainsettings rest = s;
        rest.kind = chainkind::cd4;
        rest.threshold = rest.pregain = 0;
        rest.sepleft = rest.sepright = 1;
        EXPECT_EQ(rest, chainsettings{}) << "everything else at the decoders' defaults";
    }
}

TEST_F(enginefixture, athousandstartsandstopsleavenothingbehind)
{
    // Failing capture locks make every block a quick skip, so the cycles
    // exercise the start, wake-up and release paths rather than the filters.
    sound.failat(call::capturelock);
    constexpr int cycles = 1000;
    for (int i = 0; i < cycles; ++i) {
        ASSERT_TRUE(engine.StartStop(true)) << i;
        if (i % 10 == 0)
            sound.advance(3 * halfframes);  // leave signals pending at Stop
        ASSERT_FALSE(engine.StartStop(false)) << i;
        ASSERT_EQ(sound.liveobjects(), 0) << i;
        ASSERT_TRUE(engine.idle()) << i;
    }
    EXPECT_EQ(window.carriercalls, cycles);  // every worker ended and darkened the lamp
    EXPECT_EQ(window.blocks, 0);
    expectstopped();
}

TEST_F(enginefixture, thedestructorendsarunningstream)
{
    {
        streamengine another(sound, devices, window);
        ASSERT_TRUE(another.StartStop(true));
        untilwaiting(another);
    }
    EXPECT_EQ(sound.liveobjects(), 0);
    EXPECT_EQ(window.carriercalls, 2);  // the stop wake-up's block, then the worker's end
    EXPECT_EQ(window.states, std::vector<bool>{true});
}

}  // namespace
}  // namespace zelvane::audio
