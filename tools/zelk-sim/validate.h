// `zelk-sim validate`: a battery of checks on a built plugin module file, run against the
// stand-in host the way a careful plugin host vets a plugin before trusting it with a game; and
// `zelk-sim --check`, which plays one case with every rule the checks hold a module to.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zelk::sim {

struct CommandLine;

// Well above what a sound module needs for any check (half a second for 1000 cycles), even on a
// busy machine or under Wine.
inline constexpr double kDefaultCheckTimeout = 60.0;
// How long the search for a smaller failing case may take, per failed check.
inline constexpr double kDefaultShrinkSeconds = 60.0;

// The line under the seed's in a report of checks run in this process, which no guard watches.
inline constexpr const char* kUnguardedNote =
    "# in process: unguarded, nothing denies the module threads, processes, file writes or "
    "sockets; footprint checks only that it leaves no thread running";

struct ValidateOptions {
    std::string modulePath;
    // Random event orders, settings and rosters; printed so that a run can be replayed.
    uint64_t seed = 0;
    int cycles = 1000; // full load-to-unload cycles
    // Which checks run, by name (checks.h): all of them but those in `skip`, or, when `only`
    // names any, those but the ones in `skip`. They run in the table's order.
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
};

// Prints one line per check, `PASS name` or `FAIL name: reason`, a failed random check followed by
// its case, then `N passed, N failed`. Returns 0 when every check passed, 1 otherwise, and 1 with
// a line on standard error when a report file cannot be written.
int validateModule(const ValidateOptions& options, std::ostream& out);

// The options `zelk-sim validate ...` asks for, the module defaulting to `defaultModule`; the
// report paths made absolute. The seed is a random one when none is given.
ValidateOptions validateOptions(const CommandLine& line, const std::string& defaultModule);

// `zelk-sim validate ...` as the command line asks, the module defaulting to `defaultModule`;
// also the child process's side of a check run in one.
int runValidate(const CommandLine& line, const std::string& defaultModule);

// `zelk-sim --check SCENARIO`: plays the scenario in a child process with every rule of the
// random checks. Prints the first failure with its step (and, for a frame, the expected lines
// beside the drawn ones) and returns 1, or returns 0 when everything holds; 2 for a scenario
// that cannot be read.
int checkScenario(const CommandLine& line, const std::string& modulePath, std::ostream& out);

} // namespace zelk::sim
