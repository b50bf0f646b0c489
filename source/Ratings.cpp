#include "Ratings.h"

#include <charconv>
#include <cmath>

namespace zelk {

TextList playerNames;
std::vector<float> playerRatings;
std::vector<float> playerTeams;
int32_t playerCount = 0;
float team0Average = 0.0f;
float team1Average = 0.0f;
float team0Count = 0.0f;
float team1Count = 0.0f;

std::string playerName;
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

void addPlayer(const PlayerStats& player) {
    ++playerCount;
    playerName.assign(player.name);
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
    playerNames.push_back(playerName);
    playerRatings.push_back(rating);
    playerTeams.push_back(playerTeam);
}

void finishRatings() {
    team0Average = team0Average / team0Count;
    team1Average = team1Average / team1Count;
}

void formatRating(float value, std::string& out) {
    if (std::isnan(value)) {
        out.assign("-");
        return;
    }
    char text[kRatingTextCapacity];
    const auto result = std::to_chars(text, text + sizeof text, static_cast<double>(value),
                                      std::chars_format::fixed, 2);
    const char* first = text;
    // A negative value that rounds to zero prints as 0.00.
    if (text[0] == '-' && std::string_view(text + 1, static_cast<size_t>(result.ptr - text - 1)) == "0.00") ++first;
    out.assign(first, static_cast<size_t>(result.ptr - first));
}

void shortenName(std::string_view name, std::string& out) {
    constexpr size_t longestWhole = 13;
    constexpr size_t kept = 12;
    if (name.size() <= longestWhole) {
        out.assign(name);
        return;
    }
    size_t cut = kept;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    out.assign(name.substr(0, cut));
    out.append("...");
}

} // namespace zelk
