// What the guard notes of a module's attempt in a check's child, as the validator reads it back.
#include "system/activity.h"
#include "system/fixed_text.h"
#include "system/guard.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

// A guard note's text has fixed room: a path that just fits is kept whole, a longer one is cut,
// and the parent reads no further than the room, whatever the child left there.
TEST(GuardNote, CutsAPathThatFillsItsRoom) {
    zelk::sim::activity().clear();
    constexpr size_t kRoom = sizeof zelk::sim::FixedText::text - 1;
    for (const size_t length : {kRoom, size_t{4000}}) {
        zelk::sim::GuardNote note;
        const std::string path(length, 'p');
        zelk::sim::noteTrespass(note, zelk::sim::Trespass::WriteFile, "openat", path.c_str());
        zelk::sim::noteTrespass(note, zelk::sim::Trespass::StartThread, "clone", nullptr);
        zelk::sim::Trespasses seen = zelk::sim::noted(note);
        EXPECT_EQ(seen.attempts, 2);
        ASSERT_TRUE(seen.first && seen.first->path);
        EXPECT_EQ(seen.first->what, zelk::sim::Trespass::WriteFile);
        EXPECT_EQ(seen.first->call, "openat");
        EXPECT_EQ(*seen.first->path, path.substr(0, kRoom)) << length;
        // A module that overwrote the whole note, its end included.
        std::memset(note.path.text, 'q', sizeof note.path.text);
        seen = zelk::sim::noted(note);
        EXPECT_EQ(*seen.first->path, std::string(sizeof note.path.text, 'q'));
    }
}
