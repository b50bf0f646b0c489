// `zelk-sim validate`: a battery of checks on a built plugin module file, run against the
// stand-in host the way a careful plugin host vets a plugin before trusting it with a game.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::sim {

// Well above what a sound module needs for any check (half a second for 1000 cycles), even on a
// busy machine or under Wine.
inline constexpr double kDefaultCheckTimeout = 60.0;

struct ValidateOptions {
    std::string modulePath;
    // Random event orders, settings and rosters; printed so that a run can be replayed.
    uint64_t seed = 0;
    int cycles = 1000; // full load-to-unload cycles
    // Which checks run, by name (validator_checks.h): all of them but those in `skip`, or, when
    // `only` names any, those but the ones in `skip`. They run in the table's order.
    std::vector<std::string> only, skip;
    // The program that runs one check in a child process of its own: zelk-sim itself, through
    // runCheckInChild. None: every check runs in this process, and a module that crashes or
    // hangs takes this process with it.
    std::optional<std::string> checkProgram;
    // How long a check in a child process may run before it is stopped and failed.
    double timeoutSeconds = kDefaultCheckTimeout;
    // Where the report is also written as JSON, and as JUnit XML, each under a temporary name
    // renamed into place.
    std::optional<std::string> jsonPath, junitPath;
};

// Prints one line per check, `PASS name` or `FAIL name: reason`, then `N passed, N failed`.
// Returns 0 when every check passed, 1 otherwise, and 1 with a line on standard error when a
// report file cannot be written.
int validateModule(const ValidateOptions& options, std::ostream& out);

// In the child process validateModule starts: runs the check `name` with `options` and leaves
// its verdict, and what the module was doing should it die, in the parent's shared memory found
// by `token`. Returns 0, or 2 with a line on standard error when `token` leads nowhere.
int runCheckInChild(const ValidateOptions& options, std::string_view name,
                    const std::string& token);

} // namespace zelk::sim
