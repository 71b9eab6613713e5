// zelvane-separation: makes a built-in test record, decodes it in memory with
// zelvane-decode's settings and defaults (the sum path aligned; --standard for
// the standard chain) and prints the separation table, all without files. The
// quick way to see what a change to the chain does to separation.
//
// Exit status: 0 done, 1 the table could not be written to stdout, 2 bad usage.
#include <cerrno>
#include <cstring>
#include <string>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "cli/common/console.h"
#include "cli/common/parsecommandline.h"
#include "cli/common/positionoptions.h"
#include "testrecord/testrecord.h"
#include "version/version.h"

int main(int argc, char** argv)
{
    using namespace zelvane;
    keepstandardstreamsopen();
    std::string scenename;
    blockpositions positions = defaultpositions;
    double carrierdbfs = -20.0, leveldbfs = -12.0;
    CLI::App app{"Encodes a built-in scene, decodes it in memory and prints its separation table.",
                 "zelvane-separation"};
    app.set_version_flag("--version", versiontext("zelvane-separation"));
    app.add_option("SCENE", scenename, "one of " + scenenames())->required();
    addpositionoptions(app, positions);
    app.add_option("--carrier", carrierdbfs, "carrier level in dBFS")->default_val(-20.0)->check(numberin(-140.0, 0.0));
    app.add_option("--level", leveldbfs, "tone level in dBFS")->default_val(-12.0)->check(numberin(-100.0, 0.0));
    if (const auto status = parsecommandline(app, argc, argv)) return *status;
    const scene* sc = findscene(scenename);
    if (!sc) {
        tellerr("zelvane-separation: '{}' is not a scene; the scenes are {}\n", scenename, scenenames());
        return 2;
    }
    const quadrecording rec =
        decodebytes(encodetobytes(*sc, leveldbfs, carrierdbfs), positions);
    const auto rows = measurescene(*sc, rec);
    const std::string table = fmt::format("{}, threshold {}, gain {}, separation left {} right {}, {}\n{}worst separation: {:.1f} dB\n",
                                          sc->name, positions.threshold, positions.gain, positions.sepleft,
                                          positions.sepright, positions.alignsum ? "sum path aligned" : "standard chain",
                                          formattable(rows), worstseparation(rows));
    if (!writestdout(table)) {
        const int error = errno;
        tellerr("zelvane-separation: cannot write the table to stdout: {}\n", std::strerror(error));
        return 1;
    }
    return 0;
}
