// Text zelk-sim reads and writes about a module: UTF-8 decoded and cut between characters, and
// its bytes made printable.
#include "text/printable_text.h"
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using zelk::sim::decodeUtf8;
using zelk::sim::printableText;
using zelk::sim::utf8CharacterStart;

} // namespace

TEST(PrintableText, KeepsUtf8AndEscapesEveryOtherByte) {
    struct Case {
        std::string text, printable;
    };
    const Case cases[] = {
        {"", ""},
        {"plain ASCII, all of it: ~ !", "plain ASCII, all of it: ~ !"},
        // Windows paths and quoted names stay readable.
        {R"(C:\Users\me\"odd".dll)", R"(C:\Users\me\"odd".dll)"},
        // Well-formed UTF-8 of every length, at the edges of the ranges that are valid.
        {"\xC3\x85sa \xC3\x85str\xC3\xB6m", "\xC3\x85sa \xC3\x85str\xC3\xB6m"},
        {"\xC2\x80 \xDF\xBF", "\xC2\x80 \xDF\xBF"},                 // U+0080, U+07FF
        {"\xE0\xA0\x80 \xED\x9F\xBF", "\xE0\xA0\x80 \xED\x9F\xBF"}, // U+0800, U+D7FF
        {"\xEE\x80\x80 \xEF\xBF\xBD", "\xEE\x80\x80 \xEF\xBF\xBD"}, // U+E000, U+FFFD
        {"\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF", "\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF"}, // U+10000, max
        // Control bytes, a terminal's colour sequence among them.
        {std::string("nul\0here", 8), R"(nul\x00here)"},
        {"\t\n\r\x1f\x7f", R"(\x09\x0a\x0d\x1f\x7f)"},
        {"\x1b[31mred\x1b[0m", R"(\x1b[31mred\x1b[0m)"},
        // Overlong forms.
        {"\xC0\xAF \xC1\xBF", R"(\xc0\xaf \xc1\xbf)"},
        {"\xE0\x80\xAF \xE0\x9F\xBF", R"(\xe0\x80\xaf \xe0\x9f\xbf)"},
        {"\xF0\x80\x80\xAF \xF0\x8F\xBF\xBF", R"(\xf0\x80\x80\xaf \xf0\x8f\xbf\xbf)"},
        // Surrogates, and code points past U+10FFFF.
        {"\xED\xA0\x80 \xED\xBF\xBF", R"(\xed\xa0\x80 \xed\xbf\xbf)"},
        {"\xF4\x90\x80\x80 \xF5\x80\x80\x80", R"(\xf4\x90\x80\x80 \xf5\x80\x80\x80)"},
        {"\xF8\x88\x80\x80\x80 \xFE\xFF", R"(\xf8\x88\x80\x80\x80 \xfe\xff)"},
        // Truncated sequences, at the end and before other text.
        {"end \xE2\x82", R"(end \xe2\x82)"},
        {"\xF0\x9F\x98x", R"(\xf0\x9f\x98x)"},
        {"\xC3\x28", R"(\xc3()"},
        {"\xC2\xC3\xA9", "\\xc2\xC3\xA9"}, // a lead byte cut short by a whole character
        // Continuation bytes with no lead byte.
        {"\x80", R"(\x80)"},
        {"a\xBF\xBF b", R"(a\xbf\xbf b)"},
        {"\xE2\x82\xAC\xAC", "\xE2\x82\xAC\\xac"}, // one too many after the euro sign
    };
    for (const Case& c : cases)
        EXPECT_EQ(printableText(c.text), c.printable) << c.printable;
}

