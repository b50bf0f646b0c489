// Which game events attach and detach the drawing pass, under the two switches.
#include "plugin_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zelk::test;

namespace {

class Visibility : public ::testing::Test {
protected:
    PluginSession session;

    void SetUp() override {
        session.host.setMode(zelk::host::MatchMode::Online);
        session.host.setPlayers({{"Alice", 0, 1, 0, 0, 0}, {"Bob", 1, 0, 0, 0, 0}});
    }

    void fire(const char* event) { session.host.fireEvent(event); }
    void switches(bool enable, bool alwaysOn) {
        session.set("enableBool", enable ? "1" : "0");
        session.set("alwaysOn", alwaysOn ? "1" : "0");
    }
    size_t registrations() const { return session.host.drawableCount(); }
    // How many panels the next frame draws: one background rectangle per panel.
    size_t panelsDrawn() {
        size_t panels = 0;
        for (const std::string& line : session.drawFrame())
            if (line.rfind("DrawRect ", 0) == 0) ++panels;
        return panels;
    }
};

} // namespace

// Each hooked event's effect, as the contract's table gives it, with the pass attached or not
// before it: enableBool off, on, and on with alwaysOn.
TEST_F(Visibility, EveryEventUnderEverySwitchSetting) {
    for (size_t event = 0; event < kEventNames.size(); ++event) {
        for (bool wasAttached : {false, true}) {
            for (int setting = 0; setting < 3; ++setting) {
                // Bring the pass to the starting state with both switches in default mode.
                switches(true, false);
                fire(wasAttached ? kOpenScoreboard : kCloseScoreboard);
                ASSERT_EQ(registrations(), wasAttached ? 1u : 0u);

                const bool enable = setting > 0;
                const bool alwaysOn = setting == 2;
                switches(enable, alwaysOn);
                session.host.setCallLog(true);
                fire(kEventNames[event]);
                session.host.setCallLog(false);

                const bool attached = zelk::contract::attachedAfter(
                    zelk::contract::panelEffect(event, enable, alwaysOn), wasAttached);
                EXPECT_EQ(registrations(), attached ? 1u : 0u)
                    << kEventNames[event] << " enableBool=" << enable << " alwaysOn=" << alwaysOn
                    << " attached before=" << wasAttached;

                // alwaysOn is read only after enableBool read true.
                bool enableSeenTrue = false;
                for (const std::string& call : session.host.callLog()) {
                    if (call == "getCvar enableBool") enableSeenTrue = enable;
                    if (call == "getCvar alwaysOn") {
                        EXPECT_TRUE(enableSeenTrue) << kEventNames[event];
                    }
                }
                session.host.clearCallLog();
            }
        }
    }
}

TEST_F(Visibility, DefaultModeSequence) {
    fire(kOpenScoreboard);
    EXPECT_EQ(panelsDrawn(), 1u);
    fire(kOpenScoreboard); // a second open does not draw the panel twice over
    EXPECT_EQ(registrations(), 1u);
    EXPECT_EQ(panelsDrawn(), 1u);
    fire(kCloseScoreboard);
    EXPECT_EQ(panelsDrawn(), 0u);
    fire(kMatchEnded);
    fire(kOpenScoreboard); // the match ends while the scoreboard is open
    EXPECT_EQ(panelsDrawn(), 1u);
    fire(kGameStarted); // the next game takes the panel left from the last match away
    EXPECT_EQ(panelsDrawn(), 0u);
}

TEST_F(Visibility, AlwaysOnSequence) {
    switches(true, true);
    fire(kGameStarted);
    EXPECT_EQ(panelsDrawn(), 1u);
    for (const char* event : {kOpenScoreboard, kCloseScoreboard, kMatchEnded, kGameStarted}) {
        fire(event);
        EXPECT_EQ(registrations(), 1u) << event;
        EXPECT_EQ(panelsDrawn(), 1u) << event;
    }
    for (const char* leaving : {kExitToMainMenu, kPlayFreeplayMap, kLoadingScreen}) {
        fire(kGameStarted);
        EXPECT_EQ(panelsDrawn(), 1u);
        fire(leaving);
        EXPECT_EQ(panelsDrawn(), 0u) << leaving;
    }
}

TEST_F(Visibility, SwitchingAlwaysOnDuringAMatch) {
    // On while the panel is down: the scoreboard no longer brings it up; the next game does.
    switches(true, true);
    fire(kOpenScoreboard);
    fire(kMatchEnded);
    EXPECT_EQ(registrations(), 0u);
    fire(kGameStarted);
    EXPECT_EQ(registrations(), 1u);

    // On while the scoreboard has it up: closing no longer takes it away.
    fire(kExitToMainMenu);
    switches(true, false);
    fire(kOpenScoreboard);
    switches(true, true);
    fire(kCloseScoreboard);
    EXPECT_EQ(registrations(), 1u);

    // Off while up since the game started: the next close takes it away, even after an open.
    switches(true, false);
    fire(kOpenScoreboard);
    EXPECT_EQ(registrations(), 1u);
    fire(kCloseScoreboard);
    EXPECT_EQ(registrations(), 0u);
}

TEST_F(Visibility, SwitchingThePluginOffHidesThePanel) {
    fire(kOpenScoreboard);
    EXPECT_EQ(panelsDrawn(), 1u);
    session.set("enableBool", "0");
    EXPECT_EQ(panelsDrawn(), 0u); // at once, on the next frame
    EXPECT_EQ(registrations(), 1u);
    fire(kOpenScoreboard); // an event while off detaches
    EXPECT_EQ(registrations(), 0u);
    session.set("enableBool", "1");
    EXPECT_EQ(panelsDrawn(), 0u); // nothing until an event attaches
    fire(kOpenScoreboard);
    EXPECT_EQ(panelsDrawn(), 1u);
}

TEST_F(Visibility, AttachedOutsideAMatchDrawsNothing) {
    fire(kOpenScoreboard);
    session.host.setMode(zelk::host::MatchMode::Offline);
    EXPECT_EQ(registrations(), 1u);
    EXPECT_EQ(panelsDrawn(), 0u);
}
