// The three drawing passes the benchmarks compare, all drawing the same frame on the stand-in
// host: the plugin's own render (loaded from the built module), the floor and a naive pass.
#pragma once

#include "zelkhost/canvas.h"
#include "zelkhost/cvar.h"
#include "zelkhost/game.h"

#include <string>
#include <vector>

namespace zelk::bench {

// What the plugin drew in one frame, captured from the host's record of it, so that the floor can
// draw the same things without computing any of them.
struct RecordedRow {
    Vector2 position;
    std::string text;
};

struct RecordedFrame {
    unsigned char background[4] = {};
    Vector2 rectTopLeft, rectBottomRight;
    Vector2 titlePosition;
    unsigned char textColor[4] = {};
    std::string title;
    float titleScale = 0.0f;
    std::vector<RecordedRow> rows;
    float rowScale = 0.0f;
};

// The least any implementation of the drawing pass can cost: every host call render makes, in
// the same order and with texts of the same lengths, and none of render's own work. The values
// it reads are thrown away; what it draws comes from `frame`. Registered as a drawable: called by
// the host once per frame on its thread; the handles and `frame` must outlive the registration.
void floorPass(const RecordedFrame& frame, GameWrapper& game, CVarManagerWrapper& cvars,
               CanvasWrapper& canvas);

// The same behaviour as render, written the obvious way: lists cleared and refilled every frame,
// a text stream per number, each row's text concatenated from pieces. Called like floorPass.
void naivePass(GameWrapper& game, CVarManagerWrapper& cvars, CanvasWrapper& canvas);

} // namespace zelk::bench
