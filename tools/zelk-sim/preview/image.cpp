/*
 * Blends colours into opaque RGB images, fills clipped rectangles and resizes pictures. scaleImage
 * picks one of two methods: averageArea, which works in two passes with per-axis weights from
 * areaCoverage, or interpolate, which mixes the four nearest source pixels. Both build a new image
 * and leave the source as it was.
 */
#include "preview/image.h"

#include <algorithm>
#include <cmath>

namespace zelk::sim {

namespace {

// Adding 127 rounds to nearest: 255 over 44 at alpha 173 gives 187. Alpha must not exceed 255, or
// the unsigned 255 - alpha wraps.
uint8_t blend(uint8_t source, uint8_t destination, uint32_t alpha) {
    return static_cast<uint8_t>((source * alpha + destination * (255 - alpha) + 127) / 255);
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
    // Holds source height × target width sums, kept as doubles so that rounding happens once, when
    // the final pixel is stored.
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

// The source needs at least one pixel each way, as the clamps below require an upper bound no
// lower than 0.
Image interpolate(const Image& source, int32_t width, int32_t height) {
    Image image(width, height);
    const double xStep = static_cast<double>(source.width) / width;
    const double yStep = static_cast<double>(source.height) / height;
    auto sourceAt = [&](int32_t x, int32_t y, size_t channel) {
        return static_cast<double>(source.at(x, y)[channel]);
    };
    for (int32_t y = 0; y < height; ++y) {
        // The halves line up pixel centres, not corners. Going from 2 rows to 4, target row 1 maps
        // to 0.25, three quarters row 0 and one quarter row 1; target row 0 maps to -0.25 and is
        // clamped to the edge.
        const double sy = std::clamp((y + 0.5) * yStep - 0.5, 0.0, source.height - 1.0);
        const auto y0 = static_cast<int32_t>(sy);
        // On the last source row there is no next one, so the row is paired with itself.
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

// Nothing is clipped here: fillRect and Font::drawText keep to the picture before calling.
void blendPixel(Image& image, int64_t x, int64_t y, const uint8_t color[4], uint32_t alpha) {
    Rgb& pixel = image.at(x, y);
    for (size_t channel = 0; channel < 3; ++channel)
        pixel[channel] = blend(color[channel], pixel[channel], alpha);
}

void fillRect(Image& image, int64_t x1, int64_t y1, int64_t x2, int64_t y2,
              const uint8_t color[4]) {
    // Clipping first keeps the loops short for huge rectangles: x from -10 to 20 fills columns 0
    // to 19.
    x1 = std::max<int64_t>(x1, 0);
    y1 = std::max<int64_t>(y1, 0);
    x2 = std::min<int64_t>(x2, image.width);
    y2 = std::min<int64_t>(y2, image.height);
    for (int64_t y = y1; y < y2; ++y)
        for (int64_t x = x1; x < x2; ++x)
            blendPixel(image, x, y, color, color[3]);
}

Image scaleImage(const Image& source, int32_t width, int32_t height) {
    // An unchanged size also goes to averageArea, where each pixel has the single weight 1 and is
    // copied exactly. 300 × 100 to 200 × 200 grows one way, so it is interpolated.
    if (width <= source.width && height <= source.height) return averageArea(source, width, height);
    return interpolate(source, width, height);
}

} // namespace zelk::sim
