// The game: the online match, game-event hooks and per-frame drawables.
//
// The host hands the plugin one GameWrapper before onLoad. Every call below is made by the plugin
// on the host's thread, from onLoad, onUnload, a hook or a drawable. Callables handed over are
// owned by the host from then on; the host destroys them when they are removed.
#pragma once

#include "canvas.h"
#include "export.h"
#include "match.h"

#include <functional>
#include <string>

class ZELKHOST_API GameWrapper {
public:
    // True while the local player plays an online match.
    bool IsInOnlineGame() const;
    // True while the local player spectates an online match.
    bool IsSpectatingInOnlineGame() const;
    // The current match; ask only after one of the two above was true.
    ServerWrapper GetOnlineGame() const;

    // From now on the host calls `callback` with the event name whenever the named game
    // function runs, after the hooks installed before it for that name.
    void HookEvent(std::string eventName, std::function<void(std::string eventName)> callback);
    // Removes this plugin's hooks of that name.
    void UnhookEvent(std::string eventName);

    // From the next frame on, the host calls `callback` once per frame with its own copy of the
    // frame's canvas, after the drawables registered before it.
    void RegisterDrawable(std::function<void(CanvasWrapper canvas)> callback);
    // Removes every drawable this plugin registered, however many.
    void UnregisterDrawables();

    // Made by the driver (zelk::host::Host) only.
    explicit GameWrapper(zelk::host::HostState* host);

private:
    zelk::host::HostState* host_;
};
