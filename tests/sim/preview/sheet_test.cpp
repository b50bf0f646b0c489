// zelk-sim's timeline sheet, made of the repository's scenarios played against the built module:
// one tile per frames step, its picture showing the panel exactly where the frame drew one, its
// caption telling the steps since the previous tile.
#include "preview/sheet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace {

using zelk::sim::Image;
using zelk::sim::kTileWidth;
using zelk::sim::Sheet;
using zelk::sim::SheetTile;

// What the last frame of each frames step drew, from the frame's own calls.
struct Shown {
    Vector2 canvas;
    bool drewAnything = false;
    std::optional<zelk::host::CanvasCall> panel; // the first DrawRect, if any
    zelk::host::CanvasCall colour;               // the colour it was filled with
};

struct Played {
    Sheet sheet;
    std::vector<Shown> shown; // one per tile
};

std::string readText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Plays a scenario as zelk-sim --sheet does.
Played play(const std::string& text, zelk::sim::Font& font) {
    Played played;
    zelk::sim::Scenario scenario;
    zelk::sim::ScenarioError invalid;
    EXPECT_TRUE(zelk::sim::parseScenario(text, scenario, invalid)) << invalid.message;
    zelk::host::Host host;
    zelk::sim::setUpMatch(scenario, host);
    zelk::host::LoadedPlugin plugin;
    std::string error;
    EXPECT_TRUE(plugin.load(host, ZELK_PLUGIN_PATH, error)) << error;
    zelk::sim::applySettings(scenario.settings, host);
    zelk::sim::Backdrop backdrop;
    int64_t framesLeft = 0;
    zelk::sim::playScenario(
        scenario, host, plugin, ZELK_PLUGIN_PATH,
        [&](size_t, const zelk::sim::Step& step) {
            zelk::sim::addSheetStep(played.sheet, step);
            if (step.kind == zelk::sim::StepKind::Frames) framesLeft = step.frames;
        },
        [&](const zelk::host::Host& frameHost, zelk::sim::FrameInfo frame) {
            zelk::sim::addSheetFrame(played.sheet, frameHost, frame, font, backdrop);
            if (--framesLeft > 0) return true;
            Shown& shown = played.shown.emplace_back();
            shown.canvas = frameHost.canvasSize();
            shown.drewAnything = !frameHost.frameCalls().empty();
            for (const zelk::host::CanvasCall& call : frameHost.frameCalls()) {
                if (shown.panel) break;
                if (call.kind == zelk::host::CanvasCallKind::SetColor) shown.colour = call;
                if (call.kind == zelk::host::CanvasCallKind::DrawRect) shown.panel = call;
            }
            return true;
        },
        error);
    return played;
}

struct SimSheet : ::testing::Test {
    zelk::sim::Font font;
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(font.open(zelk::sim::previewFontPath(), error)) << error;
    }
};

// A tile is as wide as a tile and as tall as the canvas's proportions make it; it shows the
// panel's dark rectangle where the frame drew it, and the plain backdrop where it drew nothing.
// True when the panel was looked for in the picture.
bool expectTileShows(const SheetTile& tile, const Shown& shown) {
    const double scale = static_cast<double>(kTileWidth) / shown.canvas.X;
    EXPECT_EQ(tile.picture.width, kTileWidth);
    EXPECT_EQ(tile.picture.height, std::lround(shown.canvas.Y * scale));
    EXPECT_EQ(tile.drawn, shown.drewAnything);
    if (!shown.drewAnything) {
        const Image backdrop =
            zelk::sim::scaleImage(zelk::sim::makeBackdrop(shown.canvas.X, shown.canvas.Y),
                                  tile.picture.width, tile.picture.height);
        EXPECT_EQ(tile.picture.pixels, backdrop.pixels) << "something drawn";
        return false;
    }
    EXPECT_TRUE(shown.panel);
    if (!shown.panel) return false;
    // Near a black rectangle's bottom, below the rows, black at alpha 173 or more over the
    // backdrop (44 to 64) leaves at most 21; left of it, the backdrop. Checked where the
    // rectangle is that and large enough to be seen.
    const zelk::host::CanvasCall& rect = *shown.panel;
    const zelk::host::CanvasCall& colour = shown.colour;
    const int64_t probeX = int64_t{rect.x1} + 20, probeY = int64_t{rect.y2} - 20;
    if (colour.r + colour.g + colour.b > 0 || colour.a < 173 || int64_t{rect.x2} - rect.x1 < 60 ||
        int64_t{rect.y2} - rect.y1 < 60 || rect.x1 < 40 || probeX >= shown.canvas.X ||
        probeY >= shown.canvas.Y)
        return false;
    const auto x = static_cast<int32_t>(static_cast<double>(probeX) * scale);
    const auto y = static_cast<int32_t>(static_cast<double>(probeY) * scale);
    for (const uint8_t level : tile.picture.at(x, y))
        EXPECT_LE(int{level}, 21) << "no panel at " << x << ", " << y;
    const auto left = static_cast<int32_t>((rect.x1 - 40) * scale);
    EXPECT_GE(int{tile.picture.at(left, y)[0]}, 44) << "dark left of the panel";
    return true;
}

