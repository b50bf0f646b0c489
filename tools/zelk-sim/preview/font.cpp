/*
 * Draws UTF-8 text into an Image with FreeType, glyph by glyph, and locates the font file. open
 * must succeed before drawText, which uses the face without testing it. drawText sets the size,
 * then moves a pen along the text and blends each glyph's coverage into the picture through
 * blendPixel.
 */
#include "preview/font.h"

#include "system/own_program.h"
#include "text/utf8.h"
#include "text/whole_file.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>

namespace zelk::sim {

namespace {

// Text larger than this many pixels per em is not drawn: it could only be a broken scale.
constexpr float kMaxTextPixels = 4096.0f;

} // namespace

Font::~Font() {
    // The face goes first: FT_Done_FreeType also destroys the faces of its library, so the reverse
    // order would release this one twice.
    if (face_) FT_Done_Face(static_cast<FT_Face>(face_));
    if (library_) FT_Done_FreeType(static_cast<FT_Library>(library_));
}

bool Font::open(const std::filesystem::path& path, std::string& error) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        error = "cannot start FreeType";
        return false;
    }
    // Stored before the font is read, so that the destructor releases the library even when the
    // steps below fail.
    library_ = library;
    FT_Face face = nullptr;
    if (!readWholeFile(path, file_) ||
        FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(file_.data()),
                           static_cast<FT_Long>(file_.size()), 0, &face) != 0) {
        error = "cannot open the font " + path.string();
        return false;
    }
    face_ = face;
    return true;
}

std::filesystem::path previewFontPath() {
    return (ownProgramFolder() / ZELK_SIM_FONT_PATH).lexically_normal();
}

void Font::drawText(Image& image, int64_t x, int64_t y, std::string_view text, float xScale,
                    float yScale, const uint8_t color[4]) {
    const float width = kBaseTextPixels * xScale;
    const float height = kBaseTextPixels * yScale;
    // NaN, zero, negative and absurd scales draw nothing.
    if (width <= 0.0f || height <= 0.0f || width > kMaxTextPixels || height > kMaxTextPixels ||
        std::isnan(width) || std::isnan(height))
        return;
    auto* face = static_cast<FT_Face>(face_);
    // Sizes are in 64ths of a point, and at 72 dpi a point is one pixel: 11 pixels at scale 1.5
    // are 16.5, passed as 1056.
    if (FT_Set_Char_Size(face, std::lround(width * 64.0f), std::lround(height * 64.0f), 72, 72) !=
        0)
        return;
    // Positions in 26.6 fixed point, as FreeType measures.
    const int64_t baseline = y + (face->size->metrics.ascender + 32) / 64;
    int64_t pen = x * 64;
    FT_UInt previous = 0;
    for (size_t at = 0; at < text.size();) {
        const Utf8Character character = decodeUtf8(text.substr(at));
        at += character.length;
        const FT_UInt glyph = FT_Get_Char_Index(face, character.codePoint);
        // Kerning needs a pair of real glyphs; index 0 stands for a character the font lacks.
        if (previous && glyph && FT_HAS_KERNING(face)) {
            FT_Vector kerning{};
            FT_Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &kerning);
            pen += kerning.x;
        }
        previous = glyph;
        // A glyph that fails to load is left out and does not move the pen.
        if (FT_Load_Glyph(face, glyph, FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
            const int64_t left = (pen + 32) / 64 + slot->bitmap_left;
            const int64_t top = baseline - slot->bitmap_top;
            for (unsigned row = 0; row < bitmap.rows; ++row) {
                const int64_t py = top + row;
                if (py < 0 || py >= image.height) continue;
                // Rows are pitch bytes apart, which can differ from the bitmap's width.
                const unsigned char* coverage =
                    bitmap.buffer + static_cast<ptrdiff_t>(row) * bitmap.pitch;
                for (unsigned column = 0; column < bitmap.width; ++column) {
                    const int64_t px = left + column;
                    if (px < 0 || px >= image.width || coverage[column] == 0) continue;
                    // Coverage scales the colour's alpha, rounded to nearest: coverage 128 with
                    // alpha 173 gives 87.
                    blendPixel(image, px, py, color, (coverage[column] * color[3] + 127u) / 255u);
                }
            }
        }
        pen += slot->advance.x;
    }
}

} // namespace zelk::sim
