// After a warm-up frame, a frame allocates only what the host interface's by-value text forces:
// each name ToString returns and each drawn text, when longer than a string's in-place buffer.
#include "alloc_counter.h"
#include "forced_allocations.h"
#include "plugin_session.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

TEST(SteadyState, AFrameAllocatesOnlyWhatByValueTextForces) {
    for (const char* layout : {"0", "1"}) {
        zelk::test::PluginSession session;
        session.host.setMode(zelk::host::MatchMode::Online);
        session.host.setPlayers({
            {"Al", 0, 2, 1, 3, 4},
            {"A name longer than the buffer", 1, 0, 0, 0, 1},
            {"Carla", 0, 1, 1, 1, 1},
            {"Dimitri the Great", 1, 5, 0, 0, 9},
            {"Skipped Spectator Name", 2, 0, 0, 0, 0},
            {"Eve", 1, 0, 0, 0, 0},
            {std::string(200, 'L'), 0, 1, 0, 0, 0}, // longer than the row's stack buffer
        });
        session.set("varozBool", layout);
        session.host.fireEvent(zelk::test::kOpenScoreboard);
        session.host.drawFrame(); // warm-up: lists, texts and the host's record grow here

        const int64_t forced = zelk::test::forcedAllocationsPerFrame(session.host);

        for (int frame = 0; frame < 3; ++frame) {
            const int64_t before = zelk::test::allocationCount();
            session.host.drawFrame();
            EXPECT_EQ(zelk::test::allocationCount() - before, forced) << "varozBool " << layout;
        }
    }
}

// The plugin keeps the names of a frame in one block that it grows only when a frame's names
// need more: names that exactly fill the block an earlier frame grew cost nothing, one byte more
// costs the one larger block, and then nothing again. The block grows to the larger of twice its
// size, what is needed and 256 bytes: names of 14, 14, 14 and 300 bytes leave it at 512.
TEST(SteadyState, NamesThatExactlyFillTheNameStorageAllocateNothing) {
    auto roster = [](std::initializer_list<size_t> lengths) {
        std::vector<zelk::host::Player> players;
        char letter = 'a';
        for (const size_t length : lengths)
            players.push_back({std::string(length, letter++),
                               static_cast<uint8_t>(players.size() % 2), 1, 0, 0, 0});
        return players;
    };
    for (const char* layout : {"0", "1"}) {
        zelk::test::PluginSession session;
        session.host.setMode(zelk::host::MatchMode::Online);
        // The host keeps each canvas call's text storage from frame to frame: long texts in every
        // slot first, so that only the plugin's own storage is measured.
        session.host.gameWrapper()->RegisterDrawable([](CanvasWrapper canvas) {
            for (int call = 0; call < 16; ++call)
                canvas.DrawString(std::string(1024, 'x'), 1.0f, 1.0f);
        });
        session.host.drawFrame();
        session.host.gameWrapper()->UnregisterDrawables();

        session.set("varozBool", layout);
        session.host.setPlayers(roster({14, 14, 14, 300}));
        session.host.fireEvent(zelk::test::kOpenScoreboard);
        session.host.drawFrame(); // warm-up: the name block grows to 512 bytes

        const struct {
            std::initializer_list<size_t> lengths;
            int64_t growth;
        } frames[] = {
            {{150, 150, 150, 62}, 0}, // exactly 512
            {{150, 150, 150, 63}, 1}, // 513: one larger block
            {{150, 150, 150, 63}, 0},
        };
        for (const auto& next : frames) {
            session.host.setPlayers(roster(next.lengths));
            const int64_t before = zelk::test::allocationCount();
            session.host.drawFrame();
            const int64_t allocations = zelk::test::allocationCount() - before;
            const int64_t forced = zelk::test::forcedAllocationsPerFrame(session.host);
            EXPECT_EQ(session.host.frameCalls().size(), 13u);
            EXPECT_EQ(allocations, forced + next.growth)
                << "varozBool " << layout << ", last name " << *(next.lengths.end() - 1);
        }
    }
}
