/*
 * Makes an output's tags by copying those of the input and putting the decoder's settings in a
 * single ENCODER tag.
 */
#include "outputtags.h"

#include <fmt/core.h>

#include <algorithm>

#include "version/version.h"

namespace zelvane {

std::string encodertag(const blockpositions& positions)
{
    return fmt::format("zelvane-decode {}: threshold {}, gain {}, separation left {} right {}, {} matrix",
                       version, positions.threshold, positions.gain, positions.sepleft, positions.sepright,
                       positions.alignsum ? "aligned" : "standard");
}

tagset outputtags(const std::filesystem::path& input, const blockpositions& positions)
{
    tagset tags = readtags(input);
    // Removes every ENCODER tag, so decoding a file that already has one does not leave two.
    std::erase_if(tags, [](const tag& t) { return t.name == "ENCODER"; });
    tags.push_back({"ENCODER", encodertag(positions)});
    return tags;
}

}  // namespace zelvane
