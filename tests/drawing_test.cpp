// Whole frames the built plugin draws on the stand-in host, compared call by call.
#include "plugin_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using zelk::host::MatchMode;
using zelk::host::Player;
using Lines = std::vector<std::string>;

namespace {

// Each test starts from a loaded plugin with the panel already up, so its body only changes
// settings or players and draws. Render reads both afresh every pass, so a change shows on the
// next frame without another event.
class Drawing : public ::testing::Test {
protected:
    zelk::test::PluginSession session;

    void SetUp() override {
        // Render returns before drawing unless the match is online or spectated, and nothing is
        // drawn until the scoreboard event has registered the drawing pass.
        session.host.setMode(MatchMode::Online);
        session.host.setCanvasSize({1920, 1080});
        session.host.setPlayers({{"Alice", 0, 2, 1, 3, 4}, {"Bob", 1, 0, 0, 0, 1}});
        session.host.fireEvent(zelk::test::kOpenScoreboard);
    }

    Lines frame() { return session.drawFrame(); }
};

// The line of the first call of that kind ("SetColor", "DrawRect", ...).
std::string first(const Lines& lines, const std::string& kind) {
    // The trailing space makes the whole call name match, and searching from position 0 keeps text
    // inside a drawn string from counting. A missing call yields a placeholder that equals no
    // expected line, so the failure message names it.
    for (const std::string& line : lines)
        if (line.rfind(kind + " ", 0) == 0) return line;
    return "(no " + kind + ")";
}

} // namespace

// With the default settings, 87% of 1920 is 1670.4, truncated to 1670. The width of 300 puts the
// right edge at 1970, the text inset of 15 gives column 1685, and rows start at 50 and step by 20.
TEST_F(Drawing, DefaultPanel) {
    EXPECT_EQ(frame(), (Lines{
                           "SetColor 0 0 0 173",
                           "DrawRect 1670 0 1970 250",
                           "SetPosition 1685 15",
                           "SetColor 255 255 255 255",
                           R"(DrawString "ZELK" 2 2)",
                           "SetPosition 1685 50",
                           R"(DrawString "Alice: 5.88" 1.5 1.5)",
                           "SetPosition 1685 70",
                           R"(DrawString "Bob: 0.33" 1.5 1.5)",
                       }));
}

TEST_F(Drawing, OpponentLayoutShortensLongNames) {
    session.host.setPlayers({{"ThirteenChars", 0, 2, 1, 3, 4},
                             {"FourteenChars!", 1, 0, 0, 0, 1},
                             {"TwentyCharactersLong", 1, 12, 1, 0, 0}});
    session.set("varozBool", "1");
    const Lines lines = frame();
    // The panel always takes calls 0 to 4, ending with the title. Each row then adds a SetPosition
    // and a DrawString, so row texts sit at 6, 8 and 10.
    EXPECT_EQ(lines[4], R"(DrawString "ZELK/VAROZ" 2 2)");
    // Thirteen characters stay whole, while fourteen are cut to twelve plus the dots. The 6.54 is
    // the mean of team 1's two ratings, 0.33 and 12.75.
    EXPECT_EQ(lines[6], R"(DrawString "ThirteenChars: 5.88/6.54" 1.5 1.5)");
    EXPECT_EQ(lines[8], R"(DrawString "FourteenChar...: 0.33/5.88" 1.5 1.5)");
    EXPECT_EQ(lines[10], R"(DrawString "TwentyCharac...: 12.75/5.88" 1.5 1.5)");

    // Off again on the next frame: whole names, no averages.
    session.set("varozBool", "0");
    const Lines plain = frame();
    EXPECT_EQ(plain[4], R"(DrawString "ZELK" 2 2)");
    EXPECT_EQ(plain[8], R"(DrawString "FourteenChars!: 0.33" 1.5 1.5)");
    EXPECT_EQ(plain[10], R"(DrawString "TwentyCharactersLong: 12.75" 1.5 1.5)");
}

TEST_F(Drawing, ATeamWithoutPlayersShowsADash) {
    // Only team 0 has a player, so the opposing average has nothing to average and is shown as a
    // dash instead of a number.
    session.host.setPlayers({{"Alice", 0, 1, 0, 1, 1}});
    session.set("varozBool", "1");
    EXPECT_EQ(frame().back(), R"(DrawString "Alice: 1.93/-" 1.5 1.5)");
}

