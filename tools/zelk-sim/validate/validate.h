// `zelk-sim validate`: a battery of checks on a built plugin module file, run against the
// stand-in host the way a careful plugin host vets a plugin before trusting it with a game; and
// `zelk-sim --check`, which plays one case with every rule the checks hold a module to.
#pragma once

#include "system/exit_status.h"
#include "validate/options.h"

#include <ostream>
#include <string>
#include <string_view>

namespace zelk::sim {

// Whether the check of that name runs: every check but those `skip` names, or, when `only` names
// any, those but the ones in `skip`.
bool checkChosen(const ValidateOptions& options, std::string_view name);

// What the real-time watch of the checks does not see in this build and on this kernel, run in a
// process of their own or in this one (where no system call is trapped, as kUnguardedNote says),
// as a report's "# realtime: " line says it; empty when it sees everything it can.
std::string realtimeBlindSpots(bool inProcess);

// Prints one line per check, `PASS name` or `FAIL name: reason`, a failed random check followed by
// its case, then `N passed, N failed`. Returns 0 when every check passed, kExitFailed otherwise,
// and kExitFailed with a line on standard error when a report file cannot be written.
int validateModule(const ValidateOptions& options, std::ostream& out);

// `zelk-sim --check SCENARIO`: plays the scenario in a child process with every rule of the
// random checks. Prints the first failure with its step (and, for a frame, the expected lines
// beside the drawn ones) and returns kExitFailed, or returns 0 when everything holds;
// kExitBadUsage for a scenario that cannot be read.
int checkScenario(const std::string& path, const std::string& modulePath, double timeoutSeconds,
                  std::ostream& out);

} // namespace zelk::sim
