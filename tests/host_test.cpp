// The stand-in host's own promises: console-variable conversion, event and frame dispatch, the
// canvas record and its trace lines.
#include "zelkhost/driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using zelk::host::CanvasCall;
using zelk::host::CanvasCallKind;
using zelk::host::Host;

// Writes one text after another into a single variable and reads it back as bool, int and float. A
// fresh wrapper is fetched after each write, so a conversion fixed at registration would fail from
// the second case on.
TEST(HostConsole, ConvertsTheTextOnEveryRead) {
    struct Case {
        const char* text;
        bool asBool;
        int32_t asInt;
        float asFloat;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The integer conversion reads leading digits and stops at the first other character, while
    // the float conversion understands exponents: "1e3" gives 1 as an int and 1000 as a float. The
    // bool follows the integer, so "0.5" is false although its float is not zero. Integers out of
    // range stop at the nearest limit: "2147483648" reads as 2147483647. A float too large for its
    // type, such as "1e39", becomes infinity.
    const Case cases[] = {
        {"1", true, 1, 1.0f},
        {"0", false, 0, 0.0f},
        {"87.0", true, 87, 87.0f},
        {"0.5", false, 0, 0.5f},
        {"-1", true, -1, -1.0f},
        {" 12abc", true, 12, 12.0f},
        {"abc", false, 0, 0.0f},
        {"", false, 0, 0.0f},
        {"1e3", true, 1, 1000.0f},
        {"2147483648", true, std::numeric_limits<int32_t>::max(), 2147483648.0f},
        {"-99999999999999999999", true, std::numeric_limits<int32_t>::min(), -1e20f},
        {"1e30", true, 1, 1e30f},
        {"1e39", true, 1, inf},
        {"inf", false, 0, inf},
    };
    Host host;
    // The variable has to exist before the loop, because setCvar returns false for a name that was
    // never registered.
    host.cvarManager()->registerCvar("v", "0");
    for (const Case& c : cases) {
        ASSERT_TRUE(host.setCvar("v", c.text));
        CVarWrapper variable = host.cvarManager()->getCvar("v");
        EXPECT_EQ(variable.getBoolValue(), c.asBool) << c.text;
        EXPECT_EQ(variable.getIntValue(), c.asInt) << c.text;
        EXPECT_EQ(variable.getFloatValue(), c.asFloat) << c.text;
    }
    // NaN compares unequal even to itself, so this case cannot sit in the table, whose floats are
    // checked with EXPECT_EQ.
    ASSERT_TRUE(host.setCvar("v", "nan"));
    EXPECT_TRUE(std::isnan(host.cvarManager()->getCvar("v").getFloatValue()));
}

TEST(HostConsole, RegistrationKeepsAValueTheUserSet) {
    Host host;
    host.cvarManager()->registerCvar("bgX", "87.0", "X Position %");
    EXPECT_FALSE(host.setCvar("unknown", "1"));
    ASSERT_TRUE(host.setCvar("bgX", "12.5"));
    // Registering the same name again must neither reset the value to "87.0" nor add a second
    // entry. The current value and the default are held apart, so afterwards they read "12.5" and
    // "87.0".
    host.cvarManager()->registerCvar("bgX", "87.0", "X Position %");
    // This is an ASSERT because the next two lines dereference the pointer.
    ASSERT_NE(host.findCvar("bgX"), nullptr);
    EXPECT_EQ(host.findCvar("bgX")->value, "12.5");
    EXPECT_EQ(host.findCvar("bgX")->defaultValue, "87.0");
    EXPECT_EQ(host.cvars().size(), 1u);

    // A name nobody registered reads as nothing at all.
    CVarWrapper missing = host.cvarManager()->getCvar("missing");
    EXPECT_TRUE(missing.IsNull());
    EXPECT_FALSE(missing.getBoolValue());
    EXPECT_EQ(missing.getIntValue(), 0);
}

TEST(HostEvents, HooksRunInInstallOrderWithTheName) {
    Host host;
    std::vector<std::string> calls;
    auto game = host.gameWrapper();
    game->HookEvent("A", [&](std::string name) { calls.push_back("first " + name); });
    game->HookEvent("B", [&](std::string name) { calls.push_back("other " + name); });
    game->HookEvent("A", [&](std::string name) { calls.push_back("second " + name); });
    host.fireEvent("A");
    // Firing a name without hooks must be harmless and must not reach the callbacks of other
    // names.
    host.fireEvent("nobody hooks this");
    EXPECT_EQ(calls, (std::vector<std::string>{"first A", "second A"}));
    EXPECT_EQ(host.hookNames(), (std::vector<std::string>{"A", "B", "A"}));

    // One call removes both hooks installed under "A" and leaves "B" in place.
    game->UnhookEvent("A");
    EXPECT_EQ(host.hookNames(), (std::vector<std::string>{"B"}));
}

TEST(HostFrames, DrawablesRunInOrderAndTheRecordIsTheLastFrame) {
    Host host;
    auto game = host.gameWrapper();
    // Shared by both drawables: the first one draws it as the alpha value and the second one
    // raises it afterwards. In the second frame the first drawable therefore sees 1. Had the
    // drawables run in the opposite order, it would see 2.
    int frame = 0;
    game->RegisterDrawable([&](CanvasWrapper canvas) {
        canvas.SetColor(1, 2, 3, static_cast<unsigned char>(frame));
        // The height is the smallest 32-bit integer, written as a subtraction because 2147483648
        // on its own does not fit in an int. Together with the largest one it checks that the
        // trace prints extreme values unchanged.
        canvas.DrawRect({-1, 2}, {2147483647, -2147483647 - 1});
    });
    game->RegisterDrawable([&](CanvasWrapper canvas) {
        canvas.SetPosition({canvas.GetSize().X, canvas.GetSize().Y});
        // The text mixes a quote, a backslash, a newline, a control byte and two bytes above
        // ASCII. The trace puts a backslash before the first two and writes the others as \x and
        // two hex digits, so a call stays on one line.
        canvas.DrawString("say \"hi\"\\\n\x7f\xc3\x85", 1.5f, 2.0f);
        canvas.DrawString("", 1.234567f, 123456789.0f); // six significant digits, as %g
        ++frame;
    });
    host.setCanvasSize({640, 480});
    host.drawFrame();
    host.drawFrame();
    std::vector<std::string> lines;
    for (const CanvasCall& call : host.frameCalls())
        lines.push_back(zelk::host::traceLine(call));
    // Two frames were drawn but the calls of one are expected, with alpha 1 from the second frame.
    // GetSize leaves no entry, since the record holds drawing calls and not queries.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "SetColor 1 2 3 1",
                         "DrawRect -1 2 2147483647 -2147483648",
                         "SetPosition 640 480",
                         R"(DrawString "say \"hi\"\\\x0a\x7f\xc3\x85" 1.5 2)",
                         R"(DrawString "" 1.23457 1.23457e+08)",
                     }));
    EXPECT_EQ(host.frameCount(), 2);
    EXPECT_EQ(host.drawableCount(), 2u);
    // The drawables take their canvas by value, and none of those wrappers may outlive the frame.
    EXPECT_EQ(host.liveObjects(), 0);

    game->UnregisterDrawables();
    // A frame without drawables still replaces the record, so the calls of the previous frame must
    // be gone.
    host.drawFrame();
    EXPECT_TRUE(host.frameCalls().empty());
    EXPECT_EQ(host.drawableCount(), 0u);
}

