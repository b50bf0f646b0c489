// The driver's side of the stand-in host.
#include "host_state.h"

#include "zelkhost/driver.h"

#include <charconv>
#include <cstdio>
#include <utility>

namespace zelk::host {

// The order of initialisation matters: both wrappers keep the raw pointer from state_.get(), so
// state_ has to exist first. Members are initialised in the order the class declares them, and
// state_ is declared ahead of the two handles.
Host::Host()
    : state_(std::make_unique<HostState>()),
      cvarManager_(std::make_shared<CVarManagerWrapper>(state_.get())),
      gameWrapper_(std::make_shared<GameWrapper>(state_.get())) {}

// Defaulted here and not in the header because the unique_ptr can only delete HostState where that
// type is complete; driver.h merely forward-declares it.
Host::~Host() = default;

const std::shared_ptr<CVarManagerWrapper>& Host::cvarManager() const {
    return cvarManager_;
}
const std::shared_ptr<GameWrapper>& Host::gameWrapper() const {
    return gameWrapper_;
}

void Host::setMode(MatchMode mode) {
    state_->mode = mode;
}
MatchMode Host::mode() const {
    return state_->mode;
}
void Host::setPlayers(std::vector<Player> players) {
    state_->players = std::move(players);
}
std::vector<Player>& Host::players() {
    return state_->players;
}
void Host::setCanvasSize(Vector2 size) {
    state_->canvasSize = size;
}
Vector2 Host::canvasSize() const {
    return state_->canvasSize;
}

// The text is stored unparsed and is not compared with the variable's min and max. assign copies
// the characters, so the caller's view need not outlive the call.
bool Host::setCvar(std::string_view name, std::string_view text) {
    auto found = state_->cvarsByName.find(name);
    if (found == state_->cvarsByName.end()) return false;
    found->second->value.assign(text);
    return true;
}

const ConsoleVariable* Host::findCvar(std::string_view name) const {
    auto found = state_->cvarsByName.find(name);
    return found == state_->cvarsByName.end() ? nullptr : found->second;
}

// The pointers lead to the registry's own entries, so a later setCvar shows through them.
std::vector<const ConsoleVariable*> Host::cvars() const {
    std::vector<const ConsoleVariable*> result;
    result.reserve(state_->cvars.size());
    for (const auto& variable : state_->cvars)
        result.push_back(variable.get());
    return result;
}

// The size is read again on each pass, so a hook added for the same event by a running callback is
// still reached in this firing: with two hooks installed, a third one is called at i = 2.
void Host::fireEvent(std::string_view eventName) {
    // By index, on a copy of each callback: a hook may hook, unhook or register while it runs.
    for (size_t i = 0; i < state_->hooks.size(); ++i) { // NOLINT(modernize-loop-convert): see above
        if (state_->hooks[i].eventName != eventName) continue;
        // The copy keeps the callable alive if the callback unhooks itself, which would otherwise
        // destroy the function object while it runs.
        std::function<void(std::string)> callback = state_->hooks[i].callback;
        callback(std::string(eventName));
    }
}

void Host::drawFrame() {
    // Only the count is reset; old entries stay in the vector, and frameCalls hides them by
    // exposing just the first callCount. After a frame of 40 calls, one of 10 shows 10.
    state_->callCount = 0;
    ++state_->frames;
    // By index, on a copy of each drawable, as in fireEvent: a drawable may register or
    // unregister drawables while it runs.
    for (size_t i = 0; i < state_->drawables.size(); ++i) { // NOLINT(modernize-loop-convert)
        std::function<void(CanvasWrapper)> drawable = state_->drawables[i];
        CanvasWrapper canvas(state_.get());
        if (!state_->watch) {
            drawable(std::move(canvas));
            continue;
        }
        // The drawable's code is the plugin's until it returns, or throws, apart from its calls
        // into the host (HostCode).
        struct Watched {
            // Reports through its constructor and destructor, so hostCode is also called when the
            // drawable throws. The canvas above is made before this object and destroyed after it,
            // which keeps that work outside the plugin's span.
            HostState& host;
            explicit Watched(HostState& state) : host(state) {
                host.watching = host.watch;
                host.hostDepth = 0;
                host.watching->pluginCode();
            }
            // A copy would run the destructor twice, and the second run would call through the
            // null watching pointer.
            Watched(const Watched&) = delete;
            Watched& operator=(const Watched&) = delete;
            ~Watched() {
                host.watching->hostCode();
                host.watching = nullptr;
            }
        } watched(*state_);
        drawable(std::move(canvas));
    }
}

// A drawable already being watched goes on reporting to the watch it started with, which drawFrame
// keeps separately in watching.
void Host::watchDrawing(const DrawingWatch* watch) {
    state_->watch = watch;
}

// Console variables are left alone, so their values outlast the callbacks.
void Host::dropCallbacks() {
    state_->hooks.clear();
    state_->drawables.clear();
}

// The view points into the record's own storage; copy whatever must survive the next drawFrame.
std::span<const CanvasCall> Host::frameCalls() const {
    return {state_->calls.data(), state_->callCount};
}

int64_t Host::frameCount() const {
    return state_->frames;
}

std::vector<std::string> Host::hookNames() const {
    std::vector<std::string> names;
    names.reserve(state_->hooks.size());
    for (const Hook& hook : state_->hooks)
        names.push_back(hook.eventName);
    return names;
}

size_t Host::hookCount() const {
    return state_->hooks.size();
}
size_t Host::drawableCount() const {
    return state_->drawables.size();
}
int64_t Host::liveObjects() const {
    return state_->liveObjects;
}

void Host::setCallLog(bool on) {
    state_->logging = on;
}
const std::vector<std::string>& Host::callLog() const {
    return state_->log;
}
void Host::clearCallLog() {
    state_->log.clear();
}

// --- Trace lines ---

static void appendInt(std::string& out, int64_t value) {
    // The longest int64_t takes 20 characters with its sign, so to_chars cannot run out of room.
    // It writes no terminator, hence the append by pointer range.
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// As printf's %g prints it (six significant digits, no trailing zeros), without a locale.
static void appendScale(std::string& out, float value) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                                std::chars_format::general, 6);
    out.append(buffer, result.ptr);
}

