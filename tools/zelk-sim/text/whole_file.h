// Files written whole or not at all: under a temporary name beside the target (NAME.partial),
// renamed into place once complete, so that a failed write leaves no half-written file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zelk::sim {

// Reads the file at `path` whole into `bytes`; false when it cannot be read.
bool readWholeFile(const std::filesystem::path& path, std::string& bytes);

// Where a file is written before it is renamed into place.
std::filesystem::path partialPath(const std::filesystem::path& path);

// Renames the complete `partial` file to `path`; on failure removes it, says why in `error`
// ("cannot write PATH: reason") and returns false.
bool renameIntoPlace(const std::filesystem::path& partial, const std::filesystem::path& path,
                     std::string& error);

// Writes `bytes` to `path` whole, through partialPath(path).
bool writeWholeFile(const std::filesystem::path& path, std::string_view bytes, std::string& error);

} // namespace zelk::sim
