// What `zelk-sim validate` and `zelk-sim --check` are asked to do: the module, the seed, which
// checks, the reports, and how long checks and shrinking may take.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelk::sim {

// Full load-to-unload cycles the cycles check plays.
inline constexpr int kDefaultCycles = 1000;
// Well above what a sound module needs for any check (half a second for 1000 cycles), even on a
// busy machine or under Wine.
inline constexpr double kDefaultCheckTimeout = 60.0;
// A single call into the module that has not returned after this long, or after a fifth of the
// check's time limit when that is shorter, is a hang: the check, or the shrinker's trial, stops
// there instead of at its whole time limit. A sound module's calls take microseconds, loading
// its library milliseconds.
inline constexpr double kHungCallSeconds = 3.0;
// How long the search for a smaller failing case may take, per failed check.
inline constexpr double kDefaultShrinkSeconds = 60.0;

// What the guard of a check's process denies a module, as the help, the checks' list and the
// reports name it (the guard's own reasons name each attempt: validate/guard_rules.h).
inline constexpr const char* kGuardDenies =
    "threads, processes, writing or changing files, sockets and reaching out of its process";

// The line under the seed's in a report of checks run in this process, which no guard watches.
inline const std::string kUnguardedNote =
    std::string("# in process: unguarded, nothing denies the module ") + kGuardDenies +
    "; footprint checks only that it leaves no thread running, and realtime sees its heap calls "
    "and locks but no system call";

struct ValidateOptions {
    std::string modulePath;
    // Random event orders, settings and rosters; printed so that a run can be replayed.
    uint64_t seed = 0;
    int cycles = kDefaultCycles;
    // Which checks run, by name (checks.h), as checkChosen (validate.h) reads them. They run in
    // the table's order.
    std::vector<std::string> only, skip;
    // The program that runs one check in a child process of its own: zelk-sim itself, through
    // runInChild. None: every check runs in this process, and a module that crashes or hangs
    // takes this process with it.
    std::optional<std::string> checkProgram;
    // How long a check, or a trial of a case, in a child process may run before it is stopped
    // and failed.
    double timeoutSeconds = kDefaultCheckTimeout;
    // Where the report is also written as JSON, and as JUnit XML, each under a temporary name
    // renamed into place.
    std::optional<std::string> jsonPath, junitPath;
    // How long the search for a smallest case that fails a random check the same way may take;
    // 0: no search and no case.
    double shrinkSeconds = kDefaultShrinkSeconds;
    // Where each case is also written, as DIR/<check>.json, a scenario for `zelk-sim --check`.
    std::optional<std::string> casesDir;
    // Only the failures, their cases and the closing line.
    bool onlyFailed = false;
    // A live line under the verdicts while a check runs (progress.h), for standard output on a
    // terminal: nothing of it stays there, and nothing of it goes anywhere else.
    bool progress = false;
};

} // namespace zelk::sim
