/*
 * Loads the plugin module into a host on construction, then lets a test set cvars and read a drawn
 * frame as text lines. Failures go through EXPECT, so a test runs on after a failed load.
 */
#include "plugin_session.h"

#include <gtest/gtest.h>

namespace zelk::test {

const char* pluginPath() {
    return ZELK_PLUGIN_PATH;
}

std::vector<std::string> frameTrace(const zelk::host::Host& host) {
    std::vector<std::string> lines;
    for (const zelk::host::CanvasCall& call : host.frameCalls())
        lines.push_back(zelk::host::traceLine(call));
    return lines;
}

PluginSession::PluginSession() {
    std::string error;
    EXPECT_TRUE(plugin.load(host, pluginPath(), error)) << error;
}

void PluginSession::set(const char* name, const std::string& value) {
    EXPECT_TRUE(host.setCvar(name, value)) << name;
}

std::vector<std::string> PluginSession::drawFrame() {
    host.drawFrame();
    return frameTrace(host);
}

} // namespace zelk::test
