// zelk-sim's PNG preview: rectangle fills, text placement and size, and PNG files.
#include "canvas_calls.h"
#include "preview/font.h"
#include "preview/frame_painting.h"
#include "preview/image.h"
#include "preview/png_file.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <functional>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

namespace {

using zelk::host::CanvasCall;
using zelk::host::CanvasCallKind;
using zelk::sim::Image;

Image grey(int32_t width, int32_t height, uint8_t level) {
    return Image(width, height, {level, level, level});
}

// The smallest box holding every pixel that differs from `before`; empty when none does.
struct Box {
    int32_t left = std::numeric_limits<int32_t>::max(), top = left, right = -1, bottom = -1;
    bool empty() const { return right < 0; }
};

Box changed(const Image& before, const Image& after) {
    Box box;
    for (int32_t y = 0; y < after.height; ++y)
        for (int32_t x = 0; x < after.width; ++x)
            if (after.at(x, y) != before.at(x, y)) {
                box.left = std::min(box.left, x);
                box.top = std::min(box.top, y);
                box.right = std::max(box.right, x + 1);
                box.bottom = std::max(box.bottom, y + 1);
            }
    return box;
}

struct SimPreview : ::testing::Test {
    zelk::sim::Font font;
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(font.open(zelk::sim::previewFontPath(), error)) << error;
    }
    Image paint(const std::vector<CanvasCall>& calls, const Image& start) {
        Image image = start;
        zelk::sim::paintFrame(calls, font, image);
        return image;
    }
};

TEST_F(SimPreview, RectangleBlendsItsColourOverExactlyItsArea) {
    const Image start = grey(40, 30, 100);
    const Image image = paint({setColor(0, 0, 0, 173), drawRect(10, 5, 20, 15)}, start);
    const Box box = changed(start, image);
    EXPECT_EQ(box.left, 10);
    EXPECT_EQ(box.top, 5);
    EXPECT_EQ(box.right, 20);
    EXPECT_EQ(box.bottom, 15);
    // 100 × (255 − 173) / 255 = 32.2
    EXPECT_EQ(image.at(10, 5)[0], 32);
    EXPECT_EQ(image.at(19, 14)[2], 32);

    const Image opaque = paint({setColor(200, 10, 30, 255), drawRect(0, 0, 1, 1)}, start);
    EXPECT_EQ(opaque.at(0, 0)[0], 200);
    EXPECT_EQ(opaque.at(0, 0)[1], 10);
    EXPECT_EQ(opaque.at(0, 0)[2], 30);
}

TEST_F(SimPreview, RectanglesOffTheCanvasOrInsideOutDrawOnlyWhatIsOnIt) {
    const Image start = grey(40, 30, 100);
    const int32_t big = std::numeric_limits<int32_t>::max();
    const int32_t small = std::numeric_limits<int32_t>::min();
    EXPECT_TRUE(changed(start, paint({drawRect(20, 20, 10, 25)}, start)).empty());
    EXPECT_TRUE(changed(start, paint({drawRect(big, 0, big, 30)}, start)).empty());
    EXPECT_TRUE(changed(start, paint({drawRect(-50, -50, 0, 0)}, start)).empty());
    const Box box = changed(start, paint({drawRect(small, 25, big, big)}, start));
    EXPECT_EQ(box.left, 0);
    EXPECT_EQ(box.top, 25);
    EXPECT_EQ(box.right, 40);
    EXPECT_EQ(box.bottom, 30);
}

// Text hangs from its position, and a row at scale 1.5 stays inside the 20 pixels that the
// panel gives each row; the title at scale 2 ends above the first row, 35 pixels below it.
TEST_F(SimPreview, TextHangsFromItsPositionAndFitsTheRowSpacing) {
    const Image start = grey(400, 100, 0);
    const std::string tallAndDeep = "Mjgy|ÅQ_: 10.53/12.40";
    const Box row =
        changed(start, paint({setPosition(30, 40), drawString(tallAndDeep, 1.5f)}, start));
    ASSERT_FALSE(row.empty());
    EXPECT_GE(row.left, 30);
    EXPECT_LE(row.left, 33);
    EXPECT_GE(row.top, 40);
    EXPECT_LE(row.bottom, 60);
    EXPECT_GT(row.bottom - row.top, 15); // drawn at the size meant, not a few pixels high

    const Box title =
        changed(start, paint({setPosition(30, 15), drawString("ZELK/VAROZ", 2.0f)}, start));
    EXPECT_GE(title.top, 15);
    EXPECT_LE(title.bottom, 50);

    const Box wide =
        changed(start, paint({setPosition(30, 40), drawString(tallAndDeep, 3.0f)}, start));
    EXPECT_GT(wide.right - wide.left, 3 * (row.right - row.left) / 2);
}

