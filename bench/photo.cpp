// Writes a photograph-like picture for bench/callgrind.sh to paint preview frames over
// (zelk-sim --background): a sky shading to the horizon, a low sun, hills with soft texture and
// edges, and per-pixel grain as a camera leaves it. The same bytes on every run, so that the
// instruction counts compare from commit to commit; grain is what keeps a real photograph from
// compressing well, and the frames over it are the ones the PNG writer finds hardest.
//
//     bench_photo OUT.png [WIDTH HEIGHT]     # 1920 × 1080 by default
#include "preview/image.h"
#include "preview/png_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A fixed sequence of pseudo-random numbers (a 64-bit LCG's high bits).
struct Random {
    uint64_t state = 0x2545F4914F6CDD1Du;
    uint32_t next() {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<uint32_t>(state >> 33);
    }
    // Roughly normal, mean 0 and standard deviation `sigma`: a sum of four uniform numbers.
    double grain(double sigma) {
        double sum = 0;
        for (int i = 0; i < 4; ++i)
            sum += (next() & 0xFFFF) / 65535.0;
        return (sum - 2.0) * sigma * std::sqrt(3.0);
    }
};

// Smooth noise in [0, 1): random values on a grid of `cell` pixels, bilinearly blended.
double valueNoise(double x, double y, double cell) {
    auto lattice = [](int64_t i, int64_t j) {
        uint64_t h = static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15u ^
                     static_cast<uint64_t>(j) * 0xC2B2AE3D27D4EB4Fu;
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9u;
        h ^= h >> 32;
        return static_cast<double>(h & 0xFFFF) / 65536.0;
    };
    const double u = x / cell, v = y / cell;
    const auto i = static_cast<int64_t>(std::floor(u)), j = static_cast<int64_t>(std::floor(v));
    const double fu = u - std::floor(u), fv = v - std::floor(v);
    const double top = lattice(i, j) * (1 - fu) + lattice(i + 1, j) * fu;
    const double bottom = lattice(i, j + 1) * (1 - fu) + lattice(i + 1, j + 1) * fu;
    return top * (1 - fv) + bottom * fv;
}

uint8_t level(double value) {
    return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

zelk::sim::Image photograph(int32_t width, int32_t height) {
    zelk::sim::Image image(width, height);
    Random random;
    const double horizon = 0.45 * height;
    const double sunX = 0.72 * width, sunY = 0.30 * height, sunRadius = 0.05 * height;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            double r = 0, g = 0, b = 0;
            // The near hill's ridge, and the far one's, as sums of slow waves.
            const double far = horizon - 0.06 * height * (1 + std::sin(x * 0.004 + 1.3)) -
                               0.02 * height * std::sin(x * 0.017);
            const double near = horizon + 0.10 * height + 0.05 * height * std::sin(x * 0.0023) +
                                0.015 * height * std::sin(x * 0.011 + 0.7);
            if (y < far) {
                const double t = y / horizon; // deep blue above, pale at the horizon
                r = 70 + 120 * t, g = 120 + 90 * t, b = 200 + 40 * t;
                const double sun = std::hypot(x - sunX, y - sunY) / sunRadius;
                const double glow = sun < 1 ? 1.0 : std::exp(-(sun - 1) * 0.6);
                r += 70 * glow, g += 55 * glow, b += 10 * glow;
            } else {
                const bool isNear = y >= near;
                const double texture = valueNoise(x, y, isNear ? 24 : 60) * 0.7 +
                                       valueNoise(x, y, isNear ? 6 : 15) * 0.3;
                const double depth = (y - far) / (height - far); // lighter in the distance
                const double shade = 0.6 + 0.5 * texture - 0.25 * depth;
                if (isNear)
                    r = 95 * shade, g = 120 * shade, b = 45 * shade;
                else
                    r = 110 * shade + 40, g = 130 * shade + 40, b = 120 * shade + 50;
            }
            image.at(x, y) = {level(r + random.grain(3.0)), level(g + random.grain(3.0)),
                              level(b + random.grain(3.0))};
        }
    return image;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s OUT.png [WIDTH HEIGHT]\n", argv[0]);
        return 2;
    }
    const int32_t width = argc == 4 ? std::atoi(argv[2]) : 1920;
    const int32_t height = argc == 4 ? std::atoi(argv[3]) : 1080;
    if (width < 1 || height < 1) {
        std::fprintf(stderr, "%s: WIDTH and HEIGHT must be at least 1\n", argv[0]);
        return 2;
    }
    std::string error;
    if (!zelk::sim::writePng(photograph(width, height), argv[1], error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}
