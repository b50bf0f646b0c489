// UTF-8: reading text a character at a time, and cutting it between characters.
#pragma once

#include <cstddef>
#include <string_view>

namespace zelk::sim {

// The character at the start of some text.
struct Utf8Character {
    char32_t codePoint = U'\uFFFD'; // U+FFFD where the bytes are not well-formed UTF-8
    size_t length = 1;              // its bytes: 1 to 4; 1 where not well formed
    bool wellFormed = false;
};

// Decodes the character `text` starts with. A byte that starts no well-formed sequence is taken
// alone, as a character that is not well formed: a continuation byte with no lead byte, a lead
// byte whose sequence is cut short or broken by a byte that does not continue it, and the first
// byte of an overlong form, a surrogate or a value past U+10FFFF. Empty text has no character:
// length 0.
Utf8Character decodeUtf8(std::string_view text);

// Where the character holding byte `at` of `text` starts: `at` moved back over continuation
// bytes (10xxxxxx), to 0 at most; text.size() for `at` at or past the end. Cutting there splits
// no character. Continuation bytes with no lead byte go with the byte before them, as if they
// continued it (where decodeUtf8 takes each alone).
size_t utf8CharacterStart(std::string_view text, size_t at);

} // namespace zelk::sim
