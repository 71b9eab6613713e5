#include "devices.h"

namespace zelvane::audio {

namespace {

// One enumeration step for either kind. The full-table test comes first so
// that it also ends the enumeration on a device that would have been skipped.
bool storedevice(std::array<deviceid, maxdevices>& ids, std::int32_t& count, devicelistview& list,
                 const deviceid* id, const char* description)
{
    if (count > maxdevices - 1)
        return false;
    // The primary driver comes without an identifier; it is never listed.
    if (id == nullptr || description == nullptr)
        return true;
    ids[static_cast<std::size_t>(count)] = *id;
    list.additem(description);
    ++count;
    return true;
}

void select(const std::array<deviceid, maxdevices>& ids, std::int32_t count, int index, deviceid& selected)
{
    // A list with no current item reports -1; only 0..count-1 name an entry.
    if (index < 0 || index >= count)
        return;
    selected = ids[static_cast<std::size_t>(index)];
}

}  // namespace

bool EnumPlayDev(const deviceid* id, const char* description, const char* /*module*/, void* context)
{
    auto& target = *static_cast<enumtarget*>(context);
    return storedevice(target.tables.playguids, target.tables.nplayguids, target.list, id, description);
}

bool EnumRecDev(const deviceid* id, const char* description, const char* /*module*/, void* context)
{
    auto& target = *static_cast<enumtarget*>(context);
    return storedevice(target.tables.recguids, target.tables.nrecguids, target.list, id, description);
}

void listdevices(platform& sound, devicetables& tables, devicelistview& playlist, devicelistview& reclist)
{
    tables.nplayguids = 0;
    tables.nrecguids = 0;
    enumtarget play{tables, playlist};
    sound.EnumeratePlayback(EnumPlayDev, &play);
    enumtarget rec{tables, reclist};
    sound.EnumerateCapture(EnumRecDev, &rec);
}

void PlayDevListSelect(devicetables& tables, const devicelistview& playlist)
{
    select(tables.playguids, tables.nplayguids, playlist.currentindex(), tables.playguid);
}

void RecDevListSelect(devicetables& tables, const devicelistview& reclist)
{
    select(tables.recguids, tables.nrecguids, reclist.currentindex(), tables.recguid);
}

}  // namespace zelvane::audio
