// The pictures the preview paints: opaque RGB images, colours blended over them, and scaling.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelk::sim {

// One pixel: red, green, blue.
using Rgb = std::array<uint8_t, 3>;
static_assert(sizeof(Rgb) == 3, "libpng reads and writes the pixels as 3 bytes each");

// An opaque RGB picture, rows top to bottom.
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<Rgb> pixels;

    Image() = default;
    Image(int32_t w, int32_t h, Rgb fill = {})
        : width(w), height(h), pixels(static_cast<size_t>(w) * static_cast<size_t>(h), fill) {}

    // Pixel (x, y), for x and y inside the picture.
    Rgb& at(int64_t x, int64_t y) { return pixels[index(x, y)]; }
    const Rgb& at(int64_t x, int64_t y) const { return pixels[index(x, y)]; }

private:
    size_t index(int64_t x, int64_t y) const {
        return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
    }
};

// Blends the colour's red, green and blue over pixel (x, y), inside the picture, at `alpha`
// (0 to 255) rather than the colour's own.
void blendPixel(Image& image, int64_t x, int64_t y, const uint8_t color[4], uint32_t alpha);

// Blends the colour over [x1, x2) × [y1, y2), the part of it inside the picture; corners given
// the other way round cover nothing.
void fillRect(Image& image, int64_t x1, int64_t y1, int64_t x2, int64_t y2, const uint8_t color[4]);

// `source` scaled to width × height: each pixel the average of the area it covers when the
// picture shrinks both ways, so that small text stays legible as shapes; bilinear otherwise.
Image scaleImage(const Image& source, int32_t width, int32_t height);

} // namespace zelk::sim
