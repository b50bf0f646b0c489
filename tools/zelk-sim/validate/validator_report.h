// The validator's report files: what each check came to, written for a CI server to read.
#pragma once

#include "scenario/scenario.h"
#include "system/child_process.h"
#include "validate/options.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::sim {

// A case found for a failed random check: the smallest the search found, whether no smaller one
// fails the same way, how many cases it played, and where it was written (empty: nowhere).
struct FoundCase {
    Scenario scenario;
    bool minimal = false;
    int trials = 0;
    std::string path;
};

struct CheckResult {
    std::string_view name;              // from kValidatorChecks
    std::optional<std::string> failure; // empty: the check passed
    double seconds = 0.0;
    std::optional<FoundCase> found;     // a failed random check's case
    CapturedStreams output;             // what the module wrote while the check ran
    std::optional<std::string> skipped; // why the check did not run; empty: it ran
};

// "1 step", "2 steps".
std::string counted(size_t number, const char* thing);

// The line over a case's steps, printed and in JUnit's failure text alike: "case: 2 steps,
// minimal, after 23 trials", or "not minimal (the 60 s to shrink it ran out)" for one whose
// search for a smaller case took all of `shrinkSeconds`.
std::string caseSummary(const FoundCase& found, double shrinkSeconds);

// The steps of a case that is not minimal that are printed: the rest are in the file --cases
// writes.
inline constexpr size_t kPrintedSteps = 20;

// A case, printed compactly: the match it starts from, then its steps, one a line; of a case that
// is not minimal, which can be thousands of steps, the first kPrintedSteps and a line saying how
// many more there are and where the whole case is.
std::vector<std::string> caseLines(const FoundCase& found);

// What a module wrote, for each stream it wrote to: "stdout: N bytes" (", the first and last 2048
// shown" when some were left out), then the text kept, a line after "  | " for each of its lines,
// each made printable (printableText), with "  [N bytes left out]" between the first bytes and
// the last. None when it wrote nothing.
std::vector<std::string> outputLines(const CapturedStreams& output);

// Writes the report files `options` names: JSON (jsonPath) and JUnit XML (junitPath, a test case
// per check, as Jenkins, GitLab and GitHub's test reporters read it). Called once all the checks
// have run. Each is written under a temporary name and renamed into place, so that a failed write
// leaves no file; on failure `error` says what went wrong, naming the path.
bool writeReports(const ValidateOptions& options, const std::vector<CheckResult>& results,
                  std::string& error);

} // namespace zelk::sim
