/*
 * Runs a table of checks against a built plugin module and prints a pass or fail line for each one
 * that is selected. validateModule walks the table and runs a check either directly through
 * runCheck or through runIsolated, which starts the program again; that child enters at
 * runCheckInChild, leaves its outcome in shared memory, and judge turns it into a verdict. A check
 * drives the module through a LoadedPlugin and a Host, with callModule noting the call in progress
 * in the activity record, so that an exception, crash or hang can be placed. A check's Failure is
 * empty on a pass, while an exception out of the module travels as ModuleThrew up to runCheck. A
 * plugin's steps must keep their order: open, read the record, create, start, then stop, release
 * and close, with the host outliving the plugin.
 */
#include "validate.h"
#include "activity.h"
#include "child_process.h"
#include "crash_handler.h"
#include "validator_checks.h"
#include "validator_report.h"

#include "exports_record.h"
#include "panel_reference.h"
#include "plugin_contract.h"

#include "zelkhost/driver.h"
#include "zelkhost/module.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

using BakkesMod::Plugin::PluginHandle;
using BakkesMod::Plugin::PluginInfo;
using zelk::host::CanvasCall;
using zelk::host::CanvasCallKind;
using zelk::host::Host;
using zelk::host::LoadedPlugin;
using zelk::host::MatchMode;
using zelk::host::Player;
using zelk::sim::activity;
using zelk::sim::ModuleCall;

namespace {

using zelk::contract::kEvents;
using zelk::contract::kSettings;
using SettingDefault = zelk::contract::Setting;

// Signed, because event numbers are ints that can be -1 for "none fired"; the value kEventCount
// itself stands for an event outside the table.
constexpr int kEventCount = static_cast<int>(std::size(kEvents));

using Failure = std::optional<std::string>; // empty: the check passed

std::string str(int64_t value) {
    return std::to_string(value);
}

std::string activityText(const zelk::sim::Activity& where) {
    zelk::sim::FixedText text;
    zelk::sim::describeActivity(where, text);
    return text.text;
}

// --- Calls into the module ---

// A C++ exception that came out of the module: what it said and where, taken where it came out,
// while the module's library, which holds the exception's type and text, is still loaded.
struct ModuleThrew {
    std::string text;
    // Copied at the throw, because RandomPlay's destructor zeroes randomSteps while the stack
    // unwinds, before runCheck can ask whether the seed belongs in the message.
    bool inRandomPlay = false;
};

// Runs `call`, a call into the module for `what`, noted in the activity record while it runs.
template <typename Call>
auto callModule(ModuleCall what, Call&& call) {
    // Set before the call and reset on the two return paths but not on a throw, so activityText
    // below still names the call that failed.
    activity().calling(what);
    std::string escaped;
    try {
        // A void result cannot be held in a variable, so the two cases need separate branches. In
        // the other one the result is kept until the record is reset; `auto` makes it a copy,
        // never a reference.
        if constexpr (std::is_void_v<std::invoke_result_t<Call>>) {
            call();
            activity().calling(ModuleCall::None);
            return;
        } else {
            auto result = call();
            activity().calling(ModuleCall::None);
            return result;
        }
    } catch (const std::exception& exception) {
        escaped = zelk::sim::exceptionText(exception);
    } catch (...) {
        escaped = "of a type that is no std::exception";
    }
    // Thrown after the handlers have ended, so the module's exception object is normally already
    // destroyed before unwinding reaches a destructor that closes the library. The activity text
    // is also built here, since later stop steps overwrite the record.
    throw ModuleThrew{"a C++ exception escaped the module (" + escaped + ")" +
                          activityText(activity()),
                      activity().randomSteps.load() != 0};
}

// --- A plugin in a host, driven by hand ---

// Opens the module and creates its instance as the host does, but whatever the record's
// interface version: the record check judges that.
Failure createInstance(LoadedPlugin& plugin, const std::string& path) {
    std::string error;
    // Each step needs the one before it, and the first to return false ends the chain. Returning
    // `error` gives a Failure that holds a value, so the step counts as failed even if the text is
    // empty.
    if (!callModule(ModuleCall::LoadingTheModule, [&] { return plugin.open(path, error); }) ||
        !callModule(ModuleCall::ReadingTheRecord, [&] { return plugin.readRecord(error, true); }) ||
        !callModule(ModuleCall::GetPlugin, [&] { return plugin.createInstance(error); }))
        return error;
    return {};
}

void startPlugin(LoadedPlugin& plugin, Host& host) {
    callModule(ModuleCall::OnLoad, [&] { plugin.start(host); });
}

// The steps of stopping, one at a time, so that a crash names its step.
void callOnUnload(LoadedPlugin& plugin) {
    callModule(ModuleCall::OnUnload, [&] { plugin.stop(); });
}

void callDeleteMe(LoadedPlugin& plugin) {
    callModule(ModuleCall::DeleteMe, [&] { plugin.release(); });
}

void unloadLibrary(LoadedPlugin& plugin) {
    callModule(ModuleCall::UnloadingTheModule, [&] { plugin.close(); });
}

// Whatever a check leaves loaded is stopped when the session ends, the plugin before its host.
struct Session {
    // Declared before the plugin because members are destroyed in reverse order: the plugin goes
    // first, while the host it was started in still exists.
    Host host;
    LoadedPlugin plugin;

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    // An exception out of the module while it stops fails the check, unless an earlier one is
    // already on its way to fail it.
    ~Session() noexcept(false) {
        // Read before the stop steps run, to learn whether this destructor is itself part of an
        // unwinding. The steps run whatever the check did already, so after checkRelease stop()
        // and release() are called a second time, and after a failed open they meet a plugin that
        // never started.
        const bool unwinding = std::uncaught_exceptions() > 0;
        try {
            callOnUnload(plugin);
            callDeleteMe(plugin);
            unloadLibrary(plugin);
        } catch (const ModuleThrew&) {
            // A second exception leaving a destructor during unwinding would end the process
            // through std::terminate, so it is dropped then. Otherwise it goes on to runCheck,
            // which the noexcept(false) above permits. A throw from one step skips the steps after
            // it.
            if (!unwinding) throw;
        }
    }