static void appendQuoted(std::string& out, std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (char c : text) {
        // Plain char may be signed, and a negative value would fail the range test's intent and
        // index hex out of bounds. As unsigned, byte 0xC3 gives digits 12 and 3, written as \xc3.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += c;
        } else if (byte >= 0x20 && byte <= 0x7e) {
            out += c;
        } else {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0x0f];
        }
    }
    out += '"';
}

std::string traceLine(const CanvasCall& call) {
    std::string line;
    switch (call.kind) {
    case CanvasCallKind::SetColor:
        line = "SetColor";
        // appendInt widens each channel to an integer, so 255 prints as three digits and not as a
        // single character.
        for (uint8_t channel : {call.r, call.g, call.b, call.a}) {
            line += ' ';
            appendInt(line, channel);
        }
        break;
    case CanvasCallKind::SetPosition:
        line = "SetPosition ";
        appendInt(line, call.x1);
        line += ' ';
        appendInt(line, call.y1);
        break;
    case CanvasCallKind::DrawRect:
        line = "DrawRect";
        for (int32_t value : {call.x1, call.y1, call.x2, call.y2}) {
            line += ' ';
            appendInt(line, value);
        }
        break;
    case CanvasCallKind::DrawString:
        line = "DrawString ";
        appendQuoted(line, call.text);
        line += ' ';
        appendScale(line, call.xScale);
        line += ' ';
        appendScale(line, call.yScale);
        break;
    }
    return line;
}

} // namespace zelk::host
