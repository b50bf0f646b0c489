// Text in the preview: a TrueType font, drawn with FreeType.
#pragma once

#include "preview/image.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zelk::sim {

// Pixel size of DrawString text at scale 1: at the rows' scale of 1.5, a line of DejaVu Sans
// (ascender to descender, 1.164 em) is 19.2 pixels and fits the panel's 20-pixel row spacing.
inline constexpr float kBaseTextPixels = 11.0f;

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

} // namespace zelk::sim
