// The wrappers a plugin calls. Each one carries only a pointer to the host's state; the value
// wrappers carry it in a LiveObject, which keeps the host's count of live objects.
#include "host_state.h"

#include "zelkhost/canvas.h"
#include "zelkhost/cvar.h"
#include "zelkhost/game.h"
#include "zelkhost/live_object.h"
#include "zelkhost/match.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

using zelk::host::CanvasCallKind;
using zelk::host::ConsoleVariable;
using zelk::host::HostState;

// --- LiveObject ---

zelk::host::LiveObject::LiveObject(HostState* host) : host_(host) {
    // A null host is left uncounted here and in the destructor, so the count stays balanced for
    // wrappers that stand for no match.
    if (host_) ++host_->liveObjects;
}

// Delegates to the constructor above so that the copy counts itself; merely copying the pointer
// would leave the destructor taking off one too many.
zelk::host::LiveObject::LiveObject(const LiveObject& other) : LiveObject(other.host_) {}

zelk::host::LiveObject& zelk::host::LiveObject::operator=(const LiveObject& other) {
    // Counted in before counted out: assigning a wrapper to itself changes nothing.
    if (other.host_) ++other.host_->liveObjects;
    // Uses the old host_, so this must run before the pointer is replaced. Assigning a null
    // wrapper over a counted one takes one off; between two hosts, the count moves from one to the
    // other.
    if (host_) --host_->liveObjects;
    host_ = other.host_;
    return *this;
}

zelk::host::LiveObject::~LiveObject() {
    if (host_) --host_->liveObjects;
}

// The roster entry a player wrapper stands for, or null for a wrapper of no match or an index
// outside the roster.
static const zelk::host::Player* playerAt(HostState* host, int32_t index, const char* operation) {
    // Tested before logging, so a wrapper of no match leaves no trace in the log. An index outside
    // the roster is logged and only then refused by HostState::player.
    if (!host) return nullptr;
    host->logCall(operation);
    return host->player(index);
}

// --- CanvasWrapper ---

CanvasWrapper::CanvasWrapper(HostState* host) : host_(host) {}

Vector2 CanvasWrapper::GetSize() const {
    // Declared first in each wrapper call, so that the log's allocations fall inside the marked
    // span, and destroyed last of the locals, so that their clean-up does too. It does nothing
    // unless a watched drawable is running.
    const zelk::host::HostCode here(host_.get());
    host_->logCall("GetSize");
    return host_->canvasSize;
}

// Draws nothing: the colour becomes one entry in the frame's record, and its place among the other
// entries tells which draws follow it.
void CanvasWrapper::SetColor(unsigned char red, unsigned char green, unsigned char blue,
                             unsigned char alpha) {
    const zelk::host::HostCode here(host_.get());
    host_->logCall("SetColor");
    // The slot comes back with its numbers zeroed and its text empty, so only the fields of this
    // kind need setting. The reference is good only until the next nextCall, which may grow the
    // vector.
    zelk::host::CanvasCall& call = host_->nextCall(CanvasCallKind::SetColor);
    call.r = red;
    call.g = green;
    call.b = blue;
    call.a = alpha;
}

void CanvasWrapper::SetPosition(Vector2 position) {
    const zelk::host::HostCode here(host_.get());
    host_->logCall("SetPosition");
    zelk::host::CanvasCall& call = host_->nextCall(CanvasCallKind::SetPosition);
    call.x1 = position.X;
    call.y1 = position.Y;
}

