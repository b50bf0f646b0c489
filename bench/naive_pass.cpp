// The drawing pass as it is usually first written: correct, and careless about allocations.
// Draws exactly what render draws and makes the same host calls in the same order; the
// benchmarks check both before they time anything.
#include "passes.h"

#include "Ratings.h"

#include <cmath>
#include <cstdint>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace zelk::bench {

namespace {

// These three lists run in parallel: index i is the same player in each. They live outside the
// function, so clearing them keeps their capacity for the next frame, and two calls must not
// overlap.
std::vector<std::string> names;
std::vector<float> ratings;
std::vector<float> teams;

std::string formatNumber(float value) {
    if (std::isnan(value)) return "-";
    std::ostringstream stream;
    stream << std::fixed << std::setprecision(2) << static_cast<double>(value);
    // A small negative such as -0.004 prints as "-0.00"; the sign is dropped here.
    if (stream.str() == "-0.00") return "0.00";
    return stream.str();
}

// Truncated toward zero and held inside the 32-bit range, NaN as 0.
int32_t toPixel(double value) {
    if (std::isnan(value)) return 0;
    // The limits are tested before the cast, since converting an out-of-range double to an integer
    // is undefined.
    if (value >= 2147483647.0) return 2147483647;
    if (value <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(value);
}

std::string shorten(const std::string& name) {
    if (name.size() <= 13) return name;
    size_t cut = 12;
    // Steps back while the first dropped byte is a UTF-8 continuation byte, so that no character
    // is split. "Ballistic Betty", 15 bytes, needs no step and becomes "Ballistic Be...".
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return name.substr(0, cut) + "...";
}

} // namespace

void naivePass(GameWrapper& game, CVarManagerWrapper& cvars, CanvasWrapper& canvas) {
    if (!cvars.getCvar("enableBool").getBoolValue()) return;
    if (!game.IsInOnlineGame() && !game.IsSpectatingInOnlineGame()) return;
    ArrayWrapper<PriWrapper> players = game.GetOnlineGame().GetPRIs();

    const float xFraction = cvars.getCvar("bgX").getFloatValue() / 100.0f;
    const float yFraction = cvars.getCvar("bgY").getFloatValue() / 100.0f;
    const int32_t x = toPixel(static_cast<float>(canvas.GetSize().X) * xFraction);
    const int32_t y = toPixel(static_cast<float>(canvas.GetSize().Y) * yFraction);
    // 64 bits wide, so that x + width below cannot overflow before toPixel clamps it.
    const int64_t width = cvars.getCvar("bgWidth").getIntValue();
    const int64_t height = cvars.getCvar("bgHeight").getIntValue();
    const int32_t opacity = cvars.getCvar("bgOpacity").getIntValue();

    canvas.SetColor(0, 0, 0, static_cast<unsigned char>(opacity & 0xFF));
    canvas.DrawRect({x, y}, {toPixel(static_cast<double>(x + width)),
                             toPixel(static_cast<double>(y + height))});
    const int32_t textX = toPixel(x + 15.0);
    canvas.SetPosition({textX, toPixel(y + 15.0)});
    canvas.SetColor(255, 255, 255, 255);
    if (cvars.getCvar("varozBool").getBoolValue())
        canvas.DrawString("ZELK/VAROZ", 2.0f, 2.0f);
    else
        canvas.DrawString("ZELK", 2.0f, 2.0f);

    names.clear();
    ratings.clear();
    teams.clear();
    float sum[2] = {0.0f, 0.0f};
    float count[2] = {0.0f, 0.0f};
    for (int32_t i = 0; i < players.Count(); ++i) {
        const uint8_t team = players.Get(i).GetTeamNum();
        // sum and count have two slots, so only teams 0 and 1 may get past this test.
        if (!zelk::isCountedTeam(team)) continue;
        const std::string name = players.Get(i).GetPlayerName().ToString();
        const auto goals = static_cast<float>(players.Get(i).GetMatchGoals());
        const auto assists = static_cast<float>(players.Get(i).GetMatchAssists());
        const auto saves = static_cast<float>(players.Get(i).GetMatchSaves());
        const auto shots = static_cast<float>(players.Get(i).GetMatchShots());
        const float rating = zelk::rate(goals, assists, saves, shots);
        sum[team] += rating;
        count[team] += 1.0f;
        names.push_back(name);
        ratings.push_back(rating);
        teams.push_back(static_cast<float>(team));
    }
    // A team without players gives 0 / 0, which is NaN, and formatNumber turns that into "-".
    const float average[2] = {sum[0] / count[0], sum[1] / count[1]};

    // A second loop is needed because a row can show the opponents' average, known only after
    // every player is read.
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string ratingText = formatNumber(ratings[i]);
        const std::string opponentText = formatNumber(teams[i] == 0.0f ? average[1] : average[0]);
        // Rows are 20 pixels apart, starting 50 below the panel's top: with y = 100 the third row
        // is at 190. The sum is a double, so toPixel can clamp it.
        canvas.SetPosition({textX, toPixel(y + 50.0 + 20.0 * static_cast<double>(i))});
        const std::string shortName = shorten(names[i]);
        // Read again for each row, after SetPosition, to keep render's order of host calls.
        if (cvars.getCvar("varozBool").getBoolValue())
            canvas.DrawString(shortName + ": " + ratingText + "/" + opponentText, 1.5f, 1.5f);
        else
            canvas.DrawString(names[i] + ": " + ratingText, 1.5f, 1.5f);
    }
}

} // namespace zelk::bench
