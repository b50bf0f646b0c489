// What the scenario layer's files share and no other layer uses: the step table's rows
// (steps.cpp), and the JSON values that whole scenarios and their steps both hold (json.cpp).
#pragma once

#include "scenario/scenario.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::sim {

using nlohmann::json;
using Pointer = json::json_pointer;
// Written with the keys in the order a person would write them.
using ordered = nlohmann::ordered_json;

// --- JSON values (json.cpp) ---

// Short text for a value in a message: scalars as written, containers by kind.
std::string describe(const json& value);

// Fills `error` with the place and the message; returns false.
bool fail(ScenarioError& error, const Pointer& at, std::string message);

bool expectObject(const json& value, const Pointer& at, ScenarioError& error);

// Rejects the first key of `object` not in `known`, naming what is allowed.
bool onlyKnownKeys(const json& object, const Pointer& at,
                   const std::vector<std::string_view>& known, ScenarioError& error);

// `keys`, then the player counts' keys.
std::vector<std::string_view> withCountKeys(std::initializer_list<std::string_view> keys);

bool readInteger(const json& value, const Pointer& at, int64_t min, int64_t max, int64_t& out,
                 ScenarioError& error);
bool readInt32(const json& value, const Pointer& at, int32_t& out, ScenarioError& error);
bool readTeam(const json& value, const Pointer& at, uint8_t& out, ScenarioError& error);

// Text of any bytes: a JSON string, or {"hex": "..."} with two hex digits a byte, for bytes that
// a JSON string cannot hold (anything that is not UTF-8).
bool readText(const json& value, const Pointer& at, std::string& out, ScenarioError& error);

bool readCanvas(const json& value, const Pointer& at, Vector2& out, ScenarioError& error);
bool readMode(const json& value, const Pointer& at, zelk::host::MatchMode& out,
              ScenarioError& error);
// Console text for a setting's value: strings as they are, numbers as JSON writes them,
// booleans as 1 and 0.
bool readSettings(const json& value, const Pointer& at, std::vector<Setting>& out,
                  ScenarioError& error);
bool readPlayers(const json& value, const Pointer& at, std::vector<zelk::host::Player>& out,
                 ScenarioError& error);

// `text` as a JSON string where JSON can hold it (UTF-8), else as {"hex": "..."}.
ordered textJson(const std::string& text);
ordered canvasJson(Vector2 canvas);
ordered settingsJson(const std::vector<Setting>& settings);
ordered playersJson(const std::vector<zelk::host::Player>& players);

// --- The step table (steps.cpp) ---

// A play of steps: the host, whether the plugin is in it, and who watches.
struct Playing {
    zelk::host::Host& host;
    bool& loaded;
    const StepObservers& observers;
};

// What a step kind is, a row each in StepKind's order: its key in a scenario and its line in
// --help (empty when the line of the row before gives it too; stepsHelp writes the limits in
// place of {frames} and {side}); how its body is read (`at` is where the body is) and written;
// the step in a few words; how it is played (false: an observer stopped the play); and how it
// changes the match the steps after it meet.
struct StepRow {
    StepKind kind;
    const char* key;
    const char* help;
    bool (*read)(const json& body, const Pointer& at, Step& out, ScenarioError& error);
    ordered (*write)(const Step& step);
    std::string (*describe)(const Step& step);
    bool (*play)(const Step& step, Playing& playing);
    void (*applyToMatch)(const Step& step, MatchState& match);
};

std::span<const StepRow> stepRows();
const StepRow& rowOf(StepKind kind);

// checkSteps' rule for the step at `index`, then the step applied to `match`, the match it meets.
bool checkStep(const Step& step, size_t index, MatchState& match, ScenarioError& error);

} // namespace zelk::sim