    // Creates the instance; `withOnLoad` also starts it in the host.
    Failure open(const std::string& path, bool withOnLoad) {
        // An early return leaves cleaning up to the destructor, so callers can simply pass the
        // failure on.
        if (Failure failed = createInstance(plugin, path)) return failed;
        if (withOnLoad) startPlugin(plugin, host);
        return {};
    }
};

void fireEvent(Host& host, int event) {
    // The number is stored as given, in the table or not, and before the call, so that a crash
    // inside the module's hook can be traced to its event.
    activity().event.store(event, zelk::sim::Activity::order);
    callModule(ModuleCall::FiringAnEvent, [&] {
        host.fireEvent(event >= 0 && event < kEventCount ? kEvents[static_cast<size_t>(event)]
                                                         : "Function Nobody.Hooks.This");
    });
}

void drawFrame(Host& host) {
    // Counts the frame about to be drawn: with 41 frames done the record says 42, the same number
    // checkFrames puts in its message.
    activity().frame.store(host.frameCount() + 1, zelk::sim::Activity::order);
    callModule(ModuleCall::DrawingAFrame, [&] { host.drawFrame(); });
}

void setCvar(Host& host, const char* name, const char* value) {
    callModule(ModuleCall::ChangingASetting, [&] { host.setCvar(name, value); });
}

// Notes, while it lasts, that a loop plays `steps` random steps; each is numbered from 1 by
// activity().stepping (the checks' own messages count them from 0).
struct RandomPlay {
    explicit RandomPlay(int64_t steps) {
        // steps holds the planned length, while randomSteps serves as a flag: non-zero means that
        // a failure now depends on the seed.
        activity().steps.store(steps, zelk::sim::Activity::order);
        activity().randomSteps.store(1, zelk::sim::Activity::order);
    }
    // Resetting on scope exit also covers early returns and exceptions, so stopping the plugin
    // afterwards is not reported as a random step.
    ~RandomPlay() {
        activity().stepping(0);
        activity().steps.store(0, zelk::sim::Activity::order);
        activity().randomSteps.store(0, zelk::sim::Activity::order);
    }
    RandomPlay(const RandomPlay&) = delete;
    RandomPlay& operator=(const RandomPlay&) = delete;
};

bool readBool(Host& host, const char* name) {
    return host.cvarManager()->getCvar(name).getBoolValue();
}

// --- The visibility rules, as a model to compare against ---

struct Model {
    // Starts false, for a plugin that has seen no event, and is fed back into attachedAfter, so
    // the expected state depends on the events so far and not just on the last one.
    bool attached = false;

