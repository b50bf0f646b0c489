#include "validate/validate.h"

#include "system/exit_status.h"
#include "system/own_program.h"
#include "system/realtime.h"
#include "text/printable_text.h"
#include "text/whole_file.h"
#include "validate/check_isolation.h"
#include "validate/checks.h"
#include "validate/guard_rules.h"
#include "validate/progress.h"
#include "validate/shrink.h"
#include "validate/validator_report.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelk::sim {

namespace {

using Clock = std::chrono::steady_clock;

bool named(const std::vector<std::string>& names, std::string_view name) {
    return std::ranges::find(names, name) != names.end();
}

// The verdict with its reason as it is printed and reported, the same whichever way it ran.
Verdict reported(Verdict verdict) {
    if (verdict.failure) verdict.failure = reportedReason(*verdict.failure);
    return verdict;
}

// Runs `run` in this process, with what is written meanwhile captured into its verdict, as a
// child process's output is.
Verdict inThisProcess(const std::function<Verdict()>& run) {
    Verdict verdict;
    CapturedStreams output = captureOutput([&] { verdict = run(); });
    verdict.output = std::move(output);
    return verdict;
}

// Starts the real-time watch in this process when the checks run here, and says what the watch
// of the checks does not see.
std::string startWatching(const ValidateOptions& options) {
    if (!options.checkProgram) {
        std::string ignored; // realtimeBlindSpots says it
        startRealtimeWatch(false, ignored);
    }
    return realtimeBlindSpots(!options.checkProgram);
}

// Plays a case of the `check` as the checks run: in a child process, or in this one.
Verdict runCaseAsChecked(const Scenario& scenario, std::string_view check,
                         const ValidateOptions& options, const WhileRunning& whileRunning = {}) {
    return reported(
        options.checkProgram
            ? runCaseIsolated(scenario, check, options, *options.checkProgram, whileRunning)
            : inThisProcess([&] { return runCase(scenario, check, options); }));
}

// What the module wrote, under the line of its check.
void printOutput(const CapturedStreams& output, std::ostream& out) {
    for (const std::string& line : outputLines(output))
        out << "  " << line << "\n";
}

// For the failed random check `index`: its case, cut after the failure and made as small as
// still fails the same way (the same message, numbers aside, or the same death) in the time
// given. None when the check plays no case, or when its case, played again, does not fail so.
// The live line shows the search.
std::optional<FoundCase> findCase(size_t index, const Verdict& failed,
                                  const ValidateOptions& options, CheckProgress& progress) {
    std::optional<Scenario> scenario = checkCase(index, options);
    if (!scenario || !failed.failure || options.shrinkSeconds <= 0) return {};
    const std::string_view check = kValidatorChecks[index].name;
    const auto masked = [](const std::string& failure) {
        return maskNumbers(withoutFurtherAttempts(failure));
    };
    const std::string sameWay = masked(*failed.failure);
    const WhileRunning whileRunning = [&](const Activity& now) { progress.update(now); };
    const Trial trial = [&](const Scenario& candidate) -> std::optional<int64_t> {
        const Verdict verdict = runCaseAsChecked(candidate, check, options, whileRunning);
        if (!verdict.failure || masked(*verdict.failure) != sameWay) return {};
        return verdict.caseStep;
    };
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(options.shrinkSeconds));
    // The case cut after its failure must fail the same way before it is made smaller.
    if (static_cast<size_t>(failed.caseStep) < scenario->steps.size())
        scenario->steps.resize(static_cast<size_t>(failed.caseStep));
    progress.shrinking = ShrinkProgress{1, scenario->steps.size()};
    if (!trial(*scenario)) return {};
    // The trials the shrinker counts come after the one above.
    const TrialBegins trialBegins = [&](int trials, size_t steps) {
        progress.shrinking = ShrinkProgress{trials + 1, steps};
        progress.update(activity());
    };
    Shrunk shrunk = shrinkCase(std::move(*scenario), failed.caseStep, trial, deadline, trialBegins);
    FoundCase found{std::move(shrunk.scenario), shrunk.minimal, shrunk.trials + 1, {}};
    if (options.casesDir)
        found.path =
            (std::filesystem::path(*options.casesDir) / (std::string(check) + ".json")).string();
    return found;
}

// Writes the case where it goes, in a folder made for it if there is none.
bool writeCase(const FoundCase& found, std::string& error) {
    std::error_code ignored; // a folder that cannot be made shows as a file that cannot be written
    std::filesystem::create_directories(std::filesystem::path(found.path).parent_path(), ignored);
    return writeWholeFile(found.path, scenarioJson(found.scenario), error);
}

// The lines that follow a failure with its case.
void printCase(const FoundCase& found, const ValidateOptions& options, std::ostream& out) {
    out << "  " << caseSummary(found, options.shrinkSeconds) << "\n";
    for (const std::string& line : caseLines(found))
        out << "    " << line << "\n";
    if (!found.path.empty())
        out << "  replay: zelk-sim --check " << printableText(found.path) << " --module "
            << printableText(options.modulePath) << "\n";
}

