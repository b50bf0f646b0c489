// What a scenario's steps record of what the module is doing, as a hang or a crash names it.
#include "scenario/scenario.h"
#include "system/activity.h"
#include "system/fixed_text.h"

#include "plugin_contract.h"

#include <gtest/gtest.h>

#include <string>

// What a hang or a crash during an event says of it: its name when the module hooks it, "an event"
// for any other a scenario fires.
TEST(ActivityText, NamesOnlyTheEventsTheModuleHooks) {
    struct Case {
        std::string event, during;
    };
    const Case cases[] = {
        {zelk::contract::kMatchEnded,
         std::string(" during the event ") + zelk::contract::kMatchEnded},
        {"Function TAGame.Nobody_TA.Hooks", " during an event"},
    };
    for (const Case& c : cases) {
        zelk::sim::Scenario scenario;
        zelk::sim::ScenarioError error;
        ASSERT_TRUE(zelk::sim::parseScenario(R"({"steps": [{"event": ")" + c.event + R"("}]})",
                                             scenario, error));
        zelk::host::Host host;
        std::string during;
        host.gameWrapper()->HookEvent(c.event, [&](std::string) {
            zelk::sim::FixedText text;
            zelk::sim::describeActivity(zelk::sim::activity(), text);
            during = text.text;
        });
        bool loaded = true;
        zelk::sim::playSteps(scenario.steps, host, loaded, {});
        EXPECT_EQ(during, c.during);
    }
    zelk::sim::activity().clear();
}
