#include "Ratings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

namespace zelk {

void TextList::grow(size_t more) {
    const size_t capacity = std::max({2 * capacity_, used_ + more, size_t{256}});
    auto bytes = std::make_unique<char[]>(capacity);
    if (used_ != 0) std::memcpy(bytes.get(), bytes_.get(), used_);
    bytes_ = std::move(bytes);
    capacity_ = capacity;
}

TextList playerNames;
std::vector<float> playerRatings;
std::vector<float> playerTeams;
int32_t playerCount = 0;
float team0Average = 0.0f;
float team1Average = 0.0f;
float team0Count = 0.0f;
float team1Count = 0.0f;

float playerTeam = 0.0f;
float goals = 0.0f, assists = 0.0f, saves = 0.0f, shots = 0.0f;
float rating = 0.0f;

void resetRatings() {
    team0Average = 0.0f;
    team1Average = 0.0f;
    team0Count = 0.0f;
    team1Count = 0.0f;
    playerCount = 0;
    playerNames.clear();
    playerRatings.clear();
    playerTeams.clear();
}

float rate(float goalCount, float assistCount, float saveCount, float shotCount) {
    double sum = static_cast<double>(assistCount) * 0.75;
    sum += static_cast<double>(goalCount);
    sum += static_cast<double>(saveCount) * 0.6;
    sum += static_cast<double>(shotCount / 3.0f);
    return static_cast<float>(sum);
}

void addPlayer(const PlayerStats& player) {
    ++playerCount;
    playerTeam = static_cast<float>(player.team);
    goals = static_cast<float>(player.goals);
    assists = static_cast<float>(player.assists);
    saves = static_cast<float>(player.saves);
    shots = static_cast<float>(player.shots);
    rating = rate(goals, assists, saves, shots);
    if (playerTeam == 0.0f) {
        team0Average += rating;
        team0Count += 1.0f;
    } else {
        team1Average += rating;
        team1Count += 1.0f;
    }
    playerNames.push_back(player.name);
    playerRatings.push_back(rating);
    playerTeams.push_back(playerTeam);
}

void finishRatings() {
    team0Average = team0Average / team0Count;
    team1Average = team1Average / team1Count;
}

void formatWideRating(float value, RatingText& out) {
    const auto result = std::to_chars(out.bytes, out.bytes + sizeof out.bytes,
                                      static_cast<double>(value), std::chars_format::fixed, 2);
    out.length = static_cast<size_t>(result.ptr - out.bytes);
    // A negative value that rounds to zero prints as 0.00.
    if (out.view() == "-0.00") {
        std::memmove(out.bytes, out.bytes + 1, 4);
        out.length = 4;
    }
}

} // namespace zelk
