/*
 * Returns an owned copy of the text, byte for byte.
 */
#include "printable_text.h"
std::string zelk::sim::printableText(std::string_view text) {
    return std::string(text);
}
