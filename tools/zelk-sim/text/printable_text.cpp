/*
 * Steps through the text with decodeUtf8, copying each well-formed character that is no control
 * and writing one escape for any other byte.
 */
#include "text/printable_text.h"

#include "text/utf8.h"

std::string zelk::sim::printableText(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const Utf8Character character = decodeUtf8(text.substr(at));
        const bool control = character.codePoint < 0x20 || character.codePoint == 0x7F;
        if (character.wellFormed && !control) {
            out.append(text.substr(at, character.length));
        } else {
            // Unsigned, so that 0xFF gives the indexes 15 and 15, not a negative one where char is
            // signed.
            const auto byte = static_cast<unsigned char>(text[at]);
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
        at += character.length; // 1 for a control byte, or a byte that is not well formed
    }
    return out;
}
