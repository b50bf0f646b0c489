// A stand-in host with the built plugin module loaded and one of the three passes drawing its
// frames, as the benchmark and the instruction counter both set it up.
#pragma once

#include "passes.h"

#include "zelkhost/driver.h"
#include "zelkhost/module.h"

#include <string>
#include <vector>

namespace zelk::bench {

enum class Pass { Floor, Plugin, Naive };
inline constexpr Pass kPasses[] = {Pass::Floor, Pass::Plugin, Pass::Naive};
const char* passName(Pass pass);

// The roster sizes and layouts every measurement covers.
inline constexpr int kPlayerCounts[] = {2, 6, 8, 64, 255};
inline constexpr bool kLayouts[] = {false, true}; // varozBool off, on

// `count` players, alternating teams 0 and 1, with names from 2 to 19 bytes (some longer than a
// string's in-place buffer, some shortened by the opponent layout) and varied match counts.
std::vector<zelk::host::Player> makeRoster(int count);

struct BenchHost {
    zelk::host::Host host;
    zelk::host::LoadedPlugin plugin; // loaded for every pass: it registers the settings
    RecordedFrame frame;             // the plugin's drawing, replayed by the floor

    // Loads the plugin, sets up an online match of `players` players in the given layout and
    // attaches `pass` as the only drawable. Draws the plugin's frame once to record it, then one
    // frame of `pass` with the call log on, and fails unless that frame made the plugin's host
    // calls in the plugin's order and drew the plugin's frame. Leaves the call log off.
    bool start(Pass pass, int players, bool varoz, std::string& error);
};

} // namespace zelk::bench