TEST_F(Drawing, OpacityKeepsTheLowEightBits) {
    // The setting is masked with 0xFF, not clamped: 300 leaves 44, 256 leaves 0, and -1 has all
    // bits set and leaves 255.
    const std::pair<const char*, const char*> cases[] = {
        {"255", "SetColor 0 0 0 255"}, {"256", "SetColor 0 0 0 0"}, {"300", "SetColor 0 0 0 44"},
        {"-1", "SetColor 0 0 0 255"},  {"abc", "SetColor 0 0 0 0"},
    };
    for (const auto& [setting, line] : cases) {
        session.set("bgOpacity", setting);
        EXPECT_EQ(frame().front(), line) << setting;
    }
}

TEST_F(Drawing, PositionsAreTruncated) {
    struct Case {
        const char* bgX;
        const char* bgY;
        Vector2 canvas;
        const char* rect;
    };
    // Truncation goes toward zero: 50.5% of 1920 is 969.6 and gives 969, while -0.5% of 1080 is
    // -5.4 and gives -5, where rounding down would give -6.
    const Case cases[] = {
        {"87.0", "87.0", {1920, 1080}, "DrawRect 1670 939 1970 1189"},
        {"50.5", "0", {1920, 1080}, "DrawRect 969 0 1269 250"},
        {"100", "0", {1920, 1080}, "DrawRect 1920 0 2220 250"},
        {"87", "0", {1280, 720}, "DrawRect 1113 0 1413 250"},
        {"-10", "-0.5", {1920, 1080}, "DrawRect -192 -5 108 245"},
    };
    for (const Case& c : cases) {
        session.set("bgX", c.bgX);
        session.set("bgY", c.bgY);
        session.host.setCanvasSize(c.canvas);
        EXPECT_EQ(first(frame(), "DrawRect"), c.rect) << c.bgX << " " << c.bgY;
    }
}

// One fresh session per case: the module holds one instance per process.
TEST(DrawingExtremes, SettingsSaturateInsteadOfOverflowing) {
    struct Case {
        const char* name;
        const char* value;
        const char* rect;
        const char* title;
        const char* firstRow;
    };
    // An origin at the upper bound leaves no room for the width, so both edges coincide. At the
    // lower bound adding still works: -2147483648 + 300 is -2147483348. The height of -2147483648
    // added to 0 fits exactly and needs no saturation.
    const Case cases[] = {
        {"bgX", "1e30", "DrawRect 2147483647 0 2147483647 250", "SetPosition 2147483647 15",
         "SetPosition 2147483647 50"},
        {"bgX", "-1e30", "DrawRect -2147483648 0 -2147483348 250", "SetPosition -2147483633 15",
         "SetPosition -2147483633 50"},
        {"bgX", "nan", "DrawRect 0 0 300 250", "SetPosition 15 15", "SetPosition 15 50"},
        {"bgX", "inf", "DrawRect 2147483647 0 2147483647 250", "SetPosition 2147483647 15",
         "SetPosition 2147483647 50"},
        {"bgY", "1e30", "DrawRect 1670 2147483647 1970 2147483647", "SetPosition 1685 2147483647",
         "SetPosition 1685 2147483647"},
        {"bgY", "-inf", "DrawRect 1670 -2147483648 1970 -2147483398",
         "SetPosition 1685 -2147483633", "SetPosition 1685 -2147483598"},
        {"bgWidth", "2147483647", "DrawRect 1670 0 2147483647 250", "SetPosition 1685 15",
         "SetPosition 1685 50"},
        {"bgHeight", "-2147483648", "DrawRect 1670 0 1970 -2147483648", "SetPosition 1685 15",
         "SetPosition 1685 50"},
    };
    for (const Case& c : cases) {
        // Destroyed at the end of each pass, before the next session is made. The canvas size is
        // left at the host's default, and the expected 1670 relies on that being 1920 wide.
        zelk::test::PluginSession fresh;
        fresh.host.setMode(MatchMode::Online);
        fresh.host.setPlayers({{"Alice", 0, 2, 1, 3, 4}});
        fresh.host.fireEvent(zelk::test::kOpenScoreboard);
        fresh.set(c.name, c.value);
        const Lines lines = fresh.drawFrame();
        // Five panel calls and two for the single row; asserting this first keeps the indexing
        // below within bounds.
        ASSERT_EQ(lines.size(), 7u) << c.name << "=" << c.value;
        EXPECT_EQ(lines[1], c.rect) << c.name << "=" << c.value;
        EXPECT_EQ(lines[2], c.title) << c.name << "=" << c.value;
        EXPECT_EQ(lines[5], c.firstRow) << c.name << "=" << c.value;
    }
}

