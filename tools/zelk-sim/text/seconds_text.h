// Seconds as reasons, reports and help texts name them.
#pragma once

#include <cstdio>
#include <string>

namespace zelk::sim {

// "2.5", "60".
inline std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

} // namespace zelk::sim