// The lines above the checks': the module, the seed, and what watches the checks.
void printHeader(const ValidateOptions& options, std::ostream& out) {
    if (!options.onlyFailed) out << "# module " << printableText(options.modulePath) << "\n";
    // Even with only the failures: without them a run can be neither replayed nor trusted.
    out << "# seed " << options.seed << " (replay with --seed " << options.seed << ")\n";
    // Only a check's own process can be guarded: a guard here would deny zelk-sim too.
    if (!options.checkProgram) out << kUnguardedNote << "\n";
    if (checkChosen(options, "realtime"))
        if (const std::string unwatched = startWatching(options); !unwatched.empty())
            out << "# realtime: " << unwatched << "\n";
}

} // namespace

std::string realtimeBlindSpots(bool inProcess) {
    std::string unwatched;
    realtimeLayersAvailable(!inProcess, unwatched);
    return unwatched;
}

bool checkChosen(const ValidateOptions& options, std::string_view name) {
    return (options.only.empty() || named(options.only, name)) && !named(options.skip, name);
}

namespace {

// The closing line, "8 passed, 1 failed, 1 skipped"; returns how many failed.
int64_t printTotals(const std::vector<CheckResult>& results, std::ostream& out) {
    const auto failed = std::ranges::count_if(
        results, [](const CheckResult& result) { return result.failure.has_value(); });
    const auto skipped = std::ranges::count_if(
        results, [](const CheckResult& result) { return result.skipped.has_value(); });
    out << static_cast<int64_t>(results.size()) - failed - skipped << " passed, " << failed
        << " failed";
    if (skipped > 0) out << ", " << skipped << " skipped";
    out << "\n";
    out.flush();
    return failed;
}

} // namespace

int validateModule(const ValidateOptions& options, std::ostream& out) {
    printHeader(options, out);
    std::vector<CheckResult> results;
    std::string error;
    bool written = true;
    CheckProgress progress;
    if (options.progress) progress.out = &out;
    const WhileRunning whileRunning = [&](const Activity& now) { progress.update(now); };
    for (size_t i = 0; i < std::size(kValidatorChecks); ++i) {
        const std::string_view name = kValidatorChecks[i].name;
        if (!checkChosen(options, name)) continue;
        // A check of cycles with none asked for has nothing to run: not a pass.
        if (options.cycles <= 0 && kValidatorChecks[i].rules.byCycle) {
            const char* why = "no cycles asked for";
            if (!options.onlyFailed) out << "SKIP " << name << ": " << why << "\n";
            results.push_back({name, {}, 0.0, {}, {}, why});
            continue;
        }
        const auto start = Clock::now();
        progress.begin(name);
        const Verdict verdict = reported(
            options.checkProgram ? runCheckIsolated(i, options, *options.checkProgram, whileRunning)
                                 : inThisProcess([&] { return runCheck(i, options); }));
        const std::chrono::duration<double> took = Clock::now() - start;
        progress.clear();
        CheckResult result{name, verdict.failure, took.count(), {}, verdict.output, {}};
        if (!verdict.failure) {
            if (!options.onlyFailed) {
                out << "PASS " << name << "\n";
                printOutput(verdict.output, out);
            }
        } else {
            out << "FAIL " << name << ": " << *verdict.failure << "\n";
            printOutput(verdict.output, out);
            out.flush();
            result.found = findCase(i, verdict, options, progress);
            progress.clear();
            if (result.found) {
                printCase(*result.found, options, out);
                if (!result.found->path.empty())
                    written = written && writeCase(*result.found, error);
            }
        }
        out.flush();
        results.push_back(std::move(result));
    }
    const int64_t failed = printTotals(results, out);
    if (!written || !writeReports(options, results, error)) {
        std::cerr << "zelk-sim: " << printableText(error) << "\n";
        return kExitFailed;
    }
    return failed == 0 ? 0 : kExitFailed;
}

int checkScenario(const std::string& path, const std::string& modulePath, double timeoutSeconds,
                  std::ostream& out) {
    std::string text;
    if (!readWholeFile(path, text)) {
        std::cerr << "zelk-sim: cannot read " << printableText(path) << "\n";
        return kExitBadUsage;
    }
    Scenario scenario;
    ScenarioError invalid;
    if (!parseScenario(text, scenario, invalid)) {
        std::cerr << "zelk-sim: " << printableText(path) << ": " << errorText(invalid) << "\n";
        return kExitBadUsage;
    }
    ValidateOptions options;
    options.modulePath = modulePath;
    options.timeoutSeconds = timeoutSeconds;
    options.checkProgram = ownProgramPath();
    if (options.checkProgram->empty()) options.checkProgram.reset(); // then in this process
    if (const std::string unwatched = startWatching(options); !unwatched.empty())
        out << "# realtime: " << unwatched << "\n";
    const Verdict verdict = runCaseAsChecked(scenario, "all", options);
    const std::string name = printableText(path);
    if (!verdict.failure) {
        out << name << ": every step holds (" << counted(scenario.steps.size(), "step") << ", "
            << counted(static_cast<size_t>(framesToDraw(scenario)), "frame") << ")\n";
        return 0;
    }
    out << "FAIL " << name;
    if (verdict.caseStep > 0 && static_cast<size_t>(verdict.caseStep) <= scenario.steps.size())
        out << ": step " << verdict.caseStep << " "
            << stepJson(scenario.steps[static_cast<size_t>(verdict.caseStep) - 1]);
    out << ": " << *verdict.failure << "\n" << verdict.detail;
    printOutput(verdict.output, out);
    return kExitFailed;
}

} // namespace zelk::sim