TEST(HostMatch, PlayersAreReadThroughWrappersThatAllGoAway) {
    Host host;
    // The numbers after the name are team, goals, assists, saves and shots, so Bob has -1 goals
    // and 7 shots.
    host.setPlayers({{"Alice", 0, 1, 2, 3, 4}, {"Bob", 1, -1, 0, 0, 7}});
    auto game = host.gameWrapper();
    EXPECT_FALSE(game->IsInOnlineGame());
    EXPECT_FALSE(game->IsSpectatingInOnlineGame());
    // The players are already set here, so the empty list comes from the mode alone.
    EXPECT_EQ(game->GetOnlineGame().GetPRIs().Count(), 0); // no match, no players

    host.setMode(zelk::host::MatchMode::Spectating);
    EXPECT_FALSE(game->IsInOnlineGame());
    EXPECT_TRUE(game->IsSpectatingInOnlineGame());
    {
        ArrayWrapper<PriWrapper> players = game->GetOnlineGame().GetPRIs();
        ASSERT_EQ(players.Count(), 2);
        EXPECT_EQ(players.Get(0).GetPlayerName().ToString(), "Alice");
        EXPECT_EQ(players.Get(1).GetTeamNum(), 1);
        EXPECT_EQ(players.Get(1).GetMatchGoals(), -1);
        EXPECT_EQ(players.Get(1).GetMatchShots(), 7);
        // An index outside the array, on either side, gives a player that can still be read and
        // answers with zeros and an empty name.
        EXPECT_EQ(players.Get(2).GetMatchSaves(), 0); // past the end
        EXPECT_EQ(players.Get(-1).GetPlayerName().ToString(), "");
        // The server wrapper and the player wrappers above were temporaries that ended with their
        // own statements, which leaves the array as the one live object.
        EXPECT_EQ(host.liveObjects(), 1); // the array
    }
    EXPECT_EQ(host.liveObjects(), 0);
}

