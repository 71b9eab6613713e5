/*
 * Builds the tag set for a decoded file by swapping the ENCODER text for a fresh one and passing
 * the input's other tags through.
 */
#include "outputtags.h"

#include <fmt/core.h>

#include <algorithm>

#include "dsp/samples.h"
#include "version/version.h"

namespace zelvane {

std::string encodertag(const chainoptions& chain, int decodedrate, int outputrate)
{
    std::string tag = fmt::format("zelvane-decode {}: {}", version, describechain(chain));
    if (decodedrate != streamrate) tag += fmt::format(", decoded at {} Hz, output at {} Hz", decodedrate, outputrate);
    return tag;
}

tagset outputtags(tagset input, const chainoptions& chain, int decodedrate, int outputrate)
{
    // Erasing before appending leaves exactly one ENCODER, even if the input had several.
    std::erase_if(input.texts, [](const tag& t) { return t.name == "ENCODER"; });
    input.texts.push_back({"ENCODER", encodertag(chain, decodedrate, outputrate)});
    return input;
}

}  // namespace zelvane
