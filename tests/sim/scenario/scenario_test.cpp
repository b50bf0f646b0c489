// zelk-sim's scenario reader: what it accepts, what it turns values into, and the one message it
// gives for each kind of invalid scenario.
#include "scenario/scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

using zelk::sim::Scenario;
using zelk::sim::ScenarioError;
using zelk::sim::StepKind;

// Parses a text that must be refused and hands back the reason. The check is an EXPECT, so a text
// that is wrongly accepted is reported with its source and the caller still goes on to compare
// whatever the error holds, normally adding a second failure.
ScenarioError errorOf(const std::string& text) {
    Scenario scenario;
    ScenarioError error;
    EXPECT_FALSE(zelk::sim::parseScenario(text, scenario, error)) << text;
    return error;
}

// The counterpart of errorOf for texts that must be accepted. A refusal prints the document with
// the pointer and message it gave, but the scenario is returned all the same, perhaps half filled.
// Callers therefore check sizes with ASSERT, or use at(), before they index into it.
Scenario parsed(const std::string& text) {
    Scenario scenario;
    ScenarioError error;
    EXPECT_TRUE(zelk::sim::parseScenario(text, scenario, error))
        << text << "\n"
        << error.pointer << ": " << error.message;
    return scenario;
}

TEST(SimScenario, EmptyObjectIsADefaultMatchDrawingOneFrame) {
    const Scenario scenario = parsed("{}");
    EXPECT_EQ(scenario.canvas.X, 1920);
    EXPECT_EQ(scenario.canvas.Y, 1080);
    EXPECT_EQ(scenario.mode, zelk::host::MatchMode::Online);
    EXPECT_TRUE(scenario.players.empty());
    // An ASSERT, since the lines below would read past the end of an empty step list.
    ASSERT_EQ(scenario.steps.size(), 1u);
    EXPECT_EQ(scenario.steps[0].kind, StepKind::Frames);
    EXPECT_EQ(scenario.steps[0].frames, 1);
}

// The reader turns each JSON value into the text a console variable takes: true becomes "1", 300
// becomes "300", and a string such as "nan" passes through untouched, as does an empty one. The
// pointer kept with each setting is what a later check of the name can report.
TEST(SimScenario, SettingValuesBecomeConsoleText) {
    const Scenario scenario = parsed(R"({"settings": {"a": true, "b": false, "c": 300,
        "d": -1, "e": 87.5, "f": "nan", "g": ""}})");
    const std::pair<const char*, const char*> expected[] = {
        {"a", "1"}, {"b", "0"}, {"c", "300"}, {"d", "-1"}, {"e", "87.5"}, {"f", "nan"}, {"g", ""}};
    ASSERT_EQ(scenario.settings.size(), std::size(expected));
    // Compared by position, so the settings must come back in the order expected here, which is
    // both the order written and alphabetical.
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(scenario.settings[i].name, expected[i].first);
        EXPECT_EQ(scenario.settings[i].value, expected[i].second) << expected[i].first;
        EXPECT_EQ(scenario.settings[i].pointer, std::string("/settings/") + expected[i].first);
    }
}