TEST(HostLog, RecordsPluginCallsOnlyWhileOn) {
    Host host;
    host.cvarManager()->registerCvar("x", "1");
    // Made before the log is switched on, so neither this getCvar nor its read may appear in the
    // list below.
    host.cvarManager()->getCvar("x").getBoolValue();
    host.setCallLog(true);
    host.cvarManager()->getCvar("x").getIntValue();
    host.gameWrapper()->IsInOnlineGame();
    EXPECT_EQ(host.callLog(),
              (std::vector<std::string>{"getCvar x", "getIntValue", "IsInOnlineGame"}));
    host.clearCallLog();
    EXPECT_TRUE(host.callLog().empty());
}

namespace {

// `a` belongs to hostA and `b` to hostB, and `read` tells them apart. Copies, assignments,
// self-assignment and moves of a wrapper keep each host's live count exact, and every wrapper
// reads what the one it was made from reads.
template <class Wrapper, class Read>
void expectValueSemantics(const Host& hostA, const Host& hostB, const Wrapper& a, const Wrapper& b,
                          Read read) {
    // Counts are compared with these starting values and not with zero, because callers keep other
    // wrappers of the same hosts alive.
    const int64_t liveA = hostA.liveObjects();
    const int64_t liveB = hostB.liveObjects();
    const auto readA = read(a);
    const auto readB = read(b);
    // If both read the same, the checks below could not tell which host a wrapper refers to.
    ASSERT_NE(readA, readB);
    {
        Wrapper copy(a);
        EXPECT_EQ(hostA.liveObjects(), liveA + 1);
        EXPECT_EQ(hostB.liveObjects(), liveB);
        EXPECT_EQ(read(copy), readA);

        // Assigning across hosts has to release the count held in hostA and take one in hostB.
        copy = b;
        EXPECT_EQ(hostA.liveObjects(), liveA);
        EXPECT_EQ(hostB.liveObjects(), liveB + 1);
        EXPECT_EQ(read(copy), readB);

        const Wrapper& same = copy;
        // Self-assignment must leave the counts and the value alone. An assignment that lets go of
        // its own state before reading the source would break here.
        copy = same;
        EXPECT_EQ(hostA.liveObjects(), liveA);
        EXPECT_EQ(hostB.liveObjects(), liveB + 1);
        EXPECT_EQ(read(copy), readB);

        copy = a;
        Wrapper moved(std::move(copy));
        // `copy` was pointed back at hostA just before, so it and `moved` both count there, while
        // hostB is back at its start.
        EXPECT_EQ(hostA.liveObjects(), liveA + 2); // a wrapper moved from is still a wrapper
        EXPECT_EQ(read(moved), readA);

        Wrapper other(b);
        moved = std::move(other);
        // `copy` is the one wrapper left on hostA. Both `moved` and the moved-from `other` now
        // count on hostB.
        EXPECT_EQ(hostA.liveObjects(), liveA + 1);
        EXPECT_EQ(hostB.liveObjects(), liveB + 2);
        EXPECT_EQ(read(moved), readB);
    }
    EXPECT_EQ(hostA.liveObjects(), liveA);
    EXPECT_EQ(hostB.liveObjects(), liveB);
    EXPECT_EQ(read(a), readA);
    EXPECT_EQ(read(b), readB);
}

// Joins the name and all five numbers into one text, such as "Alice 0 1 2 3 4", so that one
// comparison covers the whole player.
std::string describe(const PriWrapper& player) {
    return player.GetPlayerName().ToString() + " " + std::to_string(player.GetTeamNum()) + " " +
           std::to_string(player.GetMatchGoals()) + " " + std::to_string(player.GetMatchAssists()) +
           " " + std::to_string(player.GetMatchSaves()) + " " +
           std::to_string(player.GetMatchShots());
}

// Two online matches whose players differ in every field, and whose entry 0 of one equals
// neither entry of the other.
void setUpMatches(Host& hostA, Host& hostB) {
    hostA.setMode(zelk::host::MatchMode::Online);
    hostA.setPlayers({{"Alice", 0, 1, 2, 3, 4}, {"Bob", 1, 5, 6, 7, 8}});
    hostB.setMode(zelk::host::MatchMode::Spectating);
    // The third player makes the two matches differ in size as well, which the server wrappers
    // need because they are told apart by their player count, 2 against 3.
    hostB.setPlayers({{"Carla", 1, 9, 10, 11, 12}, {"Dan", 0, 13, 14, 15, 16}, {"Eve", 0}});
}

} // namespace

