// The LV2 entry point: three descriptors over one decoder class.
#include "plugin.h"

#include <lv2/core/lv2.h>
#include <lv2/core/lv2_util.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <new>

#include "dsp/samples.h"
#include "hostrun.h"
#include "latency.h"

namespace zelvane::lv2 {
namespace {

// One plugin instance: the ports the host connected and the decoder.
class instance {
public:
    explicit instance(variant kind) : kind(kind) {}

    // Maps a port index to its slot: inputs, then outputs, then controls. Controls start at port 6
    // for the quad variant and at 4 for a pair, so port 6 is the threshold in one and sepleft in
    // the other. An index past the last control is ignored.
    void connect(std::uint32_t port, void* data) noexcept
    {
        auto* samples = static_cast<float*>(data);
        if (port < 2) {
            inputs[port] = samples;
        } else if (port < firstcontrol(kind)) {
            outputs[port - 2] = samples;
        } else if (port - firstcontrol(kind) < controlcount) {
            controls[port - firstcontrol(kind)] = samples;
        }
    }

    // Builds a new state and so may throw std::bad_alloc; the descriptor's callback catches it,
    // since no exception may cross the C interface.
    void activate() { decoder.reset(); }

    void run(std::uint32_t frames) noexcept
    {
        // Read once, so the settings hold for the whole run.
        const blockpositions positions = readpositions();
        // Both inputs must be connected by now if there are frames to decode; an output left null
        // is skipped.
        const bool carrier = decoder.run(positions, inputs[0], inputs[1], quadrouting(), frames);
        if (float* lamp = port(control::carrier)) *lamp = carrier ? 1.0f : 0.0f;
        // Written on every run because it follows the alignsum control: 30 frames when aligned, 10
        // when not.
        if (float* delay = port(control::latency)) *delay = static_cast<float>(latencyframes(positions.alignsum));
    }

private:
    float* port(control which) const noexcept { return controls[static_cast<std::size_t>(which)]; }

    // A control the host left unconnected keeps its default; a value out of
    // range is taken to the nearest position.
    std::int32_t position(control which, std::int32_t fallback, std::int32_t top) const noexcept
    {
        const float* value = port(which);
        if (value == nullptr || std::isnan(*value)) return fallback;
        // Clamping comes before rounding so that even an infinite value converts within range: 150
        // with a top of 100 gives 100, and 3.5 gives 4. NaN would pass through the clamp, so it is
        // handled above.
        return static_cast<std::int32_t>(std::lround(std::clamp(*value, 0.0f, static_cast<float>(top))));
    }

    blockpositions readpositions() const noexcept
    {
        blockpositions p;
        p.threshold = position(control::threshold, 0, 100);
        p.gain = position(control::gain, 0, 8);
        p.sepleft = position(control::sepleft, 1, 100);
        p.sepright = position(control::sepright, 1, 100);
        const float* align = port(control::alignsum);
        // Unconnected means on; a connected value must be above zero, so 0 and NaN both mean off.
        p.alignsum = align == nullptr || *align > 0.0f;
        return p;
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
    std::array<const float*, 2> inputs{};
    std::array<float*, 4> outputs{};
    std::array<float*, controlcount> controls{};
    hostrun decoder;
};

// One instantiation per variant, so the function pointer itself carries the kind and the
// descriptor argument can be ignored.
template <variant kind>
LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features)
{
    if (rate != streamrate) {
        LV2_Log_Logger logger{};
        const LV2_Log_Log* log = nullptr;
        const LV2_URID_Map* map = nullptr;
        // Both features are queried as optional, so either pointer stays null if the host does not
        // offer it.
        lv2_features_query(features, LV2_LOG__log, &log, false, LV2_URID__map, &map, false, nullptr);
        lv2_log_logger_init(&logger, const_cast<LV2_URID_Map*>(map), const_cast<LV2_Log_Log*>(log));
        // Without a host log the logger writes to stderr.
        lv2_log_error(&logger, "Zelvane: CD-4 needs a 96 kHz session (this one runs at %.0f Hz)\n", rate);
        return nullptr;
    }
    try {
        // The constructor allocates the state and both buffers; running out of memory becomes a
        // null handle, which tells the host that instantiation failed.
        return new instance(kind);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

instance& self(LV2_Handle handle)
{
    return *static_cast<instance*>(handle);
}

template <variant kind>
constexpr LV2_Descriptor describe(const char* uri)
{
    return {
        uri,
        &instantiate<kind>,
        [](LV2_Handle h, std::uint32_t port, void* data) { self(h).connect(port, data); },
        [](LV2_Handle h) {
            // A state that cannot be built leaves the old one in place.
            try {
                self(h).activate();
            } catch (const std::bad_alloc&) {
            }
        },
        [](LV2_Handle h, std::uint32_t frames) { self(h).run(frames); },
        [](LV2_Handle) {},
        [](LV2_Handle h) { delete &self(h); },
        [](const char*) -> const void* { return nullptr; },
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
