// What every check expects of the ZELK Plugin module: its eight settings and the seven game
// events it hooks, in registration order. The validator, the tests, the benchmarks and the fuzz
// targets compare the module against this list, written apart from the plugin's own tables so
// that a slip in one shows up against the other.
#pragma once

namespace zelkcontract {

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

// In install order.
inline constexpr const char* kEvents[] = {kOpenScoreboard, kCloseScoreboard, kGameStarted,
                                          kMatchEnded,     kExitToMainMenu,  kPlayFreeplayMap,
                                          kLoadingScreen};

} // namespace zelkcontract
