// The frame check: a drawn panel held against the reference, and the background the reference
// places from the settings and the canvas.
#include "canvas_calls.h"
#include "panel_reference.h"
#include "plugin_contract.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using zelk::host::CanvasCall;
using zelk::host::CanvasCallKind;
using Frame = std::vector<CanvasCall>;

// The panel for the roster and settings below, its rectangle at (10, 20).
Frame rightPanel(bool opponents) {
    // Nine calls, whose indexes 0 to 8 the table of wrong frames relies on: background colour,
    // rectangle, title position, text colour, title, then a position and a text for each row. From
    // the corner (10, 20) the default 300 x 250 gives (310, 270), text starts 15 to the right, the
    // title is 15 down, and rows are at 50 and 70 down. With opponents, the 14-character name is
    // cut to its first 12 and "...".
    return {setColor(0, 0, 0, 173),
            drawRect(10, 20, 310, 270),
            setPosition(25, 35),
            setColor(255, 255, 255, 255),
            drawString(opponents ? "ZELK/VAROZ" : "ZELK", 2.0f),
            setPosition(25, 70),
            drawString(opponents ? "Al: 1.00/0.75" : "Al: 1.00", 1.5f),
            setPosition(25, 90),
            drawString(opponents ? "FourteenChar...: 0.75/1.00" : "FourteenChars!: 0.75", 1.5f)};
}

using Settings = std::vector<std::pair<const char*, const char*>>;

// A host with the eight settings, at their defaults but for those that put the panel at (10, 20)
// of its 1000 x 400 canvas and then `changed`, and a roster of two counted players.
void setUpHost(zelk::host::Host& host, const Settings& changed) {
    // Defaults come first, so that a test needs to name only the settings it changes.
    for (const zelk::contract::Setting& setting : zelk::contract::kSettings)
        host.cvarManager()->registerCvar(setting.name, setting.defaultValue);
    host.setCanvasSize({1000, 400});
    // 1 % of 1000 is 10 and 5 % of 400 is 20, the corner that rightPanel is written for.
    for (const auto& [name, value] : Settings{{"bgX", "1"}, {"bgY", "5"}})
        host.setCvar(name, value);
    // Applied last, so a test can also override the corner set just above.
    for (const auto& [name, value] : changed)
        host.setCvar(name, value);
    // "Skipped" stands between the two counted players, so the second row belongs to the third
    // entry: rows have to be numbered by counted players and not by place in the roster.
    host.setPlayers(
        {{"Al", 0, 1, 0, 0, 0}, {"Skipped", 2, 5, 5, 5, 5}, {"FourteenChars!", 1, 0, 1, 0, 0}});
}

// What checkPanelFrame says of `frame` drawn in a host whose switches are as given.
std::string verdict(const Frame& frame, bool opponents, bool attached = true,
                    const char* enable = "1",
                    zelk::host::MatchMode mode = zelk::host::MatchMode::Online) {
    // A new host for each verdict, so no calls or settings are left from the one before.
    zelk::host::Host host;
    setUpHost(host, {{"enableBool", enable}, {"varozBool", opponents ? "1" : "0"}});
    host.setMode(mode);
    // Replays the given calls through the canvas a drawable receives, so the host comes by them as
    // it would by a plugin's. The lambda holds `frame` by reference, which is still alive when
    // drawFrame runs below.
    host.gameWrapper()->RegisterDrawable([&](CanvasWrapper canvas) {
        for (const CanvasCall& call : frame) {
            switch (call.kind) {
            case CanvasCallKind::SetColor:
                canvas.SetColor(call.r, call.g, call.b, call.a);
                break;
            case CanvasCallKind::SetPosition:
                canvas.SetPosition({call.x1, call.y1});
                break;
            case CanvasCallKind::DrawRect:
                canvas.DrawRect({call.x1, call.y1}, {call.x2, call.y2});
                break;
            case CanvasCallKind::DrawString:
                canvas.DrawString(call.text, call.xScale, call.yScale);
                break;
            }
        }
    });
    host.drawFrame();
    // No value means that the check found nothing wrong; giving that a word lets each expectation
    // be one string comparison.
    return zelk::contract::checkPanelFrame(host, attached).value_or("right");
}

} // namespace

