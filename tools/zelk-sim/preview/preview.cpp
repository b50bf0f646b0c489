#include "preview/preview.h"
#include "system/own_program.h"
#include "text/whole_file.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>

namespace zelk::sim {

namespace {

// Pictures larger than this many pixels are refused rather than allocated.
constexpr uint64_t kMaxImagePixels = uint64_t{1} << 26;

// Text larger than this many pixels per em is not drawn: it could only be a broken scale.
constexpr float kMaxTextPixels = 4096.0f;

uint8_t blend(uint8_t source, uint8_t destination, uint32_t alpha) {
    return static_cast<uint8_t>((source * alpha + destination * (255 - alpha) + 127) / 255);
}

void blendPixel(Image& image, int64_t x, int64_t y, const uint8_t color[4], uint32_t alpha) {
    Rgb& pixel = image.at(x, y);
    for (size_t channel = 0; channel < 3; ++channel)
        pixel[channel] = blend(color[channel], pixel[channel], alpha);
}

// The next code point of UTF-8 text, advancing `at`; U+FFFD for a byte that starts no valid
// sequence (overlong forms, surrogates and values past U+10FFFF included).
char32_t nextCodePoint(std::string_view text, size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at++]);
    if (lead < 0x80) return lead;
    int length = 0;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 1, value = lead & 0x1Fu;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 2, value = lead & 0x0Fu;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 3, value = lead & 0x07u;
    else
        return U'\uFFFD';
    if (text.size() - at < static_cast<size_t>(length)) return U'\uFFFD';
    for (int i = 0; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + static_cast<size_t>(i)]);
        if ((next & 0xC0u) != 0x80u) return U'\uFFFD';
        value = (value << 6) | (next & 0x3Fu);
    }
    const char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return U'\uFFFD';
    at += static_cast<size_t>(length);
    return value;
}

// One axis of an area average: the source pixels a target pixel covers, from `first`, and how
// much of each. Target pixel i covers [i × source / target, (i + 1) × source / target).
struct Coverage {
    int32_t first = 0;
    std::vector<double> weights; // sum to 1
};

std::vector<Coverage> areaCoverage(int32_t source, int32_t target) {
    std::vector<Coverage> axis(static_cast<size_t>(target));
    const double step = static_cast<double>(source) / target;
    for (int32_t i = 0; i < target; ++i) {
        const double begin = i * step;
        const double end = std::min((i + 1) * step, static_cast<double>(source));
        Coverage& cover = axis[static_cast<size_t>(i)];
        cover.first = static_cast<int32_t>(begin);
        for (int32_t s = cover.first; s < source && s < end; ++s)
            cover.weights.push_back((std::min(end, s + 1.0) - std::max(begin, 1.0 * s)) / step);
    }
    return axis;
}

Image averageArea(const Image& source, int32_t width, int32_t height) {
    const std::vector<Coverage> columns = areaCoverage(source.width, width);
    const std::vector<Coverage> rows = areaCoverage(source.height, height);
    // Each source row averaged across first, then those rows averaged down.
    using Sums = std::array<double, 3>;
    std::vector<std::vector<Sums>> across(static_cast<size_t>(source.height),
                                          std::vector<Sums>(static_cast<size_t>(width)));
    for (int32_t y = 0; y < source.height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const Coverage& cover = columns[static_cast<size_t>(x)];
            Sums& sums = across[static_cast<size_t>(y)][static_cast<size_t>(x)];
            for (size_t k = 0; k < cover.weights.size(); ++k) {
                const Rgb& in = source.at(cover.first + static_cast<int32_t>(k), y);
                for (size_t channel = 0; channel < 3; ++channel)
                    sums[channel] += in[channel] * cover.weights[k];
            }
        }
    Image image(width, height);
    for (int32_t y = 0; y < height; ++y) {
        const Coverage& cover = rows[static_cast<size_t>(y)];
        for (int32_t x = 0; x < width; ++x)
            for (size_t channel = 0; channel < 3; ++channel) {
                double sum = 0;
                for (size_t k = 0; k < cover.weights.size(); ++k)
                    sum += across[static_cast<size_t>(cover.first) + k][static_cast<size_t>(x)]
                                 [channel] *
                           cover.weights[k];
                image.at(x, y)[channel] =
                    static_cast<uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
            }
    }
    return image;
}

