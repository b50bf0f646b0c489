#include "Ratings.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

namespace zelk {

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

bool isCountedTeam(uint8_t team) {
    const float asFloat = static_cast<float>(team);
    return asFloat == 0.0f || asFloat == 1.0f;
}

float rate(float goalCount, float assistCount, float saveCount, float shotCount) {
    double sum = static_cast<double>(assistCount) * 0.75;
    sum += static_cast<double>(goalCount);
    sum += static_cast<double>(saveCount) * 0.6;
    sum += static_cast<double>(shotCount / 3.0f);
    return static_cast<float>(sum);
}

namespace {

// Everything addPlayer does except listing the name.
void countPlayer(const PlayerStats& player) {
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
    playerRatings.push_back(rating);
    playerTeams.push_back(playerTeam);
}

} // namespace

void addPlayer(const PlayerStats& player) {
    countPlayer(player);
    playerNames.push_back(player.name);
}

void addPlayer(PlayerStats&& player) {
    countPlayer(player);
    playerNames.push_back(std::move(player.name));
}

void finishRatings() {
    team0Average = team0Average / team0Count;
    team1Average = team1Average / team1Count;
}

void formatRating(float value, RatingText& out) {
    char* const end = out.bytes + sizeof out.bytes;
    if (std::isnan(value)) {
        out.bytes[0] = '-';
        out.length = 1;
        return;
    }
    // The common case, and the drawing pass's hottest step, without the general formatter: a
    // float below 2^31 times 100 is exact in a double (24 + 5 significant bits under 53), so its
    // whole hundredths and the rest are exact too, and rounding them half to even gives the
    // digits to_chars gives from the exact value.
    const double magnitude = std::fabs(static_cast<double>(value));
    if (magnitude < 2147483648.0) {
        const double hundredths = magnitude * 100.0;
        uint64_t cents = static_cast<uint64_t>(hundredths);
        const double rest = hundredths - static_cast<double>(cents);
        if (rest > 0.5 || (rest == 0.5 && cents % 2 != 0)) ++cents;
        char* next = out.bytes;
        if (value < 0.0f && cents != 0) *next++ = '-'; // never -0.00
        uint64_t whole = cents / 100;
        size_t wholeDigits = 1;
        for (uint64_t left = whole; left >= 10; left /= 10) ++wholeDigits;
        next += wholeDigits;
        for (char* digit = next; digit != next - wholeDigits; whole /= 10)
            *--digit = static_cast<char>('0' + whole % 10);
        *next++ = '.';
        *next++ = static_cast<char>('0' + cents / 10 % 10);
        *next++ = static_cast<char>('0' + cents % 10);
        out.length = static_cast<size_t>(next - out.bytes);
        return;
    }
    const auto result =
        std::to_chars(out.bytes, end, static_cast<double>(value), std::chars_format::fixed, 2);
    out.length = static_cast<size_t>(result.ptr - out.bytes);
    // A negative value that rounds to zero prints as 0.00.
    if (out.view() == "-0.00") {
        std::memmove(out.bytes, out.bytes + 1, 4);
        out.length = 4;
    }
}

void formatRating(float value, std::string& out) {
    RatingText text;
    formatRating(value, text);
    out.assign(text.view());
}

std::string_view shortNameHead(std::string_view name) {
    constexpr size_t longestWhole = 13;
    constexpr size_t kept = 12;
    if (name.size() <= longestWhole) return name;
    size_t cut = kept;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

void shortenName(std::string_view name, std::string& out) {
    const std::string_view head = shortNameHead(name);
    out.assign(head);
    if (head.size() < name.size()) out.append("...");
}

} // namespace zelk