TEST(HostWrappers, MatchWrappersCopyAssignAndMoveAsValues) {
    Host hostA, hostB;
    setUpMatches(hostA, hostB);

    const ServerWrapper serverA = hostA.gameWrapper()->GetOnlineGame();
    const ServerWrapper serverB = hostB.gameWrapper()->GetOnlineGame();
    expectValueSemantics(hostA, hostB, serverA, serverB,
                         [](const ServerWrapper& server) { return server.GetPRIs().Count(); });

    const ArrayWrapper<PriWrapper> arrayA = serverA.GetPRIs();
    const ArrayWrapper<PriWrapper> arrayB = serverB.GetPRIs();
    // Reads the count and the first entry together: "2 Alice 0 1 2 3 4" against "3 Carla 1 9 10 11
    // 12".
    expectValueSemantics(hostA, hostB, arrayA, arrayB, [](const ArrayWrapper<PriWrapper>& array) {
        return std::to_string(array.Count()) + " " + describe(array.Get(0));
    });

    // Entry 0 of one host against entry 1 of the other: an assignment must take both.
    const PriWrapper playerA = arrayA.Get(0);
    const PriWrapper playerB = arrayB.Get(1);
    EXPECT_EQ(describe(playerA), "Alice 0 1 2 3 4");
    EXPECT_EQ(describe(playerB), "Dan 0 13 14 15 16");
    expectValueSemantics(hostA, hostB, playerA, playerB, describe);

    const UnrealStringWrapper nameA = playerA.GetPlayerName();
    const UnrealStringWrapper nameB = playerB.GetPlayerName();
    expectValueSemantics(hostA, hostB, nameA, nameB,
                         [](const UnrealStringWrapper& name) { return name.ToString(); });
}

