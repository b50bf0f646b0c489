// Running a check, or a case, in a child process of its own, so that the validator survives the
// module it tests: the parent starts zelk-sim again (runChild), told what to run; the child
// notes in memory the two share what it makes the module do, and leaves its verdict there. A
// child that crashes, hangs or ends early is judged from what it noted.
#pragma once

#include "scenario/scenario.h"
#include "system/activity.h"
#include "validate/checks.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zelk::sim {

struct ValidateOptions;

// Called, while a check's or a case's child runs, with the child's activity record, at least 10
// times a second: the validator's live line (progress.h).
using WhileRunning = std::function<void(const Activity& now)>;

// Runs the `index`-th check in a child process of `program` (zelk-sim itself).
Verdict runCheckIsolated(size_t index, const ValidateOptions& options, const std::string& program,
                         const WhileRunning& whileRunning = {});

// Plays `scenario` with the rules of `rules` (a check's name, or "all") in a child process of
// `program`, under options.timeoutSeconds.
Verdict runCaseIsolated(const Scenario& scenario, std::string_view rules,
                        const ValidateOptions& options, const std::string& program,
                        const WhileRunning& whileRunning = {});

// In the child process: runs the check `name` with `options`, or, with `caseRules`, plays the
// case the parent left in the shared memory `token` with those rules, with the guard in place;
// leaves the verdict, what the module was doing should it die and what it tried and was denied,
// in that memory. Then ends the process (status 0, nothing run at exit); returns kExitBadUsage
// with a line on standard error when `token` leads nowhere.
int runInChild(const ValidateOptions& options, std::string_view name, std::string_view caseRules,
               const std::string& token);

} // namespace zelk::sim
