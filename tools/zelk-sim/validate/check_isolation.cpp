/*
 * Runs one check or one case in a second process and turns what comes back into a verdict. The
 * parent's half lays a CheckOutcome and the scenario's JSON in shared memory, writes the child's
 * command line, waits for the child, and lets judge weigh the memory against the way the process
 * ended. The child's half reads that command line, opens the same memory, puts its watchers and
 * the guard in place, runs the check and stores the verdict last. Both halves must therefore agree
 * on the layout of CheckOutcome and on the order of the arguments.
 */
#include "validate/check_isolation.h"

#include "system/child_process.h"
#include "system/crash_handler.h"
#include "system/exit_status.h"
#include "system/guard.h"
#include "system/realtime.h"
#include "text/printable_text.h"
#include "text/seconds_text.h"
#include "validate/guard_rules.h"
#include "validate/options.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace zelk::sim {

namespace {

// What a child process leaves in the memory it shares with the validator. The case it plays, if
// any, follows it there: `caseBytes` of scenario JSON.
struct CheckOutcome {
    Activity activity;
    CrashNote crash;
    GuardNote guard;                 // what the module tried and was denied (Windows)
    // Set just before the check or case begins; judge uses it to tell a process that never got
    // that far from one the module ended.
    std::atomic<int32_t> started{0}; // the child reached the check
    // Stored after `reason` and `detail` are filled, so whoever reads 2 here finds both texts
    // written.
    std::atomic<int32_t> verdict{0}; // 0: none yet; 1: passed; 2: failed, for `reason`
    char reason[kMaxReasonBytes + 1] = {};
    char detail[64 * 1024] = {}; // a failed frame beside the expected one
    // The text has no terminating zero, so its length must travel with it; 0 when a check runs
    // instead of a case.
    uint64_t caseBytes = 0;
};

// The text starts right behind the struct, so the memory must hold sizeof(CheckOutcome) plus
// `caseBytes` bytes.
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
    // A fifth of the whole timeout at most: with 10 s for the check, one call gets no more than 2
    // s, so a hung call is told apart from a check that is merely slow.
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
        // The step of the denied attempt, which may lie before the last step the child reached.
        verdict.caseStep = trespasses.caseStep;
        return verdict;
    }
    verdict.caseStep = outcome.activity.caseStep.load();
    const int32_t said = outcome.verdict.load();
    if (said == 2) {
        // Bounded by the array, so a text that lost its terminating zero is not read past its end.
        verdict.failure =
            std::string(outcome.reason, strnlen(outcome.reason, sizeof outcome.reason));
        verdict.detail =
            std::string(outcome.detail, strnlen(outcome.detail, sizeof outcome.detail));
        return verdict;
    }
    const std::string where = activityText(outcome.activity) +
                              seedNote(outcome.activity.randomSteps.load() != 0, options.seed);
    FixedText how;
    // The tests below run from the most telling evidence to the least: a crash note says more than
    // a bare exit code, so it comes before the test for a process that died.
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
        // Reached by a process that exited by itself without a pass, or with another status after
        // one. A module that calls exit(0) in onLoad leaves `said` at 0 and fails here in spite of
        // its status 0.
        how.add("the module ended the process (exit status ").add(int64_t{end.code}).add(")");
        verdict.failure = how.text + where;
    } else if (end.leftBehind > 0) {
        // Fails even a check that passed, since the verdict in the memory cannot know of processes
        // that outlive the child.
        verdict.failure = "the module left " + std::to_string(end.leftBehind) +
                          (end.leftBehind == 1 ? " process" : " processes") + " running";
    } else {
        verdict.caseStep = 0;
    }
    return verdict;
}

// Starts `program` to run `child`'s check or case, with shared memory for its outcome and
// `scenario`'s text.
Verdict runChildWith(ChildCommand child, const std::string& scenario,
                     const ValidateOptions& options, const std::string& program,
                     const WhileRunning& whileRunning) {
    SharedMemory memory;
    std::string error;
    const size_t size = sizeof(CheckOutcome) + scenario.size();
    if (!memory.create(size, error)) return failedWith(error);
    // Construction sets the counters and flags to their starting values, so it has to come before
    // the child is started.
    auto& outcome = *new (memory.data()) CheckOutcome;
    outcome.caseBytes = scenario.size();
    std::memcpy(caseText(outcome), scenario.data(), scenario.size());
    child.reportTo = memory.token() + "@" + std::to_string(size);
    child.seed = options.seed;
    child.cycles = options.cycles;
    child.modulePath = options.modulePath;
    const std::vector<std::string> command = childArguments(child);
    ChildEnd end;
    ChildSetup setup{&memory, &outcome.activity, true, hungCallSeconds(options), {}};
    // An empty std::function throws when called, so the hook is set only when there is something
    // to call.
    if (whileRunning) setup.whileWaiting = [&] { whileRunning(outcome.activity); };
    if (!runChild(program, command, options.timeoutSeconds, setup, end, error))
        return failedWith(error);
    return judge(outcome, end, options);
}

} // namespace

