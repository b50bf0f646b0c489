// A stand-in host with the built plugin module loaded into it, as the game would have it.
#pragma once

#include "zelkhost/driver.h"
#include "zelkhost/module.h"

#include <string>
#include <vector>

namespace zelktest {

// The module file under test, as built by this build tree.
const char* pluginPath();

// The seven game functions the plugin hooks, in install order.
inline const char* const kOpenScoreboard = "Function TAGame.GFxData_GameEvent_TA.OnOpenScoreboard";
inline const char* const kCloseScoreboard =
    "Function TAGame.GFxData_GameEvent_TA.OnCloseScoreboard";
inline const char* const kGameStarted = "Function ProjectX.GRI_X.EventGameStarted";
inline const char* const kMatchEnded = "Function TAGame.GameEvent_Soccar_TA.EventMatchEnded";
inline const char* const kExitToMainMenu = "Function ProjectX.GFxShell_X.ExitToMainMenu";
inline const char* const kPlayFreeplayMap = "Function TAGame.GFxData_Training_TA.PlayFreeplayMap";
inline const char* const kLoadingScreen = "Function TAGame.LoadingScreen_TA.GetProtipInputType";
inline const char* const kEventNames[] = {kOpenScoreboard, kCloseScoreboard, kGameStarted,
                                          kMatchEnded,     kExitToMainMenu,  kPlayFreeplayMap,
                                          kLoadingScreen};

// The last frame's canvas calls as trace lines.
std::vector<std::string> frameTrace(const zelkhost::Host& host);

struct PluginSession {
    zelkhost::Host host;
    zelkhost::LoadedPlugin plugin;

    // Loads the module; a failure fails the current test.
    PluginSession();

    void set(const char* name, const std::string& value);
    // Draws one frame and returns its trace.
    std::vector<std::string> drawFrame();
};

} // namespace zelktest
