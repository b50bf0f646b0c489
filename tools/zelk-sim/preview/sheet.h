// The timeline sheet: one picture of a whole scenario, a tile per `frames` step showing the
// step's last frame, captioned with the steps that led to it.
#pragma once

#include "preview/font.h"
#include "preview/frame_painting.h"
#include "preview/image.h"
#include "scenario/scenario.h"

#include <string>
#include <vector>

namespace zelk::sim {

// Tiles show the whole canvas scaled to fit this box, keeping its proportions.
inline constexpr int32_t kTileWidth = 320;
inline constexpr int32_t kTileMaxHeight = 320;
// Tiles per row.
inline constexpr int32_t kSheetColumns = 3;
// A sheet holds at most this many tiles (about 120 MB of picture).
inline constexpr size_t kMaxSheetTiles = 256;

struct SheetTile {
    // The lines under the picture: the steps since the previous tile, one a line, then the
    // frame numbers, the number of registered drawables and, when the frame drew nothing,
    // "nothing drawn".
    std::vector<std::string> caption;
    Image picture; // the step's last frame, scaled down
    bool drawn = false;
};

// Collects the tiles while a scenario plays: addSheetStep before each step, addSheetFrame
// after each drawn frame.
struct Sheet {
    std::vector<SheetTile> tiles;
    std::vector<std::string> stepsSinceTile;
    int64_t firstFrame = 0; // of the `frames` step being played
    int64_t framesLeft = 0;
};

// The tiles a scenario's sheet has: one per `frames` step.
size_t sheetTileCount(const Scenario& scenario);

void addSheetStep(Sheet& sheet, const Step& step);
// Paints the tile when this is the last frame of its step.
void addSheetFrame(Sheet& sheet, const zelk::host::Host& host, FrameInfo frame, Font& font,
                   Backdrop& backdrop);

// Where the tiles go on the sheet: rows of kSheetColumns cells, each cell as tall as the
// tallest picture and the longest caption.
struct SheetLayout {
    int32_t columns = 1, rows = 1;
    int32_t margin = 0; // around the sheet
    int32_t pictureHeight = 0;
    int32_t cellHeight = 0; // picture and caption
    int32_t width = 0, height = 0;
};
SheetLayout sheetLayout(const Sheet& sheet);
// The top-left corner of tile `index`'s cell.
Vector2 tileOrigin(const SheetLayout& layout, size_t index);

// The tiles in rows, each with its caption under it.
Image paintSheet(const Sheet& sheet, Font& font);

} // namespace zelk::sim
