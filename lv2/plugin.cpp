// The LV2 entry point: three descriptors over one decoder class, with the
// worker and state interfaces that carry the calibration profile.
#include "plugin.h"

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/core/lv2_util.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "calibrationparameter.h"
#include "controls.h"
#include "dsp/samples.h"
#include "hostrun.h"
#include "latency.h"
#include "profilefile.h"

namespace zelvane::lv2 {
namespace {

// The sessions the CD-4 chain decodes natively. In any other the plugin
// still instantiates (a host that tries a plugin at a rate of its own choosing,
// as Audacity does when it first scans, would otherwise reject it for good)
// and passes the capture through as stereo: below 96 kHz the carrier's band,
// up to 45 kHz, does not fit under half the rate (at 88.2 kHz its top folds
// over), and the chain is designed for these three rates alone.
constexpr std::array<double, 3> sessionrates{96000, 176400, 192000};

bool decodesat(double rate)
{
    return std::find(sessionrates.begin(), sessionrates.end(), rate) != sessionrates.end();
}

// Frames a passthrough run copies at a time through its own buffers, which
// makes it indifferent to outputs that are inputs' buffers.
constexpr std::size_t passthroughframes = 256;

// The output ports' ranges, as the Turtle description states them.
constexpr float lowestcnr = -40, highestcnr = 100;
constexpr float mostclicks = 16777216;  // where a float stops counting by one

// One plugin instance: the ports the host connected, the decoder and the
// calibration profile.
//
// Threads: run() and workresponse() on the host's audio thread; work() on its
// worker thread (or inside schedule_work, where a host runs the worker at
// once); save() on any thread, also while run() runs; restore(), activate()
// and the rest on the host's instantiation thread, never beside the others.
// The audio thread owns `profile`, `activepath` and everything the ports
// give; work(), save() and restore() share only `savedpath`, under
// `savedlock`, which the audio thread never takes.
class instance {
public:
    instance(variant kind, double sessionrate, const LV2_Feature* const* features)
        : kind(kind), rate(static_cast<int>(sessionrate)), uris(mapfrom(features))
    {
        if (decodesat(sessionrate)) decoder.emplace(rate);
        lv2_features_query(features, LV2_LOG__log, &log, false, LV2_URID__map, &map, false, LV2_WORKER__schedule,
                           &schedule, false, LV2_STATE__mapPath, &instancemappath, false, LV2_STATE__freePath,
                           &instancefreepath, false, nullptr);
        lv2_log_logger_init(&logger, const_cast<LV2_URID_Map*>(map), const_cast<LV2_Log_Log*>(log));
        if (map != nullptr) lv2_atom_forge_init(&forge, const_cast<LV2_URID_Map*>(map));
        if (map != nullptr && schedule == nullptr && log != nullptr)
            lv2_log_note(&logger, "Zelvane: the host offers no worker, so a calibration profile can come only "
                                  "from a saved session\n");
        // Once per instance, where the host shows it (without a host log,
        // the logger writes to stderr).
        if (!decoder) {
            const char* why = sessionrate < sessionrates.front() ? "CD-4 needs a 96 kHz or faster session"
                                                                 : "CD-4 decodes in a 96, 176.4 or 192 kHz session";
            lv2_log_warning(&logger, "Zelvane: %s; this one runs at %.0f Hz. Left and right pass to the front "
                                     "unchanged, the back stays silent and the carrier lamp off\n",
                            why, sessionrate);
        }
    }

    void connect(std::uint32_t port, void* data) noexcept
    {
        if (port < 2) {
            inputs[port] = static_cast<const float*>(data);
        } else if (port < firstcontrol(kind)) {
            outputs[port - 2] = static_cast<float*>(data);
        } else if (port < messageinport(kind)) {
            controls[port - firstcontrol(kind)] = static_cast<float*>(data);
        } else if (port == messageinport(kind)) {
            messages = static_cast<const LV2_Atom_Sequence*>(data);
        } else if (port == notifyport(kind)) {
            notify = static_cast<LV2_Atom_Sequence*>(data);
        }
    }

    void activate()
    {
        if (decoder) decoder->reset();
        clicks = {};
        announcepending = true;
    }

    void run(std::uint32_t frames) noexcept
    {
        const bool notifying = beginnotify();
        readmessages();

        const std::span<const float> left(inputs[0], frames), right(inputs[1], frames);
        if (decoder) {
            decoder->configure(settingsfrom(controls, profile, rate));
            report(decoder->run(left, right, quadrouting()), decoder->latencyframes());
        } else {
            passthrough(left, right, quadrouting());
            report(blockresult{}, 0);
        }

        if (notifying) {
            if (announcepending) announce(forge, uris, {activepath.data(), activepathbytes});
            lv2_atom_forge_pop(&forge, &notifyframe);
        }
        announcepending = announcepending && !notifying;
    }

