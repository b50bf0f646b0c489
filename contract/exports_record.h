// The plugin module's "exports" record as a host reads it: 64 bytes, 32-bit words little-endian,
// pointers 8 bytes; and what every field of the ZELK Plugin's record must hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zelk::contract {

inline constexpr size_t kRecordSize = 64;

// Byte offsets of the fields.
inline constexpr size_t kInterfaceVersionAt = 0;
inline constexpr size_t kFirstAlignmentWordAt = 4;
inline constexpr size_t kSourceFileAt = 8;
inline constexpr size_t kClassNameAt = 16;
inline constexpr size_t kDisplayNameAt = 24;
inline constexpr size_t kVersionAt = 32;
inline constexpr size_t kPluginTypeAt = 40;
inline constexpr size_t kSecondAlignmentWordAt = 44;
inline constexpr size_t kGetPluginAt = 48;
inline constexpr size_t kDeleteMeAt = 56;

// The values. The alignment words are zero; the source file is any non-empty name; getPlugin and
// deleteMe are the module's exported functions of those names.
inline constexpr uint32_t kInterfaceVersion = 95;
inline constexpr uint32_t kPluginType = 1;
inline constexpr const char* kClassName = "ZELKPlugin";
inline constexpr const char* kDisplayName = "ZELK Plugin";
inline constexpr const char* kVersion = ZELK_VERSION; // the project's version, from CMake

// The 32-bit word at `offset` of the record at `record`, read byte by byte as stored.
inline uint32_t recordWord(const void* record, size_t offset) {
    unsigned char bytes[4];
    std::memcpy(bytes, static_cast<const unsigned char*>(record) + offset, sizeof bytes);
    return static_cast<uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24);
}

} // namespace zelk::contract
