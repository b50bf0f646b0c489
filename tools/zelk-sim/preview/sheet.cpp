#include "preview/sheet.h"

#include "text/utf8.h"

#include <algorithm>
#include <cmath>

namespace zelk::sim {

namespace {

// Caption lines longer than this are cut (and end in "…"), to fit the tile's width.
constexpr size_t kMaxCaptionBytes = 42;
// At most this many step lines under a tile; the last says how many more there were.
constexpr size_t kMaxStepLines = 4;

constexpr int32_t kMargin = 16;        // around the sheet
constexpr int32_t kColumnGap = 16;     // between tiles side by side
constexpr int32_t kRowGap = 18;        // between a caption and the tiles below
constexpr int32_t kCaptionTop = 7;     // between a picture and its caption
constexpr int32_t kLineHeight = 17;    // caption lines
constexpr float kCaptionPixels = 13.0; // caption text size
constexpr uint8_t kSheetColour[4] = {24, 25, 28, 255};
constexpr uint8_t kStepColour[4] = {232, 234, 238, 255};
constexpr uint8_t kFrameColour[4] = {150, 156, 166, 255};

// `text` when it has `limit` bytes or fewer; otherwise its start, cut at a UTF-8 character
// boundary before byte `limit`, and "…".
std::string shortened(std::string text, size_t limit) {
    if (text.size() <= limit) return text;
    text.resize(utf8CharacterStart(text, limit - 1)); // and "…" makes `limit` characters at most
    return text + "…";
}

// The picture of a canvas scaled to fit the tile box, at least one pixel each way.
Vector2 tileSize(Vector2 canvas) {
    int64_t width = kTileWidth;
    int64_t height = std::llround(static_cast<double>(canvas.Y) * kTileWidth / canvas.X);
    if (height > kTileMaxHeight) {
        height = kTileMaxHeight;
        width = std::llround(static_cast<double>(canvas.X) * kTileMaxHeight / canvas.Y);
    }
    return {static_cast<int32_t>(std::max<int64_t>(width, 1)),
            static_cast<int32_t>(std::max<int64_t>(height, 1))};
}

void paste(const Image& picture, Image& onto, int32_t left, int32_t top) {
    const int32_t width = std::min(picture.width, onto.width - left);
    if (width <= 0) return;
    for (int32_t y = 0; y < picture.height && top + y < onto.height; ++y)
        std::copy_n(&picture.at(0, y), width, &onto.at(left, top + y));
}

} // namespace

size_t sheetTileCount(const Scenario& scenario) {
    return static_cast<size_t>(
        std::count_if(scenario.steps.begin(), scenario.steps.end(),
                      [](const Step& step) { return step.kind == StepKind::Frames; }));
}

void addSheetStep(Sheet& sheet, const Step& step) {
    if (step.kind != StepKind::Frames) {
        sheet.stepsSinceTile.push_back(describeStep(step));
        return;
    }
    SheetTile& tile = sheet.tiles.emplace_back();
    std::vector<std::string>& steps = sheet.stepsSinceTile;
    if (steps.empty()) steps.emplace_back(sheet.tiles.size() == 1 ? "start" : "no other step");
    for (size_t i = 0; i < steps.size(); ++i) {
        if (i + 1 == kMaxStepLines && steps.size() > kMaxStepLines) {
            tile.caption.push_back("… " + std::to_string(steps.size() - i) + " more steps");
            break;
        }
        tile.caption.push_back(shortened(std::move(steps[i]), kMaxCaptionBytes));
    }
    steps.clear();
    sheet.firstFrame = 0;
    sheet.framesLeft = step.frames;
}

void addSheetFrame(Sheet& sheet, const zelk::host::Host& host, FrameInfo frame, Font& font,
                   Backdrop& backdrop) {
    if (sheet.framesLeft <= 0 || sheet.tiles.empty()) return;
    if (sheet.firstFrame == 0) sheet.firstFrame = frame.number;
    if (--sheet.framesLeft > 0) return;

    SheetTile& tile = sheet.tiles.back();
    tile.drawn = !host.frameCalls().empty();
    std::string line =
        sheet.firstFrame == frame.number
            ? "frame " + std::to_string(frame.number)
            : "frames " + std::to_string(sheet.firstFrame) + "–" + std::to_string(frame.number);
    line += " · " + std::to_string(frame.drawables) +
            (frame.drawables == 1 ? " drawable" : " drawables");
    if (!tile.drawn) line += " · nothing drawn";
    tile.caption.push_back(std::move(line));

    const Vector2 canvas = host.canvasSize();
    if (canvas.X <= 0 || canvas.Y <= 0) return;
    Image image = backdrop.forCanvas(canvas);
    paintFrame(host.frameCalls(), font, image);
    const Vector2 size = tileSize(canvas);
    tile.picture = scaleImage(image, size.X, size.Y);
}

SheetLayout sheetLayout(const Sheet& sheet) {
    SheetLayout layout;
    size_t lines = 1;
    for (const SheetTile& tile : sheet.tiles) {
        layout.pictureHeight = std::max(layout.pictureHeight, tile.picture.height);
        lines = std::max(lines, tile.caption.size());
    }
    const auto count = static_cast<int32_t>(std::min(sheet.tiles.size(), kMaxSheetTiles));
    layout.columns = std::clamp(count, 1, kSheetColumns);
    layout.rows = std::max((count + layout.columns - 1) / layout.columns, 1);
    layout.margin = kMargin;
    layout.cellHeight = layout.pictureHeight + kCaptionTop +
                        static_cast<int32_t>(std::min(lines, kMaxStepLines + 1)) * kLineHeight;
    layout.width = 2 * kMargin + layout.columns * kTileWidth + (layout.columns - 1) * kColumnGap;
    layout.height = 2 * kMargin + layout.rows * layout.cellHeight + (layout.rows - 1) * kRowGap;
    return layout;
}

Vector2 tileOrigin(const SheetLayout& layout, size_t index) {
    const auto column = static_cast<int32_t>(index % static_cast<size_t>(layout.columns));
    const auto row = static_cast<int32_t>(index / static_cast<size_t>(layout.columns));
    return {layout.margin + column * (kTileWidth + kColumnGap),
            layout.margin + row * (layout.cellHeight + kRowGap)};
}

Image paintSheet(const Sheet& sheet, Font& font) {
    const SheetLayout layout = sheetLayout(sheet);
    Image sheetImage(layout.width, layout.height);
    fillRect(sheetImage, 0, 0, layout.width, layout.height, kSheetColour);
    const float scale = kCaptionPixels / kBaseTextPixels;
    if (sheet.tiles.empty())
        font.drawText(sheetImage, kMargin, kMargin + kCaptionTop, "no frames step: nothing drawn",
                      scale, scale, kFrameColour);
    Image cell(kTileWidth, layout.cellHeight);
    const size_t count = std::min(sheet.tiles.size(), kMaxSheetTiles);
    for (size_t i = 0; i < count; ++i) {
        const SheetTile& tile = sheet.tiles[i];
        // Drawn in a cell of its own, so that a long caption line ends at the tile's edge.
        fillRect(cell, 0, 0, cell.width, cell.height, kSheetColour);
        paste(tile.picture, cell, (kTileWidth - tile.picture.width) / 2, 0);
        int32_t y = layout.pictureHeight + kCaptionTop;
        for (size_t line = 0; line < tile.caption.size(); ++line, y += kLineHeight)
            font.drawText(cell, 1, y, tile.caption[line], scale, scale,
                          line + 1 == tile.caption.size() ? kFrameColour : kStepColour);
        const Vector2 origin = tileOrigin(layout, i);
        paste(cell, sheetImage, origin.X, origin.Y);
    }
    return sheetImage;
}

} // namespace zelk::sim