// The frame check behind the validator's `frames` and the session fuzzer: each way a drawn panel
// can be wrong, one call changed, and what it says.
TEST(PanelCheck, NamesWhatIsWrongInAFrame) {
    EXPECT_EQ(verdict(rightPanel(false), false), "right");
    EXPECT_EQ(verdict(rightPanel(true), true), "right");
    // An empty frame is right in each of the three ways the panel can be down: not attached,
    // switched off, or offline.
    EXPECT_EQ(verdict({}, false, false), "right");
    EXPECT_EQ(verdict({}, false, true, "0"), "right");
    EXPECT_EQ(verdict({}, false, true, "1", zelk::host::MatchMode::Offline), "right");
    // Spectating counts as up, so drawing nothing is wrong there. The 9 expected calls are 5 for
    // the background and title and 2 for each of 2 rows.
    EXPECT_EQ(verdict({}, false, true, "1", zelk::host::MatchMode::Spectating),
              "drew 0 calls, expected 9 for 2 counted players");
    // The same three ways of being down, now with a panel that is right in itself: drawing it at
    // all is the mistake.
    EXPECT_EQ(verdict(rightPanel(false), false, false),
              "drew 9 calls while the panel should be down");
    EXPECT_EQ(verdict(rightPanel(false), false, true, "0"),
              "drew 9 calls while the panel should be down");
    EXPECT_EQ(verdict(rightPanel(false), false, true, "1", zelk::host::MatchMode::Offline),
              "drew 9 calls while the panel should be down");

    // One wrong frame: the right panel of the chosen layout with the call at index `call` replaced
    // by `instead`.
    struct Case {
        bool opponents;
        size_t call;
        CanvasCall instead;
        const char* verdict;
    };
    // Replacing a call keeps the count at 9, so the verdict is about that call and not about a
    // wrong number of calls. Some rows use another kind of call, others change one argument at a
    // time, so that no component can go unchecked. In the row texts, "Ab: 1.00" has the right
    // ending and fails on the name. "FourteenChar...: 0.75" fails because the one-number layout
    // shows that name whole, and "FourteenCha..." because it keeps 11 characters, not 12.
    const Case cases[] = {
        {false, 0, setColor(1, 0, 0, 173),
         "the background is SetColor 1 0 0 173, expected SetColor 0 0 0 173"},
        {false, 0, setColor(0, 1, 0, 173),
         "the background is SetColor 0 1 0 173, expected SetColor 0 0 0 173"},
        {false, 0, setColor(0, 0, 1, 173),
         "the background is SetColor 0 0 1 173, expected SetColor 0 0 0 173"},
        {false, 0, setColor(0, 0, 0, 172),
         "the background is SetColor 0 0 0 172, expected SetColor 0 0 0 173"},
        {false, 0, setPosition(0, 0),
         "the background is SetPosition 0 0, expected SetColor 0 0 0 173"},
        {false, 1, setPosition(10, 20),
         "the panel is SetPosition 10 20, expected DrawRect 10 20 310 270"},
        {false, 1, drawRect(0, 20, 300, 270),
         "the panel is DrawRect 0 20 300 270, expected DrawRect 10 20 310 270"},
        {false, 1, drawRect(10, 0, 310, 250),
         "the panel is DrawRect 10 0 310 250, expected DrawRect 10 20 310 270"},
        {false, 1, drawRect(10, 20, 309, 270),
         "the panel is DrawRect 10 20 309 270, expected DrawRect 10 20 310 270"},
        {false, 1, drawRect(10, 20, 310, 271),
         "the panel is DrawRect 10 20 310 271, expected DrawRect 10 20 310 270"},
        {false, 2, setPosition(26, 35), "the title is placed by SetPosition 26 35"},
        {false, 2, setPosition(25, 36), "the title is placed by SetPosition 25 36"},
        {false, 2, setColor(0, 0, 0, 0), "the title is placed by SetColor 0 0 0 0"},
        {false, 3, setColor(254, 255, 255, 255), "the text colour is SetColor 254 255 255 255"},
        {false, 3, setColor(255, 254, 255, 255), "the text colour is SetColor 255 254 255 255"},
        {false, 3, setColor(255, 255, 254, 255), "the text colour is SetColor 255 255 254 255"},
        {false, 3, setColor(255, 255, 255, 254), "the text colour is SetColor 255 255 255 254"},
        {false, 3, setPosition(0, 0), "the text colour is SetPosition 0 0"},
        {false, 4, drawString("ZELK/VAROZ", 2.0f), R"(the title is DrawString "ZELK/VAROZ" 2 2)"},
        {true, 4, drawString("ZELK", 2.0f), R"(the title is DrawString "ZELK" 2 2)"},
        {false, 4, drawString("ZELK", 1.5f), R"(the title is DrawString "ZELK" 1.5 1.5)"},
        {false, 4, setPosition(0, 0), "the title is SetPosition 0 0"},
        {false, 5, setPosition(24, 70), "row 0: placed by SetPosition 24 70"},
        {false, 7, setPosition(25, 89), "row 1: placed by SetPosition 25 89"},
        {false, 5, drawString("", 1.5f), R"(row 0: placed by DrawString "" 1.5 1.5)"},
        {false, 6, drawString("Al: 1.00", 2.0f), R"(row 0: DrawString "Al: 1.00" 2 2)"},
        {false, 6, setPosition(25, 70), "row 0: SetPosition 25 70"},
        {false, 6, drawString("Al: 1.01", 1.5f),
         R"(row 0: DrawString "Al: 1.01" 1.5 1.5 does not end in ": 1.00")"},
        {false, 6, drawString("Al:1.00", 1.5f),
         R"(row 0: DrawString "Al:1.00" 1.5 1.5 does not end in ": 1.00")"},
        // One byte shorter than ": 1.00", and numbers that are no numbers.
        {false, 6, drawString(" 1.00", 1.5f),
         R"(row 0: DrawString " 1.00" 1.5 1.5 does not end in ": 1.00")"},
        {false, 6, drawString("Al: nan", 1.5f),
         R"(row 0: DrawString "Al: nan" 1.5 1.5 does not end in ": 1.00")"},
        {false, 6, drawString("Al: INF", 1.5f),
         R"(row 0: DrawString "Al: INF" 1.5 1.5 does not end in ": 1.00")"},
        {false, 6, drawString("Ab: 1.00", 1.5f),
         R"(row 0: DrawString "Ab: 1.00" 1.5 1.5 does not show the player's name)"},
        {false, 8, drawString("FourteenChar...: 0.75", 1.5f),
         R"(row 1: DrawString "FourteenChar...: 0.75" 1.5 1.5 does not show the player's name)"},
        {true, 6, drawString("Al: 1.00", 1.5f),
         R"(row 0: DrawString "Al: 1.00" 1.5 1.5 does not end in ": 1.00/0.75")"},
        {true, 6, drawString("Al: 1.00/1.00", 1.5f),
         R"(row 0: DrawString "Al: 1.00/1.00" 1.5 1.5 does not end in ": 1.00/0.75")"},
        {true, 8, drawString("FourteenChars!: 0.75/1.00", 1.5f),
         R"(row 1: DrawString "FourteenChars!: 0.75/1.00" 1.5 1.5 does not show the player's name)"},
        {true, 8, drawString("FourteenCha...: 0.75/1.00", 1.5f),
         R"(row 1: DrawString "FourteenCha...: 0.75/1.00" 1.5 1.5 does not show the player's name)"},
    };
    for (const Case& c : cases) {
        // A new copy each time, so only one call is ever wrong.
        Frame frame = rightPanel(c.opponents);
        frame[c.call] = c.instead;
        EXPECT_EQ(verdict(frame, c.opponents), c.verdict) << "call " << c.call;
    }
    Frame missingRow = rightPanel(false);
    // Keeps calls 0 to 6, which cuts off the whole second row. The count is what gets reported,
    // not a missing row.
    missingRow.resize(7);
    EXPECT_EQ(verdict(missingRow, false), "drew 7 calls, expected 9 for 2 counted players");
}