Image interpolate(const Image& source, int32_t width, int32_t height) {
    Image image(width, height);
    const double xStep = static_cast<double>(source.width) / width;
    const double yStep = static_cast<double>(source.height) / height;
    auto sourceAt = [&](int32_t x, int32_t y, size_t channel) {
        return static_cast<double>(source.at(x, y)[channel]);
    };
    for (int32_t y = 0; y < height; ++y) {
        const double sy = std::clamp((y + 0.5) * yStep - 0.5, 0.0, source.height - 1.0);
        const auto y0 = static_cast<int32_t>(sy);
        const int32_t y1 = std::min(y0 + 1, source.height - 1);
        const double fy = sy - y0;
        for (int32_t x = 0; x < width; ++x) {
            const double sx = std::clamp((x + 0.5) * xStep - 0.5, 0.0, source.width - 1.0);
            const auto x0 = static_cast<int32_t>(sx);
            const int32_t x1 = std::min(x0 + 1, source.width - 1);
            const double fx = sx - x0;
            for (size_t channel = 0; channel < 3; ++channel) {
                const double top =
                    sourceAt(x0, y0, channel) * (1 - fx) + sourceAt(x1, y0, channel) * fx;
                const double bottom =
                    sourceAt(x0, y1, channel) * (1 - fx) + sourceAt(x1, y1, channel) * fx;
                image.at(x, y)[channel] =
                    static_cast<uint8_t>(std::lround(top * (1 - fy) + bottom * fy));
            }
        }
    }
    return image;
}

} // namespace

void fillRect(Image& image, int64_t x1, int64_t y1, int64_t x2, int64_t y2,
              const uint8_t color[4]) {
    x1 = std::max<int64_t>(x1, 0);
    y1 = std::max<int64_t>(y1, 0);
    x2 = std::min<int64_t>(x2, image.width);
    y2 = std::min<int64_t>(y2, image.height);
    for (int64_t y = y1; y < y2; ++y)
        for (int64_t x = x1; x < x2; ++x)
            blendPixel(image, x, y, color, color[3]);
}

Image makeBackdrop(int32_t width, int32_t height) {
    Image image(width, height);
    constexpr int32_t kSquare = 32;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const bool light = ((x / kSquare) + (y / kSquare)) % 2 == 0;
            const uint8_t level = light ? 58 : 44;
            image.at(x, y) = {level, static_cast<uint8_t>(level + 2),
                              static_cast<uint8_t>(level + 6)};
        }
    return image;
}

Image scaleImage(const Image& source, int32_t width, int32_t height) {
    if (width <= source.width && height <= source.height) return averageArea(source, width, height);
    return interpolate(source, width, height);
}

const Image& Backdrop::forCanvas(Vector2 canvas) {
    if (scaled.width != canvas.X || scaled.height != canvas.Y)
        scaled =
            picture ? scaleImage(*picture, canvas.X, canvas.Y) : makeBackdrop(canvas.X, canvas.Y);
    return scaled;
}

bool readPng(const std::filesystem::path& path, Image& image, std::string& error) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.string().c_str())) {
        error = "cannot read " + path.string() + ": " + png.message;
        return false;
    }
    if (static_cast<uint64_t>(png.width) * png.height > kMaxImagePixels) {
        png_image_free(&png);
        error = path.string() + " is too large (" + std::to_string(png.width) + "x" +
                std::to_string(png.height) + ")";
        return false;
    }
    png.format = PNG_FORMAT_RGB; // the 3 bytes of an Rgb
    image = Image(static_cast<int32_t>(png.width), static_cast<int32_t>(png.height));
    const png_color black{0, 0, 0};
    if (!png_image_finish_read(&png, &black, image.pixels.data(), 0, nullptr)) {
        error = "cannot read " + path.string() + ": " + png.message;
        png_image_free(&png);
        return false;
    }
    return true;
}

bool writePng(const Image& image, const std::filesystem::path& path, std::string& error) {
    const std::filesystem::path partial = partialPath(path);
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&png, partial.string().c_str(), 0, image.pixels.data(), 0,
                                 nullptr)) {
        error = "cannot write " + path.string() + ": " + png.message;
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        return false;
    }
    return renameIntoPlace(partial, path, error);
}

