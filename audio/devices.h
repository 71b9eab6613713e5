// The playback and capture device lists: identifiers stored in step with the
// items of two list views, filled once at start-up, and the user's choice of
// one device of each kind.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform.h"

namespace zelvane::audio {

inline constexpr int maxdevices = 10;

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
