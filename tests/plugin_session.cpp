#include "plugin_session.h"

#include <gtest/gtest.h>

namespace zelktest {

const char* pluginPath() {
    return ZELK_PLUGIN_PATH;
}

std::vector<std::string> frameTrace(const zelkhost::Host& host) {
    std::vector<std::string> lines;
    for (const zelkhost::CanvasCall& call : host.frameCalls())
        lines.push_back(zelkhost::traceLine(call));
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

} // namespace zelktest
