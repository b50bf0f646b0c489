// The frame's drawing surface.
//
// The host hands every registered drawable its own CanvasWrapper, by value, once per frame
// (see GameWrapper::RegisterDrawable). A canvas is valid only during that call. Drawing calls
// are recorded by the host in the order they are made; positions and sizes are in canvas pixels.
#pragma once

#include "export.h"
#include "live_object.h"

#include <cstdint>
#include <string>

// A pair of signed 32-bit integers: a canvas size, a position or a corner, in pixels.
struct Vector2 {
    int32_t X = 0;
    int32_t Y = 0;
};

class ZELKHOST_API CanvasWrapper {
public:
    // Called by the plugin on the host's thread during a drawable call.
    Vector2 GetSize() const; // X is the width, Y the height
    // Colour of whatever is drawn next, 8 bits per channel.
    void SetColor(unsigned char red, unsigned char green, unsigned char blue, unsigned char alpha);
    // Where the next DrawString puts the top-left corner of its text.
    void SetPosition(Vector2 position);
    // Fills the rectangle between the two corners in the current colour.
    void DrawRect(Vector2 topLeft, Vector2 bottomRight);
    // Draws the text at the current position in the current colour. The text is taken by
    // value: the host keeps its own copy.
    void DrawString(std::string text, float xScale, float yScale);

    // Made by the host only.
    explicit CanvasWrapper(zelk::host::HostState* host);

private:
    zelk::host::LiveObject host_;
};