// A scenario written out (as the validator writes its cases) reads back as the same scenario: every
// step kind, and texts of any bytes, which JSON strings cannot all hold.
TEST(SimScenario, WrittenScenariosReadBackTheSame) {
    // Holds a nul and bytes above 0x7F that form no valid UTF-8, so a plain JSON string cannot
    // carry it and the writer has to fall back to its hex form. The counter is an int because it
    // must reach 256 to end the loop.
    std::string everyByte;
    for (int byte = 0; byte < 256; ++byte)
        everyByte += static_cast<char>(byte);
    // The nul text gives its length, 3 + 1 + 6 = 10, since a bare literal would end at the nul.
    // "\xC3\x85sa" is valid UTF-8. "cut \xC3" ends in a lead byte with nothing after it, "\xff"
    // occurs nowhere in UTF-8, and "\xED\xA0\x80" encodes a surrogate, which UTF-8 forbids.
    const std::string texts[] = {"",
                                 "Al",
                                 std::string("nul\0inside", 10),
                                 "\xC3\x85sa",
                                 "cut \xC3",
                                 "\xff",
                                 "\xED\xA0\x80",
                                 everyByte};
    Scenario scenario;
    scenario.canvas = {640, 16384};
    scenario.mode = zelk::host::MatchMode::Spectating;
    // The third member is the pointer, left empty because this setting was not read from a
    // document.
    scenario.settings = {{"bgX", "nan", {}}};
    for (const std::string& text : texts) {
        // Filled by position: name, team, goals, assists, saves, shots. Team, goals and assists
        // sit at the ends of their ranges. The lowest int is written as a subtraction because
        // 2147483648 by itself does not fit an int.
        scenario.players.push_back({text, 255, -2147483647 - 1, 2147483647, 0, 3});
        zelk::sim::Step event;
        event.kind = StepKind::Event;
        event.event = text;
        zelk::sim::Step set;
        set.kind = StepKind::Set;
        set.settings = {{"bgOpacity", text, {}}};
        // Each text adds an event step and then a set step, so text i is found at steps 2 * i and
        // 2 * i + 1. The checks after reading back rely on this layout: 8 texts fill steps 0 to
        // 15, the players step is 16 and the update is 17.
        scenario.steps.push_back(event);
        scenario.steps.push_back(set);
    }
    zelk::sim::Step step;
    step.kind = StepKind::Players;
    step.players = scenario.players;
    scenario.steps.push_back(step);
    // Cleared before reuse, so that the roster of the players step does not stay behind in the
    // update.
    step = {};
    step.kind = StepKind::Update;
    // Must lie inside the roster at this point, or the reader would refuse the written text. The
    // players step just before leaves 8 players, so 2 is in range.
    step.update.index = 2;
    step.update.name = everyByte;
    step.update.team = 1;
    step.update.shots = -5;
    scenario.steps.push_back(step);
    // Each of these steps carries a mode, a canvas and a frame count, whatever its kind. The
    // reader accepts exactly one key in a step, so the writer has to choose by kind and drop the
    // rest. The frame count is the largest the reader allows.
    for (const StepKind kind :
         {StepKind::Mode, StepKind::Canvas, StepKind::Frames, StepKind::Reload, StepKind::Unload}) {
        step = {};
        step.kind = kind;
        step.mode = zelk::host::MatchMode::Offline;
        step.canvas = {1, 2};
        step.frames = 1000000;
        scenario.steps.push_back(step);
    }

    const std::string written = zelk::sim::scenarioJson(scenario);
    const Scenario read = parsed(written);
    // Writing the result again compares the two scenarios as a whole, as far as the writer shows
    // them. A field that the writer dropped would be missing from both texts, which is why the
    // checks below look at single fields too.
    EXPECT_EQ(zelk::sim::scenarioJson(read), written);
    EXPECT_EQ(read.canvas.X, 640);
    EXPECT_EQ(read.canvas.Y, 16384);
    EXPECT_EQ(read.mode, zelk::host::MatchMode::Spectating);
    ASSERT_EQ(read.settings.size(), 1u);
    EXPECT_EQ(read.settings[0].value, "nan");
    ASSERT_EQ(read.players.size(), std::size(texts));
    // 16 steps for the texts, one players step, one update and the five kinds of the last loop
    // make 23. Both sizes are asserted because the loop below indexes with them.
    ASSERT_EQ(read.steps.size(), scenario.steps.size());
    for (size_t i = 0; i < std::size(texts); ++i) {
        EXPECT_EQ(read.players[i].name, texts[i]) << i;
        EXPECT_EQ(read.players[i].team, 255);
        EXPECT_EQ(read.players[i].goals, -2147483647 - 1);
        EXPECT_EQ(read.players[i].assists, 2147483647);
        EXPECT_EQ(read.players[i].shots, 3);
        EXPECT_EQ(read.steps[2 * i].event, texts[i]) << i;
        EXPECT_EQ(read.steps[2 * i + 1].settings.at(0).value, texts[i]) << i;
        EXPECT_EQ(read.steps[2 * std::size(texts)].players.at(i).name, texts[i]) << i;
    }
    const zelk::sim::PlayerUpdate& update = read.steps[2 * std::size(texts) + 1].update;
    EXPECT_EQ(update.index, 2u);
    EXPECT_EQ(update.name, everyByte);
    EXPECT_EQ(update.team, 1);
    EXPECT_EQ(update.shots, -5);
    // The update did not set goals, and reading it back must not turn that into a value.
    EXPECT_FALSE(update.goals);
    // The five steps of the last loop, in its order. With 23 steps they start at index 18, which
    // is the mode step.
    const size_t last = read.steps.size() - 5;
    EXPECT_EQ(read.steps[last].mode, zelk::host::MatchMode::Offline);
    EXPECT_EQ(read.steps[last + 1].canvas.Y, 2);
    EXPECT_EQ(read.steps[last + 2].frames, 1000000);
    EXPECT_EQ(read.steps[last + 3].kind, StepKind::Reload);
    EXPECT_EQ(read.steps[last + 4].kind, StepKind::Unload);
    // UTF-8 stays readable; other bytes are written as hex.
    EXPECT_NE(written.find(R"({"name":"\u00c5sa")"), std::string::npos) << written;
    // The byte FF has no place in a UTF-8 string, so the name becomes an object with a hex key,
    // two digits for the byte. The reader takes this form wherever it takes a text.
    EXPECT_NE(written.find(R"({"name":{"hex":"ff"})"), std::string::npos) << written;
}

