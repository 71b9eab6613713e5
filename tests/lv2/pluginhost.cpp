/*
 * Finds a plugin variant in the bundle's shared object and drives it through LV2's C callbacks.
 * The library must outlive its instances, which call through a descriptor inside the loaded
 * object. Construction connects the control ports once and activates; each run then reconnects the
 * audio ports and processes one buffer.
 */
#include "pluginhost.h"

#include <dlfcn.h>

#include <stdexcept>

namespace zelvane::lv2::test {

pluginlibrary::pluginlibrary()
{
    const std::string path = std::string(ZELVANE_LV2_BUNDLE) + "/zelvane.so";
    // RTLD_NOW makes an unresolved symbol fail here instead of at its first call.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw std::runtime_error("cannot load " + path + ": " + dlerror());
}

pluginlibrary::~pluginlibrary()
{
    dlclose(handle);
}

const LV2_Descriptor& pluginlibrary::descriptor(variant v) const
{
    const auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(handle, "lv2_descriptor"));
    if (entry == nullptr) throw std::runtime_error("the plugin exports no lv2_descriptor");
    const char* uri = v == variant::quad ? quaduri : v == variant::frontpair ? frontpairuri : backpairuri;
    // The plugin ends its list with a null descriptor, which stops the search.
    for (std::uint32_t i = 0; const LV2_Descriptor* d = entry(i); ++i)
        if (std::string(d->URI) == uri) return *d;
    throw std::runtime_error(std::string("the plugin has no ") + uri);
}

plugininstance::plugininstance(const pluginlibrary& library, variant v, double rate,
                               const LV2_Feature* const* features)
    : d(library.descriptor(v)), kind(v)
{
    static const LV2_Feature* const none[] = {nullptr};
    handle = d.instantiate(&d, rate, ZELVANE_LV2_BUNDLE, features != nullptr ? features : none);
    // Leaves valid() false; the run methods don't check, so callers must.
    if (handle == nullptr) return;
    setting(control::threshold) = 0;
    setting(control::gain) = 0;
    setting(control::sepleft) = 1;
    setting(control::sepright) = 1;
    setting(control::alignsum) = 1;
    // The plugin keeps these addresses, so later writes through setting() reach it without
    // reconnecting.
    for (std::uint32_t c = 0; c < controlcount; ++c) d.connect_port(handle, firstcontrol(kind) + c, &controls[c]);
    d.activate(handle);
}

plugininstance::~plugininstance()
{
    if (handle == nullptr) return;
    d.deactivate(handle);
    d.cleanup(handle);
}

void plugininstance::run(std::span<const float> left, std::span<const float> right,
                         std::span<std::vector<float>> out)
{
    for (std::uint32_t c = 0; c < audiooutputs(kind); ++c) out[c].resize(left.size());
    runprepared(left, right, out);
}

void plugininstance::runprepared(std::span<const float> left, std::span<const float> right,
                                 std::span<std::vector<float>> out)
{
    // The left span alone sets the length; right and every output must hold at least as many
    // samples.
    const auto frames = static_cast<std::uint32_t>(left.size());
    d.connect_port(handle, 0, const_cast<float*>(left.data()));
    d.connect_port(handle, 1, const_cast<float*>(right.data()));
    // Outputs follow the two inputs: with four, ports 2 to 5.
    for (std::uint32_t c = 0; c < audiooutputs(kind); ++c) d.connect_port(handle, 2 + c, out[c].data());
    d.run(handle, frames);
}

}  // namespace zelvane::lv2::test
