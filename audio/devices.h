// The playback and capture device lists: identifiers stored in step with the
// items of two list views, filled once at start-up, and the user's choice of
// one device of each kind.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace zelvane::audio {

inline constexpr int maxdevices = 10;

// The stream format every listed device must be able to run: the record's two
// channels in, the four decoded channels out, at the stream rate.
inline constexpr int capturechannels = 2;
inline constexpr int playbackchannels = 4;

// One device as a backend finds it, before the lists decide whether and where
// to offer it. `usable` is the backend's verdict that the device can run the
// stream format of the kind being listed (for PortAudio: Pa_IsFormatSupported
// with the sample formats the stream is really opened with).
struct devicecandidate {
    std::string hostapi;
    std::string name;
    bool usable = false;
};

// A device the lists offer: its identifier, its description ("host API:
// device name", with " (2)", " (3)" ... for further devices of the same name)
// and the position of its candidate.
struct offereddevice {
    deviceid id;
    std::string description;
    std::size_t candidate = 0;
};

// The identifier of the `earlier`-th further device of this host API and name:
// a hash, stable from run to run whatever else is plugged in, never all zero.
deviceid deviceidfor(std::string_view hostapi, std::string_view name, int earlier);

// The usable candidates in a stable order: host APIs in the order the
// candidates first name them, devices within a host API by name, devices of
// the same name in candidate order. A device that cannot run the format is left
// out, so that the ten places of a list go to devices that can; it still counts
// for the numbering of its namesakes, so that every device keeps its
// identifier whether or not its neighbours are usable today.
std::vector<offereddevice> offerdevices(std::span<const devicecandidate> candidates);

// What a list of devices on screen (a combo box, or the command-line tool's
// table) offers: append an item, tell which item is chosen (-1 for none).
class devicelistview {
public:
    virtual void additem(std::string_view description) = 0;
    virtual int currentindex() const = 0;

protected:
    ~devicelistview() = default;
};

// Item i of a view describes entry i of the table of the same kind; entries
// from the count on stay zero. The selected identifiers are all zero until the
// user chooses, which opens the default devices.
struct devicetables {
    std::array<deviceid, maxdevices> playguids{};
    std::int32_t nplayguids = 0;
    std::array<deviceid, maxdevices> recguids{};
    std::int32_t nrecguids = 0;
    deviceid playguid{};
    deviceid recguid{};
};

// What the enumeration callbacks reach through their context.
struct enumtarget {
    devicetables& tables;
    devicelistview& list;
};

// Enumeration callbacks (context: an enumtarget). Each ends the enumeration
// once ten entries of its kind are stored; a device without identifier or
// description is skipped and the enumeration goes on.
bool EnumPlayDev(const deviceid* id, const char* description, const char* module, void* context);
bool EnumRecDev(const deviceid* id, const char* description, const char* module, void* context);

// Sets both counts to 0, then enumerates the playback devices into playlist,
// then the capture devices into reclist. Enumeration failures leave a list
// empty and are otherwise ignored.
void listdevices(platform& sound, devicetables& tables, devicelistview& playlist, devicelistview& reclist);

// Copy the entry at the view's current index into the selected identifier.
// An index of -1 (no item) or past the count changes nothing.
void PlayDevListSelect(devicetables& tables, const devicelistview& playlist);
void RecDevListSelect(devicetables& tables, const devicelistview& reclist);

}  // namespace zelvane::audio