// The first player has team and two of the counts at the limits the reader allows: 0 to 255 for a
// team, a signed 32-bit integer for a count. The second gives just the two required keys, with an
// empty name, which is valid.
TEST(SimScenario, PlayersKeepEveryFieldAndMissingCountsAreZero) {
    const Scenario scenario = parsed(R"({"players": [
        {"name": "A", "team": 255, "goals": -2147483648, "assists": 2147483647, "saves": 3,
         "shots": 4},
        {"name": "", "team": 0}]})");
    ASSERT_EQ(scenario.players.size(), 2u);
    const zelk::host::Player& first = scenario.players[0];
    EXPECT_EQ(first.name, "A");
    EXPECT_EQ(first.team, 255);
    EXPECT_EQ(first.goals, INT32_MIN);
    EXPECT_EQ(first.assists, INT32_MAX);
    EXPECT_EQ(first.saves, 3);
    EXPECT_EQ(first.shots, 4);
    const zelk::host::Player& second = scenario.players[1];
    EXPECT_EQ(second.goals + second.assists + second.saves + second.shots, 0);
}

// Fields that an update leaves out stay unset, so that playing it keeps what the player had.
// StepsChangeTheHostAsWritten shows the effect: an update of shots alone leaves B with team 1 and
// 2 goals.
TEST(SimScenario, UpdateChangesOnlyTheFieldsItNames) {
    const Scenario scenario = parsed(R"({"players": [{"name": "A", "team": 0}], "steps": [{"update":
        {"index": 0, "saves": 7, "name": "B"}}]})");
    const zelk::sim::PlayerUpdate& update = scenario.steps.at(0).update;
    EXPECT_EQ(update.index, 0u);
    EXPECT_EQ(update.name, "B");
    EXPECT_EQ(update.saves, 7);
    EXPECT_FALSE(update.team || update.goals || update.assists || update.shots);
}

