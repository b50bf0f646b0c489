// Text built without allocating, usable in a signal handler: crash lines are written with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zelk::sim {

// Pieces beyond its room are cut off.
struct FixedText {
    char text[1024] = {};
    size_t length = 0;

    FixedText& add(const char* piece);
    FixedText& add(std::string_view piece);
    FixedText& add(int64_t number);
    FixedText& addHex(uint32_t number); // 0xC0000005

    // The text, read no further than its room: in memory shared with a child, the module the
    // child runs may have written over it.
    std::string_view view() const;
};

} // namespace zelk::sim
