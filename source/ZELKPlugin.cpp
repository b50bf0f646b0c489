#include "ZELKPlugin.h"

#include "Ratings.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using BakkesMod::Plugin::PluginHandle;
using BakkesMod::Plugin::PluginInfo;

// --- Settings ---

namespace {

struct Setting {
    const char* name;
    const char* defaultValue;
    const char* description;
};

// Registration order is the order users see them in the host's console.
constexpr Setting kSettings[] = {
    {"enableBool", "1", "toggle plugin"},
    {"alwaysOn", "0", "toggle always on"},
    {"varozBool", "0", "toggle VAROZ"},
    {"bgOpacity", "173", "set background opacity"},
    {"bgWidth", "300", "set background width"},
    {"bgHeight", "250", "set background height"},
    {"bgX", "87.0", "X Position %"},
    {"bgY", "0.0", "Y Position %"},
};

// --- Game events ---

struct EventHook {
    const char* eventName;
    void (ZELKPlugin::*handler)(std::string);
};

constexpr EventHook kEventHooks[] = {
    {"Function TAGame.GFxData_GameEvent_TA.OnOpenScoreboard", &ZELKPlugin::onScoreboardOpen},
    {"Function TAGame.GFxData_GameEvent_TA.OnCloseScoreboard", &ZELKPlugin::onScoreboardClose},
    {"Function ProjectX.GRI_X.EventGameStarted", &ZELKPlugin::onGameStart},
    {"Function TAGame.GameEvent_Soccar_TA.EventMatchEnded", &ZELKPlugin::onScoreboardOpen},
    {"Function ProjectX.GFxShell_X.ExitToMainMenu", &ZELKPlugin::onLeaveMatch},
    {"Function TAGame.GFxData_Training_TA.PlayFreeplayMap", &ZELKPlugin::onLeaveMatch},
    {"Function TAGame.LoadingScreen_TA.GetProtipInputType", &ZELKPlugin::onLeaveMatch},
};

// --- Drawing state ---

// Everything the drawing pass works with, owned by the module for as long as it is loaded and
// touched only by render on the host's thread. Each pass overwrites what it reads, and the lists
// keep their storage from pass to pass, so the steady state allocates nothing.
struct OverlayState {
    zelk::RatingCollection ratings;
    float xFraction = 0.0f;
    float yFraction = 0.0f;
    int32_t panelX = 0;
    int32_t panelY = 0;
    int32_t panelWidth = 0;
    int32_t panelHeight = 0;
    // Each row's rating as text, and each team's average, kept from pass to pass. The averages
    // are brought up to date once per pass, on the first opponent-layout row: every row of a team
    // shows the same opposing average.
    std::vector<zelk::KeptRatingText> rowRatings;
    zelk::KeptRatingText averageText[2];
};

OverlayState overlay;

constexpr int32_t kTextInset = 15;
constexpr int32_t kTitleTop = 15;
constexpr int32_t kFirstRowTop = 50;
constexpr int32_t kRowSpacing = 20;
constexpr float kTitleScale = 2.0f;
constexpr float kRowScale = 1.5f;

// Settings can put a position anywhere, NaN included; pixels stay defined: truncated toward zero,
// NaN as 0, and beyond the 32-bit range the nearest bound.
int32_t truncateToPixel(float value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
    if (value < -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// base + offset, saturated at the 32-bit bounds.
int32_t addPixels(int32_t base, int64_t offset) {
    const int64_t sum = static_cast<int64_t>(base) + offset;
    if (sum > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (sum < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(sum);
}

// Appends a formatted number. Almost every one fits in 16 bytes, which copy without a call.
char* appendRating(char* out, const zelk::RatingText& text) {
    if (text.length <= 16)
        std::memcpy(out, text.bytes, 16);
    else
        std::memcpy(out, text.bytes, text.length);
    return out + text.length;
}

// A row's text: the name, "..." when `cut`, ": ", the rating and, when given, "/" and the
// opposing average. Built on the stack and then copied once, into the string DrawString takes by
// value, which allocates only when the row is too long for the string's own buffer. Always
// inlined: a call costs the drawing pass more per row than the rest of the row's own work.
[[gnu::always_inline]] inline std::string rowText(std::string_view name, bool cut,
                                                  const zelk::RatingText& rating,
                                                  const zelk::RatingText* opponent) {
    // The buffer holds the longest name it takes and the most the rest of a row can be: "...",
    // ": ", "/" and two numbers, each as long as any can be (appendRating copies no more than
    // that). Sized from the same two numbers the name is tested against, so they cannot disagree;
    // a count per row would be exact, but costs every row instructions the pass cannot spare.
    constexpr size_t kInlineNameBytes = 154;
    constexpr size_t kFixedBytes = 3 + 2 + 1 + 2 * zelk::kRatingTextCapacity;
    char buffer[kInlineNameBytes + kFixedBytes];
    if (name.size() > kInlineNameBytes) { // a name longer than anyone's
        // One block, the one DrawString takes, as for a row built on the stack.
        std::string text;
        text.reserve(name.size() + kFixedBytes);
        text.append(name).append(cut ? "...: " : ": ").append(rating.view());
        if (opponent) text.append("/").append(opponent->view());
        return text;
    }
    char* out = buffer;
    zelk::copyText(out, name.data(), name.size());
    out += name.size();
    if (cut) {
        std::memcpy(out, "...", 3);
        out += 3;
    }
    std::memcpy(out, ": ", 2);
    out = appendRating(out + 2, rating);
    if (opponent) {
        *out++ = '/';
        out = appendRating(out, *opponent);
    }
    return std::string(buffer, out);
}

// The module's own reference to the plugin instance; getPlugin hands the host its address.
PluginHandle pluginInstance;

} // namespace

// --- Load and unload ---

void ZELKPlugin::onLoad() {
    for (const Setting& setting : kSettings)
        cvarManager->registerCvar(setting.name, setting.defaultValue, setting.description,
                                  /*searchable*/ true, /*hasMin*/ false, /*min*/ 0.0f,
                                  /*hasMax*/ false, /*max*/ 0.0f, /*saveToConfig*/ true);
    for (const EventHook& hook : kEventHooks)
        gameWrapper->HookEvent(hook.eventName,
                               [this, handler = hook.handler](std::string eventName) {
                                   (this->*handler)(std::move(eventName));
                               });
}

void ZELKPlugin::onUnload() {
    for (const EventHook& hook : kEventHooks)
        gameWrapper->UnhookEvent(hook.eventName);
    detach();
}

// --- Visibility ---

void ZELKPlugin::attach() {
    if (drawableRegistered) return;
    // The host's std::function hands its canvas on as an rvalue: taking it by reference leaves
    // render's parameter the only copy.
    gameWrapper->RegisterDrawable([this](CanvasWrapper&& canvas) { render(canvas); });
    drawableRegistered = true;
}

void ZELKPlugin::detach() {
    gameWrapper->UnregisterDrawables();
    drawableRegistered = false;
}

namespace {

using VisibilityRule = ZELKPlugin::VisibilityRule;
using enum ZELKPlugin::PanelChange;

// The visibility rules: what each event does to the panel while the plugin is switched on, with
// alwaysOn 0 and with alwaysOn 1. Switched off, every event takes the panel away.
constexpr VisibilityRule kScoreboardOpens{Up, None}; // also when the match ends
constexpr VisibilityRule kScoreboardCloses{Down, None};
constexpr VisibilityRule kGameStarts{Down, Up};
constexpr VisibilityRule kLeavingTheMatch{Down, Down};

} // namespace

void ZELKPlugin::follow(VisibilityRule rule) {
    if (!settingIsOn("enableBool")) return detach();
    // alwaysOn is read only where it makes a difference.
    PanelChange change = rule.alwaysOff;
    if (rule.alwaysOn != rule.alwaysOff && settingIsOn("alwaysOn")) change = rule.alwaysOn;
    if (change == Up) attach();
    if (change == Down) detach();
}

// The host's interface hands every handler the event name by value.
// NOLINTBEGIN(performance-unnecessary-value-param)

void ZELKPlugin::onScoreboardOpen(std::string /*eventName*/) {
    follow(kScoreboardOpens);
}

void ZELKPlugin::onScoreboardClose(std::string /*eventName*/) {
    follow(kScoreboardCloses);
}

void ZELKPlugin::onGameStart(std::string /*eventName*/) {
    follow(kGameStarts);
}

void ZELKPlugin::onLeaveMatch(std::string /*eventName*/) {
    follow(kLeavingTheMatch);
}

// NOLINTEND(performance-unnecessary-value-param)

// --- Drawing pass ---

void ZELKPlugin::render(CanvasWrapper canvas) {
    if (!settingIsOn("enableBool")) return;
    if (!gameWrapper->IsInOnlineGame() && !gameWrapper->IsSpectatingInOnlineGame()) return;
    ArrayWrapper<PriWrapper> players = gameWrapper->GetOnlineGame().GetPRIs();
    const int32_t textX = drawPanel(canvas);
    collectRatings(players);
    drawRows(canvas, textX);
}

int32_t ZELKPlugin::drawPanel(CanvasWrapper& canvas) {
    OverlayState& state = overlay;
    state.xFraction = cvarManager->getCvar("bgX").getFloatValue() / 100.0f;
    state.yFraction = cvarManager->getCvar("bgY").getFloatValue() / 100.0f;
    state.panelX = truncateToPixel(static_cast<float>(canvas.GetSize().X) * state.xFraction);
    state.panelY = truncateToPixel(static_cast<float>(canvas.GetSize().Y) * state.yFraction);
    state.panelWidth = cvarManager->getCvar("bgWidth").getIntValue();
    state.panelHeight = cvarManager->getCvar("bgHeight").getIntValue();
    const int32_t panelX = state.panelX;
    const int32_t panelY = state.panelY;

    const int32_t opacity = cvarManager->getCvar("bgOpacity").getIntValue();
    canvas.SetColor(0, 0, 0, static_cast<unsigned char>(static_cast<uint32_t>(opacity) & 0xFFu));
    canvas.DrawRect({panelX, panelY},
                    {addPixels(panelX, state.panelWidth), addPixels(panelY, state.panelHeight)});

    const int32_t textX = addPixels(panelX, kTextInset);
    canvas.SetPosition({textX, addPixels(panelY, kTitleTop)});
    canvas.SetColor(255, 255, 255, 255);
    const std::string_view title = settingIsOn("varozBool") ? "ZELK/VAROZ" : "ZELK";
    canvas.DrawString(std::string(title), kTitleScale, kTitleScale);
    return textX;
}

void ZELKPlugin::collectRatings(ArrayWrapper<PriWrapper>& players) {
    using namespace zelk;
    RatingCollection& ratings = overlay.ratings;
    resetRatings(ratings);
    for (int32_t i = 0; i < players.Count(); ++i) {
        const uint8_t team = players.Get(i).GetTeamNum();
        if (!isCountedTeam(team)) continue;
        // A braced list runs its parts in order, so the host is asked in the order written.
        addPlayer(ratings,
                  PlayerStats{players.Get(i).GetPlayerName().ToString(), team,
                              players.Get(i).GetMatchGoals(), players.Get(i).GetMatchAssists(),
                              players.Get(i).GetMatchSaves(), players.Get(i).GetMatchShots()});
    }
    finishRatings(ratings);
}

void ZELKPlugin::drawRows(CanvasWrapper& canvas, int32_t textX) {
    using namespace zelk;
    OverlayState& state = overlay;
    const RatingCollection& ratings = state.ratings;
    const auto rows = static_cast<size_t>(ratings.playerCount);
    if (state.rowRatings.size() < rows) state.rowRatings.resize(rows);
    bool averagesFormatted = false;
    int64_t rowTop = kFirstRowTop; // below the panel's top
    // The lists read through pointers taken once: every row calls the host, after which the
    // compiler would load each list's storage from the state again.
    KeptRatingText* kept = state.rowRatings.data();
    const float* rating = ratings.playerRatings.data();
    const float* team = ratings.playerTeams.data();
    const TextList::View names = ratings.playerNames.view();
    const int32_t panelY = state.panelY;
    for (size_t row = 0; row < rows; ++row, rowTop += kRowSpacing) {
        const RatingText& ratingText = kept[row].of(rating[row]);
        canvas.SetPosition({textX, addPixels(panelY, rowTop)});
        const std::string_view name = names[row];
        // The opponent layout shows a shortened name and the opposing team's average.
        std::string_view shown = name;
        const RatingText* opponentText = nullptr;
        if (settingIsOn("varozBool")) {
            if (!averagesFormatted) {
                state.averageText[0].of(ratings.team0Average);
                state.averageText[1].of(ratings.team1Average);
                averagesFormatted = true;
            }
            // Team 0's rows show team 1's average, and team 1's rows team 0's.
            opponentText =
                team[row] == 0.0f ? &state.averageText[1].text : &state.averageText[0].text;
            shown = shortNameHead(name);
        }
        canvas.DrawString(rowText(shown, shown.size() < name.size(), ratingText, opponentText),
                          kRowScale, kRowScale);
    }
}

// --- Module entry ---

extern "C" {

PLUGIN_EXPORT PluginHandle* getPlugin() {
    if (!pluginInstance) pluginInstance = std::make_shared<ZELKPlugin>();
    return &pluginInstance;
}

PLUGIN_EXPORT void deleteMe() {
    pluginInstance.reset();
}

PLUGIN_EXPORT extern const PluginInfo exports;
const PluginInfo exports = {
    .interfaceVersion = BakkesMod::Plugin::kInterfaceVersion,
    .reserved0 = 0,
    .sourceFile = __FILE__,
    .className = "ZELKPlugin",
    .displayName = "ZELK Plugin",
    .version = "1.0",
    .pluginType = BakkesMod::Plugin::kPluginTypeDefault,
    .reserved1 = 0,
    .getPlugin = &getPlugin,
    .deleteMe = &deleteMe,
};

} // extern "C"