// An update's index is checked against the roster as the steps before it leave it.
TEST(SimScenario, UpdateIndexFollowsTheRosterThroughTheSteps) {
    // The scenario starts with no players, so index 1 is valid only because the players step
    // before it brings in two.
    parsed(R"({"steps": [{"players": [{"name": "A", "team": 0}, {"name": "B", "team": 1}]},
        {"update": {"index": 1, "goals": 1}}]})");
    // The same index is accepted and then refused. Step 0 meets A and B, so 1 is in range; step 1
    // replaces them with C alone; step 2 then has a roster of one, where 0 is the sole valid
    // index.
    const ScenarioError error =
        errorOf(R"({"players": [{"name": "A", "team": 0}, {"name": "B", "team": 1}],
        "steps": [{"update": {"index": 1}}, {"players": [{"name": "C", "team": 0}]},
        {"update": {"index": 1}}]})");
    EXPECT_EQ(error.pointer, "/steps/2/update/index");
    EXPECT_EQ(error.message, "1 is outside the roster of 1 players");
}

// checkSteps holds a scenario made in code, as the shrinker makes them, to the reader's rule.
TEST(SimScenario, CheckStepsHoldsAScenarioMadeInCodeToTheReadersRule) {
    // Valid as parsed: index 1 meets two players, and index 0 meets the one that the players step
    // leaves. The edits below go around the reader, so checkSteps is what has to notice them.
    Scenario scenario = parsed(R"({"players": [{"name": "A", "team": 0}, {"name": "B", "team": 1}],
        "steps": [{"update": {"index": 1}}, {"players": [{"name": "C", "team": 0}]},
        {"update": {"index": 0}}]})");
    ScenarioError error;
    EXPECT_TRUE(zelk::sim::checkSteps(scenario, error));
    // Now out of range for the roster of C alone. The pointer and message must be the ones the
    // reader gives for the same mistake in a document.
    scenario.steps[2].update.index = 1;
    EXPECT_FALSE(zelk::sim::checkSteps(scenario, error));
    EXPECT_EQ(error.pointer, "/steps/2/update/index");
    EXPECT_EQ(error.message, "1 is outside the roster of 1 players");
    // No update was altered here, yet the scenario becomes valid again, since its steps are now
    // checked against A and B. Removing or moving a players step can therefore change whether
    // later steps are valid.
    scenario.steps.erase(scenario.steps.begin() + 1); // the update meets the first roster
    EXPECT_TRUE(zelk::sim::checkSteps(scenario, error));
}

// A document with the exact error it must give. The pointer is a JSON Pointer: an empty one means
// the document as a whole, array elements count from 0, and a slash inside a key is written ~1, so
// the key a/b appears as a~1b.
struct InvalidCase {
    const char* document;
    const char* pointer;
    const char* message;
};

