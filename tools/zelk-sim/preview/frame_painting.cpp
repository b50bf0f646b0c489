/*
 * Replays a frame's canvas calls onto an image and supplies the picture beneath them. paintFrame
 * carries the current colour and position from call to call, so each rectangle or string depends
 * on the settings that came before it.
 */
#include "preview/frame_painting.h"

namespace zelk::sim {

Image makeBackdrop(int32_t width, int32_t height) {
    Image image(width, height);
    constexpr int32_t kSquare = 32;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // Pixel (40, 10) lies in square (1, 0), an odd sum, and becomes the dark (44, 46, 50).
            const bool light = ((x / kSquare) + (y / kSquare)) % 2 == 0;
            const uint8_t level = light ? 58 : 44;
            image.at(x, y) = {level, static_cast<uint8_t>(level + 2),
                              static_cast<uint8_t>(level + 6)};
        }
    return image;
}

const Image& Backdrop::forCanvas(Vector2 canvas) {
    // Only the size is compared, so picture must be set before the first call. The returned
    // reference shows the new contents after a call with another size.
    if (scaled.width != canvas.X || scaled.height != canvas.Y)
        scaled =
            picture ? scaleImage(*picture, canvas.X, canvas.Y) : makeBackdrop(canvas.X, canvas.Y);
    return scaled;
}

void paintFrame(std::span<const zelk::host::CanvasCall> calls, Font& font, Image& image) {
    uint8_t color[4] = {255, 255, 255, 255};
    int64_t x = 0, y = 0;
    for (const zelk::host::CanvasCall& call : calls) {
        switch (call.kind) {
        case zelk::host::CanvasCallKind::SetColor:
            color[0] = call.r;
            color[1] = call.g;
            color[2] = call.b;
            color[3] = call.a;
            break;
        case zelk::host::CanvasCallKind::SetPosition:
            x = call.x1;
            y = call.y1;
            break;
        case zelk::host::CanvasCallKind::DrawRect:
            fillRect(image, call.x1, call.y1, call.x2, call.y2, color);
            break;
        case zelk::host::CanvasCallKind::DrawString:
            font.drawText(image, x, y, call.text, call.xScale, call.yScale, color);
            break;
        }
    }
}

} // namespace zelk::sim
