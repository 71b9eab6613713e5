/*
 * Loads the plugin binary and plays the LV2 host for it, so that tests can run instances block by
 * block. The library object yields a descriptor by variant, the host features object supplies
 * callbacks and two message queues, and an instance connects ports, runs and exchanges state. Work
 * the plugin schedules waits in the request queue until runworker() is called, and the answers
 * reach the plugin at the end of the next runprepared(). Built with a null features pointer, an
 * instance has neither message ports nor worker, so calls that use the host must be avoided.
 */
#include "pluginhost.h"

#include <dlfcn.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace zelvane::lv2::test {

pluginlibrary::pluginlibrary()
{
    const std::string path = std::string(ZELVANE_LV2_BUNDLE) + "/zelvane.so";
    // RTLD_NOW resolves every undefined function at load time, so a missing symbol fails here
    // rather than in the middle of a run.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw std::runtime_error("cannot load " + path + ": " + dlerror());
}

// Descriptors handed out by descriptor() live in the loaded binary, so the library object must
// outlive each instance made from it.
pluginlibrary::~pluginlibrary()
{
    dlclose(handle);
}

const LV2_Descriptor& pluginlibrary::descriptor(variant v) const
{
    const auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(handle, "lv2_descriptor"));
    if (entry == nullptr) throw std::runtime_error("the plugin exports no lv2_descriptor");
    const char* uri = v == variant::quad ? quaduri : v == variant::frontpair ? frontpairuri : backpairuri;
    // The plugin lists its descriptors by index and ends the list with null, so the loop needs no
    // count.
    for (std::uint32_t i = 0; const LV2_Descriptor* d = entry(i); ++i)
        if (std::string(d->URI) == uri) return *d;
    throw std::runtime_error(std::string("the plugin has no ") + uri);
}

// Copies the bytes into the next unused slot, so the sender may reuse its buffer at once. A full
// queue or an oversized message returns false and leaves the queue as it was.
bool hostfeatures::queue::push(std::uint32_t size, const void* data)
{
    if (count == slots.size() || size > slots[count].data.size()) return false;
    slots[count].size = size;
    std::memcpy(slots[count].data.data(), data, size);
    ++count;
    return true;
}

hostfeatures::hostfeatures(std::string sessionfolder) : session(std::move(sessionfolder))
{
    uris.reserve(256);
    // The callbacks get this object's address as their handle, and the feature lists below point
    // at its members, so it has to stay at one address while a plugin uses it.
    urimap = {this, &mapcall};
    log = {this, &printfcall, &vprintfcall};
    schedule = {this, &schedulecall};
    mappath = {this, &abstractcall, &absolutecall};
    mapfeature = {LV2_URID__map, &urimap};
    logfeature = {LV2_LOG__log, &log};
    schedulefeature = {LV2_WORKER__schedule, &schedule};
    mappathfeature = {LV2_STATE__mapPath, &mappath};
    // LV2 feature lists end with a null pointer. The two shorter lists present a host without
    // worker scheduling and one that offers path mapping alone.
    all = {&mapfeature, &logfeature, &schedulefeature, &mappathfeature, nullptr};
    noworker = {&mapfeature, &logfeature, &mappathfeature, nullptr};
    pathsonly = {&mappathfeature, nullptr};
}

// An id is the position in the list plus one, because LV2 reserves 0 for "no id". The first URI
// gets 1, a second one gets 2, and asking for the first again returns 1. Entries must never be
// removed or reordered, or ids already given out would change meaning.
LV2_URID hostfeatures::map(const std::string& uri)
{
    for (std::size_t i = 0; i < uris.size(); ++i)
        if (uris[i] == uri) return static_cast<LV2_URID>(i + 1);
    uris.push_back(uri);
    return static_cast<LV2_URID>(uris.size());
}

// An id of 0, or one not yet given out, yields an empty string.
std::string hostfeatures::unmap(LV2_URID id) const
{
    return id >= 1 && id <= uris.size() ? uris[id - 1] : std::string();
}

LV2_URID hostfeatures::mapcall(LV2_URID_Map_Handle h, const char* uri)
{
    return static_cast<hostfeatures*>(h)->map(uri);
}