// Some rows fix which error wins. A key given twice is reported ahead of a wrong type in an
// earlier step and ahead of the unknown key a/b that holds it. An index of -1 fails on its range
// before the roster is looked at. 1080.0 is refused although its value is whole. A long value is
// cut: the quote, 36 characters and three dots make 40.
const InvalidCase kInvalid[] = {
    {R"({"canvas": [1920, 1080],)", "",
     "not valid JSON: parse error at line 1, column 25: syntax error while parsing object key - "
     "unexpected end of input; expected string literal"},
    {"", "",
     "not valid JSON: parse error at line 1, column 1: syntax error while parsing value - "
     "unexpected end of input; expected '[', '{', or a literal"},
    {"{\"steps\": [{\"event\": \"\xff\"}]}", "",
     "not valid JSON: parse error at line 1, column 23: syntax error while parsing value - "
     "invalid string: ill-formed UTF-8 byte; last read: '\"\xFF'"}, // not UTF-8
    {"[]", "", "expected a JSON object, found an array"},
    {R"({"mode": "online", "mode": "offline"})", "/mode", "key given twice"},
    {R"({"steps": [{"frames": 1}, [], {"frames": 1, "frames": 2}]})", "/steps/2/frames",
     "key given twice"},
    {R"({"players": [{"name": "A", "team": 0, "a/b": {"x": 1, "x": 1}}]})", "/players/0/a~1b/x",
     "key given twice"},
    {R"({"canvass": [1, 1]})", "/canvass",
     "unknown key; expected one of: canvas, mode, settings, players, steps"},
    {R"({"canvas": [1920]})", "/canvas", "expected [width, height], found an array"},
    {R"({"canvas": [0, 1080]})", "/canvas/0", "expected an integer from 1 to 16384, found 0"},
    {R"({"canvas": [1920, 1080.0]})", "/canvas/1",
     "expected an integer from 1 to 16384, found 1080.0"},
    {R"({"mode": "ONLINE"})", "/mode",
     R"(expected "online", "spectating" or "offline", found "ONLINE")"},
    {R"({"settings": []})", "/settings", "expected an object, found an array"},
    {R"({"settings": {"bgX": null}})", "/settings/bgX",
     "expected a string, number, boolean or {\"hex\": \"...\"}, found null"},
    {R"({"settings": {"a/b": {}}})", "/settings/a~1b",
     "expected a string, number, boolean or {\"hex\": \"...\"}, found an object"},
    {R"({"players": {}})", "/players", "expected an array, found an object"},
    {R"({"players": [{"name": "A", "team": 0}, {"team": 1}]})", "/players/1", R"(missing "name")"},
    {R"({"players": [{"name": "A"}]})", "/players/0", R"(missing "team")"},
    {R"({"players": [{"name": 7, "team": 0}]})", "/players/0/name",
     R"(expected a string or {"hex": "..."}, found 7)"},
    {R"({"players": [{"name": {"hex": "4"}, "team": 0}]})", "/players/0/name/hex",
     R"(expected two hex digits a byte, found "4")"},
    {R"({"players": [{"name": {"hex": "4g"}, "team": 0}]})", "/players/0/name/hex",
     R"(expected two hex digits a byte, found "4g")"},
    {R"({"players": [{"name": {"bytes": "41"}, "team": 0}]})", "/players/0/name",
     R"(expected a string or {"hex": "..."}, found an object)"},
    {R"({"steps": [{"reload": false}]})", "/steps/0/reload", "expected true, found false"},
    {R"({"players": [{"name": "A", "team": 256}]})", "/players/0/team",
     "expected an integer from 0 to 255, found 256"},
    {R"({"players": [{"name": "A", "team": -1}]})", "/players/0/team",
     "expected an integer from 0 to 255, found -1"},
    {R"({"players": [{"name": "A", "team": 0, "goals": 2147483648}]})", "/players/0/goals",
     "expected an integer from -2147483648 to 2147483647, found 2147483648"},
    {R"({"players": [{"name": "A", "team": 0, "saves": "3"}]})", "/players/0/saves",
     R"(expected an integer from -2147483648 to 2147483647, found "3")"},
    {R"({"players": [{"name": "A", "team": 0, "goal": 1}]})", "/players/0/goal",
     "unknown key; expected one of: name, team, goals, assists, saves, shots"},
    {R"({"steps": {}})", "/steps", "expected an array, found an object"},
    {R"({"steps": [{"frames": 1}, 5]})", "/steps/1", "expected an object, found 5"},
    {R"({"steps": [{}]})", "/steps/0", "a step has exactly one key, this one has 0"},
    {R"({"steps": [{"frames": 1, "event": "x"}]})", "/steps/0",
     "a step has exactly one key, this one has 2"},
    {R"({"steps": [{"draw": 1}]})", "/steps/0/draw",
     "unknown key; expected one of: event, frames, set, players, update, mode, canvas, unload, "
     "reload"},
    {R"({"steps": [{"frames": 0}]})", "/steps/0/frames",
     "expected an integer from 1 to 1000000, found 0"},
    {R"({"steps": [{"frames": 1000001}]})", "/steps/0/frames",
     "expected an integer from 1 to 1000000, found 1000001"},
    {R"({"steps": [{"event": 3}]})", "/steps/0/event",
     R"(expected a string or {"hex": "..."}, found 3)"},
    {R"({"steps": [{"set": {"bgX": [1]}}]})", "/steps/0/set/bgX",
     "expected a string, number, boolean or {\"hex\": \"...\"}, found an array"},
    {R"({"steps": [{"players": [{"name": "A", "team": 300}]}]})", "/steps/0/players/0/team",
     "expected an integer from 0 to 255, found 300"},
    {R"({"steps": [{"update": {"goals": 1}}]})", "/steps/0/update", R"(missing "index")"},
    {R"({"steps": [{"update": {"index": 0, "goal": 1}}]})", "/steps/0/update/goal",
     "unknown key; expected one of: index, name, team, goals, assists, saves, shots"},
    {R"({"players": [{"name": "A", "team": 0}], "steps": [{"frames": 1}, {"frames": 1},
        {"frames": 1}, {"update": {"index": 3}}]})",
     "/steps/3/update/index", "3 is outside the roster of 1 players"},
    {R"({"steps": [{"update": {"index": -1}}]})", "/steps/0/update/index",
     "expected an integer from 0 to 2147483647, found -1"},
    {R"({"players": [{"name": "A", "team": 0}], "steps": [{"update": {"index": 0, "team": "x"}}]})",
     "/steps/0/update/team", R"(expected an integer from 0 to 255, found "x")"},
    {R"({"steps": [{"mode": "away"}]})", "/steps/0/mode",
     R"(expected "online", "spectating" or "offline", found "away")"},
    {R"({"steps": [{"canvas": [100, 16385]}]})", "/steps/0/canvas/1",
     "expected an integer from 1 to 16384, found 16385"},
    {R"({"steps": [{"unload": false}]})", "/steps/0/unload", "expected true, found false"},
    {R"({"mode": "a very long mode name that is cut short in the message"})", "/mode",
     R"(expected "online", "spectating" or "offline", found "a very long mode name that is cut sh...)"},
    {R"({"settings": {"bgX": 1e400}})", "", "not valid JSON: number overflow parsing '1e400'"},
};

