// After a warm-up frame, a frame allocates only what the host interface's by-value text forces:
// each name ToString returns and each drawn text, when longer than a string's in-place buffer.
#include "alloc_counter.h"
#include "forced_allocations.h"
#include "plugin_session.h"

#include <gtest/gtest.h>

TEST(SteadyState, AFrameAllocatesOnlyWhatByValueTextForces) {
    for (const char* layout : {"0", "1"}) {
        zelktest::PluginSession session;
        session.host.setMode(zelkhost::MatchMode::Online);
        session.host.setPlayers({
            {"Al", 0, 2, 1, 3, 4},
            {"A name longer than the buffer", 1, 0, 0, 0, 1},
            {"Carla", 0, 1, 1, 1, 1},
            {"Dimitri the Great", 1, 5, 0, 0, 9},
            {"Skipped Spectator Name", 2, 0, 0, 0, 0},
            {"Eve", 1, 0, 0, 0, 0},
        });
        session.set("varozBool", layout);
        session.host.fireEvent(zelktest::kOpenScoreboard);
        session.host.drawFrame(); // warm-up: lists, texts and the host's record grow here

        const int64_t forced = zelktest::forcedAllocationsPerFrame(session.host);

        for (int frame = 0; frame < 3; ++frame) {
            const int64_t before = zelktest::allocationCount();
            session.host.drawFrame();
            EXPECT_EQ(zelktest::allocationCount() - before, forced) << "varozBool " << layout;
        }
    }
}
