// Reads a fuzz input front to back. Past the end every read gives zero or empty text, so any
// byte string decodes to some sequence of operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelk::fuzz {

struct ByteReader {
    const uint8_t* data;
    size_t size;
    size_t position = 0;

    bool done() const { return position >= size; }

    uint8_t byte() { return position < size ? data[position++] : 0; }

    uint16_t u16() {
        const uint16_t low = byte();
        return static_cast<uint16_t>(low | (byte() << 8));
    }

    // Four bytes, little-endian, two's complement: any 32-bit count, the extremes included.
    int32_t i32() {
        uint32_t value = 0;
        for (int shift = 0; shift < 32; shift += 8)
            value |= static_cast<uint32_t>(byte()) << shift;
        return static_cast<int32_t>(value);
    }

    // A length byte, then that many bytes; length 255 means a 16-bit length follows. Any bytes,
    // NUL included. Cut short at the end of the input.
    std::string text() {
        size_t length = byte();
        if (length == 255) length = u16();
        if (length > size - position) length = position < size ? size - position : 0;
        std::string result(reinterpret_cast<const char*>(data + position), length);
        position += length;
        return result;
    }
};

// One player, read the same way by every target: name, team, then goals, assists, saves and
// shots. Works for the host's roster entries and the plugin's own records alike.
template <class Player>
void readPlayer(ByteReader& input, Player& player) {
    player.name = input.text();
    player.team = input.byte();
    player.goals = input.i32();
    player.assists = input.i32();
    player.saves = input.i32();
    player.shots = input.i32();
}

} // namespace zelk::fuzz
