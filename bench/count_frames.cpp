// Draws a fixed number of frames of every pass, roster size and layout, one measured stretch
// each, for bench/callgrind.sh: run under callgrind, which zeroes its counts on entering
// measuredFrames and writes them out on leaving it, so each stretch gets its own profile, in the
// order of the lines this prints. Run natively it prints the same lines: allocations per frame,
// and what the host interface's by-value text forces with this standard library.
//
//     count_frames [FRAMES [PASS [PLAYERS [VAROZ]]]]
//
// measures FRAMES frames (10) of each measurement, or only of those that match the pass name,
// roster size and layout given, for a closer look with callgrind_annotate.
#include "alloc_counter.h"
#include "bench_host.h"
#include "forced_allocations.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The stretch callgrind measures; kept out of line so that it has a name to match.
[[gnu::noinline]] void measuredFrames(zelk::host::Host& host, int frames) {
    for (int i = 0; i < frames; ++i)
        host.drawFrame();
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 10;
    if (frames < 1) {
        std::fprintf(stderr, "usage: %s [FRAMES [PASS [PLAYERS [VAROZ]]]], FRAMES >= 1\n", argv[0]);
        return 2;
    }
    const std::string onlyPass = argc > 2 ? argv[2] : "";
    const int onlyPlayers = argc > 3 ? std::atoi(argv[3]) : 0;
    const int onlyVaroz = argc > 4 ? std::atoi(argv[4]) : -1;
    std::printf("pass players varoz frames allocs/frame forced/frame\n");
    for (zelk::bench::Pass pass : zelk::bench::kPasses)
        for (int players : zelk::bench::kPlayerCounts)
            for (bool varoz : zelk::bench::kLayouts) {
                if ((!onlyPass.empty() && onlyPass != zelk::bench::passName(pass)) ||
                    (onlyPlayers != 0 && onlyPlayers != players) ||
                    (onlyVaroz >= 0 && onlyVaroz != (varoz ? 1 : 0)))
                    continue;
                zelk::bench::BenchHost bench;
                std::string error;
                if (!bench.start(pass, players, varoz, error)) {
                    std::fprintf(stderr, "%s\n", error.c_str());
                    return 1;
                }
                bench.host.drawFrame(); // warm-up
                const int64_t before = zelk::test::allocationCount();
                measuredFrames(bench.host, frames);
                const int64_t allocations = zelk::test::allocationCount() - before;
                std::printf(
                    "%s %d %d %d %g %lld\n", zelk::bench::passName(pass), players, varoz ? 1 : 0,
                    frames, static_cast<double>(allocations) / frames,
                    static_cast<long long>(zelk::test::forcedAllocationsPerFrame(bench.host)));
                std::fflush(stdout);
            }
    return 0;
}