// `index` must lie within kValidatorChecks. Only the check's name goes to the child, which looks
// it up in its own table.
Verdict runCheckIsolated(size_t index, const ValidateOptions& options, const std::string& program,
                         const WhileRunning& whileRunning) {
    ChildCommand child;
    child.check = kValidatorChecks[index].name;
    return runChildWith(std::move(child), "", options, program, whileRunning);
}

// `rules` must not be empty: childArguments takes empty rules to mean a check.
Verdict runCaseIsolated(const Scenario& scenario, std::string_view rules,
                        const ValidateOptions& options, const std::string& program,
                        const WhileRunning& whileRunning) {
    ChildCommand child;
    child.caseRules = rules;
    return runChildWith(std::move(child), scenarioJson(scenario), options, program, whileRunning);
}

std::vector<std::string> childArguments(const ChildCommand& child) {
    const bool check = child.caseRules.empty();
    return {"validate", "--report-to", child.reportTo, "--seed", std::to_string(child.seed),
            "--cycles", std::to_string(child.cycles), check ? "--run-check" : "--run-case",
            check ? child.check : child.caseRules,
            // Read as the module and not as an option, whatever its name.
            child.modulePath.starts_with('-') ? "./" + child.modulePath : child.modulePath};
}

// Goes by position, ten arguments in the order childArguments writes them, so a change to one
// needs the same change in the other.
std::optional<ChildCommand> readChildCommand(const std::vector<std::string>& arguments) {
    if (arguments.size() != 10 || arguments[0] != "validate" || arguments[1] != "--report-to" ||
        arguments[3] != "--seed" || arguments[5] != "--cycles")
        return {};
    ChildCommand child;
    child.reportTo = arguments[2];
    // The number must take up the whole text: "12x" stops at the x and is refused, as are an empty
    // text and a value out of range.
    const auto number = [](const std::string& text, auto& out) {
        const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), out);
        return failed == std::errc{} && end == text.data() + text.size();
    };
    if (!number(arguments[4], child.seed) || !number(arguments[6], child.cycles)) return {};
    if (arguments[7] == "--run-check")
        child.check = arguments[8];
    else if (arguments[7] == "--run-case" && !arguments[8].empty())
        child.caseRules = arguments[8];
    else
        return {};
    child.modulePath = arguments[9];
    return child;
}

int runInChild(const ChildCommand& child) {
    ValidateOptions options;
    options.modulePath = child.modulePath;
    options.seed = child.seed;
    options.cycles = child.cycles;
    const std::string& token = child.reportTo;
    const std::string_view name = child.check, caseRules = child.caseRules;
    SharedMemory memory;
    std::string error;
    // Splits at the last "@", so the token may contain one itself. Without any, `size` stays 0 and
    // the test below refuses it.
    const size_t at = token.rfind('@');
    size_t size = 0;
    if (at != std::string::npos) size = std::strtoull(token.c_str() + at + 1, nullptr, 10);
    const auto found = std::ranges::find(kValidatorChecks, name, &ValidatorCheck::name);
    // Also keeps `size - sizeof outcome` further down from wrapping below zero.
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
    // The parent has already constructed the struct; constructing it again would reset `caseBytes`
    // and lose the case.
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
        // Takes no more than the memory holds behind the struct: with 100 bytes there and a
        // `caseBytes` of 500, 100 are read.
        const std::string_view text(caseText(outcome),
                                    std::min<uint64_t>(outcome.caseBytes, size - sizeof outcome));
        outcome.started.store(1);
        if (!parseScenario(text, scenario, invalid))
            verdict.failure = "the case is no scenario: " + errorText(invalid);
        else
            verdict = runCase(scenario, caseRules, options);
    }
    if (verdict.failure) {
        // reportedReason already fits the array, so copyCut cuts only `detail`, at 65535 bytes.
        copyCut(reportedReason(*verdict.failure), outcome.reason);
        copyCut(verdict.detail, outcome.detail);
    }
    outcome.verdict.store(verdict.failure ? 2 : 1);
    // Ends here, with nothing run at exit: exit-time work (LeakSanitizer's, for one) would start
    // threads, which the guard denies.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // Status 0 for a failed check too: judge reads the failure from the memory, and another status
    // after a pass would be blamed on the module.
    std::_Exit(0);
}

} // namespace zelk::sim
