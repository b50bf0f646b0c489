// Scenarios: a match written as JSON, read into plain structs, checked as a whole, then played
// step by step against a stand-in host with a plugin module loaded into it.
//
// The layer's files, each a concern:
//     steps.cpp   the step table: each kind's key, fields as JSON, caption, play and what it does
//                 to the match, a row each and one place for each kind
//     json.cpp    reading, checking and writing whole scenarios, and the JSON values they share
//                 with the steps (scenario_internal.h)
//     play.cpp    playing steps against the host, and the trace
#pragma once

#include "zelkhost/driver.h"
#include "zelkhost/module.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::sim {

// One console variable assignment, as typed at the console. `pointer` is where it came from in
// the scenario (a JSON pointer), for the message when no such variable is registered.
struct Setting {
    std::string name;
    std::string value;
    std::string pointer;
};

// Changes to one roster entry; fields left empty stay as they are.
struct PlayerUpdate {
    size_t index = 0;
    std::optional<std::string> name;
    std::optional<uint8_t> team;
    std::optional<int32_t> goals, assists, saves, shots;
};

// The counts of a roster entry, in the order scenarios write them: the key, the player's field
// and the update's.
struct PlayerCount {
    const char* key;
    int32_t zelk::host::Player::* ofPlayer;
    std::optional<int32_t> PlayerUpdate::* ofUpdate;
};
inline constexpr PlayerCount kPlayerCounts[] = {
    {"goals", &zelk::host::Player::goals, &PlayerUpdate::goals},
    {"assists", &zelk::host::Player::assists, &PlayerUpdate::assists},
    {"saves", &zelk::host::Player::saves, &PlayerUpdate::saves},
    {"shots", &zelk::host::Player::shots, &PlayerUpdate::shots},
};

// The kinds of step, each a row of the step table (steps.cpp), in this order. Unload: onUnload,
// deleteMe, the library unloaded; later steps run without the plugin. Reload: the same, then the
// module loaded again into the same host, as a host's plugin reload does. Reload stays the last:
// the table is held to have a row for each kind up to it.
enum class StepKind : uint8_t { Event, Frames, Set, Players, Update, Mode, Canvas, Unload, Reload };
inline constexpr size_t kStepKinds = static_cast<size_t>(StepKind::Reload) + 1;

// One step; only the fields of its kind are used.
struct Step {
    StepKind kind = StepKind::Frames;
    std::string json;   // the step as written, in compact JSON (ASCII, \u escapes); empty when made
                        // in code (stepJson writes any step)
    std::string event;  // Event
    int64_t frames = 0; // Frames
    std::vector<Setting> settings;                              // Set
    std::vector<zelk::host::Player> players;                    // Players
    PlayerUpdate update;                                        // Update
    zelk::host::MatchMode mode = zelk::host::MatchMode::Online; // Mode
    Vector2 canvas;                                             // Canvas
};

struct Scenario {
    Vector2 canvas{1920, 1080};
    zelk::host::MatchMode mode = zelk::host::MatchMode::Online;
    std::vector<Setting> settings; // applied right after onLoad
    std::vector<zelk::host::Player> players;
    std::vector<Step> steps; // never empty: without "steps", one frame
};

// What is wrong with a scenario, and where: `pointer` is a JSON pointer such as
// "/steps/3/update/index", empty for the document as a whole.
struct ScenarioError {
    std::string pointer;
    std::string message;
};

// "/steps/3/update/index: 2 is outside the roster of 2 players", or the message alone when it
// is about the document as a whole: how every caller says what is wrong.
inline std::string errorText(const ScenarioError& error) {
    return error.pointer.empty() ? error.message : error.pointer + ": " + error.message;
}

// The largest canvas side and the most frames one step may draw.
inline constexpr int32_t kMaxCanvasSide = 16384;
inline constexpr int64_t kMaxFramesPerStep = 1000000;

// --- What each step kind is (steps.cpp) ---

// The match as a step meets it: what the steps before it left, which a later step sees. What the
// events made the plugin do and the frames drawn are the plugin's and the host's, not here.
struct MatchState {
    Vector2 canvas;
    zelk::host::MatchMode mode = zelk::host::MatchMode::Online;
    // Each variable once, where it was first assigned, with the value it was last assigned.
    std::vector<Setting> settings;
    std::vector<zelk::host::Player> players;
    bool loaded = true; // the plugin is in the host
    int64_t cycle = 1;  // the plugin's stay in the host, from 1: each reload begins the next
};

// The match as the scenario starts: its canvas, mode, settings and roster, the plugin loaded.
MatchState matchAtStart(const Scenario& scenario);

// Changes `match` as the step changes the match it meets. An update past the roster (a scenario
// not checked yet) changes nothing.
void applyToMatch(const Step& step, MatchState& match);

