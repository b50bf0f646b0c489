// Plays arbitrary bytes as a host session against the built plugin module and checks, after
// every step, what must hold whatever happened: at most one drawable, no host object left alive
// outside a plugin call, and every drawn frame exactly the panel the roster calls for (one row
// per team-0 or team-1 player, numbers as panel_reference.h writes them, never "nan" or "inf").
//
// The module is loaded once per process (it has one plugin instance per process); each input
// starts the instance afresh in a new host and stops it at the end.
//
// Input: a sequence of operations, each an opcode byte (taken modulo 8) and its operands:
//   0 event    u8 k, modulo one more than the hooked events: the k-th of them, or for the last
//              value a text event name
//   1 setting  u8 k, modulo one more than the settings: the k-th of them, or for the last value
//              a text name; then text value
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
#include "panel_reference.h"
#include "plugin_contract.h"
#include "zelkhost/driver.h"
#include "zelkhost/module.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using namespace zelk::fuzz;
using zelk::host::CanvasCall;
using zelk::host::CanvasCallKind;

namespace {

constexpr size_t kHookCount = std::size(zelk::contract::kEvents);
constexpr size_t kSettingCount = std::size(zelk::contract::kSettings);

// Opened and its record read once, in LLVMFuzzerInitialize; each input starts the instance.
zelk::host::LoadedPlugin plugin;

void require(bool condition) {
    if (!condition) __builtin_trap();
}

struct Session {
    zelk::host::Host host;

    void start() {
        std::string error;
        require(plugin.createInstance(error));
        plugin.start(host);
        require(host.hookCount() == kHookCount && host.drawableCount() == 0);
    }

    // Afterwards nothing of the plugin is left in the host: no hook, no drawable, no handle.
    void stop() {
        plugin.stop();
        require(host.hookCount() == 0 && host.drawableCount() == 0);
        plugin.release();
        require(host.cvarManager().use_count() == 1 && host.gameWrapper().use_count() == 1);
        plugin.dropLeftovers(); // drops nothing; the plugin forgets this host, which goes soon
    }

    void checkBetweenCalls() const {
        require(host.liveObjects() == 0);
        require(host.drawableCount() <= 1);
        require(host.hookCount() == kHookCount);
    }
};

// --- The operations, each reading its operands ---

void fireEvent(ByteReader& input, zelk::host::Host& host) {
    const uint8_t which = input.byte() % (kHookCount + 1);
    if (which < kHookCount)
        host.fireEvent(zelk::contract::kEvents[which]);
    else
        host.fireEvent(input.text());
}

void setSetting(ByteReader& input, zelk::host::Host& host) {
    const uint8_t which = input.byte() % (kSettingCount + 1);
    const std::string name =
        which < kSettingCount ? zelk::contract::kSettings[which].name : input.text();
    host.setCvar(name, input.text());
}

void setRoster(ByteReader& input, zelk::host::Host& host) {
    std::vector<zelk::host::Player> players(input.u16() % 1025u);
    for (zelk::host::Player& player : players)
        readPlayer(input, player);
    host.setPlayers(std::move(players));
}

void editPlayer(ByteReader& input, zelk::host::Host& host) {
    std::vector<zelk::host::Player>& players = host.players();
    const size_t index = input.u16();
    const uint8_t field = input.byte() % 6;
    if (players.empty()) return;
    zelk::host::Player& player = players[index % players.size()];
    if (field == 0) player.name = input.text();
    if (field == 1) player.team = input.byte();
    if (field == 2) player.goals = input.i32();
    if (field == 3) player.assists = input.i32();
    if (field == 4) player.saves = input.i32();
    if (field == 5) player.shots = input.i32();
}

void setCanvas(ByteReader& input, zelk::host::Host& host) {
    const int32_t width = input.i32();
    host.setCanvasSize({width, input.i32()});
}

void drawFrame(zelk::host::Host& host) {
    host.drawFrame();
    if (const auto wrong = zelk::contract::checkPanelFrame(host, host.drawableCount() == 1)) {
        std::fprintf(stderr, "frame %lld: %s\n", static_cast<long long>(host.frameCount()),
                     wrong->c_str());
        __builtin_trap();
    }
}

void playOperation(ByteReader& input, Session& session) {
    zelk::host::Host& host = session.host;
    switch (input.byte() % 8) {
    case 0:
        fireEvent(input, host);
        break;
    case 1:
        setSetting(input, host);
        break;
    case 2:
        setRoster(input, host);
        break;
    case 3:
        editPlayer(input, host);
        break;
    case 4:
        setCanvas(input, host);
        break;
    case 5:
        host.setMode(static_cast<zelk::host::MatchMode>(input.byte() % 3));
        break;
    case 6:
        drawFrame(host);
        break;
    default:
        session.stop();
        session.start();
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    const char* path = std::getenv("ZELK_PLUGIN");
    if (!path) path = ZELK_PLUGIN_PATH;
    std::string error;
    if (!plugin.open(path, error) || !plugin.readRecord(error)) {
        std::fprintf(stderr, "session_fuzzer: cannot load %s: %s\n", path, error.c_str());
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader input{data, size};
    Session session;
    session.start();
    while (!input.done()) {
        playOperation(input, session);
        session.checkBetweenCalls();
    }
    session.stop();
    return 0;
}
