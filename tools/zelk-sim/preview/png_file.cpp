#include "preview/png_file.h"

#include "text/whole_file.h"

#include <libdeflate.h>
#include <png.h>

#include <cstring>
#include <system_error>

namespace zelk::sim {

namespace {

// Pictures larger than this many pixels are refused rather than allocated.
constexpr uint64_t kMaxImagePixels = uint64_t{1} << 26;

} // namespace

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

} // namespace zelk::sim
