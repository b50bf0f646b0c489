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

void resetRatings(RatingCollection& ratings) {
    ratings.team0Average = 0.0f;
    ratings.team1Average = 0.0f;
    ratings.team0Count = 0.0f;
    ratings.team1Count = 0.0f;
    ratings.playerCount = 0;
    ratings.playerNames.clear();
    ratings.playerRatings.clear();
    ratings.playerTeams.clear();
}

float rate(float goals, float assists, float saves, float shots) {
    double sum = static_cast<double>(assists) * 0.75;
    sum += static_cast<double>(goals);
    sum += static_cast<double>(saves) * 0.6;
    sum += static_cast<double>(shots / 3.0f);
    return static_cast<float>(sum);
}

void addPlayer(RatingCollection& ratings, const PlayerStats& player) {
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

void finishRatings(RatingCollection& ratings) {
    ratings.team0Average = ratings.team0Average / ratings.team0Count;
    ratings.team1Average = ratings.team1Average / ratings.team1Count;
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
