// Player ratings and team averages, without any host type.
//
// Once per drawn frame the drawing pass calls resetRatings, then, for each player of the match in
// index order, addPlayer for every player whose team passes isCountedTeam, then finishRatings. It
// then reads playerCount, the three lists and the two averages. Everything here is module-wide
// state, touched only by the drawing pass on the host's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One player as the drawing pass reads it from the host.
struct PlayerStats {
    std::string name;
    uint8_t team = 0;
    int32_t goals = 0;
    int32_t assists = 0;
    int32_t saves = 0;
    int32_t shots = 0;
};

namespace zelk {

// A growable list of texts that keeps every entry's storage when it is emptied, so a frame that
// lists names no longer than an earlier frame's allocates nothing.
class TextList {
public:
    void clear() { size_ = 0; }
    void push_back(std::string_view text) {
        if (size_ == slots_.size())
            slots_.emplace_back(text);
        else
            slots_[size_].assign(text);
        ++size_;
    }
    // Takes the text over; `text` is left with the slot's old storage, if any.
    void push_back(std::string&& text) {
        if (size_ == slots_.size())
            slots_.push_back(std::move(text));
        else
            slots_[size_] = std::move(text);
        ++size_;
    }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const std::string& operator[](size_t index) const { return slots_[index]; }

private:
    std::vector<std::string> slots_;
    size_t size_ = 0;
};

// Collection state: the counted players of the last pass, in the order they were counted.
extern TextList playerNames;
extern std::vector<float> playerRatings;
extern std::vector<float> playerTeams; // 0.0 or 1.0
extern int32_t playerCount;
// A team's rating sum while players are added; its average after finishRatings.
extern float team0Average;
extern float team1Average;
extern float team0Count;
extern float team1Count;

// Working values of the player being added.
extern float playerTeam;
extern float goals, assists, saves, shots;
extern float rating;

// Zeroes the sums and counts and empties the lists, keeping their storage.
void resetRatings();
// True for teams 0 and 1, the two teams that are rated.
bool isCountedTeam(uint8_t team);
// Rates one player of a counted team, adds the rating to its team and appends it to the lists.
void addPlayer(const PlayerStats& player);
// The same, taking over the record's name instead of copying it.
void addPlayer(PlayerStats&& player);
// Turns the two team sums into averages. A team without players gets 0 / 0, not-a-number.
void finishRatings();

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
void formatRating(float value, RatingText& out);
void formatRating(float value, std::string& out);

// The name as the opponent layout shows it: whole up to 13 bytes; longer names keep their first
// 12 bytes, less any bytes of a UTF-8 character cut in half, followed by "...".
void shortenName(std::string_view name, std::string& out);
// The part of the name that shortenName keeps; "..." follows when it is shorter than the name.
std::string_view shortNameHead(std::string_view name);

} // namespace zelk
