/*
 * Does the out-of-line work of a rating pass: it empties the collection before players are added,
 * grows the name storage, turns team sums into averages, and formats the values the inline
 * formatter hands over.
 */
#include "Ratings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

namespace zelk {

void TextList::grow(size_t more) {
    // Doubling keeps regrowth rare, and the second term covers a long text: 256 full bytes plus
    // 600 more give 856, not 512.
    const size_t capacity = std::max({2 * capacity_, used_ + more, size_t{256}});
    auto bytes = std::make_unique<char[]>(capacity);
    // On the first growth bytes_ is still null, which memcpy must not be given.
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
    // Overwrites the sum, so it must run once per pass.
    ratings.team0Average = ratings.team0Average / ratings.team0Count;
    ratings.team1Average = ratings.team1Average / ratings.team1Count;
}

void formatWideRating(float value, RatingText& out) {
    if (std::isnan(value)) {
        out.bytes[0] = '-';
        out.length = 1;
        return;
    }
    // Values this large never round to zero, so never to -0.00.
    const auto result = std::to_chars(out.bytes, out.bytes + sizeof out.bytes,
                                      static_cast<double>(value), std::chars_format::fixed, 2);
    // to_chars writes no terminating zero. The longest text, a sign, 39 digits, a point and two
    // decimals, takes 43 of the 48 bytes.
    out.length = static_cast<size_t>(result.ptr - out.bytes);
}

} // namespace zelk