    // Call this after each step, with what randomStep returned. A setting change returns -1 and
    // leaves `attached` alone: by this model a changed setting shows its effect at the next hooked
    // event, not at once.
    void apply(Host& host, int event) {
        if (event < 0 || event >= kEventCount) return; // nobody hooks it
        // The settings are read back from the host, so values such as "2" are judged as the host
        // converts them. A random step either fires an event or changes a setting, so these are
        // the values the event met.
        const bool enable = readBool(host, "enableBool");
        const bool alwaysOn = readBool(host, "alwaysOn");
        attached = zelk::contract::attachedAfter(
            zelk::contract::panelEffect(static_cast<size_t>(event), enable, alwaysOn), attached);
    }
};

// Both -1, for a step that fired nothing, and kEventCount, for the event outside the table, give
// "no event".
const char* eventName(int event) {
    return event >= 0 && event < kEventCount ? kEvents[static_cast<size_t>(event)] : "no event";
}

// --- Random play ---

struct Random {
    // The standard fixes this engine's output, and the plain remainder in below() avoids the
    // library distributions, whose results differ between implementations. Adding, removing or
    // reordering a draw changes what a given seed replays.
    std::mt19937_64 engine;
    explicit Random(uint64_t seed) : engine(seed) {}
    // Gives 0 to bound - 1; the bound must be above zero, since the remainder by zero is
    // undefined.
    int below(int bound) { return static_cast<int>(engine() % static_cast<uint64_t>(bound)); }
    // True for draws 0 to percent - 1: chance(70) holds for 0 to 69 out of 0 to 99.
    bool chance(int percent) { return below(100) < percent; }
    // One of `items`, each as likely.
    template <typename List>
    const auto& pick(const List& items) {
        // The list must not be empty, as its size becomes the bound. The result refers into the
        // list, so the list must outlive it.
        return items[static_cast<size_t>(below(static_cast<int>(std::size(items))))];
    }
};

// Mixes ordinary numbers with ones that are hard to convert: 2147483648 is one more than an
// int32_t holds, 1e30 is far beyond it, nan and inf are not finite, and the empty string and "abc"
// contain no number.
const char* const kSettingValues[] = {"0",          "1",   "173",  "256",   "-1",  "50.5",
                                      "87",         "100", "1e30", "-1e30", "nan", "inf",
                                      "2147483648", "",    "abc",  "12.5"};

std::vector<Player> randomRoster(Random& random) {
    // Covers lengths of 13 and 14 characters, an empty name, multi-byte UTF-8, characters that
    // need escaping, control bytes, and 0xff, which UTF-8 never uses. The name with a zero byte
    // passes its length, 10, because the constructor taking just a pointer would stop at "nul".
    static const std::string names[] = {"Al",
                                        "Bea",
                                        "ThirteenChars",
                                        "FourteenChars!",
                                        "A name much longer than that",
                                        "\xC3\x85sa \xC3\x85str\xC3\xB6m-\xC3\x85kesson",
                                        "",
                                        "quote\"back\\slash",
                                        std::string("nul\0inside", 10),
                                        "\x01\x1f\x7f\xff"};
    // From 0 to 12 players, so an empty roster occurs as well.
    std::vector<Player> roster(static_cast<size_t>(random.below(13)));
    for (Player& player : roster) {
        player.name = random.pick(names);
        // Four times in five the team is 0 or 1; otherwise it is any value a uint8_t can hold,
        // which may still turn out to be 0 or 1.
        player.team = static_cast<uint8_t>(random.chance(80) ? random.below(2) : random.below(256));
        int32_t* counts[] = {&player.goals, &player.assists, &player.saves, &player.shots};
        // The four counters are filled alike: usually 0 to 11, and about one time in twenty the
        // low 32 bits of a draw taken as signed, which can be negative or close to either limit.
        for (int32_t* count : counts) {
            *count = random.chance(95)
                         ? random.below(12)
                         : static_cast<int32_t>(static_cast<uint32_t>(random.engine()));
        }
    }
    return roster;
}

// One random step of a game: an event, a setting change, a roster or mode change, or a frame.
// Returns the event fired, or -1.
int randomStep(Random& random, Host& host, bool settingsToo) {
    // The ten values split the steps: 0 to 3 fire an event, 4 and 5 change a setting, 6 changes
    // the mode and perhaps the roster, and 7 to 9 draw a frame.
    const int kind = random.below(10);
    if (kind < 4) {
        // With N events the draw is 0 to N, and N lies outside the table, so fireEvent uses its
        // unhooked name and Model::apply ignores it.
        const int event = random.below(kEventCount + 1); // the last is nobody's event
        fireEvent(host, event);
        return event;
    }
    if (kind < 6) {
        // Half of the changes go straight to the two settings the visibility model reads, so they
        // change often however long the settings table is.
        const char* name = random.chance(50) ? (random.chance(50) ? "enableBool" : "alwaysOn")
                                             : random.pick(kSettings).name;
        const bool isSwitch = std::strcmp(name, "enableBool") == 0 ||
                              std::strcmp(name, "alwaysOn") == 0 ||
                              std::strcmp(name, "varozBool") == 0;
        // Here "1" and "0" each come up 35 times in 100 and "2" the other 30. Without settingsToo
        // the remaining settings are held to these three values too; with it they take anything
        // from kSettingValues.
        if (isSwitch || !settingsToo)
            setCvar(host, name, random.chance(70) ? (random.chance(50) ? "1" : "0") : "2");
        else
            setCvar(host, name, random.pick(kSettingValues));
        return -1;
    }
    if (kind == 6) {
        // Without settingsToo the roster stays as the caller set it, and no random numbers are
        // drawn for one.
        if (settingsToo) host.setPlayers(randomRoster(random));
        host.setMode(static_cast<MatchMode>(random.below(3)));
        return -1;
    }
    drawFrame(host);
    return -1;
}

void restoreDefaults(Host& host) {
    for (const SettingDefault& setting : kSettings)
        host.setCvar(setting.name, setting.defaultValue);
}

// --- The checks ---

struct Context {
    const zelk::sim::ValidateOptions& options;
    Random random;
};

// The record's pointers are read through the host's struct, which must lay them out as the
// record has them.
static_assert(sizeof(PluginInfo) == zelk::contract::kRecordSize);
static_assert(offsetof(PluginInfo, sourceFile) == zelk::contract::kSourceFileAt);
static_assert(offsetof(PluginInfo, className) == zelk::contract::kClassNameAt);
static_assert(offsetof(PluginInfo, displayName) == zelk::contract::kDisplayNameAt);
static_assert(offsetof(PluginInfo, version) == zelk::contract::kVersionAt);
static_assert(offsetof(PluginInfo, getPlugin) == zelk::contract::kGetPluginAt);
static_assert(offsetof(PluginInfo, deleteMe) == zelk::contract::kDeleteMeAt);

Failure checkRecord(Context& context) {
    Session session;
    LoadedPlugin& plugin = session.plugin;
    std::string error;
    if (!callModule(ModuleCall::LoadingTheModule,
                    [&] { return plugin.open(context.options.modulePath, error); }))
        return error;
    // The record is looked at straight after loading, without createInstance, so a wrong field is
    // reported before getPlugin is called.
    const PluginInfo* info = plugin.info();
    if (!info) return "no \"exports\" record";
    using namespace zelk::contract;
    const uint32_t version = recordWord(info, kInterfaceVersionAt);
    if (version != kInterfaceVersion)
        return "interface version is " + str(version) + ", expected " + str(kInterfaceVersion);
    // Compared as raw words at their offsets, because padding has no named field to read.
    if (recordWord(info, kFirstAlignmentWordAt) != 0 ||
        recordWord(info, kSecondAlignmentWordAt) != 0)
        return "the alignment words are not zero";
    const uint32_t type = recordWord(info, kPluginTypeAt);
    if (type != kPluginType)
        return "plugin type is " + str(type) + ", expected " + str(kPluginType);
    const std::pair<const char*, const char*> texts[] = {{info->className, kClassName},
                                                         {info->displayName, kDisplayName},
                                                         {info->version, kVersion}};
    // A null pointer is caught before strcmp, which must not be given one, and is shown as
    // "(null)" in the message.
    for (const auto& [text, expected] : texts)
        if (!text || std::strcmp(text, expected) != 0)
            return std::string("a name field is \"") + (text ? text : "(null)") +
                   "\", expected \"" + expected + "\"";
    if (!info->sourceFile || !*info->sourceFile) return "no source file";
    // Must come before the two comparisons below: a null field would equal a null symbol lookup,
    // and a record without functions could then pass.
    if (!info->getPlugin || !info->deleteMe)
        return std::string("the record has no ") + (info->getPlugin ? "deleteMe" : "getPlugin");
    if (reinterpret_cast<void*>(info->getPlugin) != plugin.library().symbol("getPlugin"))
        return "the getPlugin field is not the exported getPlugin";
    if (reinterpret_cast<void*>(info->deleteMe) != plugin.library().symbol("deleteMe"))
        return "the deleteMe field is not the exported deleteMe";
    return {};
}

Failure checkInstance(Context& context) {
    Session session;
    if (Failure failed = session.open(context.options.modulePath, false)) return failed;
    PluginHandle* handle = session.plugin.handle();
    const PluginInfo* info = session.plugin.record();
    // A plain pointer, so that it adds no reference and the use_count test below still sees the
    // module's own count.
    auto* instance = handle->get();
    auto getPlugin = [&] {
        return callModule(ModuleCall::GetPlugin, [&] { return info->getPlugin(); });
    };
    auto deleteMe = [&] { callModule(ModuleCall::DeleteMe, [&] { info->deleteMe(); }); };
    if (getPlugin() != handle) return "a second getPlugin gave another address";
    if (handle->get() != instance) return "a second getPlugin made another instance";
    if (handle->use_count() != 1) return "the module holds more than one reference";
    // The session was opened without onLoad, so nothing should have given the instance its host
    // handles yet.
    if ((*handle)->cvarManager || (*handle)->gameWrapper) return "a new instance has host handles";
    deleteMe();
    if (*handle) return "deleteMe left the instance in the handle";
    // Deliberately called again on the emptied handle: a module that does not expect this crashes
    // here, and the check fails.
    deleteMe();
    // The handle must keep its address over a release. The new instance is not compared with the
    // old pointer, because the allocator may give the same address again; it is enough that there
    // is one and that it has no gameWrapper.
    if (getPlugin() != handle) return "getPlugin after deleteMe moved the handle";
    if (!*handle || (*handle)->gameWrapper)
        return "getPlugin after deleteMe gave no fresh instance";
    return {};
}

Failure checkLoadOrder(Context& context) {
    Session session;
    // Switched on before opening, because the calls to be judged are made during onLoad.
    session.host.setCallLog(true);
    if (Failure failed = session.open(context.options.modulePath, true)) return failed;
    // The required order is all settings in table order, then all events in table order.
    std::vector<std::string> expected;
    for (const SettingDefault& setting : kSettings)
        expected.push_back(std::string("registerCvar ") + setting.name);
    for (const char* event : kEvents)
        expected.push_back(std::string("HookEvent ") + event);
    std::vector<std::string> seen;
    for (const std::string& call : session.host.callLog()) {
        // Other host calls are left out of the comparison, so onLoad may make them between these;
        // a registered drawable is the exception and fails at once.
        if (call.starts_with("registerCvar ") || call.starts_with("HookEvent "))
            seen.push_back(call);
        if (call == "RegisterDrawable") return "onLoad registered a drawable";
    }
    // Reports the first difference, counted from 1. If three calls are expected and two matching
    // ones were seen, the message says that step 3 is "nothing".
    for (size_t i = 0; i < expected.size(); ++i)
        if (i >= seen.size() || seen[i] != expected[i])
            return "step " + str(static_cast<int64_t>(i) + 1) + " of onLoad is \"" +
                   (i < seen.size() ? seen[i] : "nothing") + "\", expected \"" + expected[i] + "\"";
    if (seen.size() != expected.size()) return "onLoad registered or hooked more than expected";
    const auto cvars = session.host.cvars();
    for (size_t i = 0; i < std::size(kSettings); ++i) {
        // The calls were matched above in number and order, which is what allows pairing by
        // position here.
        const zelk::host::ConsoleVariable* v = cvars[i];
        // Both the current value and the default are compared, so a setting that onLoad changed
        // after registering it fails as well.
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
    return {};
}

// Loads the plugin, brings the panel up for a frame, then calls onUnload with the call log on.
Failure unloadWithThePanelUp(Session& session, const std::string& modulePath) {
    if (Failure failed = session.open(modulePath, true)) return failed;
    // Mode, event and frame are set up in this order so that onUnload is called while the panel is
    // in use, when there is a drawable to take away as well as hooks.
    session.host.setMode(MatchMode::Online);
    fireEvent(session.host,
              static_cast<int>(zelk::contract::eventIndex(zelk::contract::kOpenScoreboard)));
    drawFrame(session.host);
    // Turned on this late so that the calls of onLoad and of the frame stay out of the log that
    // checkUnload reads.
    session.host.setCallLog(true);
    callOnUnload(session.plugin);
    return {};
}

Failure checkUnload(Context& context) {
    Session session;
    if (Failure failed = unloadWithThePanelUp(session, context.options.modulePath)) return failed;
    std::vector<std::string> unhooked;
    // "UnhookEvent " is 12 characters long, so substr(12) leaves just the event's name.
    for (const std::string& call : session.host.callLog())
        if (call.starts_with("UnhookEvent ")) unhooked.push_back(call.substr(12));
    for (size_t i = 0; i < kEventCount; ++i)
        if (i >= unhooked.size() || unhooked[i] != kEvents[i])
            return "unhook " + str(static_cast<int64_t>(i) + 1) + " is not " + kEvents[i];
    // The log shows which calls were made, this count what the host still holds; both have to
    // agree that nothing is left.
    if (session.host.hookCount() != 0)
        return str(static_cast<int64_t>(session.host.hookCount())) + " hook(s) left after onUnload";
    if (session.host.drawableCount() != 0) return "a drawable left after onUnload";
    return {};
}

// After deleteMe the host must hold nothing that leads into the released instance.
Failure checkRelease(Context& context) {
    Session session;
    if (Failure failed = unloadWithThePanelUp(session, context.options.modulePath)) return failed;
    Host& host = session.host;
    callDeleteMe(session.plugin);
    if (host.hookCount() || host.drawableCount())
        return "the host still holds hooks or drawables of the released instance";
    // A count of 1 is the host's own reference. Anything higher means that some other holder
    // outlived the release.
    if (host.cvarManager().use_count() != 1 || host.gameWrapper().use_count() != 1)
        return "the released instance's host handles are still held";
    if (host.liveObjects() != 0) return str(host.liveObjects()) + " host objects still alive";
    return {};
}

Failure checkVisibility(Context& context) {
    Session session;
    if (Failure failed = session.open(context.options.modulePath, true)) return failed;
    Host& host = session.host;
    host.setMode(MatchMode::Online);
    host.setPlayers({{"Al", 0, 1, 0, 0, 0}, {"Bea", 1, 0, 1, 0, 0}});
    Model model;
    // Declared after the session, so it is destroyed first and the record no longer says random
    // play when the session stops the plugin.
    const RandomPlay play(5000);
    for (int step = 0; step < 5000; ++step) {
        activity().stepping(step + 1);
        const int event = randomStep(context.random, host, false);
        // The model follows after the real event, so the two are compared with the same step
        // behind them.
        model.apply(host, event);
        const size_t registrations = host.drawableCount();
        // Tested apart from up or down, because a panel registered twice is wrong even when it
        // ought to be showing.
        if (registrations > 1)
            return "step " + str(step) + " (" + eventName(event) +
                   "): " + str(static_cast<int64_t>(registrations)) + " registrations";
        if (registrations != (model.attached ? 1u : 0u))
            return "step " + str(step) + " (" + eventName(event) + "): the panel is " +
                   (registrations ? "up" : "down") + " and should be " +
                   (model.attached ? "up" : "down");
    }
    return {};
}

Failure checkFrames(Context& context) {
    Session session;
    if (Failure failed = session.open(context.options.modulePath, true)) return failed;
    Host& host = session.host;
    Model model;
    const RandomPlay play(5000);
    for (int step = 0; step < 5000; ++step) {
        activity().stepping(step + 1);
        // Taken before the step: a changed count afterwards is how the loop learns that the step
        // drew a frame, since randomStep returns -1 for that as for other steps without an event.
        const int64_t frames = host.frameCount();
        const int event = randomStep(context.random, host, true);
        model.apply(host, event);
        if (host.frameCount() != frames)
            if (Failure bad = zelk::contract::checkPanelFrame(host, model.attached))
                return "frame " + str(frames + 1) + ": " + *bad;
        // Tested after each step, not just after frames, so a host object kept by an event or a
        // setting change is noticed at the step that left it.
        if (host.liveObjects() != 0) return str(host.liveObjects()) + " host objects left alive";
        // True at steps 499, 999 and so on to 4999. Without it, extreme values picked early could
        // shape the rest of the play.
        if (step % 500 == 499) restoreDefaults(host);
    }
    return {};
}

Failure checkCycles(Context& context) {
    // One host serves all the cycles, so whatever a plugin leaves behind is still there to be
    // found, while the plugin itself is new each time.
    Host host;
    activity().cycles.store(context.options.cycles, zelk::sim::Activity::order);
    for (int cycle = 0; cycle < context.options.cycles; ++cycle) {
        activity().cycle.store(cycle + 1, zelk::sim::Activity::order);
        activity().stepping(0);
        const std::string where = "cycle " + str(cycle + 1) + ": ";
        LoadedPlugin plugin;
        if (Failure failed = createInstance(plugin, context.options.modulePath))
            return where + *failed;
        startPlugin(plugin, host);
        // From 1 to 30 steps, so each cycle plays at least one.
        const int burst = 1 + context.random.below(30);
        {
            // Its own block ends the random play before onUnload, so a failure while stopping is
            // not put down to the last step.
            const RandomPlay play(burst);
            for (int step = 0; step < burst; ++step) {
                activity().stepping(step + 1);
                randomStep(context.random, host, true);
            }
        }
        callOnUnload(plugin);
        callDeleteMe(plugin);
        // The host is examined after the release but before the library goes. The result is held
        // back until unloadLibrary has run, so that a failing cycle also unloads through
        // callModule and an exception there is caught and named.
        Failure failure;
        if (host.hookCount() || host.drawableCount())
            failure = where + "hooks or drawables left";
        else if (host.liveObjects() != 0)
            failure = where + str(host.liveObjects()) + " host objects alive";
        else if (host.cvarManager().use_count() != 1 || host.gameWrapper().use_count() != 1)
            failure = where + "host handles still held";
        unloadLibrary(plugin);
        if (failure) return failure;
    }
    return {};
}

} // namespace

namespace {

using zelk::sim::CheckResult;
using zelk::sim::kValidatorChecks;
using zelk::sim::ValidatorCheck;

// The checks' code, in kValidatorChecks' order.
constexpr Failure (*kCheckRuns[])(Context&) = {checkRecord, checkInstance, checkLoadOrder,
                                               checkUnload, checkRelease,  checkVisibility,
                                               checkFrames, checkCycles};
// Compares just the lengths. Two swapped entries would still compile and report one check's result
// under another's name, so a check must be added or moved in both tables together.
static_assert(std::size(kCheckRuns) == std::size(kValidatorChecks));

bool named(const std::vector<std::string>& names, std::string_view name) {
    return std::ranges::find(names, name) != names.end();
}

// " (seed N)" after where a module died, when that was in random play.
std::string seedNote(bool inRandomPlay, uint64_t seed) {
    return inRandomPlay ? " (seed " + std::to_string(seed) + ")" : "";
}

// Runs check `index` in this process. A C++ exception that escapes the module fails it.
Failure runCheck(size_t index, const zelk::sim::ValidateOptions& options) {
    // Checks run in one process share the record, so what an earlier one left must not appear in
    // this one's messages.
    activity().clear();
    // Each check gets its own stream of random numbers, the same on every platform and whichever
    // other checks run.
    Context context{options, Random(options.seed + 0x9E3779B97F4A7C15ull * (index + 1))};
    // The check's session has already been unwound when the handler runs, so the message relies on
    // what ModuleThrew carried and not on the current activity. Other exception types are not
    // caught here.
    try {
        return kCheckRuns[index](context);
    } catch (const ModuleThrew& threw) {
        return threw.text + seedNote(threw.inRandomPlay, options.seed);
    }
}

// What a check's child process leaves in the memory it shares with the validator.
struct CheckOutcome {
    zelk::sim::Activity activity;
    zelk::sim::CrashNote crash;
    std::atomic<int32_t> started{0}; // the child reached the check
    // Stored after `reason` has been filled, so a reader that sees 2 finds the text complete.
    std::atomic<int32_t> verdict{0}; // 0: none yet; 1: passed; 2: failed, for `reason`
    // Starts as zeros and receives at most 4095 characters, so a zero always ends the text.
    char reason[4096] = {};
};

std::string secondsText(double seconds) {
    char text[32];
    // %g drops needless digits: 60 prints as "60" and 0.5 as "0.5", where std::to_string would
    // give "60.000000".
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// The verdict on a check whose child ended as `end` after leaving `outcome`.
Failure judge(const CheckOutcome& outcome, zelk::sim::ChildEnd end,
              const zelk::sim::ValidateOptions& options) {
    using zelk::sim::ChildEnd;
    const int32_t verdict = outcome.verdict.load();
    // A recorded failure comes first, whatever happened to the process afterwards: it names the
    // cause, while a later crash or hang may just follow from it.
    if (verdict == 2)
        return std::string(outcome.reason, strnlen(outcome.reason, sizeof outcome.reason));
    const std::string where = activityText(outcome.activity) +
                              seedNote(outcome.activity.randomSteps.load() != 0, options.seed);
    zelk::sim::FixedText how;
    // Here the child gave up before touching the module, for instance when it could not open the
    // shared memory, so the message does not blame the module.
    if (!outcome.started.load() && end.how == ChildEnd::Exited)
        return "the check's process ended before the check started (exit status " +
               std::to_string(end.code) + ")";
    if (end.how == ChildEnd::TimedOut)
        return "no verdict after " + secondsText(options.timeoutSeconds) + " s" + where;
    // A crash note outranks the way the process ended. A pass needs all of it: no note, a normal
    // exit, verdict 1 and exit status 0. A module that crashes while the process shuts down
    // therefore fails although its check had passed.
    if (outcome.crash.kind.load() != 0)
        zelk::sim::describeCrash(outcome.crash, how);
    else if (end.how == ChildEnd::Died)
        zelk::sim::describeDeath(end.code, how);
    else if (verdict == 1 && end.code == 0)
        return {};
    else
        how.add("the module ended the process (exit status ").add(int64_t{end.code}).add(")");
    return how.text + where;
}

// Runs check `index` in a child process of `program`, zelk-sim itself.
Failure runIsolated(size_t index, const zelk::sim::ValidateOptions& options,
                    const std::string& program) {
    zelk::sim::SharedMemory memory;
    std::string error;
    if (!memory.create(sizeof(CheckOutcome), error)) return error;
    // The parent constructs the outcome before the child exists, so "not started" and "no verdict"
    // are in place even if the child dies at once. Afterwards the parent just reads it.
    const CheckOutcome& outcome = *new (memory.data()) CheckOutcome;
    // The module last, read as the module and not as an option whatever its name.
    const std::string module =
        options.modulePath.starts_with('-') ? "./" + options.modulePath : options.modulePath;
    // The seed and the cycle count are passed on so that the child plays exactly what an
    // in-process run would. The timeout stays here, because it is the parent that enforces it.
    const std::vector<std::string> arguments = {"validate",
                                                "--run-check",
                                                std::string(kValidatorChecks[index].name),
                                                "--report-to",
                                                memory.token(),
                                                "--seed",
                                                std::to_string(options.seed),
                                                "--cycles",
                                                std::to_string(options.cycles),
                                                module};
    zelk::sim::ChildEnd end;
    // False means the child could not be run; that is reported as this check's failure, and the
    // remaining checks still get their turn.
    if (!zelk::sim::runChild(program, arguments, options.timeoutSeconds, end, error)) return error;
    return judge(outcome, end, options);
}

} // namespace

int zelk::sim::runCheckInChild(const ValidateOptions& options, std::string_view name,
                               const std::string& token) {
    SharedMemory memory;
    std::string error;
    const auto* const found = std::ranges::find(kValidatorChecks, name, &ValidatorCheck::name);
    // An unknown name skips opening the memory and so leaves `error` empty, which is how the
    // message below tells the two cases apart.
    if (found == std::end(kValidatorChecks) || !memory.open(token, sizeof(CheckOutcome), error)) {
        std::cerr << "zelk-sim: " << (error.empty() ? "no check " + std::string(name) : error)
                  << "\n";
        return 2;
    }
    // The parent has already constructed the object, so it is used as it stands; constructing it
    // again would wipe what is shared. Both sides must agree on the layout of CheckOutcome.
    auto& outcome = *static_cast<CheckOutcome*>(memory.data());
    // The shared record and the crash handlers must be in place before the check runs, or the
    // parent would learn nothing about where the module died.
    useActivity(outcome.activity);
    installCrashHandlers(outcome.crash, nullptr);
    outcome.started.store(1);
    const Failure failure =
        runCheck(static_cast<size_t>(found - std::begin(kValidatorChecks)), options);
    if (failure) {
        // One byte less than the buffer, so a longer text is cut at 4095 characters and the
        // closing zero survives.
        const size_t length = std::min(failure->size(), sizeof outcome.reason - 1);
        std::memcpy(outcome.reason, failure->data(), length);
    }
    outcome.verdict.store(failure ? 2 : 1);
    // Also 0 for a failed check, since the verdict carries the result; with verdict 1 any other
    // status would be read as the module ending the process.
    return 0;
}

int zelk::sim::validateModule(const ValidateOptions& options, std::ostream& out) {
    out << "# module " << options.modulePath << "\n";
    out << "# seed " << options.seed << " (replay with --seed " << options.seed << ")\n";
    std::vector<CheckResult> results;
    for (size_t i = 0; i < std::size(kValidatorChecks); ++i) {
        const std::string_view name = kValidatorChecks[i].name;
        // An empty `only` selects all checks, and `skip` wins when a name is in both lists. Checks
        // left out produce no line and are not counted.
        if ((!options.only.empty() && !named(options.only, name)) || named(options.skip, name))
            continue;
        const auto start = std::chrono::steady_clock::now();
        Failure failure = options.checkProgram ? runIsolated(i, options, *options.checkProgram)
                                               : runCheck(i, options);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (failure)
            out << "FAIL " << name << ": " << *failure << "\n";
        else
            out << "PASS " << name << "\n";
        // Written out after each check, so the results so far are not lost if a later check in
        // this process brings it down.
        out.flush();
        // The failure is moved away here, so it must have been printed before this.
        results.push_back({name, std::move(failure), took.count()});
    }
    const auto failed = std::ranges::count_if(
        results, [](const CheckResult& result) { return result.failure.has_value(); });
    // The size is made signed to match the count it is reduced by: 8 results with 2 failures print
    // "6 passed, 2 failed".
    out << static_cast<int64_t>(results.size()) - failed << " passed, " << failed << " failed\n";
    out.flush();
    std::string error;
    // A report that cannot be written gives 1 even when all the checks passed.
    if (!zelk::sim::writeReports(options, results, error)) {
        std::cerr << "zelk-sim: " << error << "\n";
        return 1;
    }
    // If the selection leaves no check to run, nothing has failed and the result is 0.
    return failed == 0 ? 0 : 1;
}
