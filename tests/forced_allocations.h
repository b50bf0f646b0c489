// What a drawn frame must allocate whatever the plugin does: the host interface hands text over
// by value, so each name ToString returns (players of teams 0 and 1) and each text DrawString
// takes costs one allocation when it is longer than the standard library keeps in place (15 bytes
// in libstdc++, 22 in libc++). Read off the host's last drawn frame.
#pragma once

#include <zelkhost/driver.h>

#include <cstdint>
#include <string>

namespace zelk::test {

inline int64_t forcedAllocationsPerFrame(zelk::host::Host& host) {
    const size_t inPlace = std::string().capacity();
    int64_t forced = 0;
    for (const zelk::host::Player& player : host.players())
        if (player.team <= 1 && player.name.size() > inPlace) ++forced;
    for (const zelk::host::CanvasCall& call : host.frameCalls())
        if (call.kind == zelk::host::CanvasCallKind::DrawString && call.text.size() > inPlace)
            ++forced;
    return forced;
}

} // namespace zelk::test
