// The stand-in host's private state, shared by the wrappers and the driver.
#pragma once

#include "zelkhost/drawing_watch.h"
#include "zelkhost/driver.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zelk::host {

struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

struct Hook {
    std::string eventName;
    std::function<void(std::string)> callback;
};

struct HostState {
    // Console variables: owned here in registration order, found by name.
    std::vector<std::unique_ptr<ConsoleVariable>> cvars;
    std::unordered_map<std::string, ConsoleVariable*, NameHash, std::equal_to<>> cvarsByName;

    std::vector<Hook> hooks;
    std::vector<std::function<void(CanvasWrapper)>> drawables;

    MatchMode mode = MatchMode::Offline;
    std::vector<Player> players;
    Vector2 canvasSize{1920, 1080};

    // The current frame's record. Entries past callCount are kept, text storage included, so a
    // frame that draws what the last one drew allocates nothing.
    std::vector<CanvasCall> calls;
    size_t callCount = 0;
    int64_t frames = 0;

    int64_t liveObjects = 0;

    bool logging = false;
    std::vector<std::string> log;

    // Set while a drawable runs with a watch on the host (Host::watchDrawing); hostDepth counts
    // the host calls a drawable is inside.
    const DrawingWatch* watch = nullptr;
    const DrawingWatch* watching = nullptr;
    int hostDepth = 0;

    // A text handed over by value, when it lives on the heap.
    void textCrossed(const std::string& text) const {
        const char* data = text.data();
        const bool inPlace = data >= reinterpret_cast<const char*>(&text) &&
                             data < reinterpret_cast<const char*>(&text + 1);
        if (watching && !inPlace) watching->textCrossed(data);
    }

    void logCall(std::string_view what) {
        if (logging) log.emplace_back(what);
    }
    void logCall(std::string_view what, std::string_view detail) {
        if (logging) log.emplace_back(std::string(what) + " " + std::string(detail));
    }

    CanvasCall& nextCall(CanvasCallKind kind) {
        if (callCount == calls.size()) calls.emplace_back();
        CanvasCall& call = calls[callCount++];
        call.kind = kind;
        call.r = call.g = call.b = call.a = 0;
        call.x1 = call.y1 = call.x2 = call.y2 = 0;
        call.text.clear();
        call.xScale = call.yScale = 0.0f;
        return call;
    }

    const Player* player(int32_t index) const {
        if (index < 0 || static_cast<size_t>(index) >= players.size()) return nullptr;
        return &players[static_cast<size_t>(index)];
    }
};

// Marks a plugin's call into the host, for the whole of it, as the host's own code while a
// watched drawable runs.
struct HostCode {
    HostState* host;
    explicit HostCode(HostState* state) : host(state && state->watching ? state : nullptr) {
        if (host && host->hostDepth++ == 0) host->watching->hostCode();
    }
    HostCode(const HostCode&) = delete;
    HostCode& operator=(const HostCode&) = delete;
    ~HostCode() {
        if (host && --host->hostDepth == 0) host->watching->pluginCode();
    }
};

} // namespace zelk::host
