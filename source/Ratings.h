// Player ratings and team averages, without any host type.
//
// Once per drawn frame the drawing pass calls resetRatings, then, for each player of the match in
// index order, addPlayer for every player whose team passes isCountedTeam, then finishRatings. It
// then reads playerCount, the three lists and the two averages. The drawing pass owns the one
// RatingCollection it fills, and touches it only on the host's thread.
#pragma once

#include <array>
#include <bit>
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

// Copies `size` bytes. Names are short, and for 4 to 32 bytes two overlapping copies of fixed
// size cost less than a call to memcpy.
inline void copyText(char* to, const char* from, size_t size) {
    if (size >= 8 && size <= 16) {
        char head[8], tail[8];
        std::memcpy(head, from, 8);
        std::memcpy(tail, from + size - 8, 8);
        std::memcpy(to, head, 8);
        std::memcpy(to + size - 8, tail, 8);
    } else if (size > 16 && size <= 32) {
        char head[16], tail[16];
        std::memcpy(head, from, 16);
        std::memcpy(tail, from + size - 16, 16);
        std::memcpy(to, head, 16);
        std::memcpy(to + size - 16, tail, 16);
    } else if (size >= 4 && size < 8) {
        char head[4], tail[4];
        std::memcpy(head, from, 4);
        std::memcpy(tail, from + size - 4, 4);
        std::memcpy(to, head, 4);
        std::memcpy(to + size - 4, tail, 4);
    } else if (size != 0) {
        std::memcpy(to, from, size);
    }
}

// A growable list of texts, stored one after another in one block that is kept when the list is
// emptied, so a frame whose names take no more bytes than an earlier frame's allocates nothing
// and adding a name is a single copy.
class TextList {
public:
    void clear() {
        used_ = 0;
        ends_.resize(1);
    }
    void push_back(std::string_view text) {
        if (text.size() > capacity_ - used_) grow(text.size());
        copyText(bytes_.get() + used_, text.data(), text.size());
        used_ += text.size();
        ends_.push_back(used_);
    }
    size_t size() const { return ends_.size() - 1; }
    bool empty() const { return ends_.size() == 1; }
    // The list's texts as two pointers, valid until the list changes. A loop that calls into code
    // the compiler cannot see must otherwise reload them from the list on every turn.
    struct View {
        const char* bytes;
        const size_t* ends;
        std::string_view operator[](size_t index) const {
            return {bytes + ends[index], ends[index + 1] - ends[index]};
        }
    };
    View view() const { return {bytes_.get(), ends_.data()}; }
    std::string_view operator[](size_t index) const { return view()[index]; }

private:
    // Makes room for `more` bytes after the texts already there.
    void grow(size_t more);

    std::unique_ptr<char[]> bytes_;
    size_t used_ = 0;
    size_t capacity_ = 0;
    // Where each text ends in bytes_, after a 0 where the first one starts.
    std::vector<size_t> ends_ = {0};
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
// Inline, with rate: called once per player of every drawn frame.
inline void addPlayer(RatingCollection& ratings, const PlayerStats& player);
// Turns the two team sums into averages. A team without players gets 0 / 0, not-a-number.
void finishRatings(RatingCollection& ratings);

// goals + 0.75 * assists + 0.6 * saves + shots / 3, in the exact steps every build must share:
// the two products and the sum in double, shots / 3 in float, the sum rounded to float once.
inline float rate(float goals, float assists, float saves, float shots) {
    double sum = static_cast<double>(assists) * 0.75;
    sum += static_cast<double>(goals);
    sum += static_cast<double>(saves) * 0.6;
    sum += static_cast<double>(shots / 3.0f);
    return static_cast<float>(sum);
}

inline void addPlayer(RatingCollection& ratings, const PlayerStats& player) {
    ++ratings.playerCount;
    const float playerTeam = static_cast<float>(player.team);
    const float goals = static_cast<float>(player.goals);
    const float assists = static_cast<float>(player.assists);
    const float saves = static_cast<float>(player.saves);
    const float shots = static_cast<float>(player.shots);
    const float rating = rate(goals, assists, saves, shots);
    if (playerTeam == 0.0f) {
        ratings.team0Average += rating;
        ratings.team0Count += 1.0f;
    } else {
        ratings.team1Average += rating;
        ratings.team1Count += 1.0f;
    }
    ratings.playerNames.push_back(player.name);
    ratings.playerRatings.push_back(rating);
    ratings.playerTeams.push_back(playerTeam);
}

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
// formatRating for not-a-number and for values of 2^25 and more in magnitude, which need the
// general formatter.
void formatWideRating(float value, RatingText& out);

// "00" to "99", two bytes each: two digits in one copy.
inline constexpr std::array<char, 200> kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (size_t i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// Inline: the drawing pass's hottest step.
inline void formatRating(float value, RatingText& out) {
    // Below 2^25 a float times 100 is exact in a double (24 + 5 significant bits under 53), so
    // its whole hundredths and the rest are exact too, and rounding them half to even gives the
    // digits to_chars gives from the exact value. The hundredths, 100 * 2^25 at most, fit in 32
    // bits. Not-a-number fails the test too.
    const double magnitude = std::fabs(static_cast<double>(value));
    if (!(magnitude < 33554432.0)) return formatWideRating(value, out);
    const double hundredths = magnitude * 100.0;
    auto cents = static_cast<uint32_t>(hundredths);
    const double rest = hundredths - static_cast<double>(cents);
    if (rest > 0.5 || (rest == 0.5 && cents % 2 != 0)) ++cents;
    char* next = out.bytes;
    if (value < 0.0f && cents != 0) *next++ = '-'; // never -0.00
    uint32_t whole = cents / 100;
    const uint32_t fraction = cents % 100;
    if (whole < 10) { // most ratings
        *next++ = static_cast<char>('0' + whole);
    } else {
        size_t wholeDigits = 1;
        for (uint32_t left = whole; left >= 10; left /= 10)
            ++wholeDigits;
        next += wholeDigits;
        for (char* digit = next; digit != next - wholeDigits; whole /= 10)
            *--digit = static_cast<char>('0' + whole % 10);
    }
    *next++ = '.';
    std::memcpy(next, &kDigitPairs[size_t{2} * fraction], 2);
    out.length = static_cast<size_t>(next + 2 - out.bytes);
}

// A rating's text, kept from frame to frame and formatted again only when the rating changes:
// a player's rating stays the same for thousands of frames. Values are compared bit for bit, so
// that not-a-number and -0.0 are texts like any other.
struct KeptRatingText {
    uint32_t valueBits = 0; // 0.0f, whose text "0.00" starts out in `text`
    RatingText text = {{'0', '.', '0', '0'}, 4};

    const RatingText& of(float value) {
        const auto bits = std::bit_cast<uint32_t>(value);
        if (bits != valueBits) {
            valueBits = bits;
            formatRating(value, text);
        }
        return text;
    }
};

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
