// Text built without allocating, usable in a signal handler: crash lines are written with it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelk::sim {

// Pieces beyond its room are cut off.
struct FixedText {
    char text[1024] = {};
    size_t length = 0;

    FixedText& add(const char* piece);
    FixedText& add(int64_t number);
    FixedText& addHex(uint32_t number); // 0xC0000005
};

} // namespace zelk::sim