int hostfeatures::vprintfcall(LV2_Log_Handle h, LV2_URID, const char* format, va_list args)
{
    char line[4096];
    // Text beyond 4095 characters is cut in the log, while the return value is still the full
    // length: a 5000-character message logs 4095 and returns 5000.
    const int n = std::vsnprintf(line, sizeof line, format, args);
    static_cast<hostfeatures*>(h)->logged += line;
    return n;
}

int hostfeatures::printfcall(LV2_Log_Handle h, LV2_URID type, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = vprintfcall(h, type, format, args);
    va_end(args);
    return n;
}

LV2_Worker_Status hostfeatures::schedulecall(LV2_Worker_Schedule_Handle h, std::uint32_t size, const void* data)
{
    // The work is only queued here, which keeps it out of run(); a full queue is reported to the
    // plugin as lack of space.
    return static_cast<hostfeatures*>(h)->requests.push(size, data) ? LV2_WORKER_SUCCESS : LV2_WORKER_ERR_NO_SPACE;
}

char* hostfeatures::abstractcall(LV2_State_Map_Path_Handle h, const char* absolute)
{
    // The trailing slash stops a sibling folder from matching: with session "/tmp/a",
    // "/tmp/a/x.wav" becomes "x.wav", but "/tmp/ab/x.wav" is returned whole. The result is a
    // malloc'd copy that the caller owns.
    const std::string prefix = static_cast<hostfeatures*>(h)->session + "/";
    const std::string path = absolute;
    return strdup(path.starts_with(prefix) ? path.c_str() + prefix.size() : path.c_str());
}

char* hostfeatures::absolutecall(LV2_State_Map_Path_Handle h, const char* abstract)
{
    const std::string path = abstract;
    return strdup(path.starts_with("/") ? path.c_str() : (static_cast<hostfeatures*>(h)->session + "/" + path).c_str());
}

plugininstance::plugininstance(const pluginlibrary& library, variant v, double rate, hostfeatures* features)
    : d(library.descriptor(v)), kind(v), host(features)
{
    static const LV2_Feature* const none[] = {nullptr};
    handle = d.instantiate(&d, rate, ZELVANE_LV2_BUNDLE, host != nullptr ? host->list() : none);
    // A refused instantiation does not throw; the null handle remains, and the destructor then
    // skips deactivate and cleanup.
    if (handle == nullptr) return;
    // The defaults the Turtle description states.
    setting(control::sepleft) = 1;
    setting(control::sepright) = 1;
    for (const control c : {control::declick, control::softblend, control::crosstalkcancel, control::trackcarrier})
        setting(c) = 1;
    // The plugin keeps these addresses, so a value changed in the array is seen by the next run
    // without reconnecting.
    for (std::uint32_t c = 0; c < controlcount; ++c) d.connect_port(handle, firstcontrol(kind) + c, &controls[c]);
    if (host != nullptr) {
        // The order must match the structured binding in readnotify(), which unpacks the ids by
        // position.
        ids = {host->map(LV2_ATOM__Sequence), host->map(LV2_PATCH__Set),  host->map(LV2_PATCH__property),
               host->map(LV2_PATCH__value),   host->map(calibrationuri), host->map(LV2_ATOM__Path)};
        d.connect_port(handle, messageinport(kind), messagein.data());
        d.connect_port(handle, notifyport(kind), notifyout.data());
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(messagein.data());
        // An atom's size leaves out its own header, so an empty sequence has the size of its body
        // struct, not 0.
        sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
        sequence->atom.type = host->map(LV2_ATOM__Sequence);
    }
    d.activate(handle);
}

plugininstance::~plugininstance()
{
    if (handle == nullptr) return;
    d.deactivate(handle);
    d.cleanup(handle);
}

