// Player ratings and team averages, without any host type.
//
// Once per drawn frame the drawing pass calls resetRatings, then, for each player of the match in
// index order, addPlayer for every player whose team passes isCountedTeam, then finishRatings. It
// then reads playerCount, the three lists and the two averages. The drawing pass owns the one
// RatingCollection it fills, and touches it only on the host's thread.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

// One player as the drawing pass reads it from the host.
struct PlayerStats {
    std::string name;
    uint8_t team = 0;
    int32_t goals = 0;
    int32_t assists = 0;
    int32_t saves = 0;
    int32_t shots = 0;
};

// A growable list of texts, stored one after another in one block that is kept when the list is
// emptied, so a frame whose names take no more bytes than an earlier frame's allocates nothing
// and adding a name is a single copy.
class TextList {
public:
    void clear() {
        used_ = 0;
        ends_.clear();
    }
    void push_back(std::string_view text) {
        if (text.size() > capacity_ - used_) grow(text.size());
        if (!text.empty()) std::memcpy(bytes_.get() + used_, text.data(), text.size());
        used_ += text.size();
        ends_.push_back(used_);
    }
    size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::string_view operator[](size_t index) const {
        const size_t begin = index == 0 ? 0 : ends_[index - 1];
        return {bytes_.get() + begin, ends_[index] - begin};
    }

private:
    // Makes room for `more` bytes after the texts already there.
    void grow(size_t more);

    std::unique_ptr<char[]> bytes_;
    size_t used_ = 0;
    size_t capacity_ = 0;
    std::vector<size_t> ends_; // where each text ends in bytes_
};

// The counted players of the last pass, in the order they were counted, and their teams' sums,
// counts and averages.
struct RatingCollection {
    TextList playerNames;
    std::vector<float> playerRatings;
    std::vector<float> playerTeams; // 0.0 or 1.0
    int32_t playerCount = 0;
    // A team's rating sum while players are added; its average after finishRatings.
    float team0Average = 0.0f;
    float team1Average = 0.0f;
    float team0Count = 0.0f;
    float team1Count = 0.0f;
};

// Zeroes the sums and counts and empties the lists, keeping their storage.
void resetRatings(RatingCollection& ratings);
// True for teams 0 and 1, the two teams that are rated.
inline bool isCountedTeam(uint8_t team) {
    const float asFloat = static_cast<float>(team);
    return asFloat == 0.0f || asFloat == 1.0f;
}
// Rates one player of a counted team, adds the rating to its team and appends it to the lists.
void addPlayer(RatingCollection& ratings, const PlayerStats& player);
// Turns the two team sums into averages. A team without players gets 0 / 0, not-a-number.
void finishRatings(RatingCollection& ratings);

// goals + 0.75 * assists + 0.6 * saves + shots / 3, in the exact steps every build must share:
// the two products and the sum in double, shots / 3 in float, the sum rounded to float once.
float rate(float goals, float assists, float saves, float shots);

// Capacity formatRating needs for any float, sign and terminating zero included.
inline constexpr size_t kRatingTextCapacity = 48;

// A formatted rating in place, so that the drawing pass formats without touching the heap.
struct RatingText {
    char bytes[kRatingTextCapacity];
    size_t length = 0;
    std::string_view view() const { return {bytes, length}; }
};

// The value with exactly two decimals, rounded by its exact binary value with ties to even,
// the same on every platform: 5.88, 0.00 (never -0.00), 12.50. Not-a-number, the average of a
// team without players, is "-". Replaces the contents of `out`.
inline void formatRating(float value, RatingText& out);
// formatRating for values of 2^31 and more in magnitude, which need the general formatter.
void formatWideRating(float value, RatingText& out);

// Inline: the drawing pass's hottest step.
inline void formatRating(float value, RatingText& out) {
    if (std::isnan(value)) {
        out.bytes[0] = '-';
        out.length = 1;
        return;
    }
    // A float below 2^31 times 100 is exact in a double (24 + 5 significant bits under 53), so
    // its whole hundredths and the rest are exact too, and rounding them half to even gives the
    // digits to_chars gives from the exact value.
    const double magnitude = std::fabs(static_cast<double>(value));
    if (!(magnitude < 2147483648.0)) return formatWideRating(value, out);
    const double hundredths = magnitude * 100.0;
    uint64_t cents = static_cast<uint64_t>(hundredths);
    const double rest = hundredths - static_cast<double>(cents);
    if (rest > 0.5 || (rest == 0.5 && cents % 2 != 0)) ++cents;
    char* next = out.bytes;
    if (value < 0.0f && cents != 0) *next++ = '-'; // never -0.00
    uint64_t whole = cents / 100;
    if (whole < 10) { // most ratings
        *next++ = static_cast<char>('0' + whole);
    } else {
        size_t wholeDigits = 1;
        for (uint64_t left = whole; left >= 10; left /= 10)
            ++wholeDigits;
        next += wholeDigits;
        for (char* digit = next; digit != next - wholeDigits; whole /= 10)
            *--digit = static_cast<char>('0' + whole % 10);
    }
    *next++ = '.';
    *next++ = static_cast<char>('0' + cents / 10 % 10);
    *next++ = static_cast<char>('0' + cents % 10);
    out.length = static_cast<size_t>(next - out.bytes);
}

// The part of a name the opponent layout shows, followed by "..." when it is shorter than the
// name: the whole name up to 13 bytes; of a longer name its first 12 bytes, less any bytes of a
// UTF-8 character cut in half.
inline std::string_view shortNameHead(std::string_view name) {
    constexpr size_t longestWhole = 13;
    constexpr size_t kept = 12;
    if (name.size() <= longestWhole) return name;
    size_t cut = kept;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return name.substr(0, cut);
}

} // namespace zelk
