// The validator's live line: where it shows, what it says, and that it leaves nothing behind.
#include "validate/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>

TEST(Progress, ShowsOnlyOnATerminalThatRedrawsALine) {
    struct Case {
        bool terminal;
        const char* term;
        bool shown;
    };
    for (const Case& c :
         {Case{true, "xterm-256color", true}, Case{true, nullptr, true}, Case{true, "dumb", false},
          Case{false, "xterm", false}, Case{false, nullptr, false}})
        EXPECT_EQ(zelk::sim::showsProgress(c.terminal, c.term), c.shown)
            << c.terminal << " " << (c.term ? c.term : "no TERM");
}

TEST(Progress, SaysWhatTheCheckIsDoing) {
    struct Case {
        int64_t step, steps, cycle, cycles;
        bool random;
        std::optional<zelk::sim::ShrinkProgress> shrinking;
        double seconds;
        const char* line;
    };
    const Case cases[] = {
        {1696, 5503, 0, 0, true, {}, 4.9, "frames: random step 1696 of 5503, 0:04"},
        {12, 0, 0, 0, true, {}, 1.0, "frames: random step 12, 0:01"},
        {3, 40, 0, 0, false, {}, 2.5, "frames: step 3 of 40, 0:02"},
        {5, 7, 12, 1000, true, {}, 3.0, "frames: cycle 12 of 1000, 0:03"},
        {0, 0, 0, 0, false, {}, 1.5, "frames: running, 0:01"},
        {3, 40, 0, 0, false, zelk::sim::ShrinkProgress{23, 40}, 65.9,
         "frames: shrinking, 23 trials, 40 steps, 1:05"},
        {0, 0, 0, 0, false, {}, 3725.0, "frames: running, 62:05"},
    };
    for (const Case& c : cases) {
        zelk::sim::Activity now;
        now.step = c.step;
        now.steps = c.steps;
        now.cycle = c.cycle;
        now.cycles = c.cycles;
        now.randomSteps = c.random ? 1 : 0;
        EXPECT_EQ(zelk::sim::progressLine("frames", now, c.shrinking, c.seconds), c.line);
    }
}

// Each drawing overwrites the one before, blanks and all, and clearing leaves an empty line: on
// a terminal, what prints next is all that shows. (The time at the end is left unread.)
TEST(Progress, RedrawsInPlaceAndClearsTheLine) {
    std::ostringstream out;
    zelk::sim::CheckProgress progress;
    progress.out = &out;
    progress.begin("cycles");
    zelk::sim::Activity now;
    now.cycle = 1234;
    now.cycles = 100000;
    progress.start -= std::chrono::seconds(2); // a check that has run two seconds
    progress.update(now);
    const std::string first = out.str();
    EXPECT_TRUE(first.starts_with("\rcycles: cycle 1234 of 100000, 0:")) << first;
    out.str("");
    now.cycle = 7;
    progress.drawn = {}; // as if a while had passed since
    progress.update(now);
    const std::string second = out.str();
    EXPECT_TRUE(second.starts_with("\rcycles: cycle 7 of 100000, 0:")) << second;
    EXPECT_EQ(second.size(), first.size());
    EXPECT_TRUE(second.ends_with("   ")) << second;
    out.str("");
    progress.clear();
    EXPECT_EQ(out.str(), "\r" + std::string(first.size() - 1, ' ') + "\r");
    out.str("");
    progress.clear(); // nothing on the line: nothing to clear
    EXPECT_EQ(out.str(), "");
}

// Nothing within a check's first second, and nothing at all without a terminal to draw on.
TEST(Progress, DrawsNothingForAShortCheckNorWithoutATerminal) {
    std::ostringstream out;
    zelk::sim::CheckProgress progress;
    progress.out = &out;
    progress.begin("record");
    progress.start += std::chrono::hours(1); // however slow the machine
    progress.update(zelk::sim::Activity{});
    progress.clear();
    EXPECT_EQ(out.str(), "");
    zelk::sim::CheckProgress nowhere;
    nowhere.begin("record");
    nowhere.start -= std::chrono::seconds(2);
    nowhere.update(zelk::sim::Activity{});
    nowhere.clear();
}
