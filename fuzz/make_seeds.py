#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora, one file per edge case, into fuzz/corpus/<target>/.

The byte formats are the ones described at the top of session_fuzzer.cpp and ratings_fuzzer.cpp.
Run it again after changing a format or adding a case; the files are committed. Files it does
not name (inputs kept from fuzzing runs, such as fixed crashes) are left as they are.
"""
import pathlib
import struct

ROOT = pathlib.Path(__file__).resolve().parent / "corpus"
INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1

SETTINGS = ["enableBool", "alwaysOn", "varozBool", "bgOpacity",
            "bgWidth", "bgHeight", "bgX", "bgY"]
BAD_SETTING_VALUES = ["nan", "inf", "1e30", "-1e30", "2147483648", "", "abc"]

NAMES = {
    "empty": b"",
    "1KiB": bytes(ord("a") + i % 26 for i in range(1024)),
    "invalid-utf8": b"\xff\xfe\xc3(\xa0\xa1 \xe2\x82 \xf0\x28\x8c\xbc end",
    "continuation-bytes": b"\x80" * 20,
    "truncated-utf8-at-cut": b"abcdefghijk\xe2\x82",
    "utf8-across-cut": "abcdefghijk€uro-name".encode(),
    "four-byte-across-cut": "abcdefghij😀😀 tail".encode(),
    "control-bytes": b"\x01\x02\x1b[31mred\t\r\n\x7f",
    "nul-inside": b"ab\x00cd\x00\x00 after nul",
    "13-bytes": b"thirteen-byte",
    "14-bytes": b"fourteen-bytes",
    "nan-and-inf": b"nan inf NaN -0.00",
}


def u16(value):
    return struct.pack("<H", value)


def i32(value):
    return struct.pack("<i", value)


def text(data):
    data = data.encode() if isinstance(data, str) else data
    if len(data) < 255:
        return bytes([len(data)]) + data
    return b"\xff" + u16(len(data)) + data


def player_bytes(name, team, goals=0, assists=0, saves=0, shots=0):
    return text(name) + bytes([team]) + b"".join(i32(v) for v in (goals, assists, saves, shots))


def players_bytes(players):
    return u16(len(players)) + b"".join(player_bytes(*p) for p in players)


# --- Session operations (session_fuzzer.cpp) ---

OPEN_SCOREBOARD, CLOSE_SCOREBOARD, GAME_STARTED, MATCH_ENDED, MAIN_MENU, FREEPLAY, LOADING = range(7)
OFFLINE, ONLINE, SPECTATING = range(3)


def event(index):
    return b"\x00" + bytes([index])


def unknown_event(name):
    return b"\x00\x07" + text(name)


def setting(name, value):
    if name in SETTINGS:
        return b"\x01" + bytes([SETTINGS.index(name)]) + text(value)
    return b"\x01\x08" + text(name) + text(value)


def roster(players):
    return b"\x02" + players_bytes(players)


def edit(index, field, value):
    operand = text(value) if field == 0 else bytes([value]) if field == 1 else i32(value)
    return b"\x03" + u16(index) + bytes([field]) + operand


def canvas(width, height):
    return b"\x04" + i32(width) + i32(height)


def mode(which):
    return b"\x05" + bytes([which])


FRAME = b"\x06"
RELOAD = b"\x07"

# Online, scoreboard open: the panel is up from the next frame.
SHOWN = mode(ONLINE) + event(OPEN_SCOREBOARD)
# A frame in each layout.
BOTH_LAYOUTS = FRAME + setting("varozBool", "1") + FRAME + setting("varozBool", "0") + FRAME

TWO_TEAMS = [("Alice", 0, 2, 1, 3, 4), ("Bob", 1, 0, 1, 2, 0), ("Carol", 0, 1, 0, 0, 3)]


def session_seeds():
    seeds = {}
    for name in SETTINGS:
        for value in BAD_SETTING_VALUES:
            label = value or "empty"
            seeds[f"setting-{name}-{label}"] = (
                roster(TWO_TEAMS) + SHOWN + setting(name, value) + BOTH_LAYOUTS +
                event(GAME_STARTED) + setting("alwaysOn", "1") + event(GAME_STARTED) + FRAME)
    seeds["setting-unknown-name"] = SHOWN + setting("noSuchSetting", "1") + FRAME
    seeds["setting-bgX-bgY-huge-canvas-extreme"] = (
        roster(TWO_TEAMS) + SHOWN + canvas(INT32_MAX, INT32_MIN) + setting("bgX", "100") +
        setting("bgY", "100") + setting("bgWidth", "2147483647") +
        setting("bgHeight", "-2147483648") + BOTH_LAYOUTS)

    for label, name in NAMES.items():
        players = [(name, 0, 1, 2, 3, 4), ("other", 1, 4, 3, 2, 1), (name, 1)]
        seeds[f"name-{label}"] = roster(players) + SHOWN + BOTH_LAYOUTS
    seeds["name-edited-between-frames"] = (
        roster(TWO_TEAMS) + SHOWN + setting("varozBool", "1") + FRAME +
        edit(0, 0, NAMES["1KiB"]) + FRAME + edit(1, 0, NAMES["nul-inside"]) + FRAME +
        edit(2, 0, b"") + FRAME)

    for team in (2, 3, 127, 128, 254, 255):
        seeds[f"team-{team}"] = roster([("skipped", team, 9, 9, 9, 9)] + TWO_TEAMS) + SHOWN + BOTH_LAYOUTS
    seeds["teams-0-to-255"] = roster([(f"t{t}", t, t, t, t, t) for t in range(256)]) + SHOWN + BOTH_LAYOUTS
    seeds["team-only-team-1"] = roster([("lonely", 1, 1, 1, 1, 1)]) + SHOWN + BOTH_LAYOUTS
    seeds["team-edited-between-frames"] = (
        roster(TWO_TEAMS) + SHOWN + FRAME + edit(0, 1, 2) + FRAME + edit(1, 1, 255) +
        edit(2, 1, 1) + BOTH_LAYOUTS)

    extremes = [INT32_MIN, INT32_MAX, -1, 0, 1]
    seeds["counts-32-bit-extremes"] = roster(
        [("max", 0, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX),
         ("min", 1, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN),
         ("mixed", 0, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN),
         ("negative", 1, -1, -1, -1, -1)]) + SHOWN + BOTH_LAYOUTS
    seeds["counts-each-extreme"] = roster(
        [(f"p{i}", i % 2, *(extremes[(i + k) % 5] for k in range(4))) for i in range(10)]
    ) + SHOWN + BOTH_LAYOUTS
    seeds["counts-edited-between-frames"] = (
        roster(TWO_TEAMS) + SHOWN + FRAME + edit(0, 2, INT32_MAX) + FRAME +
        edit(0, 3, INT32_MIN) + edit(1, 5, INT32_MIN) + BOTH_LAYOUTS)

    for count in (0, 1, 8, 255, 1000):
        players = [(f"player{i}", i % 2, i, i // 2, i // 3, i // 4) for i in range(count)]
        seeds[f"players-{count}"] = roster(players) + SHOWN + BOTH_LAYOUTS

    for width, height in ((0, 0), (INT32_MAX, INT32_MAX), (INT32_MIN, INT32_MIN),
                          (INT32_MAX, INT32_MIN), (-1, -1), (1, 1)):
        seeds[f"canvas-{width}x{height}"] = (
            roster(TWO_TEAMS) + SHOWN + canvas(width, height) + BOTH_LAYOUTS +
            setting("bgX", "-87") + setting("bgY", "1e30") + FRAME)

    seeds["events-default-rules"] = roster(TWO_TEAMS) + mode(ONLINE) + b"".join(
        event(e) + FRAME for e in (OPEN_SCOREBOARD, OPEN_SCOREBOARD, CLOSE_SCOREBOARD,
                                   MATCH_ENDED, GAME_STARTED, MATCH_ENDED, MAIN_MENU,
                                   MATCH_ENDED, FREEPLAY, OPEN_SCOREBOARD, LOADING))
    seeds["events-always-on"] = roster(TWO_TEAMS) + mode(SPECTATING) + setting("alwaysOn", "1") + b"".join(
        event(e) + FRAME for e in (GAME_STARTED, GAME_STARTED, OPEN_SCOREBOARD, CLOSE_SCOREBOARD,
                                   MATCH_ENDED, MAIN_MENU, GAME_STARTED))
    seeds["events-disabled"] = roster(TWO_TEAMS) + SHOWN + FRAME + setting("enableBool", "0") + FRAME + b"".join(
        event(e) + FRAME for e in range(7))
    seeds["events-unknown-names"] = (
        SHOWN + unknown_event("Function TAGame.Nothing") + unknown_event("") +
        unknown_event(b"Function TAGame.GFxData_GameEvent_TA.OnOpenScoreboard\x00") + FRAME)
    seeds["mode-offline-and-back"] = (
        roster(TWO_TEAMS) + SHOWN + FRAME + mode(OFFLINE) + FRAME + mode(SPECTATING) + FRAME)
    seeds["reload-while-shown"] = (
        roster(TWO_TEAMS) + SHOWN + setting("varozBool", "1") + FRAME + RELOAD + FRAME +
        event(OPEN_SCOREBOARD) + FRAME + RELOAD + RELOAD + FRAME)
    return seeds


# --- Ratings operations (ratings_fuzzer.cpp) ---

def collect(players):
    return b"\x00" + players_bytes(players)


def format_bits(value_bits):
    return b"\x01" + struct.pack("<I", value_bits)


def format_float(value):
    return b"\x01" + struct.pack("<f", value)


def shorten(name):
    return b"\x02" + text(name)


def ratings_seeds():
    seeds = {}
    seeds["collect-two-teams"] = collect(TWO_TEAMS)
    seeds["collect-float-average"] = collect([("a", 0), ("b", 0, 0, 1, 2, 0)])
    for count in (0, 1, 8, 255, 1000):
        seeds[f"players-{count}"] = collect(
            [(f"player{i}", i % 2, i, i // 2, i // 3, i // 4) for i in range(count)])
    seeds["players-grow-shrink-grow"] = (
        collect([(f"p{i}", 0, i) for i in range(20)]) + collect([("x", 1)]) +
        collect([(f"longer name {i}", i % 2, i) for i in range(30)]))
    seeds["teams-0-to-255"] = collect([(f"t{t}", t, t, t, t, t) for t in range(256)])
    seeds["teams-none-counted"] = collect([("x", 2, 9, 9, 9, 9), ("y", 255, 9, 9, 9, 9)])
    seeds["counts-32-bit-extremes"] = collect(
        [("max", 0, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX),
         ("min", 1, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN),
         ("mixed", 0, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN),
         ("negative", 1, -1, -1, -1, -1)])
    seeds["counts-small-negative"] = collect([("n", 0, 0, 0, 0, -1), ("m", 1, 0, 0, -1, 1)])
    for label, name in NAMES.items():
        seeds[f"name-{label}"] = collect([(name, 0, 1, 2, 3, 4)]) + shorten(name)

    floats = {
        "zero": 0.0, "negative-zero": -0.0, "tiny-negative": -0.001, "minus-half-cent": -0.005,
        "half-cent": 0.005, "tie-0.125": 0.125, "tie-0.375": 0.375, "2.675": 2.675,
        "0.975": 0.975, "5.8833332": 5.8833332, "1e9": 1e9, "max": 3.4028234663852886e38,
        "lowest": -3.4028234663852886e38,
        # Either side of 2^31, and ties in the last kept digit among large values.
        "2147483520": 2147483520.0, "2147483648": 2147483648.0, "minus-2147483648": -2147483648.0,
        "tie-1048576.125": 1048576.125, "tie-1048576.375": 1048576.375, "16777218": 16777218.0,
    }
    for label, value in floats.items():
        seeds[f"format-{label}"] = format_float(value)
    for label, bits in {"nan": 0x7FC00000, "negative-nan": 0xFFC00000, "inf": 0x7F800000,
                        "negative-inf": 0xFF800000, "smallest-subnormal": 1}.items():
        seeds[f"format-{label}"] = format_bits(bits)
    return seeds


def write(target, seeds):
    folder = ROOT / target
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in seeds.items():
        (folder / name).write_bytes(data)
    print(f"{folder}: {len(seeds)} seeds")


if __name__ == "__main__":
    write("session", session_seeds())
    write("ratings", ratings_seeds())