// The corners are recorded as given, without sorting or clipping. The first corner shares x1 and
// y1 with SetPosition, so a reader must look at the kind first.
void CanvasWrapper::DrawRect(Vector2 topLeft, Vector2 bottomRight) {
    const zelk::host::HostCode here(host_.get());
    host_->logCall("DrawRect");
    zelk::host::CanvasCall& call = host_->nextCall(CanvasCallKind::DrawRect);
    call.x1 = topLeft.X;
    call.y1 = topLeft.Y;
    call.x2 = bottomRight.X;
    call.y2 = bottomRight.Y;
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the interface takes texts by value
void CanvasWrapper::DrawString(std::string text, float xScale, float yScale) {
    const zelk::host::HostCode here(host_.get());
    host_->logCall("DrawString");
    // Reports the buffer the plugin handed over, not the slot's copy made below. A short text
    // stored inside the string object itself is not reported.
    host_->textCrossed(text);
    zelk::host::CanvasCall& call = host_->nextCall(CanvasCallKind::DrawString);
    call.text.assign(text); // keeps the slot's storage from frame to frame
    call.xScale = xScale;
    call.yScale = yScale;
}

// --- CVarWrapper ---

static const ConsoleVariable* variableOf(const void* variable) {
    // The cast is valid because registerCvar and getCvar put nothing but a ConsoleVariable
    // pointer, or null, behind the void pointer. Callers test for null before they dereference the
    // result.
    return static_cast<const ConsoleVariable*>(variable);
}

CVarWrapper::CVarWrapper(HostState* host, void* variable) : host_(host), variable_(variable) {}

bool CVarWrapper::IsNull() const {
    return variable_ == nullptr;
}

// Reads the leading whole number and ignores what follows: "12abc" gives 12, "0.9" gives 0 and
// "abc" gives 0. Values outside 32 bits are clamped, so "3000000000" gives 2147483647; strtoll
// itself stops at the limits of long long, which the same tests then bring down.
static int32_t parseInt(const std::string& text) {
    const char* start = text.c_str();
    char* end = nullptr;
    const long long value = std::strtoll(start, &end, 10);
    if (end == start) return 0;
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// Like parseInt, takes the leading number and gives zero when there is none: "1.5x" is 1.5 and
// "abc" is 0.
static float parseFloat(const std::string& text) {
    const char* start = text.c_str();
    char* end = nullptr;
    const float value = std::strtof(start, &end);
    return end == start ? 0.0f : value;
}

// Goes through the whole-number reading, so "1" and "-1" are true, while "0.5", "true" and an
// empty text are false. A null variable is false.
bool CVarWrapper::getBoolValue() const {
    const zelk::host::HostCode here(host_.get());
    host_->logCall("getBoolValue");
    return variable_ && parseInt(variableOf(variable_)->value) != 0;
}

int32_t CVarWrapper::getIntValue() const {
    const zelk::host::HostCode here(host_.get());
    host_->logCall("getIntValue");
    return variable_ ? parseInt(variableOf(variable_)->value) : 0;
}

float CVarWrapper::getFloatValue() const {
    const zelk::host::HostCode here(host_.get());
    host_->logCall("getFloatValue");
    return variable_ ? parseFloat(variableOf(variable_)->value) : 0.0f;
}

std::string CVarWrapper::getStringValue() const {
    const zelk::host::HostCode here(host_.get());
    host_->logCall("getStringValue");
    // The copy is held in a named local so that the buffer reported next is the one the plugin
    // receives: returning it elides or moves the string, and a heap buffer keeps its address
    // either way.
    std::string value = variable_ ? variableOf(variable_)->value : std::string();
    host_->textCrossed(value);
    return value;
}

// --- CVarManagerWrapper ---

CVarManagerWrapper::CVarManagerWrapper(HostState* host) : host_(host) {}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the interface takes texts by value
CVarWrapper CVarManagerWrapper::registerCvar(std::string name, std::string defaultValue,
                                             std::string description, bool searchable, bool hasMin,
                                             float min, bool hasMax, float max, bool saveToConfig) {
    const zelk::host::HostCode here(host_);
    host_->logCall("registerCvar", name);
    for (const std::string* text : {&name, &defaultValue, &description})
        host_->textCrossed(*text);
    ConsoleVariable* variable = nullptr;
    // Registering a name again updates the existing variable instead of adding a second one. With
    // value "0" and a new default of "2", the value stays "0" and only defaultValue becomes "2".
    if (auto found = host_->cvarsByName.find(name); found != host_->cvarsByName.end()) {
        variable = found->second; // keeps the value the user set
    } else {
        // Each variable has its own allocation, so growing the vector moves only the owning
        // pointers. The raw pointers in cvarsByName and in wrappers already handed out stay valid.
        host_->cvars.push_back(std::make_unique<ConsoleVariable>());
        variable = host_->cvars.back().get();
        variable->name = name;
        // Must be copied before defaultValue is moved from below, or a new variable would lose its
        // starting value.
        variable->value = defaultValue;
        host_->cvarsByName.emplace(name, variable);
    }
    variable->defaultValue = std::move(defaultValue);
    variable->description = std::move(description);
    variable->searchable = searchable;
    variable->hasMin = hasMin;
    variable->min = min;
    variable->hasMax = hasMax;
    variable->max = max;
    variable->saveToConfig = saveToConfig;
    return CVarWrapper(host_, variable);
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the interface takes texts by value
CVarWrapper CVarManagerWrapper::getCvar(std::string name) {
    const zelk::host::HostCode here(host_);
    host_->logCall("getCvar", name);
    host_->textCrossed(name);
    // An unknown name creates nothing. The wrapper then holds a null variable: IsNull is true and
    // the getters give false, zero or an empty text.
    auto found = host_->cvarsByName.find(name);
    return CVarWrapper(host_, found == host_->cvarsByName.end() ? nullptr : found->second);
}

// --- The match ---

UnrealStringWrapper::UnrealStringWrapper(HostState* host, int32_t player)
    : host_(host), player_(player) {}

std::string UnrealStringWrapper::ToString() const {
    const zelk::host::HostCode here(host_.get());
    // The name is looked up at each call, not when the wrapper was made, so the text follows the
    // roster as it is now.
    const zelk::host::Player* player = playerAt(host_.get(), player_, "ToString");
    std::string name = player ? player->name : std::string();
    // A player was found only if the host is not null, so this test also guards the dereference.
    if (player) host_.get()->textCrossed(name);
    return name;
}

PlayerReplicationInfoWrapper::PlayerReplicationInfoWrapper(HostState* host, int32_t player)
    : host_(host), player_(player) {}

uint8_t PlayerReplicationInfoWrapper::GetTeamNum() const {
    const zelk::host::HostCode here(host_.get());
    const zelk::host::Player* player = playerAt(host_.get(), player_, "GetTeamNum");
    // A missing player gives 0, the same number as a player of team 0; the caller can't tell the
    // two apart from this result.
    return player ? player->team : uint8_t{0};
}

UnrealStringWrapper PlayerReplicationInfoWrapper::GetPlayerName() const {
    const zelk::host::HostCode here(host_.get());
    if (host_.get()) host_->logCall("GetPlayerName");
    return UnrealStringWrapper(host_.get(), player_);
}

// This and the three getters below read the current roster entry through playerAt, and give 0 for
// a null host or an index outside the roster.
int32_t PriWrapper::GetMatchGoals() const {
    const zelk::host::HostCode here(host_.get());
    const zelk::host::Player* player = playerAt(host_.get(), player_, "GetMatchGoals");
    return player ? player->goals : 0;
}

int32_t PriWrapper::GetMatchAssists() const {
    const zelk::host::HostCode here(host_.get());
    const zelk::host::Player* player = playerAt(host_.get(), player_, "GetMatchAssists");
    return player ? player->assists : 0;
}

int32_t PriWrapper::GetMatchSaves() const {
    const zelk::host::HostCode here(host_.get());
    const zelk::host::Player* player = playerAt(host_.get(), player_, "GetMatchSaves");
    return player ? player->saves : 0;
}

int32_t PriWrapper::GetMatchShots() const {
    const zelk::host::HostCode here(host_.get());
    const zelk::host::Player* player = playerAt(host_.get(), player_, "GetMatchShots");
    return player ? player->shots : 0;
}

ArrayWrapper<PriWrapper>::ArrayWrapper(HostState* host) : host_(host) {}

int32_t ArrayWrapper<PriWrapper>::Count() const {
    const zelk::host::HostCode here(host_.get());
    if (!host_.get()) return 0;
    host_->logCall("Count");
    // The roster can exceed what a 32-bit count holds only in a driver's stress test.
    const size_t size = host_->players.size();
    // Clamped because a plain cast of a larger size could turn negative: 2147483648 players are
    // reported as 2147483647.
    return size > static_cast<size_t>(std::numeric_limits<int32_t>::max())
               ? std::numeric_limits<int32_t>::max()
               : static_cast<int32_t>(size);
}

// The index isn't checked here. For -1 or one past the end the wrapper is still made, and its
// getters give zeros and an empty name.
PriWrapper ArrayWrapper<PriWrapper>::Get(int32_t index) const {
    const zelk::host::HostCode here(host_.get());
    // logCall tests logging as well, but only after its arguments are built; testing first spares
    // making the number's text on each call while logging is off.
    if (host_.get() && host_->logging) host_->logCall("Get", std::to_string(index));
    return PriWrapper(host_.get(), index);
}

GameEventWrapper::GameEventWrapper(HostState* host) : host_(host) {}

// A null host is passed on to the array, whose Count is then 0, so a loop over the players needs
// no separate test for being outside a match.
ArrayWrapper<PriWrapper> GameEventWrapper::GetPRIs() const {
    const zelk::host::HostCode here(host_.get());
    if (host_.get()) host_->logCall("GetPRIs");
    return ArrayWrapper<PriWrapper>(host_.get());
}

// --- GameWrapper ---

GameWrapper::GameWrapper(HostState* host) : host_(host) {}

// Spectating is a mode of its own and gives false here. At most one of this and
// IsSpectatingInOnlineGame is true, and offline neither is.
bool GameWrapper::IsInOnlineGame() const {
    const zelk::host::HostCode here(host_);
    host_->logCall("IsInOnlineGame");
    return host_->mode == zelk::host::MatchMode::Online;
}

bool GameWrapper::IsSpectatingInOnlineGame() const {
    const zelk::host::HostCode here(host_);
    host_->logCall("IsSpectatingInOnlineGame");
    return host_->mode == zelk::host::MatchMode::Spectating;
}

ServerWrapper GameWrapper::GetOnlineGame() const {
    const zelk::host::HostCode here(host_);
    host_->logCall("GetOnlineGame");
    // Outside a match the server is null: its player array is empty.
    return ServerWrapper(host_->mode == zelk::host::MatchMode::Offline ? nullptr : host_);
}

void GameWrapper::HookEvent(std::string eventName, std::function<void(std::string)> callback) {
    const zelk::host::HostCode here(host_);
    host_->logCall("HookEvent", eventName);
    // The name must be logged and reported before the push below moves it away. Hooking the same
    // event again adds another hook; none is replaced.
    host_->textCrossed(eventName);
    host_->hooks.push_back({std::move(eventName), std::move(callback)});
}

void GameWrapper::UnhookEvent(std::string eventName) {
    const zelk::host::HostCode here(host_);
    host_->logCall("UnhookEvent", eventName);
    host_->textCrossed(eventName);
    // Removes every hook with this exact name, however many there are; a name without hooks
    // changes nothing.
    std::erase_if(host_->hooks,
                  [&](const zelk::host::Hook& hook) { return hook.eventName == eventName; });
}

void GameWrapper::RegisterDrawable(std::function<void(CanvasWrapper)> callback) {
    const zelk::host::HostCode here(host_);
    host_->logCall("RegisterDrawable");
    host_->drawables.push_back(std::move(callback));
}

void GameWrapper::UnregisterDrawables() {
    const zelk::host::HostCode here(host_);
    host_->logCall("UnregisterDrawables");
    host_->drawables.clear();
}