    // The worker: the path a patch:Set named, read and parsed here.
    LV2_Worker_Status work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle, std::uint32_t size,
                           const void* data)
    {
        const char* text = static_cast<const char*>(data);
        const std::string path(text, strnlen(text, size));
        if (path.size() > maxpathbytes) {
            lv2_log_error(&logger, "Zelvane: calibration profile %.200s...: the path is longer than %zu bytes; the "
                                   "profile in force stays\n", path.c_str(), maxpathbytes);
            return LV2_WORKER_SUCCESS;
        }
        const profileload loaded = loadprofilefile(path);
        if (!loaded.profile) {
            lv2_log_error(&logger, "Zelvane: calibration profile %s; the profile in force stays\n",
                          loaded.error.c_str());
            return LV2_WORKER_SUCCESS;
        }
        profileresponse response;
        response.profile = *loaded.profile;
        response.pathbytes = static_cast<std::uint32_t>(path.size());
        std::copy(path.begin(), path.end(), response.path.begin());
        const LV2_Worker_Status status = respond(handle, response.sentbytes(), &response);
        if (status != LV2_WORKER_SUCCESS) {
            lv2_log_error(&logger, "Zelvane: calibration profile %s: the host could not take it to the decoder; the "
                                   "profile in force stays\n", path.c_str());
            return status;
        }
        const std::lock_guard lock(savedlock);
        savedpath = path;
        return LV2_WORKER_SUCCESS;
    }

    // The worker's answer, on the audio thread after a run: the profile for
    // the runs that follow.
    void workresponse(std::uint32_t size, const void* data) noexcept
    {
        if (size < offsetof(profileresponse, path) || size > sizeof(profileresponse)) return;
        std::memcpy(&incoming, data, size);
        if (incoming.sentbytes() != size) return;
        profile = incoming.profile;
        activepath = incoming.path;
        activepathbytes = incoming.pathbytes;
        announcepending = true;
    }

    LV2_State_Status save(LV2_State_Store_Function store, LV2_State_Handle handle, const LV2_Feature* const* features)
    {
        std::string path;
        {
            const std::lock_guard lock(savedlock);
            path = savedpath;
        }
        // No profile: nothing stored, which a restore reads as none.
        if (path.empty() || uris.calibration == 0) return LV2_STATE_SUCCESS;
        const paths mapping = pathsfrom(features);
        char* abstract = mapping.map != nullptr ? mapping.map->abstract_path(mapping.map->handle, path.c_str())
                                                : nullptr;
        const char* stored = abstract != nullptr ? abstract : path.c_str();
        const LV2_State_Status status = store(handle, uris.calibration, stored, std::strlen(stored) + 1,
                                              uris.atompath, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
        mapping.release(abstract);
        return status;
    }

    LV2_State_Status restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                             const LV2_Feature* const* features)
    {
        if (uris.calibration == 0) return LV2_STATE_SUCCESS;
        std::size_t size = 0;
        std::uint32_t type = 0, flags = 0;
        const void* value = retrieve(handle, uris.calibration, &size, &type, &flags);
        std::string path;
        if (value != nullptr) {
            if (type != uris.atompath) {
                lv2_log_error(&logger, "Zelvane: the saved calibration profile is not a path; the profile in force "
                                       "stays\n");
                return LV2_STATE_ERR_BAD_TYPE;
            }
            const char* text = static_cast<const char*>(value);
            const std::string abstract(text, strnlen(text, size));
            const paths mapping = pathsfrom(features);
            char* absolute = mapping.map != nullptr
                                 ? mapping.map->absolute_path(mapping.map->handle, abstract.c_str())
                                 : nullptr;
            path = absolute != nullptr ? absolute : abstract;
            mapping.release(absolute);
        }
        // Restore runs beside nothing else of this instance: the file is
        // read here, and the profile goes straight into the settings.
        const profileload loaded = path.size() <= maxpathbytes
                                       ? loadprofilefile(path)
                                       : profileload{std::nullopt, path.substr(0, 200) + "...: the path is too long"};
        if (!loaded.profile) {
            lv2_log_error(&logger, "Zelvane: calibration profile %s; the profile in force stays\n",
                          loaded.error.c_str());
            return LV2_STATE_SUCCESS;
        }
        profile = *loaded.profile;
        std::copy(path.begin(), path.end(), activepath.begin());
        activepathbytes = static_cast<std::uint32_t>(path.size());
        announcepending = true;
        const std::lock_guard lock(savedlock);
        savedpath = path;
        return LV2_STATE_SUCCESS;
    }

private:
    static const LV2_URID_Map* mapfrom(const LV2_Feature* const* features) noexcept
    {
        return static_cast<const LV2_URID_Map*>(lv2_features_data(features, LV2_URID__map));
    }

