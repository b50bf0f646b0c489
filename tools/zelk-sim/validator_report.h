// The validator's report files: what each check came to, written for a CI server to read.
#pragma once

#include "validate.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::sim {

struct CheckResult {
    std::string_view name;              // from kValidatorChecks
    std::optional<std::string> failure; // empty: the check passed
    double seconds = 0.0;
};

// Writes the report files `options` names: JSON (jsonPath) and JUnit XML (junitPath, a test case
// per check, as Jenkins, GitLab and GitHub's test reporters read it). Called once all the checks
// have run. Each is written under a temporary name and renamed into place, so that a failed write
// leaves no file; on failure `error` says what went wrong, naming the path.
bool writeReports(const ValidateOptions& options, const std::vector<CheckResult>& results,
                  std::string& error);

} // namespace zelk::sim
