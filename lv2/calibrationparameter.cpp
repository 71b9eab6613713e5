/*
 * Turns patch messages in the host's atoms into a parametermessage and writes the calibration path
 * back out as a patch:Set. Both directions work on the integer ids that parameteruris maps once,
 * so it has to be built first; a calibration id of 0 turns both off. The path in a message is not
 * copied but points into the host's atom, so it lasts only as long as that atom.
 */
#include "calibrationparameter.h"

#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>

#include <algorithm>
#include <cstring>

#include "plugin.h"

namespace zelvane::lv2 {

parameteruris::parameteruris(const LV2_URID_Map* map) noexcept
{
    if (map == nullptr) return;
    const auto id = [map](const char* uri) { return map->map(map->handle, uri); };
    calibration = id(calibrationuri);
    atomobject = id(LV2_ATOM__Object);
    atomblank = id(LV2_ATOM__Blank);
    atompath = id(LV2_ATOM__Path);
    atomstring = id(LV2_ATOM__String);
    atomurid = id(LV2_ATOM__URID);
    patchset = id(LV2_PATCH__Set);
    patchget = id(LV2_PATCH__Get);
    patchproperty = id(LV2_PATCH__property);
    patchvalue = id(LV2_PATCH__value);
}

namespace {

// The text of a Path or String atom, without its terminating zero.
std::optional<std::string_view> textof(const parameteruris& uris, const LV2_Atom* atom) noexcept
{
    if (atom == nullptr || (atom->type != uris.atompath && atom->type != uris.atomstring)) return std::nullopt;
    const char* body = static_cast<const char*>(LV2_ATOM_BODY_CONST(atom));
    // strnlen stops at the atom's size, so a body without a terminating zero is not read past its
    // end.
    return std::string_view(body, strnlen(body, atom->size));
}

bool namescalibration(const parameteruris& uris, const LV2_Atom* property) noexcept
{
    return property != nullptr && property->type == uris.atomurid &&
           reinterpret_cast<const LV2_Atom_URID*>(property)->body == uris.calibration;
}

}  // namespace

parametermessage readmessage(const parameteruris& uris, const LV2_Atom* atom) noexcept
{
    if (uris.calibration == 0 || atom == nullptr) return {};
    const auto* object = reinterpret_cast<const LV2_Atom_Object*>(atom);
    // The size is checked before otype is read, since a shorter atom holds no whole object body.
    const bool isobject = (atom->type == uris.atomobject || atom->type == uris.atomblank) &&
                          atom->size >= sizeof(LV2_Atom_Object_Body);
    const auto looksobject = [&](LV2_URID otype) { return isobject && object->body.otype == otype; };
    if (looksobject(uris.patchset)) {
        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;
        // A key that is not found leaves its pointer null, which the checks below turn into a
        // message of kind other; the final 0 ends the argument list.
        lv2_atom_object_get(object, uris.patchproperty, &property, uris.patchvalue, &value, 0);
        if (!namescalibration(uris, property)) return {};
        const std::optional<std::string_view> path = textof(uris, value);
        if (!path) return {};
        // The smaller value counts the zero only if the atom holds it: a 6-byte path gives 7 in a
        // 7-byte atom and 6 in a 6-byte one.
        return {parametermessage::kind::set, *path,
                static_cast<std::uint32_t>(std::min<std::size_t>(path->size() + 1, value->size))};
    }
    if (looksobject(uris.patchget)) {
        const LV2_Atom* property = nullptr;
        lv2_atom_object_get(object, uris.patchproperty, &property, 0);
        if (property == nullptr || namescalibration(uris, property)) return {parametermessage::kind::get, {}};
    }
    return {};
}

void announce(LV2_Atom_Forge& forge, const parameteruris& uris, std::string_view path) noexcept
{
    if (uris.calibration == 0) return;
    LV2_Atom_Forge_Frame frame;
    // An event is its time stamp followed by its body, so this order is fixed; a 0 from the forge
    // means no room.
    if (lv2_atom_forge_frame_time(&forge, 0) == 0) return;
    if (lv2_atom_forge_object(&forge, &frame, 0, uris.patchset) == 0) return;
    lv2_atom_forge_key(&forge, uris.patchproperty);
    lv2_atom_forge_urid(&forge, uris.calibration);
    lv2_atom_forge_key(&forge, uris.patchvalue);
    lv2_atom_forge_path(&forge, path.data(), static_cast<std::uint32_t>(path.size()));
    lv2_atom_forge_pop(&forge, &frame);
}

}  // namespace zelvane::lv2