    // The host's path mapping for one save or restore: the call's own
    // features first, then those given at instantiation.
    struct paths {
        const LV2_State_Map_Path* map = nullptr;
        const LV2_State_Free_Path* freepath = nullptr;
        void release(char* path) const noexcept
        {
            if (path == nullptr) return;
            if (freepath != nullptr) {
                freepath->free_path(freepath->handle, path);
            } else {
                std::free(path);
            }
        }
    };
    paths pathsfrom(const LV2_Feature* const* features) const noexcept
    {
        paths p{instancemappath, instancefreepath};
        if (features != nullptr) {
            if (const void* m = lv2_features_data(features, LV2_STATE__mapPath))
                p.map = static_cast<const LV2_State_Map_Path*>(m);
            if (const void* f = lv2_features_data(features, LV2_STATE__freePath))
                p.freepath = static_cast<const LV2_State_Free_Path*>(f);
        }
        return p;
    }

    float* port(control which) const noexcept { return controls[static_cast<std::size_t>(which)]; }

    // The notify port as a sequence the forge writes into; false when the
    // host did not connect it or the forge cannot work without a map.
    bool beginnotify() noexcept
    {
        if (notify == nullptr || map == nullptr) return false;
        const std::uint32_t capacity = notify->atom.size;
        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<std::uint8_t*>(notify), capacity);
        return lv2_atom_forge_sequence_head(&forge, &notifyframe, 0) != 0;
    }

    void readmessages() noexcept
    {
        if (messages == nullptr) return;
        // Events hold 64-bit times, but not every host hands the sequence
        // over 64-bit aligned (jalv's buffers sit 4 bytes off): read a copy
        // in a buffer of our own, which is. A sequence too large for it (no
        // message of ours comes near) is left unread, and the profile in
        // force is announced so that the host sees nothing changed.
        const std::size_t bytes = sizeof(LV2_Atom) + messages->atom.size;
        if (bytes > messagecopy.size() * sizeof(std::uint64_t)) {
            announcepending = true;
            return;
        }
        std::memcpy(messagecopy.data(), messages, bytes);
        const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*>(messagecopy.data());
        LV2_ATOM_SEQUENCE_FOREACH(sequence, event)
        {
            const parametermessage message = readmessage(uris, &event->body);
            if (message.what == parametermessage::kind::get) announcepending = true;
            if (message.what != parametermessage::kind::set) continue;
            // The path with its terminating zero, copied by the host. A host
            // without a worker, or whose ring is full, leaves the profile as
            // it is: the announcement tells it which file is still in force.
            const bool sent = schedule != nullptr && message.path.size() <= maxpathbytes &&
                              schedule->schedule_work(schedule->handle, message.pathbytes,
                                                      message.path.data()) == LV2_WORKER_SUCCESS;
            if (!sent) announcepending = true;
        }
    }

    // A session the chain does not decode: the capture as stereo, left
    // and right to the front, the back silent.
    static void passthrough(std::span<const float> left, std::span<const float> right,
                            const quadoutputs& outputs) noexcept
    {
        std::array<float, passthroughframes> l{}, r{};
        for (std::size_t first = 0; first < left.size(); first += passthroughframes) {
            const std::size_t n = std::min(passthroughframes, left.size() - first);
            std::copy_n(left.begin() + static_cast<std::ptrdiff_t>(first), n, l.begin());
            std::copy_n(right.begin() + static_cast<std::ptrdiff_t>(first), n, r.begin());
            const std::array<const float*, 4> sources{l.data(), r.data(), nullptr, nullptr};
            for (std::size_t channel = 0; channel < outputs.size(); ++channel) {
                if (outputs[channel] == nullptr) continue;
                float* out = outputs[channel] + first;
                if (sources[channel] != nullptr) {
                    std::copy_n(sources[channel], n, out);
                } else {
                    std::fill_n(out, n, 0.0f);
                }
            }
        }
    }

    void report(const blockresult& result, double latencyframes) noexcept
    {
        const auto put = [this](control which, float value) {
            if (float* p = port(which)) *p = value;
        };
        put(control::carrier, result.carrier ? 1.0f : 0.0f);
        put(control::latency, static_cast<float>(reportedlatency(latencyframes)));
        for (std::size_t side = 0; side < 2; ++side) {
            const carrierreading& reading = result.sides[side];
            clicks[side] += reading.clicks;
            put(side == 0 ? control::cnrleft : control::cnrright, std::clamp(reading.cnrdb, lowestcnr, highestcnr));
            put(side == 0 ? control::blendleft : control::blendright, std::clamp(reading.blend, 0.0f, 1.0f));
            put(side == 0 ? control::clicksleft : control::clicksright,
                std::min(static_cast<float>(clicks[side]), mostclicks));
        }
    }

