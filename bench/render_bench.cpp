// Time and allocations per frame of the three passes, for every roster size and both layouts.
//
// The floor runs first, then the plugin, then the naive pass, so that each later benchmark can
// report its ratio to the one before: plugin/floor on the plugin's lines, naive/plugin on the
// naive pass's lines. Allocations count every operator new in the process during the frames;
// forced/frame is what the host interface's by-value text costs with this standard library.
#include "alloc_counter.h"
#include "bench_host.h"
#include "forced_allocations.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <map>
#include <string>
#include <utility>

namespace {

using zelk::bench::Pass;

// CPU time of this process, as the benchmark's CPU column counts it: steadier than wall time on
// a machine that is busy with other work.
double cpuNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// CPU nanoseconds per frame of the last run of each pass, by (players, layout).
std::map<std::pair<int64_t, int64_t>, double> nanosecondsPerFrame[3];

void drawFrames(benchmark::State& state, Pass pass) {
    const int64_t players = state.range(0);
    const int64_t varoz = state.range(1);
    zelk::bench::BenchHost bench;
    std::string error;
    if (!bench.start(pass, static_cast<int>(players), varoz != 0, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    bench.host.drawFrame(); // warm-up: lists and texts reach their steady size

    const int64_t allocationsBefore = zelk::test::allocationCount();
    const double startTime = cpuNanoseconds();
    for (auto _ : state)
        bench.host.drawFrame();
    const double elapsed = cpuNanoseconds() - startTime;
    const auto frames = static_cast<double>(state.iterations());
    const auto allocations = static_cast<double>(zelk::test::allocationCount() - allocationsBefore);

    const double perFrame = elapsed / frames;
    nanosecondsPerFrame[static_cast<int>(pass)][{players, varoz}] = perFrame;
    state.counters["allocs/frame"] = allocations / frames;
    // What by-value text forces with this standard library: the floor's allocations.
    state.counters["forced/frame"] =
        static_cast<double>(zelk::test::forcedAllocationsPerFrame(bench.host));
    const auto ratioTo = [&](Pass other, const char* name) {
        const auto& table = nanosecondsPerFrame[static_cast<int>(other)];
        if (auto found = table.find({players, varoz}); found != table.end())
            state.counters[name] = perFrame / found->second;
    };
    if (pass == Pass::Plugin) ratioTo(Pass::Floor, "plugin/floor");
    if (pass == Pass::Naive) ratioTo(Pass::Plugin, "naive/plugin");
}

} // namespace

int main(int argc, char** argv) {
    for (Pass pass : zelk::bench::kPasses) {
        auto* family = benchmark::RegisterBenchmark(
            zelk::bench::passName(pass),
            [pass](benchmark::State& state) { drawFrames(state, pass); });
        family->ArgNames({"players", "varoz"});
        for (int players : zelk::bench::kPlayerCounts)
            for (bool varoz : zelk::bench::kLayouts)
                family->Args({players, varoz ? 1 : 0});
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