// The match as the scenario's first `count` steps leave it.
MatchState matchAfter(const Scenario& scenario, size_t count);

// What the steps must hold together, which no single value shows: each update's index is inside
// the roster the update meets. A scenario made in code, as the shrinker makes them, is checked
// with this before it is played.
bool checkSteps(const Scenario& scenario, ScenarioError& error);

// The step in a few words, as the sheet captions it: "scoreboard opens", "set alwaysOn=1",
// "players: 6", ...
std::string describeStep(const Step& step);

// The step kinds as --help lists them, a line each.
std::string stepsHelp();

// The number of frames the steps draw.
int64_t framesToDraw(const Scenario& scenario);

// --- Reading and writing scenarios (json.cpp) ---

// "online", "spectating" or "offline", as scenarios write it.
const char* modeName(zelk::host::MatchMode mode);

// Reads and checks a whole scenario: each value's type and range, then checkSteps. On failure
// returns false, fills `error` and leaves `scenario` unspecified.
bool parseScenario(std::string_view text, Scenario& scenario, ScenarioError& error);

// Writing scenarios. Text that JSON cannot hold as a string (bytes that are not UTF-8) is written
// {"hex": "..."}, which parseScenario reads back to the same bytes. Each is compact JSON in ASCII.
std::string stepJson(const Step& step);
// The scenario without its steps: canvas, mode, settings (when any) and players.
std::string scenarioHeaderJson(const Scenario& scenario);
// The whole scenario as a file: the header's keys, then the steps one a line.
std::string scenarioJson(const Scenario& scenario);

// --- Playing steps, and the trace (play.cpp) ---

// Checks that every setting the scenario assigns names a variable the loaded module registered.
bool checkSettingNames(const Scenario& scenario, const zelk::host::Host& host,
                       ScenarioError& error);

// The match as the scenario starts: canvas, mode and roster. Called before the module loads.
void setUpMatch(const Scenario& scenario, zelk::host::Host& host);

// Assigns each variable as typed at the console; names must have been checked.
void applySettings(std::span<const Setting> settings, zelk::host::Host& host);

// One drawn frame: its number (from 1) and how many drawables were registered as it was drawn.
struct FrameInfo {
    int64_t number = 0;
    size_t drawables = 0;
};

// Called after each drawn frame, while host.frameCalls() holds what it drew. Returning false
// stops the play.
using FrameHandler = std::function<bool(const zelk::host::Host& host, FrameInfo frame)>;

// What the one who plays the steps does beside them: notes, checks, shows or writes each step
// and frame, and stops and starts the plugin for unload and reload. Each returns false to stop
// the play (and keeps why); one left empty does nothing and lets the play go on.
struct StepObservers {
    // Before each step, with its number among the steps played (from 1).
    std::function<bool(size_t number, const Step& step)> beforeStep;
    FrameHandler afterFrame;
    std::function<bool(const Step& step)> afterStep;
    // For an unload or a reload while the plugin is loaded: onUnload, deleteMe, the library
    // unloaded.
    std::function<bool()> stopPlugin;
    // For a reload, once the plugin is stopped or was not loaded: the module loaded again into
    // the same host.
    std::function<bool()> startPlugin;
};

// The step player, the one every way of playing steps goes through: a scenario (with its trace
// and pictures), --check, the validator's random play and fixed checks. Plays `steps` in order on
// `host`, each as its kind does, noting in activity() what the module is made to do. An unload
// stops the plugin when it is loaded; a reload stops it when it is loaded, then starts it, so
// that a reload after an unload loads the module again. `loaded` says whether the plugin is in
// the host, and follows those steps. Returns false when an observer stopped the play.
bool playSteps(std::span<const Step> steps, zelk::host::Host& host, bool& loaded,
               const StepObservers& observers);

// Called before each step is played, with its number (from 1).
using StepHandler = std::function<void(size_t number, const Step& step)>;

// Plays the scenario's steps (playSteps) as zelk-sim plays a scenario, the way the host does:
// unload and reload unload `plugin`, a reload loads `modulePath` into it again, and the activity
// record counts the steps ("step 2 of 5"). `onStep` and `onFrame` see each step and frame (the
// trace, the preview, the sheet). Returns false when onFrame stopped it, or with `error` when the
// module cannot be loaded again.
bool playScenario(const Scenario& scenario, zelk::host::Host& host,
                  zelk::host::LoadedPlugin& plugin, const std::string& modulePath,
                  const StepHandler& onStep, const FrameHandler& onFrame, std::string& error);

// Appends the frame's trace: `frame N drawables=K`, then one line per canvas call.
void appendFrameTrace(std::string& out, const zelk::host::Host& host, FrameInfo frame);

} // namespace zelk::sim
