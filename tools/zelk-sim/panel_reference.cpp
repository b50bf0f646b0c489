/*
 * Recomputes from the host's players and settings what the panel should have drawn, and compares
 * that with the canvas calls recorded for the frame. checkPanelFrame returns an empty optional
 * when everything matches, otherwise a message about the first mismatch it meets. It goes from the
 * whole to the parts: whether the panel is up, how many calls there are, the five header calls,
 * then two calls per counted player. The count has to be confirmed first, because the later checks
 * index into the list without testing its size.
 */
#include "panel_reference.h"

#include <span>
#include <vector>

namespace zelkcheck {

namespace {

using zelkhost::CanvasCall;
using zelkhost::CanvasCallKind;

// The sum is taken in 64 bits and clamped, so a panel at x = INT32_MAX - 5 expects its text at
// INT32_MAX, not at a wrapped negative position.
int32_t addSaturated(int32_t base, int64_t offset) {
    const int64_t sum = int64_t{base} + offset;
    if (sum > INT32_MAX) return INT32_MAX;
    if (sum < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(sum);
}

bool showsANonNumber(std::string_view text) {
    // Writing the bound as i + 3 keeps texts shorter than three characters out of the loop; size()
    // - 3 would wrap, being unsigned.
    for (size_t i = 0; i + 3 <= text.size(); ++i) {
        std::string lower(text.substr(i, 3));
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (lower == "nan" || lower == "inf") return true;
    }
    return false;
}

bool readSwitch(zelkhost::Host& host, const char* name) {
    return host.cvarManager()->getCvar(name).getBoolValue();
}

std::string described(const CanvasCall& call) {
    return zelkhost::traceLine(call);
}

} // namespace

std::optional<std::string> checkPanelFrame(zelkhost::Host& host, bool attached) {
    const std::span<const CanvasCall> calls = host.frameCalls();
    const bool shown =
        attached && readSwitch(host, "enableBool") && host.mode() != zelkhost::MatchMode::Offline;
    if (!shown) {
        if (calls.empty()) return {};
        return "drew " + std::to_string(calls.size()) + " calls while the panel should be down";
    }

    std::vector<const zelkhost::Player*> counted;
    std::vector<float> ratings;
    float sums[2] = {0.0f, 0.0f};
    float counts[2] = {0.0f, 0.0f};
    for (const zelkhost::Player& player : host.players()) {
        // sums and counts have two entries, indexed by team, so higher team numbers must be
        // dropped before the additions below.
        if (player.team > 1) continue;
        counted.push_back(&player);
        ratings.push_back(
            referenceRating(player.goals, player.assists, player.saves, player.shots));
        sums[player.team] += ratings.back();
        counts[player.team] += 1.0f;
    }
    // A team without counted players gives 0 / 0, a NaN. Its average is read only in the opponent
    // layout, for rows of the other team.
    const float averages[2] = {sums[0] / counts[0], sums[1] / counts[1]};

    if (calls.size() != 5 + 2 * counted.size())
        return "drew " + std::to_string(calls.size()) + " calls, expected " +
               std::to_string(5 + 2 * counted.size()) + " for " + std::to_string(counted.size()) +
               " counted players";
    if (calls[0].kind != CanvasCallKind::SetColor || calls[0].r || calls[0].g || calls[0].b)
        return "the background is " + described(calls[0]);
    if (calls[1].kind != CanvasCallKind::DrawRect) return "the panel is " + described(calls[1]);
    // The corner comes from the rectangle as drawn, so text positions are checked relative to the
    // panel, not against the position settings.
    const int32_t panelX = calls[1].x1;
    const int32_t panelY = calls[1].y1;
    const int32_t textX = addSaturated(panelX, 15);
    if (calls[2].kind != CanvasCallKind::SetPosition || calls[2].x1 != textX ||
        calls[2].y1 != addSaturated(panelY, 15))
        return "the title is placed by " + described(calls[2]);
    if (calls[3].kind != CanvasCallKind::SetColor || calls[3].r != 255 || calls[3].g != 255 ||
        calls[3].b != 255 || calls[3].a != 255)
        return "the text colour is " + described(calls[3]);
    const bool opponentLayout = readSwitch(host, "varozBool");
    if (calls[4].kind != CanvasCallKind::DrawString ||
        calls[4].text != (opponentLayout ? "ZELK/VAROZ" : "ZELK") || calls[4].xScale != 2.0f ||
        calls[4].yScale != 2.0f)
        return "the title is " + described(calls[4]);

    for (size_t i = 0; i < counted.size(); ++i) {
        // Rows follow the five header calls in pairs: player 0 uses calls 5 and 6, player 2 calls
        // 9 and 10.
        const CanvasCall& position = calls[5 + 2 * i];
        const CanvasCall& row = calls[6 + 2 * i];
        const std::string where = "row " + std::to_string(i) + ": ";
        if (position.kind != CanvasCallKind::SetPosition || position.x1 != textX ||
            position.y1 != addSaturated(panelY, 50 + 20 * static_cast<int64_t>(i)))
            return where + "placed by " + described(position);
        if (row.kind != CanvasCallKind::DrawString || row.xScale != 1.5f || row.yScale != 1.5f)
            return where + described(row);

        const zelkhost::Player& player = *counted[i];
        std::string numbers = referenceRatingText(ratings[i]);
        if (opponentLayout)
            numbers += "/" + referenceRatingText(averages[player.team == 0 ? 1 : 0]);
        // The numbers are matched from the end, since a name may itself contain ": ". The length
        // test must come before substr, whose unsigned start would otherwise wrap.
        const std::string_view text = row.text;
        if (showsANonNumber(numbers) || numbers.find("-0.00") != std::string::npos ||
            text.size() < numbers.size() + 2 ||
            text.substr(text.size() - numbers.size() - 2) != ": " + numbers)
            return where + described(row) + " does not end in \": " + numbers + "\"";
        const std::string_view name = text.substr(0, text.size() - numbers.size() - 2);
        if (opponentLayout ? !isShortNameOf(name, player.name) : name != player.name)
            return where + described(row) + " does not show the player's name";
    }
    return {};
}

} // namespace zelkcheck
