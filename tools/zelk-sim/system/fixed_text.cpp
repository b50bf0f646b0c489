/*
 * Appends text and numbers to a fixed buffer. Numbers are first spelled out in a small local
 * array, then go through the string_view overload, which alone enforces the limit and keeps the
 * text terminated.
 */
#include "system/fixed_text.h"

#include <cstring>

zelk::sim::FixedText& zelk::sim::FixedText::add(const char* piece) {
    return add(std::string_view(piece));
}

zelk::sim::FixedText& zelk::sim::FixedText::add(std::string_view piece) {
    // Keeps one byte for the terminator: at most 1023 characters fit.
    for (size_t i = 0; i < piece.size() && length + 1 < sizeof text; ++i)
        text[length++] = piece[i];
    text[length] = '\0';
    return *this;
}

std::string_view zelk::sim::FixedText::view() const {
    return {text, strnlen(text, sizeof text)};
}

zelk::sim::FixedText& zelk::sim::FixedText::add(int64_t number) {
    char digits[24];
    size_t count = 0;
    // Counted in the negative range, which holds every int64_t.
    int64_t rest = number < 0 ? number : -number;
    do {
        // The remainder is zero or negative: for -42 this stores '2', then '4', reversed below.
        digits[count++] = static_cast<char>('0' - rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (number < 0) add("-");
    char piece[24];
    for (size_t i = 0; i < count; ++i)
        piece[i] = digits[count - 1 - i];
    piece[count] = '\0';
    return add(piece);
}

zelk::sim::FixedText& zelk::sim::FixedText::addHex(uint32_t number) {
    char piece[11] = "0x";
    // Highest four bits first, always eight digits: 5 becomes 0x00000005.
    for (int i = 0; i < 8; ++i)
        piece[2 + i] = "0123456789ABCDEF"[(number >> (28 - 4 * i)) & 0xF];
    piece[10] = '\0';
    return add(piece);
}
