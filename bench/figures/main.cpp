// zelvane-figures: the decoder's figures on the record model, one table per
// figure (figures.h). Offline; the figures run side by side, one thread
// each, and the whole set takes about as long as the longest.
//
//   zelvane-figures [FIGURE...] [--rate 96000|176400|192000]... [--plot DIR]
//
// FIGURE is response, separation, speed, distortion, clicks, fade,
// crosstalk, noise, or all (the default). The speed of the chain itself is
// Google Benchmark's: zelvane-cd4chain-bench.
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <future>
#include <utility>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "bench/figures/figures.h"
#include "cli/common/parsecommandline.h"
#include "cli/testrecord/pngplot.h"

namespace zelvane::figures {

void saveplot(const figureoptions& o, const std::string& name, const std::string& script)
{
    if (o.plotdir.empty()) return;
    drawpng(std::filesystem::path(o.plotdir) / (name + ".png"),
            "set terminal pngcairo size 1200,750 font ',10'\nset output\n" + script, true);
}

}  // namespace zelvane::figures

int main(int argc, char** argv)
{
    using namespace zelvane::figures;
    struct figure {
        const char* name;
        std::string (*run)(const figureoptions&);
    };
    const figure figures[] = {
        {"response", responsefigure}, {"separation", separationfigure}, {"speed", speedfigure},
        {"distortion", distortionfigure}, {"clicks", clicksfigure}, {"fade", fadefigure},
        {"crosstalk", crosstalkfigure}, {"noise", noisefigure},
    };
    std::vector<std::string> names;
    for (const figure& f : figures) names.push_back(f.name);
    names.push_back("all");

    std::vector<std::string> chosen;
    std::vector<int> rates;
    figureoptions options;
    CLI::App app{"Measures the decoder's figures on the record model and prints a table for each.", "zelvane-figures"};
    app.add_option("FIGURE", chosen, "which figures (default: all)")->check(CLI::IsMember(names));
    app.add_option("--plot", options.plotdir, "draw the figures that have a plot into this folder (PNG, by gnuplot)")
        ->check(CLI::ExistingDirectory);
    app.add_option("--rate", rates, "capture rates for the figures that depend on it (default: 96000 and 192000)")
        ->check(CLI::IsMember({96000, 176400, 192000}));
    if (const auto status = zelvane::parsecommandline(app, argc, argv)) return *status;
    if (!rates.empty()) options.rates = rates;
    if (chosen.empty()) chosen = {"all"};

    // Each figure on a thread of its own (they share nothing), printed in
    // order as each is done.
    struct running {
        const figure* f;
        std::future<std::pair<std::string, double>> result;
    };
    std::vector<running> runs;
    for (const figure& f : figures) {
        bool wanted = false;
        for (const std::string& c : chosen) wanted = wanted || c == "all" || c == f.name;
        if (!wanted) continue;
        runs.push_back({&f, std::async(std::launch::async, [&options, &f] {
                            const auto start = std::chrono::steady_clock::now();
                            std::string table = f.run(options);
                            return std::pair{std::move(table),
                                             std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
                        })});
    }
    for (running& r : runs) {
        const auto [table, seconds] = r.result.get();
        fmt::print("== {} ({:.1f} s)\n{}\n", r.f->name, seconds, table);
        std::fflush(stdout);
    }
    return 0;
}
