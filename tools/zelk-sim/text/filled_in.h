// Help texts with their placeholders ("{canvas}") written in from the constants they name.
#pragma once

#include <string>
#include <string_view>

namespace zelk::sim {

// `text` with its first `placeholder` replaced by `value`; unchanged where there is none.
inline std::string filledIn(std::string text, std::string_view placeholder,
                            std::string_view value) {
    if (const size_t at = text.find(placeholder); at != std::string::npos)
        text.replace(at, placeholder.size(), value);
    return text;
}

} // namespace zelk::sim
