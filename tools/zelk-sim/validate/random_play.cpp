#include "validate/random_play.h"

#include "system/realtime.h"

#include "panel_reference.h"
#include "plugin_contract.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

using zelk::host::Host;
using zelk::host::LoadedPlugin;
using zelk::host::MatchMode;
using zelk::host::Player;

namespace zelk::sim {

namespace {

using zelk::contract::kEvents;
using zelk::contract::kSettings;

constexpr int kEventCount = static_cast<int>(std::size(kEvents));

// Any setting may get any of these: opacities past 255 and below 0, fractional, negative and
// huge percentages, numbers a float reads otherwise than an integer ("87.5", "1e3", "0x1p4"),
// and text that is no number or starts with one. In float arithmetic 52.5 % of 1920 is 1007
// and 70 % of 720 is 504; in double 1008 and 503.
const char* const kSettingValues[] = {
    "0",           "1",          "173",  "255", "256",  "300",   "-1",    "-255", "52.5",
    "70",          "4294967296", "50.5", "87",  "87.5", "99.99", "100",   "-0.5", "-87.5",
    "1e3",         "0x1p4",      "12.5", "1e9", "-1e9", "1e30",  "-1e30", "3e38", "2147483648",
    "-2147483649", "inf",        "-inf", "nan", "",     "abc",   "12abc"};

// Canvas sizes: the common ones, the smallest, the largest and odd ones.
const Vector2 kCanvasSizes[] = {{1920, 1080}, {1280, 720}, {3840, 2160}, {1, 1},
                                {1366, 768},  {333, 777},  {1, 16384},   {16384, 16384}};

std::vector<Player> randomRoster(Random& random) {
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
    std::vector<Player> roster(static_cast<size_t>(random.below(13)));
    for (Player& player : roster) {
        player.name = random.pick(names);
        player.team = static_cast<uint8_t>(random.chance(80) ? random.below(2) : random.below(256));
        for (const PlayerCount& count : kPlayerCounts) {
            player.*count.ofPlayer =
                random.chance(95) ? random.below(12)
                                  : static_cast<int32_t>(static_cast<uint32_t>(random.engine()));
        }
    }
    return roster;
}

Step eventStep(const char* name) {
    Step step;
    step.kind = StepKind::Event;
    step.event = name;
    return step;
}

Step setStep(std::vector<Setting> settings) {
    Step step;
    step.kind = StepKind::Set;
    step.settings = std::move(settings);
    return step;
}

// One random step of a game: an event (one in eight nobody hooks), a setting change, a mode
// change (after a new roster when `settingsToo`), or a frame. `settingsToo` also sets the panel's
// settings, to any text, and one change in ten is the canvas size instead; otherwise only the
// three switches change, to 0, 1 or 2.
void addRandomStep(Random& random, bool settingsToo, std::vector<Step>& steps) {
    const int kind = random.below(10);
    if (kind < 4) {
        const int event = random.below(kEventCount + 1); // the last is nobody's event
        steps.push_back(
            eventStep(event < kEventCount ? kEvents[static_cast<size_t>(event)] : kUnhookedEvent));
        return;
    }
    if (kind < 6) {
        if (settingsToo && random.chance(10)) {
            Step canvas;
            canvas.kind = StepKind::Canvas;
            canvas.canvas = random.pick(kCanvasSizes);
            steps.push_back(std::move(canvas));
            return;
        }
        const char* name = random.chance(50) ? (random.chance(50) ? "enableBool" : "alwaysOn")
                                             : random.pick(kSettings).name;
        const bool isSwitch = std::strcmp(name, "enableBool") == 0 ||
                              std::strcmp(name, "alwaysOn") == 0 ||
                              std::strcmp(name, "varozBool") == 0;
        const char* value = isSwitch || !settingsToo
                                ? (random.chance(70) ? (random.chance(50) ? "1" : "0") : "2")
                                : random.pick(kSettingValues);
        steps.push_back(setStep({{name, value, {}}}));
        return;
    }
    if (kind == 6) {
        if (settingsToo) {
            Step roster;
            roster.kind = StepKind::Players;
            roster.players = randomRoster(random);
            steps.push_back(std::move(roster));
        }
        Step mode;
        mode.kind = StepKind::Mode;
        mode.mode = static_cast<MatchMode>(random.below(3));
        steps.push_back(std::move(mode));
        return;
    }
    Step frame;
    frame.kind = StepKind::Frames;
    frame.frames = 1;
    steps.push_back(std::move(frame));
}

// A host's match before anything is set: no players, offline.
Scenario emptyMatch() {
    Scenario scenario;
    scenario.mode = MatchMode::Offline;
    return scenario;
}

// --- The visibility rules, as a model to compare against ---

struct Model {
    bool attached = false;

