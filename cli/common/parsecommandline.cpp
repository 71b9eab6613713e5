/*
 * Lets CLI11 parse and print, then folds its various nonzero error codes into the single status 2.
 */
#include "cli/common/parsecommandline.h"

namespace zelvane {

std::optional<int> parsecommandline(CLI::App& app, int argc, char** argv)
{
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e);
        return status == 0 ? 0 : 2;
    }
    return std::nullopt;
}

}  // namespace zelvane
