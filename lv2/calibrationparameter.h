// The calibration profile as an LV2 parameter, the way convolution plugins
// keep their impulse-response files: a patch:writable parameter
// (calibrationuri in plugin.h) whose value is an atom:Path.
//
// - A host (or its generic interface) sets it with a patch:Set on the
//   "control" atom port and asks for it with a patch:Get; the plugin answers
//   and announces every change with a patch:Set on the "notify" port.
// - run() never touches the file: it hands the path to the host's worker
//   (worker:schedule), the worker reads and parses it and answers with the
//   parsed profile as plain data (profileresponse), which run() takes into
//   its settings. A file that cannot be read or parsed is logged through the
//   host's log, naming the file and line, and the profile in force stays.
// - The host's saved session keeps it through the state interface, the path
//   mapped to the host's abstract form (state:mapPath) and back.
//
// The parsing and forging here run in run() (audio thread): nothing
// allocates.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include "dsp/calibrationprofile.h"

namespace zelvane::lv2 {

// The longest path the parameter takes, in bytes: requests and responses
// pass through the host's worker ring, which many hosts keep at a few KiB.
inline constexpr std::size_t maxpathbytes = 2048;

struct parameteruris {
    LV2_URID calibration = 0;
    LV2_URID atomobject = 0;
    LV2_URID atomblank = 0;
    LV2_URID atompath = 0;
    LV2_URID atomstring = 0;
    LV2_URID atomurid = 0;
    LV2_URID patchset = 0;
    LV2_URID patchget = 0;
    LV2_URID patchproperty = 0;
    LV2_URID patchvalue = 0;

    // All zero without a map: then no message is understood.
    explicit parameteruris(const LV2_URID_Map* map) noexcept;
};

// What the worker hands back to run(): the parsed profile and the file it
// came from (pathbytes of path, no terminating zero). Plain data, copied by
// the host through its ring: only the used part of path is sent.
struct profileresponse {
    calibrationprofile profile;
    std::uint32_t pathbytes = 0;
    std::array<char, maxpathbytes> path{};

    std::uint32_t sentbytes() const noexcept
    {
        return static_cast<std::uint32_t>(offsetof(profileresponse, path)) + pathbytes;
    }
};
static_assert(std::is_trivially_copyable_v<profileresponse> && std::is_standard_layout_v<profileresponse>);

// A message on the control port, read: a patch:Set of the calibration (the
// new path; may be empty: no profile), a patch:Get of it (or of every
// parameter), or something else.
struct parametermessage {
    enum class kind { other, set, get } what = kind::other;
    std::string_view path;
    // The path's bytes inside the atom with its terminating zero, where the
    // atom holds one: what the worker is handed.
    std::uint32_t pathbytes = 0;
};
parametermessage readmessage(const parameteruris& uris, const LV2_Atom* atom) noexcept;

// patch:Set of the calibration to `path`, at frame 0 of the sequence the
// forge is writing. A forge that runs out of room writes what fits (the
// host sees a shorter sequence).
void announce(LV2_Atom_Forge& forge, const parameteruris& uris, std::string_view path) noexcept;

}  // namespace zelvane::lv2
