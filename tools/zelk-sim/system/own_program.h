// Where the running program is: zelk-sim finds the module built beside it, its font, and
// itself to run each validator check in a child process. /proc/self/exe on Linux,
// GetModuleFileNameW on Windows (own_program_linux.cpp, own_program_windows.cpp).
#pragma once

#include <filesystem>
#include <string>

namespace zelk::sim {

// The path of the running program, in UTF-8; empty when the system cannot say.
std::string ownProgramPath();

// The folder the running program lives in; empty when the system cannot say.
inline std::filesystem::path ownProgramFolder() {
    const std::string self = ownProgramPath();
    return std::filesystem::path(reinterpret_cast<const char8_t*>(self.c_str())).parent_path();
}

} // namespace zelk::sim