// Both texts are compared in full, so rewording a message, or adding a key or step kind that the
// messages list, means changing the rows that quote it. A failing row prints its document and the
// loop goes on to the next.
TEST(SimScenario, InvalidScenarioNamesTheOffendingElement) {
    for (const InvalidCase& row : kInvalid) {
        const ScenarioError error = errorOf(row.document);
        EXPECT_EQ(error.pointer, row.pointer) << row.document;
        EXPECT_EQ(error.message, row.message) << row.document;
    }
}

// Names are matched with their case: bgX is registered, so the starting setting, step 1 and the
// first name of step 2 pass, and bgx is the one reported. The parser accepts either name, because
// the check needs a host on which the variables have been registered.
TEST(SimScenario, SettingNamesAreCheckedAgainstTheRegisteredVariables) {
    zelk::host::Host host;
    host.cvarManager()->registerCvar("bgX", "87.0", "", true, false, 0, false, 0, true);
    const Scenario scenario =
        parsed(R"({"settings": {"bgX": 1}, "steps": [{"frames": 1}, {"set": {"bgX": 2}},
        {"set": {"bgX": 3, "bgx": 4}}]})");
    ScenarioError error;
    EXPECT_FALSE(zelk::sim::checkSettingNames(scenario, host, error));
    EXPECT_EQ(error.pointer, "/steps/2/set/bgx");
    EXPECT_EQ(error.message, "the module registered no console variable of that name");

    // The same check with nothing but the registered name, both in the starting settings and in a
    // set step.
    const Scenario known = parsed(R"({"settings": {"bgX": 1}, "steps": [{"set": {"bgX": 2}}]})");
    EXPECT_TRUE(zelk::sim::checkSettingNames(known, host, error));
}

} // namespace

