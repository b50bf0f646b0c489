// A frame's picture: the canvas calls the frame made, painted over a backdrop.
#pragma once

#include "preview/font.h"
#include "preview/image.h"
#include "zelkhost/driver.h"

#include <cstdint>
#include <optional>
#include <span>

namespace zelk::sim {

// The neutral dark backdrop with a faint checker, which shows through translucent fills.
Image makeBackdrop(int32_t width, int32_t height);

// What frames are painted over: a picture (--background) scaled to the canvas, or the backdrop;
// kept until the canvas size changes.
struct Backdrop {
    std::optional<Image> picture;
    Image scaled;

    const Image& forCanvas(Vector2 canvas);
};

// Paints a frame's canvas calls, in order, over what `image` holds. The canvas starts each
// frame with opaque white and position (0, 0).
void paintFrame(std::span<const zelk::host::CanvasCall> calls, Font& font, Image& image);

} // namespace zelk::sim