// On the sheet, tile i is in row i / columns, column i % columns, and each tile's picture is
// there pixel for pixel.
void expectTilesInRows(const zelk::sim::Sheet& tiles, zelk::sim::Font& font) {
    const Image sheet = zelk::sim::paintSheet(tiles, font);
    const zelk::sim::SheetLayout layout = zelk::sim::sheetLayout(tiles);
    const size_t count = tiles.tiles.size();
    EXPECT_EQ(sheet.width, layout.width);
    EXPECT_EQ(sheet.height, layout.height);
    EXPECT_EQ(layout.columns,
              std::min<int32_t>(static_cast<int32_t>(count), zelk::sim::kSheetColumns));
    for (size_t i = 0; i < count; ++i) {
        const Vector2 origin = zelk::sim::tileOrigin(layout, i);
        const Vector2 next = zelk::sim::tileOrigin(layout, i + 1);
        if ((i + 1) % static_cast<size_t>(layout.columns) != 0) {
            EXPECT_GE(next.X, origin.X + kTileWidth);
            EXPECT_EQ(next.Y, origin.Y);
        } else {
            EXPECT_GE(next.Y, origin.Y + layout.cellHeight);
            EXPECT_EQ(next.X, layout.margin);
        }
        EXPECT_LE(origin.X + kTileWidth + layout.margin, sheet.width);
        EXPECT_LE(origin.Y + layout.cellHeight + layout.margin, sheet.height);
        const Image& picture = tiles.tiles[i].picture;
        const int32_t centred = origin.X + (kTileWidth - picture.width) / 2;
        for (int32_t y = 0; y < picture.height; y += 7)
            for (int32_t x = 0; x < picture.width; x += 5)
                ASSERT_EQ(picture.at(x, y), sheet.at(centred + x, origin.Y + y))
                    << "tile " << i << " at " << x << ", " << y;
    }
}

// Every scenario: a tile per frames step showing what its last frame drew, the tiles in rows, in
// order, on the sheet.
TEST_F(SimSheet, EveryScenarioHasATilePerFramesStepShowingWhatItsLastFrameDrew) {
    size_t scenarios = 0, panelsSeen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(SCENARIOS_DIR)) {
        if (entry.path().extension() != ".json") continue;
        ++scenarios;
        SCOPED_TRACE(entry.path().filename().string());
        const std::string text = readText(entry.path());
        // A scenario without steps plays one frame, and parses as one frames step.
        zelk::sim::Scenario scenario;
        zelk::sim::ScenarioError invalid;
        ASSERT_TRUE(zelk::sim::parseScenario(text, scenario, invalid)) << invalid.message;
        const auto framesSteps = static_cast<size_t>(std::ranges::count(
            scenario.steps, zelk::sim::StepKind::Frames, &zelk::sim::Step::kind));

        const Played played = play(text, font);
        ASSERT_EQ(played.sheet.tiles.size(), framesSteps);
        ASSERT_EQ(played.shown.size(), framesSteps);
        for (size_t i = 0; i < framesSteps; ++i) {
            SCOPED_TRACE("tile " + std::to_string(i));
            if (expectTileShows(played.sheet.tiles[i], played.shown[i])) ++panelsSeen;
        }
        expectTilesInRows(played.sheet, font);
    }
    EXPECT_GE(scenarios, 6u);
    EXPECT_GE(panelsSeen, 10u);
}

