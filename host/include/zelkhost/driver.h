// The driver's side of the stand-in host: what tools, tests, benchmarks and fuzz targets use to
// play a game. A plugin never calls any of this.
//
// One Host is one running game with room for one plugin. It owns the console variables, the
// match, the hooks and drawables, and the record of what the last frame drew. Everything runs on
// the caller's thread, one call at a time. The Host must outlive every wrapper it handed out,
// including the two handles a plugin holds.
#pragma once

#include "canvas.h"
#include "cvar.h"
#include "drawing_watch.h"
#include "export.h"
#include "game.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::host {

enum class MatchMode : uint8_t { Offline, Online, Spectating };

// One player of the match as the host sees it.
struct Player {
    std::string name;
    uint8_t team = 0;
    int32_t goals = 0;
    int32_t assists = 0;
    int32_t saves = 0;
    int32_t shots = 0;
};

// One registered console variable, as the registry holds it.
struct ConsoleVariable {
    std::string name;
    std::string value; // the text as typed; converted on each typed read
    std::string defaultValue;
    std::string description;
    bool searchable = true;
    bool hasMin = false;
    float min = 0.0f;
    bool hasMax = false;
    float max = 0.0f;
    bool saveToConfig = true;
};

enum class CanvasCallKind : uint8_t { SetColor, SetPosition, DrawRect, DrawString };

// One recorded canvas call. Fields a kind does not use stay zero or empty.
struct CanvasCall {
    CanvasCallKind kind = CanvasCallKind::SetColor;
    uint8_t r = 0, g = 0, b = 0, a = 0; // SetColor
    int32_t x1 = 0, y1 = 0;             // SetPosition, DrawRect's first corner
    int32_t x2 = 0, y2 = 0;             // DrawRect's second corner
    std::string text;                   // DrawString
    float xScale = 0.0f, yScale = 0.0f; // DrawString
};

// The canvas call as one trace line: `SetColor R G B A`, `SetPosition X Y`,
// `DrawRect X1 Y1 X2 Y2` or `DrawString "TEXT" SX SY`. Scales print as %g does; the text keeps
// printable ASCII except `"` and `\`, which get a backslash, and every other byte becomes \xHH.
ZELKHOST_API std::string traceLine(const CanvasCall& call);

class ZELKHOST_API Host {
public:
    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // The two handles a plugin gets before onLoad. The host keeps its own reference to each, so
    // their use counts show whether a plugin still holds them.
    const std::shared_ptr<CVarManagerWrapper>& cvarManager() const;
    const std::shared_ptr<GameWrapper>& gameWrapper() const;

    // --- The match ---
    void setMode(MatchMode mode);
    MatchMode mode() const;
    void setPlayers(std::vector<Player> players);
    // The roster, for changing entries in place between frames.
    std::vector<Player>& players();
    void setCanvasSize(Vector2 size);
    Vector2 canvasSize() const;

    // --- The console ---
    // Sets a registered variable the way a user types it at the console. False when no
    // variable of that name is registered.
    bool setCvar(std::string_view name, std::string_view text);
    // The registered variable of that name, or null.
    const ConsoleVariable* findCvar(std::string_view name) const;
    // Every registered variable, in registration order.
    std::vector<const ConsoleVariable*> cvars() const;

    // --- Events and frames ---
    // Calls every hook installed for `eventName`, in install order, passing the name.
    void fireEvent(std::string_view eventName);
    // Draws one frame: calls every registered drawable in registration order, each with its own
    // canvas. The calls they make replace the previous frame's record.
    void drawFrame();
    // Tells `watch` (null: none) when the drawables' own code runs and which heap blocks cross the
    // interface as text, in every frame drawn from now on.
    void watchDrawing(const DrawingWatch* watch);
    // What the last frame drew, in order.
    std::span<const CanvasCall> frameCalls() const;
    // Frames drawn so far.
    int64_t frameCount() const;

    // Removes every hook and drawable still installed, destroying their callables. A host does
    // this before it unloads a plugin's library, so that no code of that library is left to run
    // or to destroy once it is gone; a well-made plugin has removed them all itself.
    void dropCallbacks();

    // --- Inspection ---
    // Installed hooks' event names, in install order.
    std::vector<std::string> hookNames() const;
    size_t hookCount() const;
    size_t drawableCount() const;
    // Host wrapper objects (canvases, matches, arrays, players, names, variables) alive now.
    // Zero whenever no plugin call is running.
    int64_t liveObjects() const;

    // --- Call log ---
    // While on, every host operation a plugin calls is appended as one line, such as
    // "getCvar enableBool", "getBoolValue", "IsInOnlineGame", "Get 3" or "DrawString". Off by
    // default, and then costs nothing.
    void setCallLog(bool on);
    const std::vector<std::string>& callLog() const;
    void clearCallLog();

private:
    std::unique_ptr<HostState> state_;
    std::shared_ptr<CVarManagerWrapper> cvarManager_;
    std::shared_ptr<GameWrapper> gameWrapper_;
};

} // namespace zelk::host