TEST(Utf8, DecodesTheFirstCharacterOrTakesOneByteThatIsNotWellFormed) {
    struct Case {
        std::string text;
        char32_t codePoint;
        size_t length;
        bool wellFormed;
    };
    const char32_t bad = U'\uFFFD';
    const Case cases[] = {
        // Well formed, 1 to 4 bytes, at the edges of the ranges, and only the first character.
        {std::string("\0", 1), 0, 1, true},
        {"A", U'A', 1, true},
        {"\x7F", 0x7F, 1, true},
        {"\xC2\x80", 0x80, 2, true},
        {"\xDF\xBF", 0x7FF, 2, true},
        {"\xE0\xA0\x80", 0x800, 3, true},
        {"\xED\x9F\xBF", 0xD7FF, 3, true},
        {"\xEE\x80\x80", 0xE000, 3, true},
        {"\xEF\xBF\xBD", 0xFFFD, 3, true}, // U+FFFD written out is well formed
        {"\xEF\xBF\xBF", 0xFFFF, 3, true},
        {"\xF0\x90\x80\x80", 0x10000, 4, true},
        {"\xF0\x9F\x98\x80!", 0x1F600, 4, true},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
        {"\xE2\x82\xAC\xE2\x82\xAC", 0x20AC, 3, true},
        // Overlong forms.
        {"\xC0\x80", bad, 1, false},
        {"\xC1\xBF", bad, 1, false},
        {"\xE0\x80\xAF", bad, 1, false},
        {"\xE0\x9F\xBF", bad, 1, false},
        {"\xF0\x80\x80\xAF", bad, 1, false},
        {"\xF0\x8F\xBF\xBF", bad, 1, false},
        // Surrogates.
        {"\xED\xA0\x80", bad, 1, false},
        {"\xED\xBF\xBF", bad, 1, false},
        // Past U+10FFFF, and bytes that start nothing.
        {"\xF4\x90\x80\x80", bad, 1, false},
        {"\xF5\x80\x80\x80", bad, 1, false},
        {"\xF8\x88\x80\x80\x80", bad, 1, false},
        {"\xFE", bad, 1, false},
        {"\xFF", bad, 1, false},
        // Cut short: at the end, by a byte that continues nothing, by a lead byte.
        {"\xC2", bad, 1, false},
        {"\xE2\x82", bad, 1, false},
        {"\xF0\x9F\x98", bad, 1, false},
        {"\xF0\x9F\x98x", bad, 1, false},
        {"\xC3\x28", bad, 1, false},
        {"\xE2\x28\xAC", bad, 1, false},
        {"\xC2\xC3\xA9", bad, 1, false},
        // Continuation bytes with no lead byte.
        {"\x80", bad, 1, false},
        {"\xBF\xBF", bad, 1, false},
        // No character at all.
        {"", bad, 0, false},
    };
    for (const Case& c : cases) {
        const zelk::sim::Utf8Character character = decodeUtf8(c.text);
        EXPECT_EQ(character.codePoint, c.codePoint) << printableText(c.text);
        EXPECT_EQ(character.length, c.length) << printableText(c.text);
        EXPECT_EQ(character.wellFormed, c.wellFormed) << printableText(c.text);
    }
}

// A cut where a character starts splits none; stray continuation bytes stay with what is
// before them.
TEST(Utf8, CharacterStartIsBeforeItsContinuationBytes) {
    struct Case {
        std::string text;
        size_t at, start;
    };
    const Case cases[] = {
        {"a\xC3\xA9z", 0, 0},
        {"a\xC3\xA9z", 1, 1},
        {"a\xC3\xA9z", 2, 1},
        {"a\xC3\xA9z", 3, 3},
        {"\xF0\x9F\x98\x80", 3, 0},
        {"\xE2\x82\xAC\xAC", 3, 0}, // one too many after €
        {"a\x80\x80z", 2, 0},
        {"\x80\x80", 1, 0},
        {"\xC3\xC3\xA9", 1, 1},
        {"ab", 2, 2},
        {"ab", 7, 2},
        {"", 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf8CharacterStart(c.text, c.at), c.start)
            << printableText(c.text) << " at " << c.at;
}
