// Random play as data: the validator's random checks (visibility, frames, cycles) draw their
// steps from a seed into a scenario, a case, and play it with the rules of the check. A failing
// case can be printed, written as a scenario file, made smaller and played again the same way:
// by the shrinker's trials and by `zelk-sim --check`.
#pragma once

#include "scenario/scenario.h"
#include "validate/module_calls.h"

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace zelk::sim {

struct Random {
    std::mt19937_64 engine;
    explicit Random(uint64_t seed) : engine(seed) {}
    int below(int bound) { return static_cast<int>(engine() % static_cast<uint64_t>(bound)); }
    bool chance(int percent) { return below(100) < percent; }
    // One of `items`, each as likely.
    template <typename List>
    const auto& pick(const List& items) {
        return items[static_cast<size_t>(below(static_cast<int>(std::size(items))))];
    }
};

// The event nobody hooks, which random play fires among the hooked ones.
inline constexpr const char* kUnhookedEvent = "Function Nobody.Hooks.This";

// A random check's case as it is drawn: the match it starts from, how many steps and cycles it
// has, and its steps a part at a time, so that a check holds only the part it plays. A whole
// case is megabytes, and memory a process touches for the first time costs more than drawing the
// steps twice (once to count them).
struct DrawnCase {
    Scenario match; // without steps
    int64_t steps = 0, cycles = 1;
    // Replaces `part` with the next steps drawn; false after the last.
    std::function<bool(std::vector<Step>& part)> nextPart;
};

// Each random check's case.
// visibility: 5000 events, switch changes, mode changes and frames, in an online match of two.
DrawnCase visibilityCase(Random random);
// frames: 5000 random draws that also set any setting to any text and change the roster (with
// the mode), every setting back to its default after each 500.
DrawnCase framesCase(Random random);
// cycles: `cycles` bursts of 1 to 30 random steps, a reload between two; a part a cycle.
DrawnCase cyclesCase(Random random, int cycles);
// realtime: 500 random steps as frames draws them, in an online match of a random roster, each
// frames step drawing 1 to 3 frames: frames drawn with nothing changed since the one before.
DrawnCase realtimeCase(Random random);

// The whole case, its steps in one scenario.
Scenario wholeCase(DrawnCase drawn);

// What a case is held to as it plays.
struct CaseRules {
    // After each step: at most one drawable registered, and one exactly while the visibility
    // rules say the panel is up.
    bool visibility = false;
    // Each drawn frame is the panel the roster and settings call for, or nothing; no host object
    // is left alive after a step.
    bool frames = false;
    // At each unload or reload and at the end: nothing of the plugin is left in the host.
    bool leftovers = false;
    // Steps are counted within their cycle (the plugin's stay between two reloads), and where a
    // failure happened is named by its cycle.
    bool byCycle = false;
    // In each frame drawn when nothing changed since the one before (a steady frame), the
    // module's own code in its drawing pass makes no heap call, takes no lock, waits for
    // nothing and makes no system call (system/realtime.h).
    bool realtime = false;
    // The steps are random play, as the activity record says.
    bool random = false;
};

// The validator's way of playing a case (the random checks, their shrinking and --check): loads
// the module into a fresh host set up as the case says, applies its settings, plays its steps
// with playSteps and holds them to `rules`; unload and reload stop and start the plugin as the
// checks do, one call at a time; at the end the plugin is stopped. Returns the first failure;
// for a frame that is not the panel, `detail` (when given) gets the expected lines beside the
// drawn ones. activity().caseStep is left at the step that failed (from 1). Throws ModuleThrew
// for a C++ exception out of the module.
Failure playCase(const Scenario& scenario, const CaseRules& rules, const std::string& modulePath,
                 std::string* detail = nullptr);
Failure playCase(const DrawnCase& drawn, const CaseRules& rules, const std::string& modulePath,
                 std::string* detail = nullptr);

// The frame the host drew beside the one expected, a line each, marked where they differ.
std::string frameBesideExpected(zelk::host::Host& host, bool attached);

} // namespace zelk::sim
