// zelk-sim's PNG preview: rectangle fills, text placement and size, and PNG files.
#include "canvas_calls.h"
#include "preview.h"

#include <gtest/gtest.h>

#include <functional>

#include <cmath>
#include <filesystem>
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
    Image noise(67, 41);
    uint32_t state = 12345;
    for (zelk::sim::Rgb& pixel : noise.pixels)
        for (uint8_t& byte : pixel)
            byte = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
    const Image single(1, 1, {9, 8, 7});
    zelk::sim::FastPngWriter fast;
    using Write = std::function<bool(const Image&, const std::filesystem::path&, std::string&)>;
    const std::pair<const char*, Write> writers[] = {
        {"writePng", zelk::sim::writePng},
        {"FastPngWriter", [&](const Image& image, const std::filesystem::path& path,
                              std::string& error) { return fast.write(image, path, error); }}};
    for (const auto& [name, write] : writers) {
        for (const Image* image :
             std::initializer_list<const Image*>{&frame, &noise, &single, &frame}) {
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
