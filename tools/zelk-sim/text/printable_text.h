// Text from a module (an exception's message, a setting's description) made safe to print to a
// terminal and to put in a JSON or XML report, whatever bytes the module wrote.
#pragma once

#include <string>
#include <string_view>

namespace zelk::sim {

// `text` with well-formed UTF-8 and printable ASCII kept as they are, and every other byte
// written \xhh, as the canvas trace writes them: control bytes (0x00 to 0x1F and 0x7F) and each
// byte of a sequence that is no well-formed UTF-8 (overlong forms, surrogates, values past
// U+10FFFF, truncated sequences, stray continuation bytes). Backslashes and quotes stay.
std::string printableText(std::string_view text);

} // namespace zelk::sim