namespace {

// Writes the word big-endian, as PNG has its numbers; returns where it ends.
uint8_t* putWord(uint8_t* at, uint32_t word) {
    at[0] = static_cast<uint8_t>(word >> 24);
    at[1] = static_cast<uint8_t>(word >> 16);
    at[2] = static_cast<uint8_t>(word >> 8);
    at[3] = static_cast<uint8_t>(word);
    return at + 4;
}

// out[i] = line[i] - above[i], each byte modulo 256: eight bytes at a time, with no borrow from
// one byte into the next, which is a third of the work of one byte at a time.
void subtractRows(const uint8_t* line, const uint8_t* above, uint8_t* out, size_t size) {
    constexpr uint64_t high = 0x8080808080808080u;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t a = 0, b = 0;
        std::memcpy(&a, line + i, 8);
        std::memcpy(&b, above + i, 8);
        const uint64_t difference = ((a | high) - (b & ~high)) ^ ((a ^ ~b) & high);
        std::memcpy(out + i, &difference, 8);
    }
    for (; i < size; ++i)
        out[i] = static_cast<uint8_t>(line[i] - above[i]);
}

// Completes the chunk at `at` whose data, `size` bytes, is already in place after its length and
// type: writes those, and the CRC of type and data after it; returns where the chunk ends.
uint8_t* finishChunk(uint8_t* at, const char* type, size_t size) {
    putWord(at, static_cast<uint32_t>(size));
    std::memcpy(at + 4, type, 4);
    return putWord(at + 8 + size, libdeflate_crc32(0, at + 4, size + 4));
}

// The sample a frame is judged by: a band of kSampleBandRows rows from the middle of each
// sixteenth of the picture, so that a photograph under a panel, or a panel over the backdrop,
// shows in it as in the whole (32 of a 1080p frame's 1080 rows); a picture of no more rows than
// the bands is taken whole.
constexpr size_t kSampleBands = 16;
constexpr size_t kSampleBandRows = 2;

// Row y filtered with Up: the filter type, 2, then each byte less the byte above it (the first
// row's bytes as they are).
void filterUp(const uint8_t* pixels, size_t row, size_t y, uint8_t* out) {
    out[0] = 2;
    const uint8_t* line = pixels + y * row;
    if (y == 0)
        std::memcpy(out + 1, line, row);
    else
        subtractRows(line, line - row, out + 1, row);
}

} // namespace

FastPngWriter::FastPngWriter()
    : compressor_(libdeflate_alloc_compressor(1)), storer_(libdeflate_alloc_compressor(0)) {}

FastPngWriter::~FastPngWriter() {
    libdeflate_free_compressor(static_cast<libdeflate_compressor*>(compressor_));
    libdeflate_free_compressor(static_cast<libdeflate_compressor*>(storer_));
}

// Whether the sample's rows, filtered as a compressed frame's are, compress to at most half their
// size at the fastest level. Storing a frame that fails makes a file at most about twice as large.
bool FastPngWriter::compressesWell(const Image& image) {
    const size_t row = static_cast<size_t>(image.width) * 3;
    const auto height = static_cast<size_t>(image.height);
    const auto* pixels = reinterpret_cast<const uint8_t*>(image.pixels.data());
    const bool whole = height <= kSampleBands * kSampleBandRows;
    const size_t bands = whole ? 1 : kSampleBands;
    const size_t bandRows = whole ? height : kSampleBandRows;
    sample_.resize(bands * bandRows * (row + 1));
    uint8_t* out = sample_.data();
    for (size_t band = 0; band < bands; ++band) {
        const size_t first = whole ? 0 : band * height / bands + (height / bands - bandRows) / 2;
        for (size_t y = first; y < first + bandRows; ++y, out += row + 1)
            filterUp(pixels, row, y, out);
    }
    auto* compressor = static_cast<libdeflate_compressor*>(compressor_);
    sampleCompressed_.resize(libdeflate_deflate_compress_bound(compressor, sample_.size()));
    const size_t compressed =
        libdeflate_deflate_compress(compressor, sample_.data(), sample_.size(),
                                    sampleCompressed_.data(), sampleCompressed_.size());
    return compressed != 0 && compressed * 2 <= sample_.size();
}

