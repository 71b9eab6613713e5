// A minimal LV2 host for the tests: loads the built bundle's shared object
// with dlopen, as a real host does, and runs one plugin instance on float
// buffers with its control ports connected to plain floats.
//
// With a hostfeatures, the instance also gets what a full host offers: a URI
// map, a log that keeps what it is told, a worker (work is queued when run()
// schedules it, done when the test says so, and its responses are delivered
// after the next run, as jalv and Ardour do) and the state's path mapping
// (abstract paths relative to a session folder). The atom ports are then
// connected: patch messages go in, and what the plugin announces is read.
#pragma once

#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <array>
#include <cstdarg>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lv2/plugin.h"

namespace zelvane::lv2::test {

class pluginlibrary {
public:
    pluginlibrary();
    ~pluginlibrary();
    pluginlibrary(const pluginlibrary&) = delete;
    pluginlibrary& operator=(const pluginlibrary&) = delete;

    const LV2_Descriptor& descriptor(variant v) const;

private:
    void* handle = nullptr;
};

// A saved state: key -> (type, value bytes), as a host keeps it.
struct savedvalue {
    std::uint32_t type = 0;
    std::vector<char> bytes;
    friend bool operator==(const savedvalue&, const savedvalue&) = default;
};
using savedstate = std::map<std::uint32_t, savedvalue>;

class hostfeatures {
public:
    // session: the folder abstract paths are relative to.
    explicit hostfeatures(std::string session = "/tmp");
    hostfeatures(const hostfeatures&) = delete;
    hostfeatures& operator=(const hostfeatures&) = delete;

    // For instantiate(): the map, the log, the worker (unless withworker is
    // false) and the path mapping.
    const LV2_Feature* const* list() const { return withworker ? all.data() : noworker.data(); }
    // For save() and restore(): the path mapping alone.
    const LV2_Feature* const* statefeatures() const { return pathsonly.data(); }
    LV2_URID map(const std::string& uri);
    std::string unmap(LV2_URID id) const;
    LV2_URID_Map* urid() { return &urimap; }

    std::string logged;      // everything the plugin logged
    std::string session;
    bool withworker = true;

    // The worker's queue: requests run() scheduled, responses work() gave,
    // in slots of fixed size, so that scheduling allocates nothing on the
    // host's side either.
    struct message {
        std::uint32_t size = 0;
        std::array<char, 4096> data{};
    };
    struct queue {
        std::array<message, 8> slots{};
        std::size_t count = 0;
        bool push(std::uint32_t size, const void* data);
    };
    queue requests, responses;

private:
    static LV2_URID mapcall(LV2_URID_Map_Handle h, const char* uri);
    static int printfcall(LV2_Log_Handle h, LV2_URID type, const char* format, ...);
    static int vprintfcall(LV2_Log_Handle h, LV2_URID type, const char* format, va_list args);
    static LV2_Worker_Status schedulecall(LV2_Worker_Schedule_Handle h, std::uint32_t size, const void* data);
    static char* abstractcall(LV2_State_Map_Path_Handle h, const char* absolute);
    static char* absolutecall(LV2_State_Map_Path_Handle h, const char* abstract);

    std::vector<std::string> uris;
    LV2_URID_Map urimap{};
    LV2_Log_Log log{};
    LV2_Worker_Schedule schedule{};
    LV2_State_Map_Path mappath{};
    LV2_Feature mapfeature{}, logfeature{}, schedulefeature{}, mappathfeature{};
    std::array<const LV2_Feature*, 5> all{};
    std::array<const LV2_Feature*, 4> noworker{};
    std::array<const LV2_Feature*, 2> pathsonly{};
};

class plugininstance {
public:
    // host: null for a host that offers nothing.
    plugininstance(const pluginlibrary& library, variant v, double rate = 96000, hostfeatures* host = nullptr);
    ~plugininstance();
    plugininstance(const plugininstance&) = delete;
    plugininstance& operator=(const plugininstance&) = delete;

    bool valid() const { return handle != nullptr; }
    void activate() { d.activate(handle); }

    // The control inputs read at the next run; the outputs the last run set.
    float& setting(control c) { return controls[static_cast<std::size_t>(c)]; }
    float reported(control c) const { return controls[static_cast<std::size_t>(c)]; }

    // One run: left/right in, the plugin's outputs (2 or 4) written into out.
    void run(std::span<const float> left, std::span<const float> right, std::span<std::vector<float>> out);
    // The same into outputs already sized to the run: nothing is allocated
    // on the test's side around the plugin's run().
    void runprepared(std::span<const float> left, std::span<const float> right,
                     std::span<std::vector<float>> out);

    // One run processed in place, as hosts may: the first two outputs are
    // connected to the input buffers themselves, which the run overwrites.
    void runinplace(std::span<float> left, std::span<float> right, std::span<std::vector<float>> out);

    // With a host: a patch:Set of the calibration (or a patch:Get) in the
    // next run's control sequence.
    void setcalibration(const std::string& path);
    void askcalibration();
    // Does the worker's queued work now, as a host's worker thread would;
    // the responses reach the plugin after the next run.
    void runworker();
    // The path of the last patch:Set of the calibration the plugin
    // announced on its notify port, if any; forget() clears it.
    std::optional<std::string> announced() const;
    void forget() { announcedbytes = -1; }

    savedstate save(const LV2_Feature* const* features) const;
    int restore(const savedstate& state, const LV2_Feature* const* features);

private:
    void writemessage(bool set, const std::string& path);
    void readnotify();
    void deliverresponses();

    const LV2_Descriptor& d;
    variant kind;
    hostfeatures* host;
    LV2_Handle handle = nullptr;
    std::array<float, controlcount> controls{};
    alignas(8) std::array<std::uint8_t, 8192> messagein{};
    alignas(8) std::array<std::uint8_t, 8192> notifyout{};
    // The URIs the notify port's messages use, mapped once: reading them
    // after a run allocates nothing.
    struct notifyuris {
        LV2_URID sequence = 0, set = 0, property = 0, value = 0, calibration = 0, path = 0;
    } ids;
    std::array<char, 4096> lastannounced{};
    long announcedbytes = -1;
};

}  // namespace zelvane::lv2::test