// The captions tell the story of scenarios/scoreboard.json, tile by tile.
TEST_F(SimSheet, CaptionsNameTheStepsFramesAndDrawables) {
    const Played played =
        play(readText(std::filesystem::path(SCENARIOS_DIR) / "scoreboard.json"), font);
    const std::vector<std::vector<std::string>> expected = {
        {"start", "frame 1 · 0 drawables · nothing drawn"},
        {"scoreboard opens", "frame 2 · 1 drawable"},
        {"scoreboard closes", "frame 3 · 0 drawables · nothing drawn"},
        {"scoreboard closes", "frame 4 · 0 drawables · nothing drawn"},
        {"scoreboard opens", "match ends", "frame 5 · 1 drawable"},
        {"scoreboard closes", "frame 6 · 0 drawables · nothing drawn"},
        {"match ends", "frame 7 · 1 drawable"},
        {"game starts", "frame 8 · 0 drawables · nothing drawn"},
        {"match ends", "main menu", "frame 9 · 0 drawables · nothing drawn"},
        {"scoreboard opens", "freeplay", "frame 10 · 0 drawables · nothing drawn"},
        {"scoreboard opens", "loading screen", "frame 11 · 0 drawables · nothing drawn"},
        {"Function TAGame.Unhooked_TA.SomethingElse", "frame 12 · 0 drawables · nothing drawn"},
    };
    ASSERT_EQ(played.sheet.tiles.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(played.sheet.tiles[i].caption, expected[i]) << "tile " << i;
}

// Every kind of step in short; frames steps of several frames give a range; consecutive frames
// steps say there was no other step; long lists and long lines are cut.
TEST_F(SimSheet, CaptionsOfEveryKindOfStep) {
    const std::string longName(100, 'n');
    // The é is cut through at 41 bytes, which leave room for the "…".
    const std::string longValue = std::string(26, 'x') + "éyyy";
    const std::string scenario = R"({"players": [{"name": "A", "team": 0}], "steps": [
        {"set": {"alwaysOn": 1, "bgX": "nan"}},
        {"players": [{"name": "A", "team": 0}, {"name": "B", "team": 1}]},
        {"update": {"index": 1, "name": "C", "team": 0, "goals": 3, "shots": 2}},
        {"frames": 3},
        {"frames": 1},
        {"mode": "spectating"}, {"canvas": [1280, 720]}, {"event": "Function X.Y"},
        {"event": "Function ProjectX.GRI_X.EventGameStarted"}, {"set": {"bgOpacity": 200}},
        {"frames": 2},
        {"event": "Function LONG"}, {"set": {"varozBool": "VALUE"}}, {"unload": true},
        {"frames": 1}]})";
    std::string text = scenario;
    text.replace(text.find("LONG"), 4, longName);
    text.replace(text.find("VALUE"), 5, longValue);
    const Played played = play(text, font);
    const std::vector<std::vector<std::string>> expected = {
        {"set alwaysOn=1, bgX=nan", "players: 2", "update 1: name=C, team=0, goals=3, shots=2",
         "frames 1–3 · 0 drawables · nothing drawn"},
        {"no other step", "frame 4 · 0 drawables · nothing drawn"},
        {"mode spectating", "canvas 1280x720", "Function X.Y", "… 2 more steps",
         "frames 5–6 · 1 drawable"},
        {"Function " + longName.substr(0, 32) + "…", "set varozBool=" + std::string(26, 'x') + "…",
         "unload", "frame 7 · 0 drawables · nothing drawn"},
    };
    ASSERT_EQ(played.sheet.tiles.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(played.sheet.tiles[i].caption, expected[i]) << "tile " << i;
    EXPECT_EQ(played.sheet.tiles[2].picture.height, 180); // 1280 x 720
}

// Canvases of extreme proportions still give tiles of at least a pixel each way, within the
// tile box; a scenario without frames steps gives an empty but valid sheet.
TEST_F(SimSheet, ExtremeCanvasesAndEmptyScenarios) {
    const Played played = play(R"({"steps": [{"canvas": [16384, 1]}, {"frames": 1},
        {"canvas": [1, 16384]}, {"frames": 1}, {"canvas": [1, 1]}, {"frames": 1}]})",
                               font);
    ASSERT_EQ(played.sheet.tiles.size(), 3u);
    const std::pair<int32_t, int32_t> sizes[] = {
        {kTileWidth, 1}, {1, zelk::sim::kTileMaxHeight}, {kTileWidth, kTileWidth}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(played.sheet.tiles[i].picture.width, sizes[i].first) << i;
        EXPECT_EQ(played.sheet.tiles[i].picture.height, sizes[i].second) << i;
    }
    const Image sheet = zelk::sim::paintSheet(played.sheet, font);
    EXPECT_EQ(sheet.height, zelk::sim::sheetLayout(played.sheet).height);

    const Played empty = play(R"({"steps": []})", font);
    EXPECT_TRUE(empty.sheet.tiles.empty());
    const Image nothing = zelk::sim::paintSheet(empty.sheet, font);
    EXPECT_GT(nothing.width, 0);
    EXPECT_GT(nothing.height, 0);
    EXPECT_EQ(nothing.pixels.size(),
              static_cast<size_t>(nothing.width) * static_cast<size_t>(nothing.height));
    EXPECT_NE(std::count(nothing.pixels.begin(), nothing.pixels.end(), zelk::sim::Rgb{24, 25, 28}),
              static_cast<ptrdiff_t>(nothing.pixels.size()))
        << "a blank sheet, where it should say that nothing was drawn";
}

} // namespace
