// Shrinking a failing case: searching for a shortest case that fails the same way, as
// property-based testing tools do, so that a failure found by random play comes with a case small
// enough to read and to replay.
#pragma once

#include "scenario/scenario.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zelk::sim {

// Plays a candidate case. None when it does not fail the same way; otherwise the step of the
// case at which it failed (from 1; 0 when no step was playing), after which it can be cut.
using Trial = std::function<std::optional<int64_t>(const Scenario& candidate)>;

// Told before each trial the trials begun, this one counted, and the steps of the smallest case
// found so far: for the validator's live line.
using TrialBegins = std::function<void(int trials, size_t steps)>;

struct Shrunk {
    Scenario scenario;
    bool minimal = false; // no step can go and no value can be made smaller; false: time ran out
    int trials = 0;
};

// Makes `failing`, which fails at step `failingStep`, smaller while `trial` says each smaller
// candidate still fails the same way, until none does or `deadline` has passed. In turn it cuts
// the steps after the failure, folds the first steps into the start (the settings, roster, mode
// and canvas they leave), replaces the rosters by one player of the last or moves the first into
// the start, removes runs of steps (the longest first) and single ones, merges neighbouring
// frames steps, draws fewer frames, and, once no step can go, makes the match and values smaller:
// the default canvas and mode, fewer players, shorter names, smaller counts and teams, default
// settings. What goes of the frames and rows drawn, the last step draws instead. A candidate
// already tried is not tried again.
Shrunk shrinkCase(Scenario failing, int64_t failingStep, const Trial& trial,
                  std::chrono::steady_clock::time_point deadline,
                  const TrialBegins& trialBegins = {});

// A failure's message with every number written '#': two failures are the same kind when these
// are equal.
std::string maskNumbers(std::string_view message);

} // namespace zelk::sim
