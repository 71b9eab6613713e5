/*
 * Builds the device lists and records the user's choice from them. One half is pure computation:
 * offerdevices filters and orders a backend's candidates, numbers namesakes and has deviceidfor
 * hash each one into an identifier. The other half fills the tables: listdevices passes two
 * callbacks to the platform, and both end in storedevice, which extends a table and its view
 * together. The selection functions rely on that shared index, so they find nothing to copy until
 * listdevices has run.
 */
#include "devices.h"

#include <algorithm>
#include <map>
#include <utility>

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
    // Entry and item are added in the same call, so a skipped device leaves no gap that would
    // shift later selections.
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

deviceid deviceidfor(std::string_view hostapi, std::string_view name, int earlier)
{
    std::string key;
    // The newlines keep the field boundaries in the key: without them "ab" + "c" and "a" + "bc"
    // would hash alike.
    key.append(hostapi).append(1, '\n').append(name).append(1, '\n').append(std::to_string(earlier));
    // Two 64-bit FNV-1a hashes with different starting values make the 16 bytes.
    deviceid id{};
    const std::uint64_t seeds[2] = {0xcbf29ce484222325ull, 0x84222325cbf29ce4ull};
    for (std::size_t half = 0; half < 2; ++half) {
        std::uint64_t h = seeds[half];
        for (const char c : key) {
            // Without the cast, a signed char such as 0xC3 would be sign-extended and flip the
            // upper 56 bits too, so identifiers would differ between platforms.
            h ^= static_cast<unsigned char>(c);
            h *= 0x100000001b3ull;
        }
        // Shifting writes the low byte first on any machine, whatever its byte order.
        for (std::size_t i = 0; i < 8; ++i)
            id[8 * half + i] = static_cast<std::uint8_t>(h >> (8 * i));
    }
    // All zero means "the default device"; a real device must never hash to it.
    if (id == nulldeviceid)
        id[0] = 1;
    return id;
}

std::vector<offereddevice> offerdevices(std::span<const devicecandidate> candidates)
{
    struct entry {
        std::size_t apirank;
        int earlier;
        std::size_t candidate;
    };
    std::vector<std::string_view> apis;
    std::map<std::pair<std::string_view, std::string_view>, int> seen;
    std::vector<entry> usable;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const devicecandidate& c = candidates[i];
        const auto api = std::find(apis.begin(), apis.end(), std::string_view(c.hostapi));
        // For a new host API this is the current size, the index push_back then gives it; it is
        // computed first because push_back may invalidate the iterator.
        const std::size_t rank = static_cast<std::size_t>(api - apis.begin());
        if (api == apis.end())
            apis.push_back(c.hostapi);
        // Of three namesakes with the second unusable, the others get 0 and 2, shown as no suffix
        // and " (3)".
        const int earlier = seen[{c.hostapi, c.name}]++;
        if (c.usable)
            usable.push_back({rank, earlier, i});
    }
    // Namesakes compare equal, so stability alone keeps their order. Names compare bytewise:
    // "Zoom" precedes "alto".
    std::stable_sort(usable.begin(), usable.end(), [&](const entry& a, const entry& b) {
        if (a.apirank != b.apirank)
            return a.apirank < b.apirank;
        return candidates[a.candidate].name < candidates[b.candidate].name;
    });

    std::vector<offereddevice> offered;
    offered.reserve(usable.size());
    for (const entry& e : usable) {
        const devicecandidate& c = candidates[e.candidate];
        std::string description = c.hostapi + ": " + c.name;
        if (e.earlier > 0)
            description += " (" + std::to_string(e.earlier + 1) + ")";
        offered.push_back({deviceidfor(c.hostapi, c.name, e.earlier), std::move(description), e.candidate});
    }
    return offered;
}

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
    // Old identifiers stay in the tables, out of reach behind the count; the views are not
    // cleared, so they must arrive empty.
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
