// Drives the rating collection and the number and name formatting directly and compares every
// result with the plain reference in panel_reference.h.
//
// Input: a sequence of operations, each an opcode byte (taken modulo 3) and its operands:
//   0 collect  u16 player count (modulo 1025), then per player: text name, u8 team, i32 goals,
//              assists, saves, shots; runs one collection pass over them
//   1 format   four bytes, the bits of a float, little-endian
//   2 shorten  text name
// Texts are a length byte (255: a u16 length follows) and that many bytes; see byte_reader.h.
#include "Ratings.h"
#include "byte_reader.h"
#include "panel_reference.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace zelk::contract;
using namespace zelk::fuzz;
using zelk::PlayerStats;

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

bool sameFloat(float actual, float expected) {
    if (std::isnan(expected)) return std::isnan(actual);
    return std::bit_cast<uint32_t>(actual) == std::bit_cast<uint32_t>(expected);
}

std::string formatted(float value) {
    zelk::RatingText text;
    text.length = 7; // whatever an earlier call left
    zelk::formatRating(value, text);
    return std::string(text.view());
}

void checkText(float value) {
    const std::string text = formatted(value);
    require(text == referenceRatingText(value));
    require(text.size() < zelk::kRatingTextCapacity);
}

// The opponent layout shows shortNameHead's part of the name, then "..." when it is shorter.
void checkShortName(std::string_view name) {
    const std::string_view head = zelk::shortNameHead(name);
    require(head.data() == name.data());
    require(head.size() == name.size() ? name.size() <= 13
                                       : isShortNameOf(std::string(head) + "...", name));
}

// One collection for the whole run, as the drawing pass keeps one from frame to frame.
zelk::RatingCollection collection;

void checkCollection(const std::vector<PlayerStats>& players) {
    zelk::resetRatings(collection);
    for (const PlayerStats& player : players)
        if (zelk::isCountedTeam(player.team)) zelk::addPlayer(collection, player);
    zelk::finishRatings(collection);

    std::vector<const PlayerStats*> counted;
    float sums[2] = {0.0f, 0.0f};
    float counts[2] = {0.0f, 0.0f};
    for (const PlayerStats& player : players) {
        require(zelk::isCountedTeam(player.team) == (player.team == 0 || player.team == 1));
        if (player.team > 1) continue;
        counted.push_back(&player);
        sums[player.team] +=
            referenceRating(player.goals, player.assists, player.saves, player.shots);
        counts[player.team] += 1.0f;
    }

    require(collection.playerCount >= 0 &&
            static_cast<size_t>(collection.playerCount) == counted.size());
    require(collection.playerNames.size() == counted.size());
    require(collection.playerRatings.size() == counted.size());
    require(collection.playerTeams.size() == counted.size());
    require(sameFloat(collection.team0Count, counts[0]) &&
            sameFloat(collection.team1Count, counts[1]));
    require(sameFloat(collection.team0Average, sums[0] / counts[0]));
    require(sameFloat(collection.team1Average, sums[1] / counts[1]));
    checkText(collection.team0Average);
    checkText(collection.team1Average);

    for (size_t i = 0; i < counted.size(); ++i) {
        const PlayerStats& player = *counted[i];
        const float rating =
            referenceRating(player.goals, player.assists, player.saves, player.shots);
        require(collection.playerNames[i] == player.name);
        require(sameFloat(collection.playerRatings[i], rating));
        require(std::isfinite(collection.playerRatings[i]));
        require(sameFloat(collection.playerTeams[i], static_cast<float>(player.team)));
        checkText(collection.playerRatings[i]);
        checkShortName(collection.playerNames[i]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader input{data, size};
    std::vector<PlayerStats> players;
    while (!input.done()) {
        switch (input.byte() % 3) {
        case 0: {
            players.resize(input.u16() % 1025u);
            for (PlayerStats& player : players)
                readPlayer(input, player);
            checkCollection(players);
            break;
        }
        case 1: {
            checkText(std::bit_cast<float>(static_cast<uint32_t>(input.i32())));
            break;
        }
        default: {
            checkShortName(input.text());
            break;
        }
        }
    }
    return 0;
}