namespace {

// Every step played on a host of its own, with no module loaded: what the host holds after each
// frame, and what the last frame saw.
TEST(SimScenario, StepsChangeTheHostAsWritten) {
    const Scenario scenario = parsed(R"({"canvas": [16384, 1], "mode": "spectating",
        "players": [{"name": "A", "team": 0}, {"name": "B", "team": 1, "goals": 2}],
        "steps": [
            {"frames": 1},
            {"update": {"index": 0, "name": "C", "team": 255, "goals": -1, "assists": 2,
                        "saves": 3, "shots": 4}},
            {"update": {"index": 1, "shots": 2147483647}},
            {"canvas": [1, 16384]}, {"mode": "offline"}, {"frames": 1},
            {"players": [{"name": "D", "team": 1}]}, {"mode": "online"}, {"frames": 1000000}]})");
    zelk::host::Host host;
    // The canvas and mode are checked before playScenario runs, so what is seen here is the
    // scenario's start and not the effect of a step.
    zelk::sim::setUpMatch(scenario, host);
    EXPECT_EQ(host.canvasSize().X, 16384);
    EXPECT_EQ(host.canvasSize().Y, 1);
    EXPECT_EQ(host.mode(), zelk::host::MatchMode::Spectating);
    std::vector<std::string> seen;
    zelk::host::LoadedPlugin none;
    std::string error;
    ASSERT_TRUE(zelk::sim::playScenario(
        scenario, host, none, "", [](size_t, const zelk::sim::Step&) {},
        [&](const zelk::host::Host& at, zelk::sim::FrameInfo frame) {
            // The last step draws a million frames. Returning early keeps the record to the first
            // three and spares the cost of building a string for each of the others.
            if (frame.number > 3) return true;
            // The frame number runs on from step to step, so the three frames steps begin at 1, 2
            // and 3. The mode is printed as its number: 2 for spectating, 0 for offline and 1 for
            // online in the lines expected below.
            std::string state = std::to_string(frame.number) + ": " +
                                std::to_string(at.canvasSize().X) + "x" +
                                std::to_string(at.canvasSize().Y) + " mode " +
                                std::to_string(static_cast<int>(at.mode()));
            for (const zelk::host::Player& p : host.players())
                state += " | " + p.name + " " + std::to_string(p.team) + " " +
                         std::to_string(p.goals) + " " + std::to_string(p.assists) + " " +
                         std::to_string(p.saves) + " " + std::to_string(p.shots);
            seen.push_back(state);
            return true;
        },
        error));
    // The numbers after a name are team, goals, assists, saves and shots. By frame 2 the first
    // player has taken on each field of its update, while B keeps team 1 and 2 goals and gains
    // shots. By frame 3 the players step has replaced the roster, so nothing of C or B remains.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "1: 16384x1 mode 2 | A 0 0 0 0 0 | B 1 2 0 0 0",
                        "2: 1x16384 mode 0 | C 255 -1 2 3 4 | B 1 2 0 0 2147483647",
                        "3: 1x16384 mode 1 | D 1 0 0 0 0",
                    }));
    // 1 + 1 + 1000000: the frames that went unrecorded were drawn and counted too.
    EXPECT_EQ(host.frameCount(), 1000002);
}

// The match as the steps leave it, in a line: canvas, mode, roster, the three variables, and
// whether the plugin is loaded and in which of its stays.
std::string matchLine(Vector2 canvas, zelk::host::MatchMode mode,
                      const std::vector<zelk::host::Player>& players,
                      const std::vector<std::string>& values, bool loaded, int64_t cycle) {
    // The host's state and the computed one both go through this function, so any difference shows
    // up as two lines that can be read side by side.
    std::string line =
        std::to_string(canvas.X) + "x" + std::to_string(canvas.Y) + " " + zelk::sim::modeName(mode);
    for (const zelk::host::Player& p : players)
        line += " | " + p.name + " " + std::to_string(p.team) + " " + std::to_string(p.goals) +
                " " + std::to_string(p.assists) + " " + std::to_string(p.saves) + " " +
                std::to_string(p.shots);
    // Values appear without their names, so both callers must pass them in the same order. Before
    // any step, the line in the test below ends " | 1 | 0 | 0 | loaded, cycle 1".
    for (const std::string& value : values)
        line += " | " + value;
    return line + (loaded ? " | loaded, cycle " : " | unloaded, cycle ") + std::to_string(cycle);
}

