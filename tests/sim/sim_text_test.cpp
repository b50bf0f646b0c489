// Text zelk-sim writes about a module: its bytes made printable.
#include "printable_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zelk::sim::printableText;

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