TEST(HostWrappers, AWrapperOfNoMatchCountsNothing) {
    Host host, offline;
    setUpMatches(host, offline);
    // The players stay set, so what is missing below is the match itself. A wrapper of no match
    // adds nothing to the live count, unlike one of a running match.
    offline.setMode(zelk::host::MatchMode::Offline);
    ServerWrapper server = host.gameWrapper()->GetOnlineGame();
    const ServerWrapper none = offline.gameWrapper()->GetOnlineGame();
    EXPECT_EQ(host.liveObjects(), 1);
    EXPECT_EQ(offline.liveObjects(), 0);
    // Taking over the empty wrapper must give up the object counted in `host` without adding one
    // in `offline`.
    server = none;
    EXPECT_EQ(host.liveObjects(), 0);
    EXPECT_EQ(offline.liveObjects(), 0);
    EXPECT_EQ(server.GetPRIs().Count(), 0);
    {
        const ServerWrapper copy(none);
        const ArrayWrapper<PriWrapper> players = copy.GetPRIs();
        EXPECT_EQ(players.Get(0).GetPlayerName().ToString(), "");
        EXPECT_EQ(offline.liveObjects(), 0);
    }
    // A wrapper that was emptied can be assigned a real match again and counts once more.
    server = host.gameWrapper()->GetOnlineGame();
    EXPECT_EQ(host.liveObjects(), 1);
    EXPECT_EQ(server.GetPRIs().Count(), 2);
}

TEST(HostWrappers, VariableWrappersCopyAssignAndMoveAsValues) {
    Host hostA, hostB;
    hostA.cvarManager()->registerCvar("x", "1");
    hostB.cvarManager()->registerCvar("y", "2.5");
    hostB.cvarManager()->registerCvar("x", "3");
    const CVarWrapper a = hostA.cvarManager()->getCvar("x");
    const CVarWrapper b = hostB.cvarManager()->getCvar("y");
    // Reads the variable in every form at once, for example "2.5 2 2.500000 1 0" for b, where the
    // last digit is IsNull.
    const auto read = [](const CVarWrapper& variable) {
        return variable.getStringValue() + " " + std::to_string(variable.getIntValue()) + " " +
               std::to_string(variable.getFloatValue()) + " " +
               std::to_string(variable.getBoolValue()) + " " + std::to_string(variable.IsNull());
    };
    expectValueSemantics(hostA, hostB, a, b, read);
    // A variable nobody registered, in the same host.
    const CVarWrapper missing = hostB.cvarManager()->getCvar("missing");
    // The wrapper of an unregistered name is null to its reader but still counts as a live object
    // of hostB, since the helper expects the same counts for it.
    expectValueSemantics(hostA, hostB, a, missing, read);
    // The same name in another host is another variable.
    expectValueSemantics(hostA, hostB, a, hostB.cvarManager()->getCvar("x"), read);
}

TEST(HostWrappers, CanvasWrappersCopyAssignAndMoveAsValues) {
    Host hostA, hostB;
    hostA.setCanvasSize({640, 480});
    hostB.setCanvasSize({800, 600});
    int checked = 0;
    // Points at the canvas parameter of hostA's drawable, so it is valid only while that drawable
    // runs.
    const CanvasWrapper* canvasA = nullptr;
    hostB.gameWrapper()->RegisterDrawable([&](CanvasWrapper canvasB) {
        expectValueSemantics(hostA, hostB, *canvasA, canvasB, [](const CanvasWrapper& canvas) {
            return std::to_string(canvas.GetSize().X) + "x" + std::to_string(canvas.GetSize().Y);
        });
        // A copy draws into its own host's frame.
        CanvasWrapper copy(canvasB);
        // The copy starts on hostB and is then assigned hostA's canvas, so the SetPosition that
        // follows must land in hostA's frame.
        copy = *canvasA;
        copy.SetPosition({1, 2});
        ++checked;
    });
    hostA.gameWrapper()->RegisterDrawable([&](CanvasWrapper canvas) {
        canvasA = &canvas;
        // Drawing hostB's frame from inside hostA's drawable keeps a canvas of each host alive at
        // the same time, which the comparison needs.
        hostB.drawFrame();
    });
    hostA.drawFrame();
    // Shows that the inner drawable really ran, as its expectations would otherwise be skipped
    // unnoticed.
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(hostA.frameCalls().size(), 1u);
    EXPECT_TRUE(hostB.frameCalls().empty());
    EXPECT_EQ(hostA.liveObjects(), 0);
    EXPECT_EQ(hostB.liveObjects(), 0);
}