// What the step table says each kind leaves of the match (matchAfter, which the shrinker folds
// steps into a start with) is what playing the steps leaves, after every step.
TEST(SimScenario, TheMatchTheStepsLeaveIsWhatPlayingThemLeaves) {
    // The order reaches the less usual cases: a roster replaced while the plugin is unloaded, a
    // reload after an unload and another while loaded, and an unload with nothing loaded. The
    // update after the first reload must meet the new roster, where 0 is D.
    const Scenario scenario = parsed(R"({"canvas": [640, 480], "mode": "spectating",
        "settings": {"bgX": 1}, "players": [{"name": "A", "team": 0}, {"name": "B", "team": 1}],
        "steps": [
            {"set": {"bgY": 2}}, {"update": {"index": 1, "name": "C", "goals": 3, "shots": 4}},
            {"event": "Function Any.Event"}, {"frames": 2},
            {"canvas": [1, 16384]}, {"mode": "offline"}, {"set": {"bgX": 4, "bgZ": "x"}},
            {"unload": true}, {"players": [{"name": "D", "team": 1, "saves": 5}]},
            {"reload": true}, {"update": {"index": 0, "team": 7, "assists": 6}}, {"reload": true},
            {"mode": "online"}, {"unload": true}, {"unload": true}]})");
    const char* const names[] = {"bgX", "bgY", "bgZ"};
    // Runs from no steps to all 15, so the start is compared as well. Each pass needs a new host,
    // since playing the steps changes it.
    for (size_t count = 0; count <= scenario.steps.size(); ++count) {
        zelk::host::Host host;
        // Registered before anything is set, so that findCvar below has a variable to return for
        // each name, including bgY and bgZ in the passes where no step has set them yet.
        for (const char* name : names)
            host.cvarManager()->registerCvar(name, "0", "", true, false, 0, false, 0, true);
        zelk::sim::setUpMatch(scenario, host);
        zelk::sim::applySettings(scenario.settings, host);
        bool loaded = true;
        // Starts at 1 for the plugin taken as loaded before the first step. The observer adds one
        // whenever playSteps starts it again, and the total is compared with the cycle that
        // matchAfter works out.
        int64_t loads = 1;
        zelk::sim::StepObservers observers;
        observers.startPlugin = [&] {
            ++loads;
            return true;
        };
        ASSERT_TRUE(
            zelk::sim::playSteps(std::span(scenario.steps).first(count), host, loaded, observers));
        std::vector<std::string> played, left;
        // Worked out from the scenario alone, without the host. After 7 steps both sides should
        // give 4, 2 and x for the three variables.
        const zelk::sim::MatchState match = zelk::sim::matchAfter(scenario, count);
        for (const char* name : names) {
            played.push_back(host.findCvar(name)->value);
            // The match lists settings that the scenario has set. A name not found there stands at
            // "0", the default it was registered with above, as bgY does until the first step.
            const auto set = std::ranges::find(match.settings, name, &zelk::sim::Setting::name);
            left.push_back(set == match.settings.end() ? "0" : set->value);
        }
        EXPECT_EQ(
            matchLine(match.canvas, match.mode, match.players, left, match.loaded, match.cycle),
            matchLine(host.canvasSize(), host.mode(), host.players(), played, loaded, loads))
            << "after " << count << " steps";
    }
}

} // namespace
