#include "text/utf8.h"

#include <cstdint>

namespace {

bool isContinuation(uint8_t byte) {
    return (byte & 0xC0u) == 0x80u;
}

} // namespace

zelk::sim::Utf8Character zelk::sim::decodeUtf8(std::string_view text) {
    if (text.empty()) return {U'\uFFFD', 0, false};
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(0);
    if (lead < 0x80) return {lead, 1, true};
    // The second byte's range, narrower after four of the lead bytes: what it leaves out would
    // be an overlong form, a surrogate or a value past U+10FFFF.
    uint8_t low = 0x80, high = 0xBF;
    size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2; // C0 and C1 would start overlong forms
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;  // overlong below
        if (lead == 0xED) high = 0x9F; // surrogates above
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;  // overlong below
        if (lead == 0xF4) high = 0x8F; // past U+10FFFF above
    } else {
        return {};
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) return {};
    char32_t value = lead & (0x7Fu >> length); // the bits after its marker: 110, 1110, 11110
    for (size_t i = 1; i < length; ++i) {
        if (!isContinuation(byte(i))) return {};
        value = (value << 6) | (byte(i) & 0x3Fu);
    }
    return {value, length, true};
}

size_t zelk::sim::utf8CharacterStart(std::string_view text, size_t at) {
    if (at >= text.size()) return text.size();
    while (at > 0 && isContinuation(static_cast<uint8_t>(text[at])))
        --at;
    return at;
}
