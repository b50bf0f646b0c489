// The validator's checks, in the order they run: one table gives each its name, what it holds the
// module to and how it runs.
#pragma once

#include "scenario/scenario.h"
#include "system/child_process.h"
#include "validate/module_calls.h"
#include "validate/random_play.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelk::sim {

struct ValidateOptions;

struct ValidatorCheck {
    std::string_view name;
    std::string_view description; // one line
    // A check that calls the module in a fixed order.
    Failure (*run)(const ValidateOptions& options);
    // A check of random play instead: its case, drawn from `random`, which playCase plays with
    // `rules`. None when there is nothing to play.
    std::optional<DrawnCase> (*randomCase)(Random random, int cycles);
    CaseRules rules = {};
};

extern const std::span<const ValidatorCheck> kValidatorChecks;

// The rules the cases of the random check `rules` play with, or, for "all" (or any name that is
// no random check's), every rule they hold a module to.
CaseRules caseRules(std::string_view rules);

// The random numbers of the `index`-th check: its own stream, the same on every platform and
// whichever other checks run.
Random checkRandom(uint64_t seed, size_t index);

// The whole case the `index`-th check plays, when it is a check of random play.
std::optional<Scenario> checkCase(size_t index, const ValidateOptions& options);

// What a check or a case came to, and, on failure, where: the step of the case that failed
// (from 1; 0 when none was playing) and, for a frame that is not the panel, the expected lines
// beside the drawn ones; and what was written to standard output and error meanwhile.
struct Verdict {
    Failure failure;
    int64_t caseStep = 0;
    std::string detail;
    CapturedStreams output;
};

// The longest reason a child can leave; longer ones are cut, at the same length in this process.
inline constexpr size_t kMaxReasonBytes = 4095;

// A reason as it is printed and reported, whichever way its check ran: text from the module made
// printable (printableText), then cut to kMaxReasonBytes, between two UTF-8 characters, with a
// note that it was cut.
std::string reportedReason(std::string_view text);

// " (seed N)" after where a module failed, when that was in random play.
std::string seedNote(bool inRandomPlay, uint64_t seed);

// Runs the `index`-th check in this process. A C++ exception out of the module fails it; the
// failure then says where, and in random play gives the seed.
Verdict runCheck(size_t index, const ValidateOptions& options);

// Plays `scenario` in this process with the rules of `rules` (a check's name, or "all" for every
// rule), as runCheck plays a check's case.
Verdict runCase(const Scenario& scenario, std::string_view rules, const ValidateOptions& options);

} // namespace zelk::sim