// Appends one patch event, a Set carrying the path or a bare Get, so several can be queued before
// a run. It needs a host for the URI ids.
void plugininstance::writemessage(bool set, const std::string& path)
{
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, host->urid());
    // Appended to what the next run already holds.
    auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(messagein.data());
    // The atom header is not counted in the size, so it is added: for an empty sequence 8 + 8 =
    // 16, the byte where the first event goes.
    const std::uint32_t used = sizeof(LV2_Atom) + sequence->atom.size;
    lv2_atom_forge_set_buffer(&forge, messagein.data() + used, messagein.size() - used);
    // All events carry frame 0, which keeps the sequence in time order however many are appended.
    lv2_atom_forge_frame_time(&forge, 0);
    LV2_Atom_Forge_Frame object;
    lv2_atom_forge_object(&forge, &object, 0, host->map(set ? LV2_PATCH__Set : LV2_PATCH__Get));
    if (set) {
        lv2_atom_forge_key(&forge, host->map(LV2_PATCH__property));
        lv2_atom_forge_urid(&forge, host->map(calibrationuri));
        lv2_atom_forge_key(&forge, host->map(LV2_PATCH__value));
        lv2_atom_forge_path(&forge, path.c_str(), static_cast<std::uint32_t>(path.size()));
    }
    lv2_atom_forge_pop(&forge, &object);
    // The forge's offset counts from the append position. A first Get takes 24 bytes, giving 24 +
    // 16 - 8 = 32, so the next event starts at byte 40.
    sequence->atom.size = static_cast<std::uint32_t>(forge.offset + used - sizeof(LV2_Atom));
}

void plugininstance::setcalibration(const std::string& path)
{
    writemessage(true, path);
}

void plugininstance::askcalibration()
{
    writemessage(false, {});
}

void plugininstance::run(std::span<const float> left, std::span<const float> right,
                         std::span<std::vector<float>> out)
{
    for (std::uint32_t c = 0; c < audiooutputs(kind); ++c) out[c].resize(left.size());
    runprepared(left, right, out);
}

// The first outputs in out must already hold left.size() frames, since nothing is resized here;
// run() does that beforehand. The right input must be at least as long as the left.
void plugininstance::runprepared(std::span<const float> left, std::span<const float> right,
                                 std::span<std::vector<float>> out)
{
    const auto frames = static_cast<std::uint32_t>(left.size());
    d.connect_port(handle, 0, const_cast<float*>(left.data()));
    d.connect_port(handle, 1, const_cast<float*>(right.data()));
    for (std::uint32_t c = 0; c < audiooutputs(kind); ++c) d.connect_port(handle, 2 + c, out[c].data());
    if (host != nullptr) {
        auto* notify = reinterpret_cast<LV2_Atom*>(notifyout.data());
        // An LV2 host states the room available in an output atom before each run, and the plugin
        // overwrites it with what it wrote. Type 0 lets readnotify() tell that no sequence was
        // written.
        notify->size = static_cast<std::uint32_t>(notifyout.size() - sizeof(LV2_Atom));
        notify->type = 0;
    }
    d.run(handle, frames);
    if (host == nullptr) return;
    readnotify();
    // The run's messages are consumed: the next run's sequence is empty.
    auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(messagein.data());
    sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
    deliverresponses();
}

// Outputs 0 and 1 share the input buffers, so the inputs are overwritten and the first two vectors
// in out stay untouched. Further outputs go to their own vectors, port 4 to out[2] for example.
void plugininstance::runinplace(std::span<float> left, std::span<float> right, std::span<std::vector<float>> out)
{
    for (std::uint32_t c = 2; c < audiooutputs(kind); ++c) out[c].resize(left.size());
    d.connect_port(handle, 0, left.data());
    d.connect_port(handle, 1, right.data());
    d.connect_port(handle, 2, left.data());
    d.connect_port(handle, 3, right.data());
    for (std::uint32_t c = 2; c < audiooutputs(kind); ++c) d.connect_port(handle, 2 + c, out[c].data());
    d.run(handle, static_cast<std::uint32_t>(left.size()));
}

