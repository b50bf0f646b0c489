// Canvas calls written out by hand, for tests that paint or check a frame of their own making.
#pragma once

#include "zelkhost/driver.h"

#include <cstdint>
#include <string>
#include <utility>

inline zelkhost::CanvasCall setColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    zelkhost::CanvasCall call;
    call.kind = zelkhost::CanvasCallKind::SetColor;
    call.r = r, call.g = g, call.b = b, call.a = a;
    return call;
}

inline zelkhost::CanvasCall setPosition(int32_t x, int32_t y) {
    zelkhost::CanvasCall call;
    call.kind = zelkhost::CanvasCallKind::SetPosition;
    call.x1 = x, call.y1 = y;
    return call;
}

inline zelkhost::CanvasCall drawRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    zelkhost::CanvasCall call;
    call.kind = zelkhost::CanvasCallKind::DrawRect;
    call.x1 = x1, call.y1 = y1, call.x2 = x2, call.y2 = y2;
    return call;
}

inline zelkhost::CanvasCall drawString(std::string text, float scale) {
    zelkhost::CanvasCall call;
    call.kind = zelkhost::CanvasCallKind::DrawString;
    call.text = std::move(text);
    call.xScale = call.yScale = scale;
    return call;
}