    void apply(Host& host, const Step& step) {
        const size_t event = zelk::contract::eventIndex(step.event);
        if (step.kind != StepKind::Event || event >= kEvents.size()) return; // nobody hooks it
        const bool enable = host.cvarManager()->getCvar("enableBool").getBoolValue();
        const bool alwaysOn = host.cvarManager()->getCvar("alwaysOn").getBoolValue();
        attached = zelk::contract::attachedAfter(
            zelk::contract::panelEffect(event, enable, alwaysOn), attached);
    }
};

// The name the visibility rule's messages give a step: its hooked event, or "no event".
const char* eventName(const Step& step) {
    const size_t event = zelk::contract::eventIndex(step.event);
    return step.kind == StepKind::Event && event < kEvents.size() ? kEvents[event] : "no event";
}

// What the host tells the real-time watch while the module draws.
constexpr zelk::host::DrawingWatch kRealtimeWatch{moduleCodeRuns, hostCodeRuns, textCrossed};

// Why a steady frame breaks the real-time rule: each kind of call its module code made, how
// often, and where in the module the first one was made.
std::string realtimeFailure(const FrameHitches& hitches, int64_t frame) {
    std::string text = "steady frame " + std::to_string(frame) +
                       " (nothing changed since the frame before): the drawing pass called ";
    for (int32_t i = 0; i < hitches.kinds; ++i) {
        const HitchSeen& seen = hitches.seen[i];
        if (i > 0) text += "; ";
        text += hitchName(seen) + " " + std::to_string(seen.count) +
                (seen.count == 1 ? " time" : " times");
        text += seen.caller ? ", first from " + moduleCodeAt(seen.caller)
                            : ", from no code of the module's that the stack shows";
    }
    if (hitches.more > 0) text += ", and " + std::to_string(hitches.more) + " calls of other kinds";
    return text;
}

// Steps from `first` to the next reload or the end: one cycle's.
int64_t cycleLength(const std::vector<Step>& steps, size_t first) {
    size_t end = first;
    while (end < steps.size() && steps[end].kind != StepKind::Reload)
        ++end;
    return static_cast<int64_t>(end - first);
}

// A case played with the one step player: the validator's rules watch its steps and frames, and
// stop and start the plugin as the checks do, holding the host to what the plugin must leave.
struct Play {
    Play(const DrawnCase& played, const CaseRules& heldTo, const std::string& module,
         std::string* failedFrame)
        : drawn(played), rules(heldTo), modulePath(module), detail(failedFrame) {}

    const DrawnCase& drawn;
    const CaseRules& rules;
    const std::string& modulePath;
    std::string* detail;
    Session session;
    Host& host = session.host;
    LoadedPlugin& plugin = session.plugin;
    Model model;
    bool loaded = false;
    int64_t cycle = 1;
    // The part of the case being played, where it starts in the case, and where the cycle of the
    // step being played starts in it.
    const std::vector<Step>* part = nullptr;
    int64_t partStart = 0;
    size_t cycleStart = 0;
    Failure failure;
    // Made once: a std::function made for every step would cost an allocation each.
    const StepObservers observers = {
        .beforeStep =
            [this](size_t number, const Step& step) {
                noteStep(number - 1);
                if (step.kind != StepKind::Frames) watchFrames(false);
                if (step.kind == StepKind::Reload) cycleStart = number;
                return true;
            },
        .afterFrame =
            [this](const Host&, FrameInfo frame) {
                if (rules.realtime) {
                    const FrameHitches& hitches = endFrame();
                    if (!hitches.empty()) failure = realtimeFailure(hitches, frame.number);
                    watchFrames(true); // until a step changes something
                }
                if (!failure && rules.frames) {
                    if (auto bad = zelk::contract::checkPanelFrame(host, model.attached)) {
                        failure = "frame " + std::to_string(frame.number) + ": " + *bad;
                        if (detail) *detail = frameBesideExpected(host, model.attached);
                    }
                }
                return !failure;
            },
        .afterStep =
            [this](const Step& step) {
                failure = heldTo(step);
                return !failure;
            },
        .stopPlugin =
            [this] {
                failure = unload();
                return !failure;
            },
        .startPlugin =
            [this] {
                ++cycle;
                failure = load();
                return !failure;
            },
    };

