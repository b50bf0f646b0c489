/*
 * Gives one drawing pass control of a host and checks that its frame matches the plugin's before
 * start reports success. start lets the plugin draw first, keeping its call log, its canvas trace
 * and, through recordFrame, the values floorPass later replays. It then swaps the plugin's
 * drawable for the chosen pass, draws again and compares both records. That order is needed,
 * because the close event takes away the drawable the recording comes from. The registered
 * callables hold the BenchHost's address, so the object must neither move nor die while the host
 * can still draw.
 */
#include "bench_host.h"

#include "plugin_contract.h"

#include <cstddef>
#include <cstdint>

namespace zelk::bench {

namespace {

using zelk::contract::kCallsBeforeRows;
using zelk::contract::kCallsPerRow;
using zelk::contract::kCloseScoreboard;
using zelk::contract::kOpenScoreboard;

// Copies the frame into strings, so that it can still be compared after the host has drawn another
// one.
std::vector<std::string> frameTrace(const zelk::host::Host& host) {
    std::vector<std::string> lines;
    for (const zelk::host::CanvasCall& call : host.frameCalls())
        lines.push_back(zelk::host::traceLine(call));
    return lines;
}

// The plugin's frame: rectangle, title, then a position and a text per row.
bool recordFrame(const zelk::host::Host& host, RecordedFrame& frame, std::string& error) {
    using zelk::host::CanvasCallKind;
    const auto calls = host.frameCalls();
    const CanvasCallKind head[] = {CanvasCallKind::SetColor, CanvasCallKind::DrawRect,
                                   CanvasCallKind::SetPosition, CanvasCallKind::SetColor,
                                   CanvasCallKind::DrawString};
    static_assert(std::size(head) == kCallsBeforeRows && kCallsPerRow == 2);
    // The size test comes first because the unsigned subtraction would wrap on a shorter frame.
    // With five head calls and two per row, nine calls pass as two rows and eight are refused, so
    // calls[i + 1] below stays in range.
    bool expected =
        calls.size() >= kCallsBeforeRows && (calls.size() - kCallsBeforeRows) % kCallsPerRow == 0;
    for (size_t i = 0; expected && i < kCallsBeforeRows; ++i)
        expected = calls[i].kind == head[i];
    for (size_t i = kCallsBeforeRows; expected && i < calls.size(); i += kCallsPerRow)
        expected = calls[i].kind == CanvasCallKind::SetPosition &&
                   calls[i + 1].kind == CanvasCallKind::DrawString;
    if (!expected) {
        error = "the plugin's frame is not a rectangle, a title and rows";
        return false;
    }
    frame.background[0] = calls[0].r;
    frame.background[1] = calls[0].g;
    frame.background[2] = calls[0].b;
    frame.background[3] = calls[0].a;
    frame.rectTopLeft = {calls[1].x1, calls[1].y1};
    frame.rectBottomRight = {calls[1].x2, calls[1].y2};
    frame.titlePosition = {calls[2].x1, calls[2].y1};
    frame.textColor[0] = calls[3].r;
    frame.textColor[1] = calls[3].g;
    frame.textColor[2] = calls[3].b;
    frame.textColor[3] = calls[3].a;
    frame.title = calls[4].text;
    frame.titleScale = calls[4].xScale;
    frame.rows.clear();
    for (size_t i = kCallsBeforeRows; i < calls.size(); i += kCallsPerRow) {
        frame.rows.push_back({{calls[i].x1, calls[i].y1}, calls[i + 1].text});
        // One scale serves for all rows, and the last row's is the one kept; without rows the
        // field keeps its old value.
        frame.rowScale = calls[i + 1].xScale;
    }
    return true;
}

} // namespace

const char* passName(Pass pass) {
    switch (pass) {
    case Pass::Floor:
        return "floor";
    case Pass::Plugin:
        return "plugin";
    case Pass::Naive:
        return "naive";
    }
    return "?";
}

std::vector<zelk::host::Player> makeRoster(int count) {
    static const char* const names[] = {
        "Al",
        "Zeke",
        "Mira_07",
        "KnightRider",
        "xX_Sn1per_Xx",
        "Turbo Goose",
        "Ballistic Betty",
        "Captain Overtime",
        "Nova",
        "DemoHunter9000",
        "Pip",
        "Flip Reset King",
        "Saltine",
        "Whiffmaster General",
        "Ray",
        "Kickoff Kid",
    };
    constexpr int kNames = static_cast<int>(std::size(names));
    std::vector<zelk::host::Player> roster;
    for (int i = 0; i < count; ++i) {
        zelk::host::Player player;
        player.name = names[i % kNames];
        // From the seventeenth player on, a number keeps the names distinct: i = 16 gives "Al 1"
        // and i = 254 gives "Ray 15".
        if (i >= kNames) {
            player.name += ' ';
            player.name += std::to_string(i / kNames);
        }
        player.team = static_cast<uint8_t>(i % 2);
        player.goals = i % 4;
        player.assists = (i * 3) % 5;
        player.saves = (i * 7) % 6;
        // Shots start from the goals, so no player has more goals than shots: i = 7 has 3 goals
        // and 3 + 35 % 9 = 11 shots.
        player.shots = player.goals + (i * 5) % 9;
        roster.push_back(std::move(player));
    }
    return roster;
}

bool BenchHost::start(Pass pass, int players, bool varoz, std::string& error) {
    if (!plugin.load(host, ZELK_PLUGIN_PATH, error)) return false;
    host.setMode(zelk::host::MatchMode::Online);
    host.setPlayers(makeRoster(players));
    host.setCvar("varozBool", varoz ? "1" : "0");

    host.fireEvent(kOpenScoreboard);
    host.setCallLog(true);
    host.drawFrame();
    const std::vector<std::string> pluginCalls = host.callLog();
    const std::vector<std::string> pluginTrace = frameTrace(host);
    if (!recordFrame(host, frame, error)) return false;

    // Pass::Plugin keeps its own drawable, so the second frame below compares the plugin with
    // itself.
    if (pass != Pass::Plugin) {
        host.fireEvent(kCloseScoreboard); // takes the plugin's drawable away
        // Like the plugin's, each callable holds one pointer, small enough for std::function
        // to keep in place: the host copies it every frame.
        if (pass == Pass::Floor)
            host.gameWrapper()->RegisterDrawable([this](CanvasWrapper canvas) {
                floorPass(frame, *host.gameWrapper(), *host.cvarManager(), canvas);
            });
        else
            host.gameWrapper()->RegisterDrawable([this](CanvasWrapper canvas) {
                naivePass(*host.gameWrapper(), *host.cvarManager(), canvas);
            });
    }
    // A second drawable would add its calls to every measured frame, and with none there would be
    // nothing to measure.
    if (host.drawableCount() != 1) {
        error = "expected exactly one drawable";
        return false;
    }

    // Without this the log would still hold the plugin's frame and the comparison would fail.
    host.clearCallLog();
    host.drawFrame();
    const bool sameCalls = host.callLog() == pluginCalls;
    const bool sameFrame = frameTrace(host) == pluginTrace;
    host.setCallLog(false);
    host.clearCallLog();
    if (!sameCalls)
        error = std::string(passName(pass)) + " makes other host calls than render";
    else if (!sameFrame)
        error = std::string(passName(pass)) + " draws another frame than render";
    return sameCalls && sameFrame;
}

} // namespace zelk::bench
