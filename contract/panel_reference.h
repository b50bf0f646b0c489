// What the panel should show, written the plain way: left-to-right arithmetic in double (float
// where the panel's own rules are float), printf for the text, UTF-8 decoded from the start. The
// validator and the fuzz targets compare the plugin against these, and checkPanelFrame holds a
// whole drawn frame against them.
#pragma once

#include "zelkhost/driver.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::contract {

// goals + 0.75 * assists + 0.6 * saves + shots / 3 from the counts as floats, summed left to
// right in double; shots / 3 is a float quotient and the sum is rounded to float once.
inline float referenceRating(int32_t goals, int32_t assists, int32_t saves, int32_t shots) {
    const double sum = static_cast<double>(static_cast<float>(goals)) +
                       0.75 * static_cast<double>(static_cast<float>(assists)) +
                       0.6 * static_cast<double>(static_cast<float>(saves)) +
                       static_cast<double>(static_cast<float>(shots) / 3.0f);
    return static_cast<float>(sum);
}

// Room for the longest rating text: a float's 39 integer digits, a sign, "." and two decimals.
inline constexpr size_t kRatingTextRoom = 64;

// Two decimals as printf rounds them (by the exact binary value), "-" for a team without
// players, and a negative value that rounds to zero as 0.00. Written into `out` without a heap
// call; returns its length.
inline size_t writeRatingText(float value, char (&out)[kRatingTextRoom]) {
    if (std::isnan(value)) {
        out[0] = '-';
        return 1;
    }
    const int written = std::snprintf(out, sizeof out, "%.2f", static_cast<double>(value));
    if (std::strcmp(out, "-0.00") == 0) {
        std::memmove(out, out + 1, 5);
        return 4;
    }
    return written < 0 ? 0 : std::min(static_cast<size_t>(written), sizeof out - 1);
}

inline std::string referenceRatingText(float value) {
    char text[kRatingTextRoom];
    return std::string(text, writeRatingText(value, text));
}

// Room for a row's numbers: two ratings and "/".
inline constexpr size_t kRowNumbersRoom = 2 * kRatingTextRoom + 1;

// What a row shows after the name and ": ": the player's rating and, in the opponent layout,
// "/" and the other team's average. Written into `out` without a heap call; returns its length.
inline size_t writeRowNumbers(float rating, bool opponentLayout, float opponentAverage,
                              char (&out)[kRowNumbersRoom]) {
    char text[kRatingTextRoom];
    size_t length = writeRatingText(rating, text);
    std::memcpy(out, text, length);
    if (opponentLayout) {
        out[length++] = '/';
        const size_t average = writeRatingText(opponentAverage, text);
        std::memcpy(out + length, text, average);
        length += average;
    }
    return length;
}

inline std::string referenceRowNumbers(float rating, bool opponentLayout, float opponentAverage) {
    char numbers[kRowNumbersRoom];
    return std::string(numbers, writeRowNumbers(rating, opponentLayout, opponentAverage, numbers));
}