void plugininstance::readnotify()
{
    const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*>(notifyout.data());
    const auto [sequencetype, set, property, value, calibration, path] = ids;
    if (sequence->atom.type != sequencetype) return;
    LV2_ATOM_SEQUENCE_FOREACH(sequence, event)
    {
        const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
        if (object->body.otype != set) continue;
        const LV2_Atom* p = nullptr;
        const LV2_Atom* v = nullptr;
        // A key that is absent leaves its pointer null, which is why both are checked before use.
        lv2_atom_object_get(object, property, &p, value, &v, 0);
        if (p == nullptr || reinterpret_cast<const LV2_Atom_URID*>(p)->body != calibration || v == nullptr ||
            v->type != path)
            continue;
        const char* text = static_cast<const char*>(LV2_ATOM_BODY_CONST(v));
        // The atom's size bounds the search for the terminator, and a longer path is cut to the
        // buffer. With several matching events the last one wins.
        const std::size_t n = std::min<std::size_t>(strnlen(text, v->size), lastannounced.size());
        std::memcpy(lastannounced.data(), text, n);
        announcedbytes = static_cast<long>(n);
    }
}

std::optional<std::string> plugininstance::announced() const
{
    // A negative length means nothing was announced, while 0 is an announced empty path.
    if (announcedbytes < 0) return std::nullopt;
    return std::string(lastannounced.data(), static_cast<std::size_t>(announcedbytes));
}

void plugininstance::deliverresponses()
{
    const auto* worker = static_cast<const LV2_Worker_Interface*>(d.extension_data(LV2_WORKER__interface));
    // The interface is touched only when a response is waiting, so a plugin without one can run as
    // long as the queue is empty.
    for (std::size_t i = 0; i < host->responses.count; ++i)
        worker->work_response(handle, host->responses.slots[i].size, host->responses.slots[i].data.data());
    host->responses.count = 0;
}

// Carries out the queued requests on the calling thread, so a test decides when the work happens.
// Responses are queued, not delivered, until the next runprepared().
void plugininstance::runworker()
{
    const auto* worker = static_cast<const LV2_Worker_Interface*>(d.extension_data(LV2_WORKER__interface));
    const auto respond = [](LV2_Worker_Respond_Handle h, std::uint32_t size, const void* data) {
        return static_cast<hostfeatures*>(h)->responses.push(size, data) ? LV2_WORKER_SUCCESS
                                                                          : LV2_WORKER_ERR_NO_SPACE;
    };
    for (std::size_t i = 0; i < host->requests.count; ++i)
        worker->work(handle, respond, host, host->requests.slots[i].size, host->requests.slots[i].data.data());
    host->requests.count = 0;
}

savedstate plugininstance::save(const LV2_Feature* const* features) const
{
    const auto* state = static_cast<const LV2_State_Interface*>(d.extension_data(LV2_STATE__interface));
    savedstate saved;
    const auto store = [](LV2_State_Handle h, std::uint32_t key, const void* value, std::size_t size,
                          std::uint32_t type, std::uint32_t) {
        // The value is copied because the plugin's pointer need not outlast this call; storing a
        // key twice keeps the later value.
        const char* bytes = static_cast<const char*>(value);
        (*static_cast<savedstate*>(h))[key] = {type, std::vector<char>(bytes, bytes + size)};
        return LV2_STATE_SUCCESS;
    };
    if (state->save(handle, store, &saved, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features) != LV2_STATE_SUCCESS)
        throw std::runtime_error("the plugin's save() failed");
    return saved;
}

// Returns the plugin's own status instead of throwing as save() does, so a test can examine a
// refused restore.
int plugininstance::restore(const savedstate& saved, const LV2_Feature* const* features)
{
    const auto* state = static_cast<const LV2_State_Interface*>(d.extension_data(LV2_STATE__interface));
    const auto retrieve = [](LV2_State_Handle h, std::uint32_t key, std::size_t* size, std::uint32_t* type,
                             std::uint32_t* flags) -> const void* {
        const auto& all = *static_cast<const savedstate*>(h);
        const auto found = all.find(key);
        // A null return tells the plugin that the key was not saved; size, type and flags are then
        // left unset.
        if (found == all.end()) return nullptr;
        *size = found->second.bytes.size();
        *type = found->second.type;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        // The pointer leads into the saved map, which outlives the restore call, so no copy is
        // needed.
        return found->second.bytes.data();
    };
    return state->restore(handle, retrieve, const_cast<savedstate*>(&saved), 0, features);
}

}  // namespace zelvane::lv2::test
