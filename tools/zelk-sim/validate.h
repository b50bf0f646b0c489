// `zelk-sim validate`: a battery of checks on a built plugin module file, run against the
// stand-in host the way a careful plugin host vets a plugin before trusting it with a game.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace zelk::sim {

struct ValidateOptions {
    std::string modulePath;
    // Random event orders, settings and rosters; printed so that a run can be replayed.
    uint64_t seed = 0;
    int cycles = 1000; // full load-to-unload cycles
};

// Prints one line per check, `PASS name` or `FAIL name: reason`, then `N passed, N failed`.
// Returns 0 when every check passed, 1 otherwise.
int validateModule(const ValidateOptions& options, std::ostream& out);

} // namespace zelk::sim