// The expected column of `--check`'s frame beside the drawn one: the right panel, call for call,
// in either layout, and nothing while the panel is down.
TEST(PanelCheck, ExpectsTheRightPanelLineForLine) {
    for (const bool opponents : {false, true}) {
        zelk::host::Host host;
        // enableBool is left at its default, so this also relies on the panel being switched on by
        // default.
        setUpHost(host, {{"varozBool", opponents ? "1" : "0"}});
        host.setMode(zelk::host::MatchMode::Online);
        std::vector<std::string> right;
        // Both sides are compared as trace lines, so the expected panel is held to the text of
        // each call, arguments included. No frame is drawn: the lines come from the host's
        // settings, mode and roster.
        for (const CanvasCall& call : rightPanel(opponents))
            right.push_back(zelk::host::traceLine(call));
        EXPECT_EQ(zelk::contract::expectedPanelLines(host, true), right) << opponents;
        // Only the attached flag differs from the call above, and that alone empties the result.
        EXPECT_TRUE(zelk::contract::expectedPanelLines(host, false).empty());
    }
}

// The background the check holds a frame to, from the settings as the host reads them and its
// canvas: the corner at bgX % and bgY % of the canvas, in float and truncated toward zero, held
// at the 32-bit bounds, NaN as 0; the far corner bgWidth and bgHeight from it, saturated; the
// alpha bgOpacity's low 8 bits.
TEST(PanelCheck, PlacesTheBackgroundAsTheSettingsSay) {
    const int32_t max = INT32_MAX, min = INT32_MIN;
    // Each row gives a canvas, the settings changed on it, and the rectangle and alpha they must
    // lead to. In the first, 87 % of 1920 is 1670.4, cut to 1670, and the default width of 300
    // puts the right edge at 1970. In the fourth, -0.5 % of 1080 is -5.4, which becomes -5 and not
    // -6, as truncation goes toward zero.
    const struct {
        Vector2 canvas;
        // What a row leaves out keeps its setUpHost value: width 300, height 250, alpha 173 and
        // the corner at 1 % and 5 %. Sizes are read as whole numbers, unlike the corner: "87.9"
        // gives 87 and a right edge of 97, and "1e3" stops at the e and gives 1, hence the bottom
        // edge 21. As a corner, "1e3" is 1000 %, which on a canvas 1 high is 10.
        Settings settings;
        // Edges saturate instead of wrapping: a left edge at the maximum keeps its right edge
        // there too, while a top at the minimum still has its bottom 250 further on. For alpha,
        // 300 is 256 + 44 and gives 44, and -1 gives 255. -2147483649 is first held at the 32-bit
        // minimum, whose low 8 bits are 0; its own would be 255.
        int32_t left, top, right, bottom, alpha;
    } cases[] = {
        {{1920, 1080}, {{"bgX", "87.0"}, {"bgY", "0.0"}}, 1670, 0, 1970, 250, 173},
        {{1280, 720}, {{"bgX", "87"}, {"bgY", "0"}}, 1113, 0, 1413, 250, 173},
        {{1920, 1080}, {{"bgX", "50.5"}, {"bgY", "87"}}, 969, 939, 1269, 1189, 173},
        {{1920, 1080}, {{"bgX", "100"}, {"bgY", "-0.5"}}, 1920, -5, 2220, 245, 173},
        // In float 52.5 % of 1920 is 1007.99994 and 70 % of 720 is 504; in double 1008 and
        // 503.99999999999994.
        {{1920, 720}, {{"bgX", "52.5"}, {"bgY", "70"}}, 1007, 504, 1307, 754, 173},
        {{1920, 1080}, {{"bgX", "1e30"}, {"bgY", "-1e30"}}, max, min, max, min + 250, 173},
        {{1920, 1080}, {{"bgX", "inf"}, {"bgY", "-inf"}}, max, min, max, min + 250, 173},
        {{1920, 1080}, {{"bgX", "nan"}, {"bgY", "abc"}}, 0, 0, 300, 250, 173},
        {{0, 0}, {{"bgX", "inf"}, {"bgY", "1e30"}}, 0, 0, 300, 250, 173}, // 0 x inf is NaN
        {{100, 1}, {{"bgX", "0x1p4"}, {"bgY", "1e3"}}, 16, 10, 316, 260, 173},
        {{1000, 400}, {{"bgWidth", "-300"}, {"bgHeight", "2147483647"}}, 10, 20, -290, max, 173},
        {{1000, 400}, {{"bgWidth", "87.9"}, {"bgHeight", "1e3"}}, 10, 20, 97, 21, 173},
        {{1000, 400}, {{"bgOpacity", "255"}}, 10, 20, 310, 270, 255},
        {{1000, 400}, {{"bgOpacity", "256"}}, 10, 20, 310, 270, 0},
        {{1000, 400}, {{"bgOpacity", "300"}}, 10, 20, 310, 270, 44},
        {{1000, 400}, {{"bgOpacity", "-1"}}, 10, 20, 310, 270, 255},
        {{1000, 400}, {{"bgOpacity", "-2147483649"}}, 10, 20, 310, 270, 0},
    };
    for (const auto& c : cases) {
        zelk::host::Host host;
        setUpHost(host, c.settings);
        // Has to follow setUpHost, which sets a canvas of 1000 x 400.
        host.setCanvasSize(c.canvas);
        host.setMode(zelk::host::MatchMode::Online);
        const std::vector<std::string> lines = zelk::contract::expectedPanelLines(host, true);
        // Stops before lines[0] and lines[1] are read if the panel was taken to be down and no
        // lines came back.
        ASSERT_GE(lines.size(), 2u);
        // Names a failing row by its first setting and its canvas, so every row needs at least one
        // setting.
        const std::string where = c.settings.front().first + std::string(" ") +
                                  c.settings.front().second + " on " + std::to_string(c.canvas.X) +
                                  "x" + std::to_string(c.canvas.Y);
        // Only the background's two lines are compared here; the test before this one holds the
        // title and rows.
        EXPECT_EQ(lines[0], "SetColor 0 0 0 " + std::to_string(c.alpha)) << where;
        EXPECT_EQ(lines[1], "DrawRect " + std::to_string(c.left) + " " + std::to_string(c.top) +
                                " " + std::to_string(c.right) + " " + std::to_string(c.bottom))
            << where;
    }
}