    std::string cyclePrefix() const {
        return rules.byCycle ? "cycle " + std::to_string(cycle) + ": " : "";
    }

    Failure load() {
        activity().cycle.store(rules.byCycle ? cycle : 0, Activity::order);
        if (Failure failed = createInstance(plugin, modulePath)) return cyclePrefix() + *failed;
        startPlugin(plugin, host);
        loaded = true;
        return {};
    }

    // onUnload and deleteMe, then what the host still holds, then the library unloaded.
    Failure unload() {
        loaded = false;
        model.attached = false;
        if (!rules.leftovers) {
            session.stop();
            return {};
        }
        callOnUnload(plugin);
        callDeleteMe(plugin);
        Failure left = leftovers(host, cyclePrefix());
        unloadLibrary(plugin);
        return left;
    }

    // Notes the step `(*part)[i]` about to be played: its place in the case, and its number as
    // the activity shows it, within its cycle when counted so.
    void noteStep(size_t i) const {
        Activity& now = activity();
        const int64_t index = partStart + static_cast<int64_t>(i);
        now.caseStep.store(index + 1, Activity::order);
        const bool ownsNumber = !rules.byCycle || (*part)[i].kind != StepKind::Reload;
        if (rules.byCycle) {
            now.steps.store(ownsNumber ? cycleLength(*part, cycleStart) : 0, Activity::order);
            now.stepping(ownsNumber ? static_cast<int64_t>(i - cycleStart) + 1 : 0);
        } else {
            now.steps.store(drawn.steps, Activity::order);
            now.stepping(index + 1);
        }
        now.randomSteps.store(rules.random && ownsNumber ? 1 : 0, Activity::order);
    }

    // The rules after a step that neither unloads nor reloads: what the events did to the panel,
    // its registrations and the host objects left alive.
    Failure heldTo(const Step& step) {
        if (step.kind == StepKind::Unload || step.kind == StepKind::Reload) return {};
        if (loaded) model.apply(host, step); // after an unload, nothing hooks the events
        const size_t registrations = host.drawableCount();
        if (rules.visibility && registrations != (model.attached ? 1u : 0u)) {
            const int64_t number = activity().step.load(Activity::order);
            const std::string where =
                "step " + std::to_string(number) + " (" + eventName(step) + "): ";
            if (registrations > 1) return where + std::to_string(registrations) + " registrations";
            return where + "the panel is " + (registrations ? "up" : "down") + " and should be " +
                   (model.attached ? "up" : "down");
        }
        if (rules.frames && host.liveObjects() != 0)
            return std::to_string(host.liveObjects()) + " host objects left alive";
        return {};
    }

