/*
 * Rebuilds the frame the panel should draw from the host's settings, canvas size, mode and roster,
 * then either compares the recorded canvas calls with it or lists it as trace lines. Both entry
 * points first decide whether the panel is up, then use the same helpers for the background, the
 * ratings and the team averages. The comparison settles the number of calls before it indexes into
 * them, and stops at the first mismatch with a message. Host state is read at the time of the
 * check, so settings or roster changed after drawing would be held against the older frame.
 */
#include "panel_reference.h"

#include "plugin_contract.h"

#include <span>
#include <vector>

namespace zelk::contract {

namespace {

using zelk::host::CanvasCall;
using zelk::host::CanvasCallKind;

bool readSwitch(zelk::host::Host& host, const char* name) {
    return host.cvarManager()->getCvar(name).getBoolValue();
}

std::string described(const CanvasCall& call) {
    return zelk::host::traceLine(call);
}

// The background the host's settings and canvas call for, each setting read as the plugin reads
// it.
PanelBackground backgroundFromHost(zelk::host::Host& host) {
    auto number = [&](const char* name) { return host.cvarManager()->getCvar(name).getIntValue(); };
    auto percent = [&](const char* name) {
        return host.cvarManager()->getCvar(name).getFloatValue();
    };
    // With bgX 87.0, bgWidth 300 and a canvas 1920 wide, the left edge is 1670.4 cut to 1670 and
    // the right edge 1970; a bgOpacity of 300 gives alpha 300 % 256 = 44.
    return referenceBackground(percent("bgX"), percent("bgY"), number("bgWidth"),
                               number("bgHeight"), number("bgOpacity"), host.canvasSize());
}

CanvasCall backgroundColour(const PanelBackground& background) {
    CanvasCall call; // a SetColor, black
    call.a = background.alpha;
    return call;
}

CanvasCall backgroundRect(const PanelBackground& background) {
    CanvasCall call;
    call.kind = CanvasCallKind::DrawRect;
    call.x1 = background.left;
    call.y1 = background.top;
    call.x2 = background.right;
    call.y2 = background.bottom;
    return call;
}

// The players the panel shows a row for, in roster order, with their ratings and each team's
// average.
struct Counted {
    // Points into the roster passed to countedPlayers, so a Counted must not outlive that vector
    // or any change that reallocates it.
    std::vector<const zelk::host::Player*> players;
    std::vector<float> ratings;
    float averages[2];
};

Counted countedPlayers(const std::vector<zelk::host::Player>& roster) {
    Counted counted;
    // Sums are kept in float and added in roster order, because another order or a wider type
    // could round differently and change an average's printed decimals.
    float sums[2] = {0.0f, 0.0f};
    float counts[2] = {0.0f, 0.0f};
    for (const zelk::host::Player& player : roster) {
        // Skipping teams 2 and up comes first, as the team is the index into the two-entry arrays
        // below; a skipped player gets no row and counts toward no average.
        if (player.team > 1) continue;
        counted.players.push_back(&player);
        counted.ratings.push_back(
            referenceRating(player.goals, player.assists, player.saves, player.shots));
        sums[player.team] += counted.ratings.back();
        counts[player.team] += 1.0f;
    }
    // A team without players divides 0.0f by 0.0f, which gives NaN, and writeRatingText turns that
    // into "-". Ratings of 2.75 and 1.25 on one team average 2.00.
    counted.averages[0] = sums[0] / counts[0];
    counted.averages[1] = sums[1] / counts[1];
    return counted;
}

bool isTextColour(const CanvasCall& call) {
    using zelk::contract::kTextColour;
    // The kind is tested along with the channels because a CanvasCall carries colour fields
    // whatever its kind.
    return call.kind == CanvasCallKind::SetColor && call.r == kTextColour[0] &&
           call.g == kTextColour[1] && call.b == kTextColour[2] && call.a == kTextColour[3];
}

// The calls before the rows: the background's colour and rectangle, the title's position, the
// text colour and the title.
std::optional<std::string> checkHead(std::span<const CanvasCall> calls,
                                     const PanelBackground& background, bool opponentLayout) {
    const std::string colour = described(backgroundColour(background));
    if (described(calls[0]) != colour)
        return "the background is " + described(calls[0]) + ", expected " + colour;
    const std::string rect = described(backgroundRect(background));
    if (described(calls[1]) != rect)
        return "the panel is " + described(calls[1]) + ", expected " + rect;
    // Measured from the drawn rectangle, which has just matched the expected one. The saturating
    // sum matters for extreme settings: a corner already at INT32_MAX keeps the title there
    // instead of overflowing.
    if (calls[2].kind != CanvasCallKind::SetPosition ||
        calls[2].x1 != addSaturated(calls[1].x1, zelk::contract::kTextInset) ||
        calls[2].y1 != addSaturated(calls[1].y1, zelk::contract::kTitleTop))
        return "the title is placed by " + described(calls[2]);
    if (!isTextColour(calls[3])) return "the text colour is " + described(calls[3]);
    const char* title =
        opponentLayout ? zelk::contract::kOpponentLayoutTitle : zelk::contract::kTitle;
    if (calls[4].kind != CanvasCallKind::DrawString || calls[4].text != title ||
        calls[4].xScale != zelk::contract::kTitleScale ||
        calls[4].yScale != zelk::contract::kTitleScale)
        return "the title is " + described(calls[4]);
    return {};
}

// The `index`-th row: its position under the panel's top-left corner and its text, the player's
// name (shortened in the opponent layout) and numbers.
std::optional<std::string> checkRow(std::span<const CanvasCall> calls, size_t index,
                                    const Counted& counted, bool opponentLayout) {
    const CanvasCall& panel = calls[1];
    // Each row takes two calls after the five of the head, so row 2 has its position at calls[9]
    // and its text at calls[10].
    const CanvasCall& position =
        calls[zelk::contract::kCallsBeforeRows + zelk::contract::kCallsPerRow * index];
    const CanvasCall& row =
        calls[zelk::contract::kCallsBeforeRows + zelk::contract::kCallsPerRow * index + 1];
    const std::string where = "row " + std::to_string(index) + ": ";
    // Row 2 sits 50 + 20 * 2 = 90 below the panel's top. The 64-bit type lets addSaturated clamp
    // the sum with the corner.
    const int64_t top =
        zelk::contract::kFirstRowTop + zelk::contract::kRowSpacing * static_cast<int64_t>(index);
    if (position.kind != CanvasCallKind::SetPosition ||
        position.x1 != addSaturated(panel.x1, zelk::contract::kTextInset) ||
        position.y1 != addSaturated(panel.y1, top))
        return where + "placed by " + described(position);
    if (row.kind != CanvasCallKind::DrawString || row.xScale != zelk::contract::kRowScale ||
        row.yScale != zelk::contract::kRowScale)
        return where + described(row);

    const zelk::host::Player& player = *counted.players[index];
    // A row shows the other side's average, so a team-0 player gets averages[1] and a team-1
    // player averages[0].
    const std::string numbers = referenceRowNumbers(counted.ratings[index], opponentLayout,
                                                    counted.averages[player.team == 0 ? 1 : 0]);
    const std::string_view text = row.text;
    // The text is split from its end, since a name may itself contain ": ". The length test must
    // come first, or the unsigned subtraction would wrap. For "Bob: 2.75" the numbers take 4
    // characters, so the suffix starts at 9 - 4 - 2 = 3 and the name is the first 3.
    if (text.size() < numbers.size() + 2 ||
        text.substr(text.size() - numbers.size() - 2) != ": " + numbers)
        return where + described(row) + " does not end in \": " + numbers + "\"";
    const std::string_view name = text.substr(0, text.size() - numbers.size() - 2);
    // The full layout needs the name byte for byte, while the opponent layout leaves some freedom
    // for names that are not whole UTF-8 characters.
    if (opponentLayout ? !isShortNameOf(name, player.name) : name != player.name)
        return where + described(row) + " does not show the player's name";
    return {};
}

} // namespace

std::optional<std::string> checkPanelFrame(zelk::host::Host& host, bool attached) {
    const std::span<const CanvasCall> calls = host.frameCalls();
    const bool shown =
        attached && readSwitch(host, "enableBool") && host.mode() != zelk::host::MatchMode::Offline;
    if (!shown) {
        // A hidden panel must draw nothing at all, so even a lone colour call is reported.
        if (calls.empty()) return {};
        return "drew " + std::to_string(calls.size()) + " calls while the panel should be down";
    }

    const Counted counted = countedPlayers(host.players());
    const size_t rows = counted.players.size();
    // This must precede checkHead and checkRow, which index the calls unchecked. Three counted
    // players need 5 + 2 * 3 = 11 calls, and an empty roster still needs the 5 of the head.
    if (calls.size() != zelk::contract::frameCallCount(rows))
        return "drew " + std::to_string(calls.size()) + " calls, expected " +
               std::to_string(zelk::contract::frameCallCount(rows)) + " for " +
               std::to_string(rows) + " counted players";
    const bool opponentLayout = readSwitch(host, "varozBool");
    if (auto wrong = checkHead(calls, backgroundFromHost(host), opponentLayout)) return wrong;
    for (size_t i = 0; i < rows; ++i)
        if (auto wrong = checkRow(calls, i, counted, opponentLayout)) return wrong;
    return {};
}

std::vector<std::string> expectedPanelLines(zelk::host::Host& host, bool attached) {
    const bool shown =
        attached && readSwitch(host, "enableBool") && host.mode() != zelk::host::MatchMode::Offline;
    if (!shown) return {};
    const PanelBackground background = backgroundFromHost(host);
    const CanvasCall panel = backgroundRect(background);
    auto position = [&](int64_t top) {
        CanvasCall call;
        call.kind = CanvasCallKind::SetPosition;
        call.x1 = addSaturated(panel.x1, kTextInset);
        call.y1 = addSaturated(panel.y1, top);
        return call;
    };
    auto text = [](std::string value, float scale) {
        CanvasCall call;
        call.kind = CanvasCallKind::DrawString;
        call.text = std::move(value);
        call.xScale = call.yScale = scale;
        return call;
    };
    // Keeps the default kind, SetColor, so only the channels are filled in.
    CanvasCall textColour;
    textColour.r = kTextColour[0];
    textColour.g = kTextColour[1];
    textColour.b = kTextColour[2];
    textColour.a = kTextColour[3];
    const bool opponentLayout = readSwitch(host, "varozBool");
    // The order is the drawing order that checkHead expects by index, with the rows appended after
    // it.
    std::vector<CanvasCall> expected = {
        backgroundColour(background), panel, position(kTitleTop), textColour,
        text(opponentLayout ? kOpponentLayoutTitle : kTitle, kTitleScale)};
    const Counted counted = countedPlayers(host.players());
    for (size_t i = 0; i < counted.players.size(); ++i) {
        const zelk::host::Player& player = *counted.players[i];
        expected.push_back(position(kFirstRowTop + kRowSpacing * static_cast<int64_t>(i)));
        expected.push_back(text((opponentLayout ? referenceShortName(player.name) : player.name) +
                                    ": " +
                                    referenceRowNumbers(counted.ratings[i], opponentLayout,
                                                        counted.averages[player.team == 0 ? 1 : 0]),
                                kRowScale));
    }
    std::vector<std::string> lines;
    lines.reserve(expected.size());
    // Uses the same formatting as the mismatch messages, so the lines can be compared directly
    // with those of the drawn calls.
    for (const CanvasCall& call : expected)
        lines.push_back(described(call));
    return lines;
}

} // namespace zelk::contract
