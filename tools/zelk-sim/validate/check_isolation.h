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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// What a check's child process is told to do, on its command line:
//
//     validate --report-to TOKEN@SIZE --seed N --cycles N (--run-check NAME | --run-case RULES)
//     MODULE
//
// childArguments writes it and readChildCommand reads it back, so the two cannot drift apart.
struct ChildCommand {
    std::string check;     // the check to run, or
    std::string caseRules; // the rules to play the case with, whose text is in the shared memory
    std::string reportTo;  // the shared memory: its token, "@" and its size
    uint64_t seed = 0;
    int cycles = 0;
    std::string modulePath;
};

// The arguments after the program's name.
std::vector<std::string> childArguments(const ChildCommand& child);

// The command, when `arguments` (after the program's name) are a child's command line as
// childArguments writes it; none for any other command line.
std::optional<ChildCommand> readChildCommand(const std::vector<std::string>& arguments);

// In the child process: runs the check, or plays the case the parent left in the shared memory
// with its rules, with the guard in place; leaves the verdict, what the module was doing should
// it die and what it tried and was denied, in that memory. Then ends the process (status 0,
// nothing run at exit); returns kExitBadUsage with a line on standard error when the memory
// leads nowhere or there is no such check.
int runInChild(const ChildCommand& child);

} // namespace zelk::sim
