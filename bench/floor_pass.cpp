// The host calls of one drawing pass and nothing else. The order below is render's, call for
// call; the benchmarks check it against the plugin's call log before they time anything.
#include "passes.h"

namespace zelk::bench {

void floorPass(const RecordedFrame& frame, GameWrapper& game, CVarManagerWrapper& cvars,
               CanvasWrapper& canvas) {
    if (!cvars.getCvar("enableBool").getBoolValue()) return;
    if (!game.IsInOnlineGame() && !game.IsSpectatingInOnlineGame()) return;
    ArrayWrapper<PriWrapper> players = game.GetOnlineGame().GetPRIs();

    // The settings are read for the cost of the calls alone; the casts mark the results as dropped
    // on purpose.
    static_cast<void>(cvars.getCvar("bgX").getFloatValue());
    static_cast<void>(cvars.getCvar("bgY").getFloatValue());
    // Asked twice because naivePass asks once for the width and once for the height, and the call
    // logs must agree.
    static_cast<void>(canvas.GetSize());
    static_cast<void>(canvas.GetSize());
    static_cast<void>(cvars.getCvar("bgWidth").getIntValue());
    static_cast<void>(cvars.getCvar("bgHeight").getIntValue());
    static_cast<void>(cvars.getCvar("bgOpacity").getIntValue());

    const unsigned char* background = frame.background;
    canvas.SetColor(background[0], background[1], background[2], background[3]);
    canvas.DrawRect(frame.rectTopLeft, frame.rectBottomRight);
    canvas.SetPosition(frame.titlePosition);
    const unsigned char* text = frame.textColor;
    canvas.SetColor(text[0], text[1], text[2], text[3]);
    static_cast<void>(cvars.getCvar("varozBool").getBoolValue());
    canvas.DrawString(frame.title, frame.titleScale, frame.titleScale);

    for (int32_t i = 0; i < players.Count(); ++i) {
        // A player whose team is neither 0 nor 1 costs only the team lookup; the remaining reads
        // are skipped.
        if (players.Get(i).GetTeamNum() > 1) continue;
        // Each value goes through a fresh Get(i), as in naivePass; keeping one handle would drop
        // host calls.
        static_cast<void>(players.Get(i).GetPlayerName().ToString());
        static_cast<void>(players.Get(i).GetMatchGoals());
        static_cast<void>(players.Get(i).GetMatchAssists());
        static_cast<void>(players.Get(i).GetMatchSaves());
        static_cast<void>(players.Get(i).GetMatchShots());
    }

    // Rows follow the recording and not the players just read, so the roster and layout must be
    // those of the recorded frame.
    for (const RecordedRow& row : frame.rows) {
        canvas.SetPosition(row.position);
        static_cast<void>(cvars.getCvar("varozBool").getBoolValue());
        canvas.DrawString(row.text, frame.rowScale, frame.rowScale);
    }
}

} // namespace zelk::bench
