#include "validate/check_isolation.h"

#include "system/child_process.h"
#include "system/crash_handler.h"
#include "system/exit_status.h"
#include "system/guard.h"
#include "system/realtime.h"
#include "text/printable_text.h"
#include "text/utf8.h"
#include "validate/guard_rules.h"
#include "validate/validate.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <vector>

namespace zelk::sim {

namespace {

// What a child process leaves in the memory it shares with the validator. The case it plays, if
// any, follows it there: `caseBytes` of scenario JSON.
struct CheckOutcome {
    Activity activity;
    CrashNote crash;
    GuardNote guard;                 // what the module tried and was denied (Windows)
    std::atomic<int32_t> started{0}; // the child reached the check
    std::atomic<int32_t> verdict{0}; // 0: none yet; 1: passed; 2: failed, for `reason`
    char reason[kMaxReasonBytes + 1] = {};
    char detail[64 * 1024] = {}; // a failed frame beside the expected one
    uint64_t caseBytes = 0;
};

char* caseText(CheckOutcome& outcome) {
    return reinterpret_cast<char*>(&outcome + 1);
}

// Copies `text` into `into`, cut to fit with its terminating zero.
template <size_t size>
void copyCut(const std::string& text, char (&into)[size]) {
    const size_t length = std::min(text.size(), size - 1);
    std::memcpy(into, text.data(), length);
    into[length] = '\0';
}

// How long one call into the module may take before it counts as hung.
double hungCallSeconds(const ValidateOptions& options) {
    return std::min(kHungCallSeconds, options.timeoutSeconds / 5);
}

Verdict failedWith(std::string reason) {
    Verdict verdict;
    verdict.failure = std::move(reason);
    return verdict;
}

// The verdict on a child that ended as `end` after leaving `outcome`.
Verdict judge(const CheckOutcome& outcome, const ChildEnd& end, const ValidateOptions& options) {
    Verdict verdict;
    verdict.output = end.output;
    // An attempt at what a module must never do goes first: what follows (an exception, a death)
    // may well come from the call it was denied.
    const Trespasses trespasses =
        kAttemptsReachTheValidator ? end.trespasses : noted(outcome.guard);
    if (std::string trespass = trespassReason(trespasses); !trespass.empty()) {
        verdict.failure = trespass + seedNote(trespasses.inRandomPlay, options.seed);
        verdict.caseStep = trespasses.caseStep;
        return verdict;
    }
    verdict.caseStep = outcome.activity.caseStep.load();
    const int32_t said = outcome.verdict.load();
    if (said == 2) {
        verdict.failure =
            std::string(outcome.reason, strnlen(outcome.reason, sizeof outcome.reason));
        verdict.detail =
            std::string(outcome.detail, strnlen(outcome.detail, sizeof outcome.detail));
        return verdict;
    }
    const std::string where = activityText(outcome.activity) +
                              seedNote(outcome.activity.randomSteps.load() != 0, options.seed);
    FixedText how;
    if (!outcome.started.load() && end.how == ChildEnd::Exited) {
        verdict.failure = "the check's process ended before the check started (exit status " +
                          std::to_string(end.code) + ")";
    } else if (end.how == ChildEnd::Hung) {
        verdict.failure = "the module did not return within " +
                          secondsText(hungCallSeconds(options)) + " s" + where;
    } else if (end.how == ChildEnd::TimedOut) {
        verdict.failure = "no verdict after " + secondsText(options.timeoutSeconds) + " s" + where;
    } else if (outcome.crash.kind.load() != 0) {
        describeCrash(outcome.crash, how);
        verdict.failure = how.text + where;
    } else if (end.how == ChildEnd::Died) {
        describeDeath(end.code, how);
        verdict.failure = how.text + where;
    } else if (said != 1 || end.code != 0) {
        how.add("the module ended the process (exit status ").add(int64_t{end.code}).add(")");
        verdict.failure = how.text + where;
    } else if (end.leftBehind > 0) {
        verdict.failure = "the module left " + std::to_string(end.leftBehind) +
                          (end.leftBehind == 1 ? " process" : " processes") + " running";
    } else {
        verdict.caseStep = 0;
    }
    return verdict;
}

// Starts `program` on `arguments` with shared memory for its outcome and `scenario`'s text.
Verdict runChildWith(const std::vector<std::string>& arguments, const std::string& scenario,
                     const ValidateOptions& options, const std::string& program) {
    SharedMemory memory;
    std::string error;
    const size_t size = sizeof(CheckOutcome) + scenario.size();
    if (!memory.create(size, error)) return failedWith(error);
    auto& outcome = *new (memory.data()) CheckOutcome;
    outcome.caseBytes = scenario.size();
    std::memcpy(caseText(outcome), scenario.data(), scenario.size());
    std::vector<std::string> command = arguments;
    command.insert(command.begin() + 1,
                   {"--report-to", memory.token() + "@" + std::to_string(size), "--seed",
                    std::to_string(options.seed), "--cycles", std::to_string(options.cycles)});
    // The module last, read as the module and not as an option whatever its name.
    command.push_back(options.modulePath.starts_with('-') ? "./" + options.modulePath
                                                          : options.modulePath);
    ChildEnd end;
    const ChildSetup setup{&memory, &outcome.activity, true, hungCallSeconds(options)};
    if (!runChild(program, command, options.timeoutSeconds, setup, end, error))
        return failedWith(error);
    return judge(outcome, end, options);
}

} // namespace

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

std::string reportedReason(std::string_view text) {
    std::string reason = printableText(text);
    if (reason.size() <= kMaxReasonBytes) return reason;
    static constexpr std::string_view kCut = " [cut]";
    reason.resize(utf8CharacterStart(reason, kMaxReasonBytes - kCut.size()));
    return reason.append(kCut);
}

Verdict runCheckIsolated(size_t index, const ValidateOptions& options, const std::string& program) {
    return runChildWith({"validate", "--run-check", std::string(kValidatorChecks[index].name)}, "",
                        options, program);
}

Verdict runCaseIsolated(const Scenario& scenario, std::string_view rules,
                        const ValidateOptions& options, const std::string& program) {
    return runChildWith({"validate", "--run-case", std::string(rules)}, scenarioJson(scenario),
                        options, program);
}

int runInChild(const ValidateOptions& options, std::string_view name, std::string_view caseRules,
               const std::string& token) {
    SharedMemory memory;
    std::string error;
    const size_t at = token.rfind('@');
    size_t size = 0;
    if (at != std::string::npos) size = std::strtoull(token.c_str() + at + 1, nullptr, 10);
    const auto found = std::ranges::find(kValidatorChecks, name, &ValidatorCheck::name);
    if (size < sizeof(CheckOutcome)) {
        error = "the shared memory " + token + " is no check's";
    } else if (caseRules.empty() && found == std::end(kValidatorChecks)) {
        error = "no check " + std::string(name);
    } else {
        memory.open(token.substr(0, at), size, error);
    }
    if (!memory.data()) {
        std::cerr << "zelk-sim: " << error << "\n";
        return kExitBadUsage;
    }
    auto& outcome = *static_cast<CheckOutcome*>(memory.data());
    useActivity(outcome.activity);
    installCrashHandlers(outcome.crash, nullptr);
    std::string unwatched; // the validator says what is off in its report
    startRealtimeWatch(true, unwatched);
    Verdict verdict;
    if (!installGuard(outcome.guard, error)) {
        outcome.started.store(1);
        verdict.failure = error;
    } else if (caseRules.empty()) {
        outcome.started.store(1);
        verdict = runCheck(static_cast<size_t>(found - std::begin(kValidatorChecks)), options);
    } else {
        Scenario scenario;
        ScenarioError invalid;
        const std::string_view text(caseText(outcome),
                                    std::min<uint64_t>(outcome.caseBytes, size - sizeof outcome));
        outcome.started.store(1);
        if (!parseScenario(text, scenario, invalid))
            verdict.failure =
                "the case is no scenario: " + invalid.pointer + ": " + invalid.message;
        else
            verdict = runCase(scenario, caseRules, options);
    }
    if (verdict.failure) {
        copyCut(reportedReason(*verdict.failure), outcome.reason);
        copyCut(verdict.detail, outcome.detail);
    }
    outcome.verdict.store(verdict.failure ? 2 : 1);
    // Ends here, with nothing run at exit: exit-time work (LeakSanitizer's, for one) would start
    // threads, which the guard denies.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(0);
}

} // namespace zelk::sim
