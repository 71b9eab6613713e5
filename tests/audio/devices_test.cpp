/*
 * Checks how device enumeration becomes the lists a user picks from, and how a pick becomes a
 * stored identifier. The fixture's tests fill a simulated platform with devices, run listdevices
 * once, and compare the identifier tables with the text the fake lists received. Row i of a list
 * and entry i of its table must mean the same device, because selection is by index alone. The
 * offerdevices tests need no platform: they pass in candidates directly and check order, numbering
 * and identifiers.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "audio/devices.h"
#include "audio/sim/simplatform.h"

namespace zelvane::audio {
namespace {

// Records what listdevices adds, in order, and reports whatever index a test puts in current.
// Nothing here ties current to the number of items, so a test can report an index that no row has.
class fakelist final : public devicelistview {
public:
    void additem(std::string_view description) override { items.emplace_back(description); }
    int currentindex() const override { return current; }

    std::vector<std::string> items;
    int current = -1;
};

// Marks the first and the last byte, so a comparison fails if either end of an identifier is lost
// in copying. For example, 3 gives 0x03 at the front and 0xA3 at the back, with zeros between.
deviceid idof(int n)
{
    deviceid id{};
    id[0] = static_cast<std::uint8_t>(n);
    id[15] = static_cast<std::uint8_t>(0xA0 + n);
    return id;
}

sim::simdevice device(int n, const std::string& kind)
{
    return {idof(n), kind + " " + std::to_string(n)};
}

// Nothing is enumerated until list() runs, so a test sets its devices and failures first and calls
// it afterwards.
struct devicesfixture : ::testing::Test {
    sim::simplatform sound;
    devicetables tables;
    fakelist playlist, reclist;

    void list() { listdevices(sound, tables, playlist, reclist); }
};

TEST_F(devicesfixture, theprimarydriverwithoutidentifierisnotlisted)
{
    sound.playbackdevices = {{std::nullopt, "Primary Sound Driver"}, device(1, "out"), device(2, "out"),
                             device(3, "out")};
    sound.capturedevices = {{std::nullopt, "Primary Sound Capture Driver"}, device(7, "in"),
                            {idof(8), std::nullopt}, device(9, "in")};
    list();

    EXPECT_EQ(playlist.items, (std::vector<std::string>{"out 1", "out 2", "out 3"}));
    ASSERT_EQ(tables.nplayguids, 3);
    EXPECT_EQ(tables.playguids[0], idof(1));
    EXPECT_EQ(tables.playguids[2], idof(3));
    // Three of the four reported devices were stored, so the entry just past the count must still
    // be null.
    EXPECT_EQ(tables.playguids[3], nulldeviceid);

    // A device without a description is skipped like one without identifier.
    EXPECT_EQ(reclist.items, (std::vector<std::string>{"in 7", "in 9"}));
    ASSERT_EQ(tables.nrecguids, 2);
    EXPECT_EQ(tables.recguids[1], idof(9));
    // The callback asks for more even after a device it skips; a false on the third call would
    // have kept "in 9" off the list.
    EXPECT_EQ(sound.capturecallbackresults, (std::vector<bool>{true, true, true, true}));
}

TEST_F(devicesfixture, twelvedeviceskeepthefirsttenandendtheenumeration)
{
    for (int n = 1; n <= 12; ++n)
        sound.playbackdevices.push_back(device(n, "out"));
    list();

    ASSERT_EQ(tables.nplayguids, maxdevices);
    ASSERT_EQ(playlist.items.size(), 10u);
    EXPECT_EQ(playlist.items.back(), "out 10");
    EXPECT_EQ(tables.playguids[9], idof(10));
    // Ten stored: the eleventh call says stop, and no twelfth call comes.
    std::vector<bool> expected(10, true);
    expected.push_back(false);
    EXPECT_EQ(sound.playbackcallbackresults, expected);
    // The capture side is a separate table.
    EXPECT_EQ(tables.nrecguids, 0);
}

TEST_F(devicesfixture, afulltableendstheenumerationevenonadevicethatwouldbeskipped)
{
    for (int n = 1; n <= 10; ++n)
        sound.capturedevices.push_back(device(n, "in"));
    sound.capturedevices.push_back({std::nullopt, "no identifier"});
    list();
    // With ten entries stored, the eleventh device has no identifier. A skipped device normally
    // answers true, so the false here shows that the full table is what decides.
    EXPECT_EQ(sound.capturecallbackresults.back(), false);
}

TEST_F(devicesfixture, nocapturedeviceleavesthecapturelistemptyandthedefaultselected)
{
    sound.playbackdevices = {device(1, "out")};
    list();
    // The first call runs with index -1, the second with index 0 on an empty list; neither may
    // touch the null identifier.
    RecDevListSelect(tables, reclist);
    reclist.current = 0;
    RecDevListSelect(tables, reclist);

    EXPECT_TRUE(reclist.items.empty());
    EXPECT_EQ(tables.nrecguids, 0);
    EXPECT_EQ(tables.recguid, nulldeviceid);
}

TEST_F(devicesfixture, failedenumerationsleavethelistsempty)
{
    sound.playbackdevices = {device(1, "out")};
    sound.capturedevices = {device(2, "in")};
    // Both sides have a device to report, so empty tables can only come from the failures. The
    // call list below also shows that a failed playback enumeration does not keep capture from
    // being tried.
    sound.failat(sim::call::enumerateplayback);
    sound.failat(sim::call::enumeratecapture);
    list();
    EXPECT_EQ(tables.nplayguids, 0);
    EXPECT_EQ(tables.nrecguids, 0);
    EXPECT_TRUE(playlist.items.empty());
    // Playback is always enumerated before capture.
    EXPECT_EQ(sound.calls(), (std::vector{sim::call::enumerateplayback, sim::call::enumeratecapture}));
}

TEST_F(devicesfixture, selectioncopiestheentryatthelistsindex)
{
    for (int n = 1; n <= 4; ++n) {
        sound.playbackdevices.push_back(device(n, "out"));
        // Capture numbers are shifted by 10, so an identifier taken from the wrong table shows up:
        // index 2 is 13 for capture but would be 3 for playback.
        sound.capturedevices.push_back(device(10 + n, "in"));
    }
    list();

    reclist.current = 2;
    RecDevListSelect(tables, reclist);
    EXPECT_EQ(tables.recguid, idof(13));
    EXPECT_EQ(tables.playguid, nulldeviceid);

    playlist.current = 0;
    PlayDevListSelect(tables, playlist);
    EXPECT_EQ(tables.playguid, idof(1));
    EXPECT_EQ(tables.recguid, idof(13));
}

TEST_F(devicesfixture, anindexoutsidethelistchangesnothing)
{
    for (int n = 1; n <= 3; ++n) {
        sound.playbackdevices.push_back(device(n, "out"));
        sound.capturedevices.push_back(device(10 + n, "in"));
    }
    list();
    // A valid choice comes first, so that an ignored index can be told from one that resets the
    // identifier to null.
    playlist.current = 1;
    PlayDevListSelect(tables, playlist);
    reclist.current = 1;
    RecDevListSelect(tables, reclist);

    // No selection, one past the three stored entries, one past the ten-entry table, and far
    // outside.
    for (int index : {-1, 3, 10, 1000}) {
        playlist.current = index;
        reclist.current = index;
        PlayDevListSelect(tables, playlist);
        RecDevListSelect(tables, reclist);
        EXPECT_EQ(tables.playguid, idof(2)) << index;
        EXPECT_EQ(tables.recguid, idof(12)) << index;
    }
}

// What the lists offer of the devices a backend finds: only the usable ones,
// in an order that does not depend on what else is plugged in.
std::vector<std::string> descriptions(const std::vector<devicecandidate>& candidates)
{
    std::vector<std::string> out;
    for (const offereddevice& d : offerdevices(candidates))
        out.push_back(d.description);
    return out;
}

TEST(offerdevices, onlyusabledevicesinhostapiorderthenbyname)
{
    const std::vector<devicecandidate> candidates = {
        {"ALSA", "hw:Loopback", false},   // cannot run 4 channels at 96000 Hz
        {"ALSA", "USB Quad", true},
        {"ALSA", "pulse", true},
        {"JACK Audio Connection Kit", "system", true},
        {"ALSA", "default", true},
        {"OSS", "/dev/dsp", false},
    };
    // Upper case sorts before lower case, so "USB Quad" precedes "default".
    EXPECT_EQ(descriptions(candidates), (std::vector<std::string>{"ALSA: USB Quad", "ALSA: default", "ALSA: pulse",
                                                                  "JACK Audio Connection Kit: system"}));
    // Each offered entry points back at its candidate.
    const auto offered = offerdevices(candidates);
    ASSERT_EQ(offered.size(), 4u);
    // The index counts unusable candidates too: "USB Quad" is offered first but stands second in
    // the input, after the loopback device.
    EXPECT_EQ(offered[0].candidate, 1u);
    EXPECT_EQ(offered[3].candidate, 3u);
    EXPECT_TRUE(offerdevices(std::vector<devicecandidate>{{"ALSA", "hw:0", false}}).empty());
}

TEST(offerdevices, namesakesarenumberedandkeeptheiridentifierwhateverelseisusable)
{
    // Two identical interfaces: the second is "(2)" in the list. Its
    // identifier counts the first even on a day when the first cannot run the
    // stream (busy, or unplugged and plugged in elsewhere in the order).
    std::vector<devicecandidate> candidates = {
        {"ALSA", "USB Quad", true}, {"ALSA", "pulse", true}, {"ALSA", "USB Quad", true}};
    const auto both = offerdevices(candidates);
    ASSERT_EQ(both.size(), 3u);
    EXPECT_EQ(both[0].description, "ALSA: USB Quad");
    EXPECT_EQ(both[1].description, "ALSA: USB Quad (2)");
    EXPECT_EQ(both[1].candidate, 2u);
    EXPECT_NE(both[0].id, both[1].id);

    candidates[0].usable = false;
    const auto second = offerdevices(candidates);
    ASSERT_EQ(second.size(), 2u);
    // The number stays as well: the unusable first namesake is still counted, though it is not
    // offered.
    EXPECT_EQ(second[0].description, "ALSA: USB Quad (2)");
    EXPECT_EQ(second[0].id, both[1].id);
    EXPECT_EQ(second[1].id, both[2].id);

    // The same host API and name make the same identifier from run to run;
    // any difference makes another one, and none is the default's.
    EXPECT_EQ(deviceidfor("ALSA", "pulse", 0), both[2].id);
    // The first three cases each change one part of ALSA, pulse, 0: the name, the host API, then
    // the count of earlier namesakes. The last has both strings empty.
    for (const auto& [api, name, earlier] :
         std::vector<std::tuple<std::string, std::string, int>>{{"ALSA", "USB Quad", 0}, {"OSS", "pulse", 0},
                                                                 {"ALSA", "pulse", 1}, {"", "", 0}}) {
        EXPECT_NE(deviceidfor(api, name, earlier), both[2].id) << api << ' ' << name << ' ' << earlier;
        EXPECT_NE(deviceidfor(api, name, earlier), nulldeviceid);
    }
}

}  // namespace
}  // namespace zelvane::audio
