// ZELK Plugin: a translucent panel that lists every player of both teams with a performance
// rating, shown and hidden by game events and tuned by eight console variables.
#pragma once

#include "zelkhost/plugin.h"

#include <cstdint>
#include <string>
#include <string_view>

class ZELKPlugin final : public BakkesMod::Plugin::BakkesModPlugin {
public:
    // Called by the host once the two handles are set: registers the eight settings, then hooks
    // the seven game events. Draws nothing and registers no drawable.
    void onLoad() override;
    // Called by the host before deleteMe: removes the seven hooks in install order, then takes
    // the drawing pass off the host so that nothing the host holds points at this instance.
    void onUnload() override;

    // Game-event handlers, called by the host on its thread when the hooked function runs. Each
    // ignores the event name.
    void onScoreboardOpen(std::string eventName);  // scoreboard opens; the match ends
    void onScoreboardClose(std::string eventName); // scoreboard closes
    void onGameStart(std::string eventName);       // a game starts
    void onLeaveMatch(std::string eventName);      // main menu, freeplay map, loading screen

    // The drawing pass, called by the host once per frame while attached.
    void render(CanvasWrapper canvas);

    // What an event does to the panel while the plugin is switched on, by the alwaysOn switch.
    enum class PanelChange : uint8_t { None, Up, Down };
    struct VisibilityRule {
        PanelChange alwaysOff; // alwaysOn 0
        PanelChange alwaysOn;  // alwaysOn 1
    };

private:
    // Inline, so that a literal name's length is known where the host's string is built.
    bool settingIsOn(std::string_view name) {
        return cvarManager->getCvar(std::string(name)).getBoolValue();
    }
    // Applies a visibility rule under the current switches.
    void follow(VisibilityRule rule);
    // The drawing pass's three stages, in the order render runs them: the background and the
    // title (returns the column the text starts at), the rating collection over the match's
    // players, and a row per counted player.
    int32_t drawPanel(CanvasWrapper& canvas);
    void collectRatings(ArrayWrapper<PriWrapper>& players);
    void drawRows(CanvasWrapper& canvas, int32_t textX);
    // Registers the drawing pass unless it is registered already.
    void attach();
    // Removes every drawable of this plugin.
    void detach();

    // Whether this instance has the drawing pass registered with the host.
    bool drawableRegistered = false;
};