// base + offset, held at the 32-bit bounds.
inline int32_t addSaturated(int32_t base, int64_t offset) {
    const int64_t sum = int64_t{base} + offset;
    if (sum > INT32_MAX) return INT32_MAX;
    if (sum < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(sum);
}

// A panel edge from a position setting read as a float: `percent` / 100 times the canvas side,
// each step rounded to float, then truncated toward zero; past the 32-bit range the nearest
// bound, and NaN (0 times an infinite percent among them) 0.
inline int32_t referencePanelEdge(float percent, int32_t canvasSide) {
    const float fraction = percent / 100.0f;
    const float pixels = static_cast<float>(canvasSide) * fraction;
    if (std::isnan(pixels)) return 0;
    const double whole = std::trunc(static_cast<double>(pixels));
    if (whole > INT32_MAX) return INT32_MAX;
    if (whole < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(whole);
}

// The background the panel draws first: a black rectangle with these corners and this alpha.
struct PanelBackground {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    uint8_t alpha = 0;
};

// The background from the settings as the host reads them (bgX and bgY as floats, the others
// as integers) and the canvas size: the corner at bgX % and bgY % of the canvas, the far corner
// bgWidth and bgHeight from it, and the alpha bgOpacity's low 8 bits.
inline PanelBackground referenceBackground(float bgX, float bgY, int32_t bgWidth, int32_t bgHeight,
                                           int32_t bgOpacity, Vector2 canvas) {
    PanelBackground background;
    background.left = referencePanelEdge(bgX, canvas.X);
    background.top = referencePanelEdge(bgY, canvas.Y);
    background.right = addSaturated(background.left, bgWidth);
    background.bottom = addSaturated(background.top, bgHeight);
    background.alpha = static_cast<uint8_t>(static_cast<uint32_t>(bgOpacity) % 256);
    return background;
}

// Bytes in the UTF-8 sequence that `lead` starts; 1 for a continuation byte or an invalid lead.
inline size_t utf8SequenceLength(unsigned char lead) {
    if (lead >= 0xC0 && lead < 0xE0) return 2;
    if (lead >= 0xE0 && lead < 0xF0) return 3;
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    return 1;
}

inline bool isContinuationByte(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// True when every character starting in the first `count` bytes is a well-formed sequence: a
// lead byte followed by as many continuation bytes as it announces.
inline bool startsWithWholeCharacters(std::string_view text, size_t count) {
    size_t at = 0;
    while (at < count && at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        if (isContinuationByte(lead) || lead >= 0xF8) return false;
        const size_t length = utf8SequenceLength(lead);
        if (at + length > text.size()) return false;
        for (size_t i = 1; i < length; ++i)
            if (!isContinuationByte(static_cast<unsigned char>(text[at + i]))) return false;
        at += length;
    }
    return true;
}

// The opponent layout's name for a name made of whole UTF-8 characters: whole up to 13 bytes,
// otherwise the characters that fit whole in 12 bytes, decoded from the start, then "...".
inline std::string referenceShortName(std::string_view name) {
    if (name.size() <= 13) return std::string(name);
    size_t kept = 0;
    while (kept < name.size()) {
        const size_t length = utf8SequenceLength(static_cast<unsigned char>(name[kept]));
        if (kept + length > 12) break;
        kept += length;
    }
    return std::string(name.substr(0, kept)) + "...";
}

// Checks a shortened name against `name`: exact for names that start with whole characters;
// for other bytes, at least a prefix of at most 12 bytes followed by "...".
inline bool isShortNameOf(std::string_view shortened, std::string_view name) {
    if (name.size() <= 13 || startsWithWholeCharacters(name, 13))
        return shortened == referenceShortName(name);
    if (shortened.size() < 3 || shortened.size() > 15) return false;
    if (shortened.substr(shortened.size() - 3) != "...") return false;
    return name.substr(0, shortened.size() - 3) == shortened.substr(0, shortened.size() - 3);
}

// Holds the frame the host just drew against the panel its roster and settings call for:
// nothing unless `attached` (the drawing pass is registered), enableBool is on and the local
// player is in or spectating a match; otherwise the background (referenceBackground, from the
// host's settings and canvas size), the title and, per team-0 or team-1 player in roster order,
// a position one row spacing below the last and the row's exact text, laid out as
// plugin_contract.h says. Returns what is wrong, or nothing.
std::optional<std::string> checkPanelFrame(zelk::host::Host& host, bool attached);

// The frame checkPanelFrame holds the host's last frame to, as trace lines, to show beside the
// drawn ones. A name that is not UTF-8 is shortened as referenceShortName does, one of the forms
// the check accepts.
std::vector<std::string> expectedPanelLines(zelk::host::Host& host, bool attached);

} // namespace zelk::contract
