// What every check expects of the ZELK Plugin module: its settings, the game events it hooks and
// what each does to the panel, and the panel's layout. The validator, the tests, the fixture
// modules, the benchmarks and the fuzz targets compare the module against these, written apart
// from the plugin's own tables so that a slip in one shows up against the other.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zelk::contract {

// --- Settings, in registration order ---

struct Setting {
    const char* name;
    const char* defaultValue;
    const char* description;
};

inline constexpr Setting kSettings[] = {
    {"enableBool", "1", "toggle plugin"},
    {"alwaysOn", "0", "toggle always on"},
    {"varozBool", "0", "toggle VAROZ"},
    {"bgOpacity", "173", "set background opacity"},
    {"bgWidth", "300", "set background width"},
    {"bgHeight", "250", "set background height"},
    {"bgX", "87.0", "X Position %"},
    {"bgY", "0.0", "Y Position %"},
};

// How every setting is registered: searchable, without a minimum or a maximum, saved to the
// configuration.
struct Registration {
    bool searchable;
    bool hasMin;
    float min;
    bool hasMax;
    float max;
    bool saveToConfig;
};
inline constexpr Registration kRegistration = {true, false, 0.0f, false, 0.0f, true};

// Where `name` is in kSettings; past the end for a name that is not there.
constexpr size_t settingIndex(std::string_view name) {
    size_t index = 0;
    while (index < std::size(kSettings) && kSettings[index].name != name)
        ++index;
    return index;
}

// --- Hooked events, in install order, and what each does to the panel ---

inline constexpr const char* kOpenScoreboard =
    "Function TAGame.GFxData_GameEvent_TA.OnOpenScoreboard";
inline constexpr const char* kCloseScoreboard =
    "Function TAGame.GFxData_GameEvent_TA.OnCloseScoreboard";
inline constexpr const char* kGameStarted = "Function ProjectX.GRI_X.EventGameStarted";
inline constexpr const char* kMatchEnded = "Function TAGame.GameEvent_Soccar_TA.EventMatchEnded";
inline constexpr const char* kExitToMainMenu = "Function ProjectX.GFxShell_X.ExitToMainMenu";
inline constexpr const char* kPlayFreeplayMap =
    "Function TAGame.GFxData_Training_TA.PlayFreeplayMap";
inline constexpr const char* kLoadingScreen = "Function TAGame.LoadingScreen_TA.GetProtipInputType";

// What an event does to the drawing pass: attaches it (the panel shows), detaches it (the panel
// hides) or leaves it as it is.
enum class PanelEffect { Keep, Attach, Detach };

struct HookedEvent {
    const char* name;
    const char* label;          // what happens in the game, in a few words ("scoreboard opens")
    PanelEffect effect;         // enableBool on, alwaysOn off
    PanelEffect alwaysOnEffect; // both on
};

// With enableBool off, every hooked event detaches the pass.
inline constexpr HookedEvent kHookedEvents[] = {
    {kOpenScoreboard, "scoreboard opens", PanelEffect::Attach, PanelEffect::Keep},
    {kCloseScoreboard, "scoreboard closes", PanelEffect::Detach, PanelEffect::Keep},
    {kGameStarted, "game starts", PanelEffect::Detach, PanelEffect::Attach},
    {kMatchEnded, "match ends", PanelEffect::Attach, PanelEffect::Keep},
    {kExitToMainMenu, "main menu", PanelEffect::Detach, PanelEffect::Detach},
    {kPlayFreeplayMap, "freeplay", PanelEffect::Detach, PanelEffect::Detach},
    {kLoadingScreen, "loading screen", PanelEffect::Detach, PanelEffect::Detach},
};

// The names alone, in install order.
inline constexpr std::array<const char*, std::size(kHookedEvents)> kEvents = [] {
    std::array<const char*, std::size(kHookedEvents)> names{};
    for (size_t i = 0; i < names.size(); ++i)
        names[i] = kHookedEvents[i].name;
    return names;
}();

// Where `name` is in kEvents; past the end for an event that is not hooked.
constexpr size_t eventIndex(std::string_view name) {
    size_t index = 0;
    while (index < kEvents.size() && kEvents[index] != name)
        ++index;
    return index;
}

// What the `event`-th hooked event does under the two switches.
constexpr PanelEffect panelEffect(size_t event, bool enable, bool alwaysOn) {
    if (!enable) return PanelEffect::Detach;
    return alwaysOn ? kHookedEvents[event].alwaysOnEffect : kHookedEvents[event].effect;
}

constexpr bool attachedAfter(PanelEffect effect, bool attachedBefore) {
    return effect == PanelEffect::Keep ? attachedBefore : effect == PanelEffect::Attach;
}

// --- The panel, relative to the top-left corner of its rectangle ---

inline constexpr int32_t kTextInset = 15; // from the left edge, for the title and every row
inline constexpr int32_t kTitleTop = 15;
inline constexpr int32_t kFirstRowTop = 50;
inline constexpr int32_t kRowSpacing = 20;
inline constexpr float kTitleScale = 2.0f;
inline constexpr float kRowScale = 1.5f;
inline constexpr const char* kTitle = "ZELK";
inline constexpr const char* kOpponentLayoutTitle = "ZELK/VAROZ";
inline constexpr uint8_t kTextColour[4] = {255, 255, 255, 255}; // the background is black

// A frame's calls: the background colour, the rectangle, the title's position, the text colour
// and the title, then a position and a text for each row.
inline constexpr size_t kCallsBeforeRows = 5;
inline constexpr size_t kCallsPerRow = 2;
constexpr size_t frameCallCount(size_t rows) {
    return kCallsBeforeRows + kCallsPerRow * rows;
}

} // namespace zelk::contract
