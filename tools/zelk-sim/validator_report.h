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

// Each writes under a temporary name and renames it into place, so that a failed write leaves no
// file; on failure `error` says what went wrong, naming `path`.
bool writeJsonReport(const std::string& path, const ValidateOptions& options,
                     const std::vector<CheckResult>& results, std::string& error);

} // namespace zelk::sim