TEST_F(SimPreview, TextTakesTheColourAndItsAlpha) {
    const Image start = grey(200, 60, 0);
    const Image white =
        paint({setColor(255, 255, 255, 255), setPosition(5, 5), drawString("ZELK", 2.0f)}, start);
    bool sawFullWhite = false;
    for (const zelk::sim::Rgb& pixel : white.pixels)
        sawFullWhite |= pixel[0] == 255;
    EXPECT_TRUE(sawFullWhite);
    const Image invisible =
        paint({setColor(255, 255, 255, 0), setPosition(5, 5), drawString("ZELK", 2.0f)}, start);
    EXPECT_TRUE(changed(start, invisible).empty());
}

// Broken scales and positions at the ends of the range draw nothing and stay defined; bytes
// that are not UTF-8 still draw.
TEST_F(SimPreview, AnyTextCallIsSafe) {
    const Image start = grey(64, 48, 50);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float scale : {0.0f, -1.5f, nan, inf, 1e9f})
        EXPECT_TRUE(changed(start, paint({drawString("ZELK", scale)}, start)).empty()) << scale;
    const int32_t big = std::numeric_limits<int32_t>::max();
    const int32_t small = std::numeric_limits<int32_t>::min();
    for (auto [x, y] : {std::pair{big, big}, std::pair{small, small}, std::pair{small, 0}})
        EXPECT_TRUE(
            changed(start, paint({setPosition(x, y), drawString("ZELK", 1.5f)}, start)).empty());
    const std::string broken = "\xff\xc3\x28\xe2\x82\xed\xa0\x80\xf4\x90\x80\x80\xc3";
    EXPECT_FALSE(changed(start, paint({drawString(broken, 1.5f)}, start)).empty());
}

// Bytes that a pseudo-random sequence makes: the same on every run.
Image noise(int32_t width, int32_t height) {
    Image image(width, height);
    uint32_t state = 12345;
    for (zelk::sim::Rgb& pixel : image.pixels)
        for (uint8_t& byte : pixel)
            byte = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
    return image;
}

// Like a photograph: smooth shading across and down, with grain in every channel.
Image grainy(int32_t width, int32_t height) {
    Image image(width, height);
    uint32_t state = 777;
    auto grain = [&] { return static_cast<int>((state = state * 1103515245u + 12345u) >> 28); };
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            image.at(x, y) = {static_cast<uint8_t>(40 + 150 * x / width + grain()),
                              static_cast<uint8_t>(90 + 100 * y / height + grain()),
                              static_cast<uint8_t>(200 - 120 * x / width + grain())};
    return image;
}

// Rows top to bottom, each left to right, as libpng reads and writes them.
TEST(SimPreviewFiles, PixelsAreStoredRowAfterRow) {
    Image image(3, 2);
    image.at(2, 0) = {1, 2, 3};
    image.at(0, 1) = {4, 5, 6};
    EXPECT_EQ(image.pixels[2], (zelk::sim::Rgb{1, 2, 3}));
    EXPECT_EQ(image.pixels[3], (zelk::sim::Rgb{4, 5, 6}));
}

// Both writers: libpng's (sheets, overlay.png) and the fast one (--png frames). Each file
// decodes to exactly the pixels written, for a frame-like picture, a noisy one (every byte
// differs from the one above it, both ways round) and a single pixel; a failed write leaves
// nothing behind.
TEST(SimPreviewFiles, PngRoundTripsAndLeavesNoPartialFile) {
    const auto folder = std::filesystem::path(::testing::TempDir()) / "zelk_sim_preview_test";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    Image frame = zelk::sim::makeBackdrop(70, 45);
    frame.at(1, 0)[2] = 250;
    const Image noisy = noise(67, 41);
    const Image single(1, 1, {9, 8, 7});
    zelk::sim::FastPngWriter fast;
    using Write = std::function<bool(const Image&, const std::filesystem::path&, std::string&)>;
    const std::pair<const char*, Write> writers[] = {
        {"writePng", zelk::sim::writePng},
        {"FastPngWriter", [&](const Image& image, const std::filesystem::path& path,
                              std::string& error) { return fast.write(image, path, error); }}};
    for (const auto& [name, write] : writers) {
        for (const Image* image :
             std::initializer_list<const Image*>{&frame, &noisy, &single, &frame}) {
            std::string error;
            ASSERT_TRUE(write(*image, folder / "frame.png", error)) << name << ": " << error;
            Image read;
            ASSERT_TRUE(zelk::sim::readPng(folder / "frame.png", read, error)) << name << error;
            EXPECT_EQ(read.width, image->width) << name;
            EXPECT_EQ(read.height, image->height) << name;
            EXPECT_EQ(read.pixels, image->pixels) << name;
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                                    std::filesystem::directory_iterator()),
                      1)
                << name;
        }
        std::string error;
        EXPECT_FALSE(write(frame, folder / "missing" / "frame.png", error)) << name;
        EXPECT_FALSE(error.empty()) << name;
    }
    Image read;
    std::string error;
    EXPECT_FALSE(zelk::sim::readPng(folder / "nothing.png", read, error));
    std::filesystem::remove_all(folder);
}

