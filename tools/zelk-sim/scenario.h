// Scenarios: a match written as JSON, read into plain structs, checked as a whole, then played
// step by step against a stand-in host with a plugin module loaded into it.
#pragma once

#include "zelkhost/driver.h"
#include "zelkhost/module.h"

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

enum class StepKind : uint8_t { Event, Frames, Set, Players, Update, Mode, Canvas, Unload };

// One step; only the fields of its kind are used.
struct Step {
    StepKind kind = StepKind::Frames;
    std::string json; // the step as written, in compact JSON (ASCII, \u escapes)
    std::string event;
    int64_t frames = 0;
    std::vector<Setting> settings;
    std::vector<zelk::host::Player> players;
    PlayerUpdate update;
    zelk::host::MatchMode mode = zelk::host::MatchMode::Online;
    Vector2 canvas;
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

// The largest canvas side and the most frames one step may draw.
inline constexpr int32_t kMaxCanvasSide = 16384;
inline constexpr int64_t kMaxFramesPerStep = 1000000;

// "online", "spectating" or "offline", as scenarios write it.
const char* modeName(zelk::host::MatchMode mode);

// Reads and checks a whole scenario. On failure returns false, fills `error` and leaves
// `scenario` unspecified.
bool parseScenario(std::string_view text, Scenario& scenario, ScenarioError& error);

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

// Called before each step is played, with its number (from 1).
using StepHandler = std::function<void(size_t number, const Step& step)>;

// Called after each drawn frame, while host.frameCalls() holds what it drew. Returning false
// stops the play.
using FrameHandler = std::function<bool(const zelk::host::Host& host, FrameInfo frame)>;

// Plays the steps in order. Returns false when the frame handler stopped it.
bool playSteps(const Scenario& scenario, zelk::host::Host& host, zelk::host::LoadedPlugin& plugin,
               const StepHandler& onStep, const FrameHandler& onFrame);

// The number of frames the steps draw.
int64_t framesToDraw(const Scenario& scenario);

// Appends the frame's trace: `frame N drawables=K`, then one line per canvas call.
void appendFrameTrace(std::string& out, const zelk::host::Host& host, FrameInfo frame);

} // namespace zelk::sim