bool FastPngWriter::write(const Image& image, const std::filesystem::path& path,
                          std::string& error) {
    if (!compressor_ || !storer_) {
        error = "cannot write " + path.string() + ": out of memory";
        return false;
    }
    const bool store = !compressesWell(image);
    // Each row: its filter type, then its bytes: Up where the frame is compressed; None (the
    // bytes as they are) where it is stored, which filtering would not make any smaller.
    const size_t row = static_cast<size_t>(image.width) * 3;
    const auto* pixels = reinterpret_cast<const uint8_t*>(image.pixels.data());
    filtered_.resize((row + 1) * static_cast<size_t>(image.height));
    for (size_t y = 0; y < static_cast<size_t>(image.height); ++y) {
        uint8_t* out = filtered_.data() + y * (row + 1);
        if (!store) {
            filterUp(pixels, row, y, out);
            continue;
        }
        out[0] = 0;
        std::memcpy(out + 1, pixels + y * row, row);
    }
    // The file laid out in file_, the image data compressed into its place: file_ keeps its size
    // from frame to frame, where growing it would fill it with zeros first.
    auto* compressor = static_cast<libdeflate_compressor*>(store ? storer_ : compressor_);
    const size_t bound = libdeflate_zlib_compress_bound(compressor, filtered_.size());
    constexpr size_t kSignature = 8, kChunk = 12, kHeader = 13; // a chunk: length, type, CRC
    if (file_.size() < kSignature + 3 * kChunk + kHeader + bound)
        file_.resize(kSignature + 3 * kChunk + kHeader + bound);
    uint8_t* at = file_.data();
    const uint8_t signature[kSignature] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::memcpy(at, signature, kSignature);
    at += kSignature;
    uint8_t* header = putWord(putWord(at + 8, static_cast<uint32_t>(image.width)),
                              static_cast<uint32_t>(image.height));
    // 8 bits a sample, RGB, deflate, the five filters, no interlace.
    const uint8_t format[5] = {8, 2, 0, 0, 0};
    std::memcpy(header, format, 5);
    at = finishChunk(at, "IHDR", kHeader);
    const size_t compressed =
        libdeflate_zlib_compress(compressor, filtered_.data(), filtered_.size(), at + 8, bound);
    if (compressed == 0) {
        error = "cannot write " + path.string() + ": the frame does not compress";
        return false;
    }
    at = finishChunk(at, "IDAT", compressed);
    at = finishChunk(at, "IEND", 0);
    return writeWholeFile(path,
                          std::string_view(reinterpret_cast<const char*>(file_.data()),
                                           static_cast<size_t>(at - file_.data())),
                          error);
}

Font::~Font() {
    if (face_) FT_Done_Face(static_cast<FT_Face>(face_));
    if (library_) FT_Done_FreeType(static_cast<FT_Library>(library_));
}

bool Font::open(const std::filesystem::path& path, std::string& error) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        error = "cannot start FreeType";
        return false;
    }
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
    if (FT_Set_Char_Size(face, std::lround(width * 64.0f), std::lround(height * 64.0f), 72, 72) !=
        0)
        return;
    // Positions in 26.6 fixed point, as FreeType measures.
    const int64_t baseline = y + (face->size->metrics.ascender + 32) / 64;
    int64_t pen = x * 64;
    FT_UInt previous = 0;
    for (size_t at = 0; at < text.size();) {
        const FT_UInt glyph = FT_Get_Char_Index(face, nextCodePoint(text, at));
        if (previous && glyph && FT_HAS_KERNING(face)) {
            FT_Vector kerning{};
            FT_Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &kerning);
            pen += kerning.x;
        }
        previous = glyph;
        if (FT_Load_Glyph(face, glyph, FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
            const int64_t left = (pen + 32) / 64 + slot->bitmap_left;
            const int64_t top = baseline - slot->bitmap_top;
            for (unsigned row = 0; row < bitmap.rows; ++row) {
                const int64_t py = top + row;
                if (py < 0 || py >= image.height) continue;
                const unsigned char* coverage =
                    bitmap.buffer + static_cast<ptrdiff_t>(row) * bitmap.pitch;
                for (unsigned column = 0; column < bitmap.width; ++column) {
                    const int64_t px = left + column;
                    if (px < 0 || px >= image.width || coverage[column] == 0) continue;
                    blendPixel(image, px, py, color, (coverage[column] * color[3] + 127u) / 255u);
                }
            }
        }
        pen += slot->advance.x;
    }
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