    // The pair plugins route their two outputs to the front or the back.
    quadoutputs quadrouting() const noexcept
    {
        // A pair's two ports sit in slots 0 and 1 either way; only their place among the four
        // decoded channels differs.
        switch (kind) {
        case variant::quad: return {outputs[0], outputs[1], outputs[2], outputs[3]};
        case variant::frontpair: return {outputs[0], outputs[1], nullptr, nullptr};
        case variant::backpair: return {nullptr, nullptr, outputs[0], outputs[1]};
        }
        return {};
    }

    variant kind;
    int rate;
    std::array<const float*, 2> inputs{};
    std::array<float*, 4> outputs{};
    controlports controls{};
    const LV2_Atom_Sequence* messages = nullptr;
    // The control sequence as read, 64-bit aligned (readmessages).
    std::array<std::uint64_t, 8192> messagecopy{};
    LV2_Atom_Sequence* notify = nullptr;
    std::optional<hostrun> decoder;  // none in a session the chain does not decode
    std::array<std::uint64_t, 2> clicks{};

    const LV2_Log_Log* log = nullptr;
    const LV2_URID_Map* map = nullptr;
    const LV2_Worker_Schedule* schedule = nullptr;
    const LV2_State_Map_Path* instancemappath = nullptr;
    const LV2_State_Free_Path* instancefreepath = nullptr;
    LV2_Log_Logger logger{};
    LV2_Atom_Forge forge{};
    LV2_Atom_Forge_Frame notifyframe{};
    parameteruris uris;

    // The audio thread's: the profile in force and its file.
    calibrationprofile profile;
    std::array<char, maxpathbytes> activepath{};
    std::uint32_t activepathbytes = 0;
    bool announcepending = true;
    profileresponse incoming;

    // The file a save() stores: the last one loaded.
    std::mutex savedlock;
    std::string savedpath;
};

template <variant kind>
LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features)
{
    try {
        return new instance(kind, rate, features);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

instance& self(LV2_Handle handle)
{
    return *static_cast<instance*>(handle);
}

LV2_Worker_Status work(LV2_Handle h, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                       std::uint32_t size, const void* data)
{
    try {
        return self(h).work(respond, handle, size, data);
    } catch (const std::bad_alloc&) {
        return LV2_WORKER_ERR_UNKNOWN;
    }
}

LV2_Worker_Status workresponse(LV2_Handle h, std::uint32_t size, const void* data)
{
    self(h).workresponse(size, data);
    return LV2_WORKER_SUCCESS;
}

LV2_State_Status save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, std::uint32_t,
                      const LV2_Feature* const* features)
{
    try {
        return self(h).save(store, handle, features);
    } catch (const std::bad_alloc&) {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_State_Status restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, std::uint32_t,
                         const LV2_Feature* const* features)
{
    try {
        return self(h).restore(retrieve, handle, features);
    } catch (const std::bad_alloc&) {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

constexpr LV2_Worker_Interface workerinterface{&work, &workresponse, nullptr};
constexpr LV2_State_Interface stateinterface{&save, &restore};

const void* extensiondata(const char* uri)
{
    if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &workerinterface;
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &stateinterface;
    return nullptr;
}

template <variant kind>
constexpr LV2_Descriptor describe(const char* uri)
{
    return {
        uri,
        &instantiate<kind>,
        [](LV2_Handle h, std::uint32_t port, void* data) { self(h).connect(port, data); },
        [](LV2_Handle h) {
            // A decoder that cannot be built leaves the old one in place.
            try {
                self(h).activate();
            } catch (const std::bad_alloc&) {
            }
        },
        [](LV2_Handle h, std::uint32_t frames) { self(h).run(frames); },
        [](LV2_Handle) {},
        [](LV2_Handle h) { delete &self(h); },
        &extensiondata,
    };
}

// The position here is the index the host asks for. Static storage keeps the returned pointers
// valid after the call.
constexpr std::array<LV2_Descriptor, 3> descriptors{
    describe<variant::quad>(quaduri),
    describe<variant::frontpair>(frontpairuri),
    describe<variant::backpair>(backpairuri),
};

}  // namespace
}  // namespace zelvane::lv2

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index)
{
    // Hosts count up from 0 until they get null, here at index 3.
    return index < zelvane::lv2::descriptors.size() ? &zelvane::lv2::descriptors[index] : nullptr;
}
