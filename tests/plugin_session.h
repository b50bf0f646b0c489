// A stand-in host with the built plugin module loaded into it, as the game would have it.
#pragma once

#include "plugin_contract.h"
#include "zelkhost/driver.h"
#include "zelkhost/module.h"

#include <string>
#include <vector>

namespace zelk::test {

// The module file under test, as built by this build tree.
const char* pluginPath();

// The seven game functions the plugin hooks, in install order.
using zelk::contract::kCloseScoreboard;
using zelk::contract::kExitToMainMenu;
using zelk::contract::kGameStarted;
using zelk::contract::kLoadingScreen;
using zelk::contract::kMatchEnded;
using zelk::contract::kOpenScoreboard;
using zelk::contract::kPlayFreeplayMap;
inline constexpr auto& kEventNames = zelk::contract::kEvents;

// The last frame's canvas calls as trace lines.
std::vector<std::string> frameTrace(const zelk::host::Host& host);

struct PluginSession {
    zelk::host::Host host;
    zelk::host::LoadedPlugin plugin;

    // Loads the module; a failure fails the current test.
    PluginSession();

    void set(const char* name, const std::string& value);
    // Draws one frame and returns its trace.
    std::vector<std::string> drawFrame();
};

} // namespace zelk::test
