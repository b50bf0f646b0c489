// The PNG preview: a software rasterizer for the canvas calls a frame made, with FreeType for
// text and libpng for files.
#pragma once

#include "zelkhost/driver.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// Pixel size of DrawString text at scale 1: at the rows' scale of 1.5, a line of DejaVu Sans
// (ascender to descender, 1.164 em) is 19.2 pixels and fits the panel's 20-pixel row spacing.
inline constexpr float kBaseTextPixels = 11.0f;

// Blends the colour over [x1, x2) × [y1, y2), the part of it inside the picture; corners given
// the other way round cover nothing.
void fillRect(Image& image, int64_t x1, int64_t y1, int64_t x2, int64_t y2, const uint8_t color[4]);

// The neutral dark backdrop with a faint checker, which shows through translucent fills.
Image makeBackdrop(int32_t width, int32_t height);

// `source` scaled to width × height: each pixel the average of the area it covers when the
// picture shrinks both ways, so that small text stays legible as shapes; bilinear otherwise.
Image scaleImage(const Image& source, int32_t width, int32_t height);

// What frames are painted over: a picture (--background) scaled to the canvas, or the backdrop;
// kept until the canvas size changes.
struct Backdrop {
    std::optional<Image> picture;
    Image scaled;

    const Image& forCanvas(Vector2 canvas);
};

// Reads a PNG file as opaque RGB (transparent parts over black).
bool readPng(const std::filesystem::path& path, Image& image, std::string& error);

// Writes the picture under a temporary name beside `path`, then renames it into place, so that a
// failed write leaves no half-written file. libpng's best filter for each row and zlib's default
// level: the smallest file, for pictures written once (the sheet, overlay.png).
bool writePng(const Image& image, const std::filesystem::path& path, std::string& error);

// Writes PNG frames, one after another, the same way as writePng but several times faster for a
// file a little larger: every row filtered with Up (a frame is mostly the same from row to row)
// and the whole compressed by libdeflate at its fastest level. A frame that would not compress to
// half its size (one over a photograph, whose grain defeats compression) is stored instead, in
// uncompressed deflate blocks: a file at most about twice as large for a small part of the work.
// Which way a frame goes is judged from a sample of its rows. Keeps its buffers between frames.
class FastPngWriter {
public:
    FastPngWriter();
    ~FastPngWriter();
    FastPngWriter(const FastPngWriter&) = delete;
    FastPngWriter& operator=(const FastPngWriter&) = delete;

    bool write(const Image& image, const std::filesystem::path& path, std::string& error);

private:
    bool compressesWell(const Image& image);

    void* compressor_ = nullptr; // libdeflate_compressor, fastest level
    void* storer_ = nullptr;     // libdeflate_compressor, level 0: stored blocks only
    std::vector<uint8_t> filtered_, sample_, sampleCompressed_, file_;
};

// A TrueType font opened with FreeType.
class Font {
public:
    Font() = default;
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // Reads the font file whole, so that any path the file system takes opens on every platform.
    bool open(const std::filesystem::path& path, std::string& error);
    // Draws anti-aliased text with its top-left corner at (x, y), at kBaseTextPixels scaled by
    // xScale and yScale, blended in the colour. Bytes are read as UTF-8; a byte that is not part
    // of a valid sequence draws as U+FFFD.
    void drawText(Image& image, int64_t x, int64_t y, std::string_view text, float xScale,
                  float yScale, const uint8_t color[4]);

private:
    void* library_ = nullptr; // FT_Library
    void* face_ = nullptr;    // FT_Face
    std::string file_;        // the font file, which FreeType reads from while the face is open
};

// The font zelk-sim draws text with: the copy that the build and the install put beside the
// running program (ZELK_SIM_FONT_PATH, relative to its folder).
std::filesystem::path previewFontPath();

// Paints a frame's canvas calls, in order, over what `image` holds. The canvas starts each
// frame with opaque white and position (0, 0).
void paintFrame(std::span<const zelk::host::CanvasCall> calls, Font& font, Image& image);

} // namespace zelk::sim
