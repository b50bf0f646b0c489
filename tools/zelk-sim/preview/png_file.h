// PNG files: read with libpng, written with libpng or, frame after frame, by a faster writer of
// its own over libdeflate.
#pragma once

#include "preview/image.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zelk::sim {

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

} // namespace zelk::sim
