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

void finishRatings(RatingCollection& ratings) {
    ratings.team0Average = ratings.team0Average / ratings.team0Count;
    ratings.team1Average = ratings.team1Average / ratings.team1Count;
}

char* writeWideRating(float value, char* out) {
    if (std::isnan(value)) {
        *out = '-';
        return out + 1;
    }
    // Values this large never round to zero, so never to -0.00.
    return std::to_chars(out, out + kRatingTextCapacity, static_cast<double>(value),
                         std::chars_format::fixed, 2)
        .ptr;
}

} // namespace zelk