// The zlib stream of a PNG file: its IDAT chunks' data, joined.
std::vector<uint8_t> imageData(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                     std::istreambuf_iterator<char>()};
    std::vector<uint8_t> data;
    for (size_t at = 8; at + 12 <= bytes.size();) {
        const size_t size = size_t{bytes[at]} << 24 | size_t{bytes[at + 1]} << 16 |
                            size_t{bytes[at + 2]} << 8 | bytes[at + 3];
        if (at + 12 + size > bytes.size()) break;
        if (std::equal(bytes.begin() + static_cast<ptrdiff_t>(at + 4),
                       bytes.begin() + static_cast<ptrdiff_t>(at + 8), "IDAT"))
            data.insert(data.end(), bytes.begin() + static_cast<ptrdiff_t>(at + 8),
                        bytes.begin() + static_cast<ptrdiff_t>(at + 8 + size));
        at += 12 + size;
    }
    return data;
}

// The picture's rows filtered with Up and compressed at libdeflate's fastest level, into a zlib
// stream: the image data of a frame that is compressed.
std::vector<uint8_t> compressedUp(const Image& image) {
    const size_t row = static_cast<size_t>(image.width) * 3;
    const auto* pixels = reinterpret_cast<const uint8_t*>(image.pixels.data());
    std::vector<uint8_t> rows;
    for (size_t y = 0; y < static_cast<size_t>(image.height); ++y) {
        rows.push_back(2);
        for (size_t i = 0; i < row; ++i)
            rows.push_back(static_cast<uint8_t>(pixels[y * row + i] -
                                                (y == 0 ? 0 : pixels[(y - 1) * row + i])));
    }
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(compressor, rows.size()));
    out.resize(
        libdeflate_zlib_compress(compressor, rows.data(), rows.size(), out.data(), out.size()));
    libdeflate_free_compressor(compressor);
    return out;
}

