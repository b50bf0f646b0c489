/*
 * Defines the validator's checks and runs them in the current process. A row of kChecks has either
 * a function that calls the module in a fixed order and returns the first mismatch, or one that
 * draws a random case for playCase to play under the row's rules. An empty Failure means a pass
 * throughout. runCheck and runCase both go through judged, which turns an exception out of the
 * module into a failure and notes the step it happened at. A row's position selects its random
 * stream and its name is how the child process finds it, so both are more than presentation.
 */
#include "validate/checks.h"

#include "system/guard.h"
#include "text/printable_text.h"
#include "text/utf8.h"
#include "validate/options.h"

#include "exports_record.h"
#include "plugin_contract.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using BakkesMod::Plugin::PluginHandle;
using BakkesMod::Plugin::PluginInfo;
using zelk::host::Host;
using zelk::host::LoadedPlugin;
using zelk::host::MatchMode;

namespace zelk::sim {

namespace {

using zelk::contract::kEvents;
using zelk::contract::kSettings;
using SettingDefault = zelk::contract::Setting;

constexpr size_t kEventCount = std::size(kEvents);

std::string str(int64_t value) {
    return std::to_string(value);
}

// The record's pointers are read through the host's struct, which must lay them out as the
// record has them.
static_assert(sizeof(PluginInfo) == zelk::contract::kRecordSize);
static_assert(offsetof(PluginInfo, sourceFile) == zelk::contract::kSourceFileAt);
static_assert(offsetof(PluginInfo, className) == zelk::contract::kClassNameAt);
static_assert(offsetof(PluginInfo, displayName) == zelk::contract::kDisplayNameAt);
static_assert(offsetof(PluginInfo, version) == zelk::contract::kVersionAt);
static_assert(offsetof(PluginInfo, getPlugin) == zelk::contract::kGetPluginAt);
static_assert(offsetof(PluginInfo, deleteMe) == zelk::contract::kDeleteMeAt);

// Loads the library through plugin.open and compares the exports record with the contract field by
// field, stopping at the first difference.
Failure checkRecord(const ValidateOptions& options) {
    Session session;
    LoadedPlugin& plugin = session.plugin;
    std::string error;
    if (!callModule(ModuleCall::LoadingTheModule,
                    [&] { return plugin.open(options.modulePath, error); }))
        return error;
    // Needs the library's handle, so it can come only after the load.
    guardLoadedModule(plugin.library().nativeHandle());
    const PluginInfo* info = plugin.info();
    if (!info) return "no \"exports\" record";
    using namespace zelk::contract;
    const uint32_t version = recordWord(info, kInterfaceVersionAt);
    if (version != kInterfaceVersion)
        return "interface version is " + str(version) + ", expected " + str(kInterfaceVersion);
    if (recordWord(info, kFirstAlignmentWordAt) != 0 ||
        recordWord(info, kSecondAlignmentWordAt) != 0)
        return "the alignment words are not zero";
    const uint32_t type = recordWord(info, kPluginTypeAt);
    if (type != kPluginType)
        return "plugin type is " + str(type) + ", expected " + str(kPluginType);
    const std::pair<const char*, const char*> texts[] = {{info->className, kClassName},
                                                         {info->displayName, kDisplayName},
                                                         {info->version, kVersion}};
    // A null field has to be caught before strcmp, which must not be given one; the message shows
    // it as (null).
    for (const auto& [text, expected] : texts)
        if (!text || std::strcmp(text, expected) != 0)
            return std::string("a name field is \"") + (text ? text : "(null)") +
                   "\", expected \"" + expected + "\"";
    // Any nonempty text will do: the source file is not compared with an expected value.
    if (!info->sourceFile || !*info->sourceFile) return "no source file";
    if (!info->getPlugin || !info->deleteMe)
        return std::string("the record has no ") + (info->getPlugin ? "deleteMe" : "getPlugin");
    // The host can reach these functions through the record or by exported name, and both ways
    // must lead to the same address.
    if (reinterpret_cast<void*>(info->getPlugin) != plugin.library().symbol("getPlugin"))
        return "the getPlugin field is not the exported getPlugin";
    if (reinterpret_cast<void*>(info->deleteMe) != plugin.library().symbol("deleteMe"))
        return "the deleteMe field is not the exported deleteMe";
    session.stop();
    return {};
}

// Calls getPlugin and deleteMe in the order that shows who owns what: getPlugin again on a living
// instance, deleteMe twice, then getPlugin once more. The handle's address must stay the same
// throughout, while the instance behind it comes and goes.
Failure checkInstance(const ValidateOptions& options) {
    Session session;
    if (Failure failed = session.open(options.modulePath, false)) return failed;
    PluginHandle* handle = session.plugin.handle();
    const PluginInfo* info = session.plugin.record();
    // Kept only to compare addresses before the first deleteMe; it dangles once the instance is
    // released.
    auto* instance = handle->get();
    auto getPlugin = [&] {
        return callModule(ModuleCall::GetPlugin, [&] { return info->getPlugin(); });
    };
    auto deleteMe = [&] { callModule(ModuleCall::DeleteMe, [&] { info->deleteMe(); }); };
    if (getPlugin() != handle) return "a second getPlugin gave another address";
    if (handle->get() != instance) return "a second getPlugin made another instance";
    // The handle itself is the one owner. With a second reference somewhere in the module,
    // emptying the handle in deleteMe would not destroy the instance.
    if (handle->use_count() != 1) return "the module holds more than one reference";
    if ((*handle)->cvarManager || (*handle)->gameWrapper) return "a new instance has host handles";
    deleteMe();
    if (*handle) return "deleteMe left the instance in the handle";
    // The handle is already empty here, and the module must put up with that.
    deleteMe();
    if (getPlugin() != handle) return "getPlugin after deleteMe moved the handle";
    // The new instance's address is not compared with the old one, since the allocator may hand
    // out the same memory again.
    if (!*handle || (*handle)->gameWrapper)
        return "getPlugin after deleteMe gave no fresh instance";
    session.stop();
    return {};
}

Failure checkLoadOrder(const ValidateOptions& options) {
    Session session;
    // On before the module is opened, so that the log takes in what onLoad calls.
    session.host.setCallLog(true);
    if (Failure failed = session.open(options.modulePath, true)) return failed;
    std::vector<std::string> expected;
    for (const SettingDefault& setting : kSettings)
        expected.push_back(std::string("registerCvar ") + setting.name);
    for (const char* event : kEvents)
        expected.push_back(std::string("HookEvent ") + event);
    std::vector<std::string> seen;
    for (const std::string& call : session.host.callLog()) {
        // Only these two kinds of call are held to an order; onLoad may make other host calls
        // between them.
        if (call.starts_with("registerCvar ") || call.starts_with("HookEvent "))
            seen.push_back(call);
        if (call == "RegisterDrawable") return "onLoad registered a drawable";
    }
    // Walks the expected list, so a log that ends early is reported too: with two calls seen and
    // more expected, i = 2 gives step 3 as "nothing".
    for (size_t i = 0; i < expected.size(); ++i)
        if (i >= seen.size() || seen[i] != expected[i])
            return "step " + str(static_cast<int64_t>(i) + 1) + " of onLoad is \"" +
                   (i < seen.size() ? seen[i] : "nothing") + "\", expected \"" + expected[i] + "\"";
    // The loop has matched every expected call, so a different size can only mean extra ones.
    if (seen.size() != expected.size()) return "onLoad registered or hooked more than expected";
    const auto cvars = session.host.cvars();
    // Pairs variables with settings by position, which rests on the order just proved and on the
    // host listing them as they were registered.
    for (size_t i = 0; i < std::size(kSettings); ++i) {
        const zelk::host::ConsoleVariable* v = cvars[i];
        // The current value must equal the default as well, so onLoad may not change a setting
        // after registering it.
        if (v->value != kSettings[i].defaultValue || v->defaultValue != kSettings[i].defaultValue)
            return v->name + " defaults to \"" + v->defaultValue + "\"";
        if (v->description != kSettings[i].description)
            return v->name + " is described as \"" + v->description + "\"";
        const zelk::contract::Registration& flags = zelk::contract::kRegistration;
        if (v->searchable != flags.searchable || v->hasMin != flags.hasMin ||
            v->hasMax != flags.hasMax || v->saveToConfig != flags.saveToConfig ||
            v->min != flags.min || v->max != flags.max)
            return v->name + " has the wrong registration flags";
    }
    session.stop();
    return {};
}

// Loads the plugin, brings the panel up for a frame, then calls onUnload with the call log on.
Failure unloadWithThePanelUp(Session& session, const std::string& modulePath) {
    if (Failure failed = session.open(modulePath, true)) return failed;
    session.host.setMode(MatchMode::Online);
    Step open;
    open.kind = StepKind::Event;
    open.event = zelk::contract::kOpenScoreboard;
    Step frame;
    frame.frames = 1; // a frames step
    callSteps(session.host, std::vector<Step>{open, frame});
    // Turned on only now, so that checkUnload reads the calls of onUnload and not those of
    // loading.
    session.host.setCallLog(true);
    callOnUnload(session.plugin);
    return {};
}

Failure checkUnload(const ValidateOptions& options) {
    Session session;
    if (Failure failed = unloadWithThePanelUp(session, options.modulePath)) return failed;
    std::vector<std::string> unhooked;
    // 12 is the length of "UnhookEvent " with its space, which leaves the event's name.
    for (const std::string& call : session.host.callLog())
        if (call.starts_with("UnhookEvent ")) unhooked.push_back(call.substr(12));
    for (size_t i = 0; i < kEventCount; ++i)
        if (i >= unhooked.size() || unhooked[i] != kEvents[i])
            return "unhook " + str(static_cast<int64_t>(i) + 1) + " is not " + kEvents[i];
    // The log shows what the module asked for; these counts show what the host is actually left
    // with.
    if (session.host.hookCount() != 0)
        return str(static_cast<int64_t>(session.host.hookCount())) + " hook(s) left after onUnload";
    if (session.host.drawableCount() != 0) return "a drawable left after onUnload";
    session.stop();
    return {};
}

// After deleteMe the host must hold nothing that leads into the released instance.
Failure checkRelease(const ValidateOptions& options) {
    Session session;
    if (Failure failed = unloadWithThePanelUp(session, options.modulePath)) return failed;
    Host& host = session.host;
    // The host outlives the instance here, so whatever it still holds afterwards is a leftover of
    // the released plugin.
    callDeleteMe(session.plugin);
    switch (whatHostHolds(host)) {
    case HostHolds::Nothing:
        break;
    case HostHolds::HooksOrDrawables:
        return "the host still holds hooks or drawables of the released instance";
    case HostHolds::Handles:
        return "the released instance's host handles are still held";
    case HostHolds::Objects:
        return str(host.liveObjects()) + " host objects still alive";
    }
    session.stop();
    return {};
}

// Every kind of call into the module once: load, record, getPlugin, onLoad, each event, a
// setting change, frames with the panel up, onUnload, deleteMe, unload. In a check's own process
// the guard notes what the module tries on the way, and the check fails with that
// (check_isolation.cpp); here the module must leave no thread behind.
Failure checkFootprint(const ValidateOptions& options) {
    // Counted before the session exists, so that a thread started while loading is counted as new.
    const int64_t threadsBefore = threadCount();
    {
        // The inner block destroys the session before threads are counted again; a count taken
        // inside it could include threads that are still to end.
        Session session;
        if (Failure failed = session.open(options.modulePath, true)) return failed;
        Host& host = session.host;
        host.setMode(MatchMode::Online);
        host.setPlayers({{"Al", 0, 1, 2, 3, 4}, {"Bea", 1, 0, 1, 0, 2}});
        std::vector<Step> steps;
        // One step for each event, in table order, so that an event's index in kEvents is also its
        // index in `steps`; the reopening step below relies on this.
        for (const char* event : kEvents) {
            Step fire;
            fire.kind = StepKind::Event;
            fire.event = event;
            steps.push_back(fire);
        }
        Step set;
        set.kind = StepKind::Set;
        set.settings = {{"varozBool", "1", {}}};
        steps.push_back(set);
        // Fires the scoreboard event again, since events later in the table may have taken the
        // panel down before the frames are drawn.
        steps.push_back(steps[zelk::contract::eventIndex(zelk::contract::kOpenScoreboard)]);
        Step frames;
        frames.frames = 3; // a frames step
        steps.push_back(frames);
        callSteps(host, steps);
        session.stop();
    }
    const int64_t threadsAfter = threadCount();
    // A negative first count means there is nothing to compare with, and the test is skipped.
    // Fewer threads than before is no failure.
    if (threadsBefore >= 0 && threadsAfter > threadsBefore) {
        const int64_t left = threadsAfter - threadsBefore;
        return str(left) + (left == 1 ? " thread" : " threads") +
               " left running after the module was unloaded";
    }
    return {};
}

// The table needs one signature for all random checks, so those that play no cycles take the count
// and ignore it.
std::optional<DrawnCase> visibility(Random random, int) {
    return visibilityCase(random);
}

std::optional<DrawnCase> frames(Random random, int) {
    return framesCase(random);
}

std::optional<DrawnCase> cycles(Random random, int count) {
    // No cycles means no case, and runCheck then passes the check without loading the module.
    if (count <= 0) return {};
    return cyclesCase(random, count);
}

std::optional<DrawnCase> realtime(Random random, int) {
    return realtimeCase(random);
}

// "eight": a count as the check descriptions write it, from the contract's tables.
std::string inWords(size_t count) {
    constexpr const char* kWords[] = {"no",    "one",   "two",  "three", "four",   "five",  "six",
                                      "seven", "eight", "nine", "ten",   "eleven", "twelve"};
    // The table covers 0 to 12: 8 gives "eight", while 13 gives "13".
    return count < std::size(kWords) ? kWords[count] : std::to_string(count);
}

// ValidatorCheck keeps only a string_view, so this string must live as long as the table and be
// defined above it, to be built first.
const std::string kLoadOrderDescription =
    "onLoad registers the " + inWords(std::size(kSettings)) +
    " settings in order with their defaults, then hooks the " + inWords(std::size(kEvents)) +
    " events in order, and registers no drawable";

// Each row sets either `run` or `randomCase` and leaves the other null. Names must be unique, as
// lookups take the first match. A row put in before others shifts their indexes, and with them the
// random cases that a given seed yields.
const ValidatorCheck kChecks[] = {
    {"record", "the exports record's fields and layout", checkRecord, nullptr},
    {"instance", "getPlugin gives one instance behind one address; deleteMe releases it",
     checkInstance, nullptr},
    {"load-order", kLoadOrderDescription, checkLoadOrder, nullptr},
    {"unload", "onUnload removes every hook, in install order, and the drawing pass", checkUnload,
     nullptr},
    {"release", "after deleteMe the host holds nothing that leads into the instance", checkRelease,
     nullptr},
    {"visibility",
     "random event orders follow the visibility rules, never two registrations",
     nullptr,
     visibility,
     {.visibility = true, .random = true}},
    {"frames",
     "every frame of random play draws exactly the panel the roster, settings and canvas call "
     "for, or nothing",
     nullptr,
     frames,
     {.frames = true, .random = true}},
    {"cycles",
     "N full cycles of load library, getPlugin, handles, onLoad, random play, onUnload, "
     "deleteMe, unload library, with nothing left behind",
     nullptr,
     cycles,
     {.leftovers = true, .byCycle = true, .random = true}},
    {"footprint",
     "every kind of module call once, under the guard: the module tries nothing it denies, and "
     "leaves no thread running",
     checkFootprint, nullptr},
    {"realtime",
     "in every frame drawn with nothing changed since the one before, the module's own code in "
     "its drawing pass makes no heap call, takes no lock, waits for nothing and makes no system "
     "call",
     nullptr,
     realtime,
     {.realtime = true, .random = true}},
};

// What `zelk-sim --check` holds a case to: every rule of the random checks at once, its steps
// played as a scenario's, not as random play.
constexpr CaseRules kEveryRule{
    .visibility = true, .frames = true, .leftovers = true, .realtime = true};

} // namespace

// The span is ready at compile time but the rows are filled at start-up, because one description
// is a built string. Static initialisers in other files must not read them.
constinit const std::span<const ValidatorCheck> kValidatorChecks = kChecks;

CaseRules caseRules(std::string_view rules) {
    const auto check = std::ranges::find(kValidatorChecks, rules, &ValidatorCheck::name);
    // "frames" gets its own row's rules; "record" is found but has no random case, so it falls
    // through to every rule, like "all".
    if (check != kValidatorChecks.end() && check->randomCase) return check->rules;
    return kEveryRule;
}

Random checkRandom(uint64_t seed, size_t index) {
    // The arithmetic wraps modulo 2^64. As the factor is odd, different indexes give different
    // seeds, and `index + 1` keeps the first check from using the bare seed.
    return Random(seed + 0x9E3779B97F4A7C15ull * (index + 1));
}

namespace {

std::optional<DrawnCase> drawnCase(size_t index, const ValidateOptions& options) {
    const ValidatorCheck& check = kValidatorChecks[index];
    if (!check.randomCase) return {};
    // Starts the stream anew each time, so the same seed, index and cycles draw the same case.
    // This is how checkCase can give the case that runCheck played.
    return check.randomCase(checkRandom(options.seed, index), options.cycles);
}

} // namespace

std::optional<Scenario> checkCase(size_t index, const ValidateOptions& options) {
    std::optional<DrawnCase> drawn = drawnCase(index, options);
    if (!drawn) return {};
    return wholeCase(std::move(*drawn));
}

std::string reportedReason(std::string_view text) {
    std::string reason = printableText(text);
    // Measured after printableText, which may change the length; a reason of exactly 4095 bytes is
    // kept whole.
    if (reason.size() <= kMaxReasonBytes) return reason;
    static constexpr std::string_view kCut = " [cut]";
    // The note takes 6 bytes, so the text is cut at 4089 or just before, where a character starts,
    // and the result stays within 4095.
    reason.resize(utf8CharacterStart(reason, kMaxReasonBytes - kCut.size()));
    return reason.append(kCut);
}

std::string seedNote(bool inRandomPlay, uint64_t seed) {
    return inRandomPlay ? " (seed " + std::to_string(seed) + ")" : "";
}

namespace {

// Runs `play`, a check, with a C++ exception out of the module as its failure.
template <typename Play>
Verdict judged(const ValidateOptions& options, Play&& play) {
    // Forgets the step of an earlier check in this process, which would otherwise be reported as
    // the place of this failure.
    activity().clear();
    Verdict verdict;
    try {
        verdict.failure = play(verdict.detail);
    } catch (const ModuleThrew& threw) {
        // Only ModuleThrew becomes a failure of the module; an exception of another type leaves
        // this function.
        verdict.failure = threw.text + seedNote(threw.inRandomPlay, options.seed);
    }
    // A pass keeps step 0, even though steps were played.
    if (verdict.failure) verdict.caseStep = activity().caseStep.load();
    return verdict;
}

} // namespace

Verdict runCheck(size_t index, const ValidateOptions& options) {
    const ValidatorCheck& check = kValidatorChecks[index];
    // The return type is written out because the branches return different things, one of them a
    // bare {}.
    return judged(options, [&](std::string& detail) -> Failure {
        if (check.run) return check.run(options);
        const std::optional<DrawnCase> drawn = drawnCase(index, options);
        // Nothing to play counts as a pass, as for "cycles" with a count of 0.
        if (!drawn) return {};
        return playCase(*drawn, check.rules, options.modulePath, &detail);
    });
}

// The name goes through caseRules, so a fixed-order check's name plays the scenario under every
// rule. The scenario comes from the caller, and the seed takes no part in choosing it.
Verdict runCase(const Scenario& scenario, std::string_view rules, const ValidateOptions& options) {
    return judged(options, [&](std::string& detail) {
        return playCase(scenario, caseRules(rules), options.modulePath, &detail);
    });
}

} // namespace zelk::sim
