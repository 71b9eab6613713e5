// A minimal LV2 host for the tests: loads the built bundle's shared object
// with dlopen, as a real host does, and runs one plugin instance on float
// buffers with its control ports connected to plain floats.
#pragma once

#include <lv2/core/lv2.h>

#include <array>
#include <cstdint>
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

class plugininstance {
public:
    // features: null-terminated, or null for none.
    plugininstance(const pluginlibrary& library, variant v, double rate = 96000,
                   const LV2_Feature* const* features = nullptr);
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

private:
    const LV2_Descriptor& d;
    variant kind;
    LV2_Handle handle = nullptr;
    std::array<float, controlcount> controls{};
};

}  // namespace zelvane::lv2::test