TEST_F(Drawing, RowsContinuePastTheRectangle) {
    std::vector<Player> players;
    for (int i = 0; i < 12; ++i) {
        std::string name = "P";
        name += std::to_string(i);
        players.push_back({name, static_cast<uint8_t>(i % 2), i, 0, 0, 0});
    }
    session.host.setPlayers(players);
    const Lines lines = frame();
    ASSERT_EQ(lines.size(), 5u + 2u * 12u);
    // Row 10 starts at 50 + 10 * 20 = 250, which equals the default height. Rows are neither
    // clipped nor limited by the rectangle.
    EXPECT_EQ(lines[5 + 2 * 10], "SetPosition 1685 250"); // on the rectangle's bottom edge
    EXPECT_EQ(lines[5 + 2 * 11], "SetPosition 1685 270");
    EXPECT_EQ(lines[6 + 2 * 11], R"(DrawString "P11: 11.00" 1.5 1.5)");
}

TEST_F(Drawing, OnlyTeamsZeroAndOneGetRows) {
    // Players on other teams are skipped while ratings are collected, so the panel and title are
    // still drawn with no rows under them.
    session.host.setPlayers({{"Two", 2, 1, 1, 1, 1}, {"Max", 255, 1, 1, 1, 1}});
    EXPECT_EQ(frame(), (Lines{
                           "SetColor 0 0 0 173",
                           "DrawRect 1670 0 1970 250",
                           "SetPosition 1685 15",
                           "SetColor 255 255 255 255",
                           R"(DrawString "ZELK" 2 2)",
                       }));
}

TEST_F(Drawing, NothingOutsideAnOnlineMatchAndTheRosterIsNotRead) {
    session.host.setMode(MatchMode::Offline);
    session.host.setCallLog(true);
    EXPECT_TRUE(frame().empty());
    for (const std::string& call : session.host.callLog()) {
        EXPECT_NE(call, "GetOnlineGame");
        EXPECT_NE(call, "GetPRIs");
    }

    session.host.setMode(MatchMode::Spectating);
    // Spectating alone is enough to draw: five panel calls plus two rows of two.
    EXPECT_EQ(frame().size(), 9u);
}

TEST_F(Drawing, ReadsEachSettingFreshInTheDocumentedOrder) {
    // Logging starts after SetUp, so the settings read by the scoreboard event are not in the
    // list.
    session.host.setCallLog(true);
    frame();
    std::vector<std::string> reads;
    for (const std::string& call : session.host.callLog())
        if (call.rfind("getCvar ", 0) == 0) reads.push_back(call.substr(8));
    // The first varozBool read picks the title; the other two come from the rows, one per player.
    EXPECT_EQ(reads,
              (std::vector<std::string>{"enableBool", "bgX", "bgY", "bgWidth", "bgHeight",
                                        "bgOpacity", "varozBool", "varozBool", "varozBool"}));
    EXPECT_EQ(session.host.liveObjects(), 0);
}

// A row is built in a fixed buffer unless the name is too long for it (past 154 bytes), which
// takes another path. Names on both sides of that limit, with the widest numbers, in both layouts.
TEST_F(Drawing, NamesAroundTheRowBufferLimitAreDrawnWhole) {
    const int32_t low = -2147483647 - 1;
    // In the plain layout, lengths up to 154 use the stack buffer and longer ones the reserved
    // string.
    for (const size_t length :
         {size_t{152}, size_t{153}, size_t{154}, size_t{155}, size_t{156}, size_t{1024}}) {
        std::string name;
        for (size_t i = 0; i < length; ++i)
            name += static_cast<char>('a' + i % 26);
        session.host.setPlayers({{name, 0, low, low, low, low}, {"B", 1, 0, 0, 0, 1}});
        session.set("varozBool", "0");
        Lines lines = frame();
        ASSERT_EQ(lines.size(), 9u);
        EXPECT_EQ(lines[6], "DrawString \"" + name + ": -5762414592.00\" 1.5 1.5") << length;
        EXPECT_EQ(lines[8], R"(DrawString "B: 0.33" 1.5 1.5)");

        session.set("varozBool", "1");
        lines = frame();
        ASSERT_EQ(lines.size(), 9u);
        // The name is cut to twelve characters before the row is built, so this layout uses the
        // stack buffer at every length.
        EXPECT_EQ(lines[6],
                  "DrawString \"" + name.substr(0, 12) + "...: -5762414592.00/0.33\" 1.5 1.5")
            << length;
        // Team 0 has one player, so its average equals that player's rating.
        EXPECT_EQ(lines[8], R"(DrawString "B: 0.33/-5762414592.00" 1.5 1.5)");
    }
}
