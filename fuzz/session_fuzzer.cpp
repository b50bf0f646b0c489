// Plays arbitrary bytes as a host session against the built plugin module and checks, after
// every step, what must hold whatever happened: at most one drawable, no host object left alive
// outside a plugin call, and every drawn frame exactly the panel the roster calls for (one row
// per team-0 or team-1 player, numbers as reference.h writes them, never "nan" or "inf").
//
// The module is loaded once per process (it has one plugin instance per process); each input
// starts the instance afresh in a new host and stops it at the end.
//
// Input: a sequence of operations, each an opcode byte (taken modulo 8) and its operands:
//   0 event    u8 k: the k % 8-th of the seven hooked events, or for 7 a text event name
//   1 setting  u8 k: the k % 9-th of the eight settings, or for 8 a text name; then text value
//   2 roster   u16 player count (modulo 1025), then per player: text name, u8 team, i32 goals,
//              assists, saves, shots
//   3 edit     u16 player index (modulo roster size), u8 field % 6: name (text), team (u8),
//              goals, assists, saves or shots (i32)
//   4 canvas   i32 width, i32 height
//   5 mode     u8 % 3: offline, online, spectating
//   6 frame    draws one frame and checks it
//   7 reload   onUnload, deleteMe, then getPlugin and onLoad again in the same host
// Texts are a length byte (255: a u16 length follows) and that many bytes; see byte_reader.h.
#include "byte_reader.h"
#include "plugin_contract.h"
#include "reference.h"
#include "zelkhost/driver.h"
#include "zelkhost/module.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using namespace zelkfuzz;
using zelkhost::CanvasCall;
using zelkhost::CanvasCallKind;

