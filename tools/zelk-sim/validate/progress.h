// The validator's live line on a terminal: while a check has run for more than a second, one
// line under the last verdict says which check, what it is doing (its random step or cycle, or,
// once it failed, how far the search for a smaller case has come) and how long it has taken,
// redrawn in place and cleared before the next line prints. Pipes, files and reports never get it.
#pragma once

#include "system/activity.h"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace zelk::sim {

// Whether a live line goes to a stream: only to a terminal, and not to one that says it cannot
// redraw a line (TERM=dumb).
bool showsProgress(bool terminal, const char* term);
// The same for `stream`, from whether it is a terminal and from TERM.
bool showsProgressOn(std::FILE* stream);

// How far the search for a smaller case has come: the trials begun and the steps of the
// smallest case found that fails the same way.
struct ShrinkProgress {
    int trials = 0;
    size_t steps = 0;
};

// "frames: random step 12 of 5503, 0:04", "cycles: cycle 7 of 1000, 0:02", "frames: shrinking,
// 23 trials, 40 steps, 1:05"; "unload: running, 0:03" when the record says neither.
std::string progressLine(std::string_view check, const Activity& now,
                         const std::optional<ShrinkProgress>& shrinking, double seconds);

// The live line of the check that runs, drawn on `out` (none: never drawn).
struct CheckProgress {
    using Clock = std::chrono::steady_clock;

    std::ostream* out = nullptr;
    std::string_view check;
    std::optional<ShrinkProgress> shrinking;
    Clock::time_point start, drawn;
    size_t width = 0; // of the line on the terminal, 0: none

    void begin(std::string_view name);
    // Redraws the line from `now`, once the check has run a second, at most 4 times a second.
    void update(const Activity& now);
    // Blanks the line, so that what prints next starts on an empty one.
    void clear();
};

} // namespace zelk::sim