    Failure run() {
        Activity& now = activity();
        now.cycles.store(rules.byCycle ? drawn.cycles : 0, Activity::order);
        if (rules.realtime) {
            host.watchDrawing(&kRealtimeWatch);
            watchFrames(false);
            endFrame(); // forgets what an earlier play left
        }
        setUpMatch(drawn.match, host);
        if (Failure failed = load()) return failed;
        callModule(ModuleCall::ChangingASetting,
                   [&] { applySettings(drawn.match.settings, host); });
        auto nextPart = drawn.nextPart; // a copy: drawing changes it
        for (std::vector<Step> steps; nextPart(steps); partStart += std::ssize(steps)) {
            part = &steps;
            cycleStart = 0;
            if (!callModule(ModuleCall::None,
                            [&] { return playSteps(steps, host, loaded, observers); }))
                return failure;
        }
        now.stepping(0);
        now.steps.store(0, Activity::order);
        now.randomSteps.store(0, Activity::order);
        return loaded ? unload() : Failure{};
    }
};

} // namespace

namespace {

// The case whose parts `nextPart` draws, counted on a copy of it.
DrawnCase counted(Scenario match, std::function<bool(std::vector<Step>&)> nextPart) {
    DrawnCase drawn{std::move(match), 0, 1, std::move(nextPart)};
    auto count = drawn.nextPart;
    for (std::vector<Step> part; count(part);) {
        drawn.steps += std::ssize(part);
        drawn.cycles += std::ranges::count(part, StepKind::Reload, &Step::kind);
    }
    return drawn;
}

// Parts of 500 draws, each followed by `after` when there is one.
std::function<bool(std::vector<Step>&)> drawsOf500(Random random, bool settingsToo,
                                                   std::optional<Step> after) {
    return [random, settingsToo, after, drawn = 0](std::vector<Step>& part) mutable {
        part.clear();
        if (drawn == 5000) return false;
        for (const int end = drawn + 500; drawn < end; ++drawn)
            addRandomStep(random, settingsToo, part);
        if (after) part.push_back(*after);
        return true;
    };
}

} // namespace

DrawnCase visibilityCase(Random random) {
    Scenario match;
    match.mode = MatchMode::Online;
    match.players = {{"Al", 0, 1, 0, 0, 0}, {"Bea", 1, 0, 1, 0, 0}};
    return counted(std::move(match), drawsOf500(random, false, std::nullopt));
}

DrawnCase framesCase(Random random) {
    std::vector<Setting> defaults;
    for (const zelk::contract::Setting& setting : kSettings)
        defaults.push_back({setting.name, setting.defaultValue, {}});
    return counted(emptyMatch(), drawsOf500(random, true, setStep(std::move(defaults))));
}

DrawnCase cyclesCase(Random random, int cycles) {
    return counted(emptyMatch(), [random, cycles, cycle = 0](std::vector<Step>& part) mutable {
        part.clear();
        if (cycle == cycles) return false;
        if (cycle++ > 0) {
            Step reload;
            reload.kind = StepKind::Reload;
            part.push_back(std::move(reload));
        }
        const int burst = 1 + random.below(30);
        for (int step = 0; step < burst; ++step)
            addRandomStep(random, true, part);
        return true;
    });
}

DrawnCase realtimeCase(Random random) {
    Scenario match;
    match.mode = MatchMode::Online;
    match.players = randomRoster(random);
    return counted(std::move(match), [random, drawn = 0](std::vector<Step>& part) mutable {
        part.clear();
        if (drawn == 500) return false;
        for (; drawn < 500; ++drawn) {
            addRandomStep(random, true, part);
            if (part.back().kind == StepKind::Frames) part.back().frames = 1 + random.below(3);
        }
        return true;
    });
}

Scenario wholeCase(DrawnCase drawn) {
    Scenario scenario = std::move(drawn.match);
    scenario.steps.reserve(static_cast<size_t>(drawn.steps));
    for (std::vector<Step> part; drawn.nextPart(part);)
        std::ranges::move(part, std::back_inserter(scenario.steps));
    return scenario;
}

Failure playCase(const DrawnCase& drawn, const CaseRules& rules, const std::string& modulePath,
                 std::string* detail) {
    Play play(drawn, rules, modulePath, detail);
    return play.run();
}

Failure playCase(const Scenario& scenario, const CaseRules& rules, const std::string& modulePath,
                 std::string* detail) {
    Scenario match = scenario;
    std::vector<Step> steps = std::move(match.steps);
    match.steps.clear();
    DrawnCase whole = counted(std::move(match), [&steps, given = false](auto& part) mutable {
        if (given) return false;
        part = steps;
        return given = true;
    });
    return playCase(whole, rules, modulePath, detail);
}

std::string frameBesideExpected(Host& host, bool attached) {
    const std::vector<std::string> expected = zelk::contract::expectedPanelLines(host, attached);
    std::vector<std::string> drawn;
    for (const zelk::host::CanvasCall& call : host.frameCalls())
        drawn.push_back(zelk::host::traceLine(call));
    size_t width = 8;
    for (const std::string& line : expected)
        width = std::max(width, line.size());
    std::string text = "  " + std::string("expected").append(width - 8, ' ') + "   drawn\n";
    for (size_t i = 0; i < std::max(expected.size(), drawn.size()); ++i) {
        const std::string& left = i < expected.size() ? expected[i] : "";
        const std::string& right = i < drawn.size() ? drawn[i] : "";
        text.append(left == right ? "  " : "! ").append(left);
        text.append(width - left.size(), ' ').append(" | ").append(right).append("\n");
    }
    return text;
}

} // namespace zelk::sim