namespace {

constexpr size_t kHookCount = std::size(zelkcontract::kEvents);
constexpr size_t kSettingCount = std::size(zelkcontract::kSettings);

zelkhost::ModuleLibrary module;
const BakkesMod::Plugin::PluginInfo* record = nullptr;

void require(bool condition) {
    if (!condition) __builtin_trap();
}

// What the host's getBoolValue reads: a nonzero integer at the start of the text.
bool settingIsOn(const zelkhost::Host& host, const char* name) {
    const zelkhost::ConsoleVariable* variable = host.findCvar(name);
    if (!variable) return false;
    const char* start = variable->value.c_str();
    char* end = nullptr;
    const long long value = std::strtoll(start, &end, 10);
    return end != start && value != 0;
}

int32_t addSaturated(int32_t base, int64_t offset) {
    const int64_t sum = int64_t{base} + offset;
    if (sum > INT32_MAX) return INT32_MAX;
    if (sum < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(sum);
}

bool containsNotANumber(std::string_view text) {
    for (size_t i = 0; i + 3 <= text.size(); ++i) {
        std::string lower(text.substr(i, 3));
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (lower == "nan" || lower == "inf") return true;
    }
    return false;
}

// The frame just drawn against the roster it was drawn from.
void checkFrame(zelkhost::Host& host) {
    const std::span<const CanvasCall> calls = host.frameCalls();
    const bool shouldDraw = host.drawableCount() == 1 &&
                            host.mode() != zelkhost::MatchMode::Offline &&
                            settingIsOn(host, "enableBool");
    require(calls.empty() != shouldDraw);
    if (!shouldDraw) return;

    std::vector<const zelkhost::Player*> counted;
    float sums[2] = {0.0f, 0.0f};
    float counts[2] = {0.0f, 0.0f};
    std::vector<float> ratings;
    for (const zelkhost::Player& player : host.players()) {
        if (player.team > 1) continue;
        counted.push_back(&player);
        ratings.push_back(
            referenceRating(player.goals, player.assists, player.saves, player.shots));
        sums[player.team] += ratings.back();
        counts[player.team] += 1.0f;
    }
    const float averages[2] = {sums[0] / counts[0], sums[1] / counts[1]};

    // Background, title, then a position and a text per row.
    require(calls.size() == 5 + 2 * counted.size());
    require(calls[0].kind == CanvasCallKind::SetColor && calls[0].r == 0 && calls[0].g == 0 &&
            calls[0].b == 0);
    require(calls[1].kind == CanvasCallKind::DrawRect);
    const int32_t panelX = calls[1].x1;
    const int32_t panelY = calls[1].y1;
    require(calls[2].kind == CanvasCallKind::SetPosition);
    require(calls[2].x1 == addSaturated(panelX, 15) && calls[2].y1 == addSaturated(panelY, 15));
    require(calls[3].kind == CanvasCallKind::SetColor && calls[3].r == 255 && calls[3].g == 255 &&
            calls[3].b == 255 && calls[3].a == 255);
    require(calls[4].kind == CanvasCallKind::DrawString);
    require(calls[4].text == "ZELK" || calls[4].text == "ZELK/VAROZ");
    const bool opponentLayout = calls[4].text == "ZELK/VAROZ";

    for (size_t i = 0; i < counted.size(); ++i) {
        const CanvasCall& position = calls[5 + 2 * i];
        const CanvasCall& row = calls[6 + 2 * i];
        require(position.kind == CanvasCallKind::SetPosition);
        require(position.x1 == addSaturated(panelX, 15));
        require(position.y1 == addSaturated(panelY, 50 + 20 * static_cast<int64_t>(i)));
        require(row.kind == CanvasCallKind::DrawString);

        const zelkhost::Player& player = *counted[i];
        std::string numbers = referenceRatingText(ratings[i]);
        if (opponentLayout)
            numbers += "/" + referenceRatingText(averages[player.team == 0 ? 1 : 0]);
        require(!containsNotANumber(numbers) && numbers.find("-0.00") == std::string::npos);

        const std::string_view text = row.text;
        require(text.size() >= numbers.size() + 2);
        require(text.substr(text.size() - numbers.size() - 2) == ": " + numbers);
        const std::string_view name = text.substr(0, text.size() - numbers.size() - 2);
        require(opponentLayout ? isShortNameOf(name, player.name) : name == player.name);
    }
}

struct Session {
    zelkhost::Host host;
    BakkesMod::Plugin::BakkesModPlugin* instance = nullptr;

    void start() {
        BakkesMod::Plugin::PluginHandle* handle = record->getPlugin();
        require(handle && *handle);
        instance = handle->get();
        instance->cvarManager = host.cvarManager();
        instance->gameWrapper = host.gameWrapper();
        instance->onLoad();
        require(host.hookCount() == kHookCount && host.drawableCount() == 0);
    }

    // Afterwards nothing of the plugin is left in the host: no hook, no drawable, no handle.
    void stop() {
        instance->onUnload();
        require(host.hookCount() == 0 && host.drawableCount() == 0);
        record->deleteMe();
        instance = nullptr;
        require(host.cvarManager().use_count() == 1 && host.gameWrapper().use_count() == 1);
    }

    void checkBetweenCalls() const {
        require(host.liveObjects() == 0);
        require(host.drawableCount() <= 1);
        require(host.hookCount() == kHookCount);
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    const char* path = std::getenv("ZELK_PLUGIN");
    if (!path) path = ZELK_PLUGIN_PATH;
    std::string error;
    if (!module.open(path, error) || !(record = module.info())) {
        std::fprintf(stderr, "session_fuzzer: cannot load %s: %s\n", path, error.c_str());
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader input{data, size};
    Session session;
    zelkhost::Host& host = session.host;
    session.start();
    while (!input.done()) {
        switch (input.byte() % 8) {
        case 0: {
            const uint8_t which = input.byte() % 8;
            if (which < kHookCount)
                host.fireEvent(zelkcontract::kEvents[which]);
            else
                host.fireEvent(input.text());
            break;
        }
        case 1: {
            const uint8_t which = input.byte() % (kSettingCount + 1);
            const std::string name =
                which < kSettingCount ? zelkcontract::kSettings[which].name : input.text();
            host.setCvar(name, input.text());
            break;
        }
        case 2: {
            std::vector<zelkhost::Player> players(input.u16() % 1025u);
            for (zelkhost::Player& player : players)
                readPlayer(input, player);
            host.setPlayers(std::move(players));
            break;
        }
        case 3: {
            std::vector<zelkhost::Player>& players = host.players();
            const size_t index = input.u16();
            const uint8_t field = input.byte() % 6;
            if (players.empty()) break;
            zelkhost::Player& player = players[index % players.size()];
            if (field == 0) player.name = input.text();
            if (field == 1) player.team = input.byte();
            if (field == 2) player.goals = input.i32();
            if (field == 3) player.assists = input.i32();
            if (field == 4) player.saves = input.i32();
            if (field == 5) player.shots = input.i32();
            break;
        }
        case 4: {
            const int32_t width = input.i32();
            host.setCanvasSize({width, input.i32()});
            break;
        }
        case 5:
            host.setMode(static_cast<zelkhost::MatchMode>(input.byte() % 3));
            break;
        case 6:
            host.drawFrame();
            checkFrame(host);
            break;
        default:
            session.stop();
            session.start();
            break;
        }
        session.checkBetweenCalls();
    }
    session.stop();
    return 0;
}
