// A stand-in host with the built plugin module loaded into it, as the game would have it.
#pragma once

#include "plugin_contract.h"
#include "zelkhost/driver.h"
#include "zelkhost/module.h"

#include <string>
#include <vector>

namespace zelktest {

// The module file under test, as built by this build tree.
const char* pluginPath();

// The seven game functions the plugin hooks, in install order.
using zelkcontract::kCloseScoreboard;
using zelkcontract::kExitToMainMenu;
using zelkcontract::kGameStarted;
using zelkcontract::kLoadingScreen;
using zelkcontract::kMatchEnded;
using zelkcontract::kOpenScoreboard;
using zelkcontract::kPlayFreeplayMap;
inline constexpr auto& kEventNames = zelkcontract::kEvents;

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