// The fast writer stores a frame that would not compress to half its size, and compresses one
// that does with Up filters at libdeflate's fastest level, byte for byte as compressedUp does.
// Either way the file decodes to the pixels written, and its image data is at most twice what
// compressing would give. A stored frame's zlib stream is taken apart here: the header, stored
// blocks of the rows unfiltered, and the Adler-32 of those rows.
TEST(SimPreviewFiles, FastWriterStoresTheFramesThatDoNotCompress) {
    const auto folder = std::filesystem::path(::testing::TempDir()) / "zelk_sim_stored_test";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    Image panel = zelk::sim::makeBackdrop(960, 540);
    const uint8_t translucent[4] = {0, 0, 0, 173};
    zelk::sim::fillRect(panel, 74, 100, 374, 350, translucent);
    Image photoUnderPanel = grainy(320, 200);
    zelk::sim::fillRect(photoUnderPanel, 10, 10, 110, 90, translucent);
    const struct {
        const char* name;
        Image image;
        bool stored;
    } cases[] = {
        {"a panel over the backdrop", panel, false},
        {"noise in several stored blocks", noise(300, 160), true},
        {"a grainy photograph under a panel", photoUnderPanel, true},
        {"one pixel", Image(1, 1, {9, 8, 7}), true},
    };
    zelk::sim::FastPngWriter writer;
    for (const auto& [name, image, stored] : cases) {
        const auto path = folder / "frame.png";
        std::string error;
        ASSERT_TRUE(writer.write(image, path, error)) << name << ": " << error;
        Image read;
        EXPECT_TRUE(zelk::sim::readPng(path, read, error)) << name << ": " << error;
        EXPECT_EQ(read.pixels, image.pixels) << name;

        const std::vector<uint8_t> data = imageData(path);
        const std::vector<uint8_t> compressed = compressedUp(image);
        EXPECT_LE(data.size(), 2 * compressed.size()) << name;
        if (!stored) {
            EXPECT_EQ(data, compressed) << name;
            continue;
        }
        ASSERT_GE(data.size(), 2 + 5 + 4u) << name;
        EXPECT_EQ(data[0] & 0x0F, 8) << name; // deflate
        EXPECT_EQ((data[0] << 8 | data[1]) % 31, 0) << name;
        // Stored blocks: each a byte with BFINAL and type 0, then LEN, NLEN and LEN bytes; the
        // last has BFINAL set.
        std::vector<uint8_t> rows;
        size_t at = 2, blocks = 0;
        bool final = false;
        while (!final && at + 5 <= data.size()) {
            final = data[at] == 1;
            const size_t length = data[at + 1] | size_t{data[at + 2]} << 8;
            if (data[at] > 1 || at + 5 + length > data.size()) {
                ADD_FAILURE() << name << ": block " << blocks << " is not stored or is cut short";
                break;
            }
            EXPECT_EQ(length ^ (data[at + 3] | size_t{data[at + 4]} << 8), 0xFFFFu) << name;
            rows.insert(rows.end(), data.begin() + static_cast<ptrdiff_t>(at + 5),
                        data.begin() + static_cast<ptrdiff_t>(at + 5 + length));
            at += 5 + length;
            ++blocks;
        }
        EXPECT_TRUE(final) << name;
        // The rows unfiltered (filter type None), where libdeflate's own way with noise, stored
        // blocks too, would keep the Up filters.
        const auto* pixels = reinterpret_cast<const uint8_t*>(image.pixels.data());
        const size_t row = static_cast<size_t>(image.width) * 3;
        std::vector<uint8_t> unfiltered;
        for (size_t y = 0; y < static_cast<size_t>(image.height); ++y) {
            unfiltered.push_back(0);
            unfiltered.insert(unfiltered.end(), pixels + y * row, pixels + (y + 1) * row);
        }
        EXPECT_EQ(rows, unfiltered) << name;
        EXPECT_EQ(blocks, (unfiltered.size() + 65534) / 65535) << name;
        if (!final || at + 4 != data.size()) continue;
        const uint32_t trailer = uint32_t{data[at]} << 24 | uint32_t{data[at + 1]} << 16 |
                                 uint32_t{data[at + 2]} << 8 | data[at + 3];
        EXPECT_EQ(trailer, libdeflate_adler32(1, rows.data(), rows.size())) << name;
    }
    std::filesystem::remove_all(folder);
}

TEST(SimPreviewFiles, BackgroundScalesToTheCanvas) {
    Image source = grey(4, 2, 0);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 2; x < 4; ++x)
            source.at(x, y)[0] = 200;
    const Image scaled = zelk::sim::scaleImage(source, 40, 10);
    EXPECT_EQ(scaled.width, 40);
    EXPECT_EQ(scaled.height, 10);
    EXPECT_EQ(scaled.at(0, 0)[0], 0);
    EXPECT_EQ(scaled.at(39, 9)[0], 200);
    EXPECT_EQ(scaled.at(39, 9)[1], 0);
    // Left to right, the red channel only grows.
    for (int32_t x = 1; x < 40; ++x)
        EXPECT_GE(scaled.at(x, 5)[0], scaled.at(x - 1, 5)[0]);
}

// Shrinking averages all the area a pixel covers, so that a one-pixel line still shows at a
// sixth of its size, and fractions of a pixel count by how much of it is covered.
TEST(SimPreviewFiles, ShrinkingAveragesTheAreaEachPixelCovers) {
    Image source = grey(12, 6, 0);
    for (int32_t y = 0; y < 6; ++y)
        source.at(5, y)[1] = 252; // green column x = 5
    const Image shrunk = zelk::sim::scaleImage(source, 2, 1);
    EXPECT_EQ(shrunk.at(0, 0)[1], 42); // 252 / 6
    EXPECT_EQ(shrunk.at(1, 0)[1], 0);
    EXPECT_EQ(shrunk.at(0, 0)[0], 0);

    // Three pixels into two: the middle one is split half and half.
    Image three = grey(3, 1, 0);
    three.at(1, 0)[0] = 200;
    const Image two = zelk::sim::scaleImage(three, 2, 1);
    EXPECT_EQ(two.at(0, 0)[0], 67); // (0 + 200 / 2) / 1.5
    EXPECT_EQ(two.at(1, 0)[0], 67);

    const Image same = zelk::sim::scaleImage(three, 3, 1);
    EXPECT_EQ(same.pixels, three.pixels);
}

} // namespace
