// Placeholder until the floating-point chain lands: the fixed-point chain with
// the sum aligned, at 96000 Hz only.
#include "cd4chain.h"

#include <algorithm>

#include "dsp/standardchain.h"

namespace zelvane {

struct cd4chain::impl {
    int rate;
    chainsettings settings;
    standardchain standard;
};

cd4chain::cd4chain(int rate) : self(std::make_unique<impl>(impl{rate, {}, {}})) {}
cd4chain::~cd4chain() = default;

void cd4chain::configure(const chainsettings& settings) noexcept
{
    self->settings = settings;
    self->settings.alignsum = true;
}

blockresult cd4chain::process(std::span<const std::byte> capture, std::span<std::byte> playback) noexcept
{
    return self->standard.process(self->settings, capture, playback);
}

double cd4chain::latencyframes() const noexcept
{
    return standardchain::latencyframes(self->settings);
}

}  // namespace zelvane
