// Canvas calls written out by hand, for tests that paint or check a frame of their own making.
#pragma once

#include "zelkhost/driver.h"

#include <cstdint>
#include <string>
#include <utility>

// Like the other helpers here, this sets the kind and the fields that go with it; the rest stay as
// CanvasCall initializes them.
inline zelk::host::CanvasCall setColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    zelk::host::CanvasCall call;
    call.kind = zelk::host::CanvasCallKind::SetColor;
    call.r = r, call.g = g, call.b = b, call.a = a;
    return call;
}

// The position shares x1 and y1 with a rectangle's first point.
inline zelk::host::CanvasCall setPosition(int32_t x, int32_t y) {
    zelk::host::CanvasCall call;
    call.kind = zelk::host::CanvasCallKind::SetPosition;
    call.x1 = x, call.y1 = y;
    return call;
}

inline zelk::host::CanvasCall drawRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    zelk::host::CanvasCall call;
    call.kind = zelk::host::CanvasCallKind::DrawRect;
    call.x1 = x1, call.y1 = y1, call.x2 = x2, call.y2 = y2;
    return call;
}

// One scale serves both axes. The call carries no position, so a test that needs one puts a
// setPosition call before it.
inline zelk::host::CanvasCall drawString(std::string text, float scale) {
    zelk::host::CanvasCall call;
    call.kind = zelk::host::CanvasCallKind::DrawString;
    call.text = std::move(text);
    call.xScale = call.yScale = scale;
    return call;
}
