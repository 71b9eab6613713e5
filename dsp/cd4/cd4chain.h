// The CD-4 chain: the default decode of a record as it was cut. See
// dsp/chain.h for the contract; this header is its one implementation.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "dsp/chainsettings.h"
#include "dsp/procbuf.h"

namespace zelvane {

class cd4chain {
public:
    explicit cd4chain(int rate);
    ~cd4chain();
    void configure(const chainsettings& settings) noexcept;
    blockresult process(std::span<const std::byte> capture, std::span<std::byte> playback) noexcept;
    double latencyframes() const noexcept;

private:
    struct impl;
    std::unique_ptr<impl> self;
};

}  // namespace zelvane
