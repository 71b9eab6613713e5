/*
 * Sends each run of frames to one of two chains by the kind in the stored settings; both are built
 * up front, so switching kind builds nothing.
 */
#include "chain.h"

#include "cd4/cd4chain.h"
#include "standardchain.h"

namespace zelvane {

decoderchain::decoderchain(int rate)
    : framerate(rate), standard(std::make_unique<standardchain>()), cd4(std::make_unique<cd4chain>(rate))
{
    cd4->configure(current);
}

// Defined here because unique_ptr can only delete the chains where their types are complete; the
// header just forward-declares them.
decoderchain::~decoderchain() = default;

void decoderchain::configure(const chainsettings& settings) noexcept
{
    current = settings;
    // The standard chain gets the settings with every process() call, so only the CD-4 chain must
    // be told.
    if (current.kind == chainkind::cd4) cd4->configure(current);
}

blockresult decoderchain::process(std::span<const std::byte> capture, std::span<std::byte> playback) noexcept
{
    if (current.kind == chainkind::standard) return standard->process(current, capture, playback);
    return cd4->process(capture, playback);
}

double decoderchain::latencyframes() const noexcept
{
    if (current.kind == chainkind::standard) return standardchain::latencyframes(current);
    return cd4->latencyframes();
}

void decoderchain::reset()
{
    standard = std::make_unique<standardchain>();
    cd4 = std::make_unique<cd4chain>(framerate);
    // The new CD-4 chain has not seen the settings in force, and process() does not pass them.
    cd4->configure(current);
}

}  // namespace zelvane
