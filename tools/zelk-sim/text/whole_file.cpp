/*
 * Reads a file through a string stream, and writes one in two steps: writeWholeFile fills the file
 * partialPath names, then renameIntoPlace moves it over the target, which nothing touches before
 * that.
 */
#include "text/whole_file.h"

#include <fstream>
#include <sstream>
#include <system_error>

bool zelk::sim::readWholeFile(const std::filesystem::path& path, std::string& bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::ostringstream contents;
    contents << file.rdbuf();
    bytes = std::move(contents).str();
    // An empty file sets failbit on contents, not on file, so it still gives true, with empty
    // bytes.
    return !file.bad();
}

std::filesystem::path zelk::sim::partialPath(const std::filesystem::path& path) {
    std::filesystem::path partial = path;
    // Appends with no separator: "a.json" becomes "a.json.partial" in the same directory.
    partial += ".partial";
    return partial;
}

bool zelk::sim::renameIntoPlace(const std::filesystem::path& partial,
                                const std::filesystem::path& path, std::string& error) {
    std::error_code failure;
    std::filesystem::rename(partial, path, failure);
    if (!failure) return true;
    // The message is built before remove reuses failure.
    error = "cannot write " + path.string() + ": " + failure.message();
    std::filesystem::remove(partial, failure);
    return false;
}

bool zelk::sim::writeWholeFile(const std::filesystem::path& path, std::string_view bytes,
                               std::string& error) {
    const std::filesystem::path partial = partialPath(path);
    {
        std::ofstream file(partial, std::ios::binary);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes what is buffered, so a full disk shows in the check below, as does a
        // failed open.
        file.close();
        if (!file) {
            error = "cannot write " + path.string();
            std::error_code ignored;
            std::filesystem::remove(partial, ignored);
            return false;
        }
    }
    return renameIntoPlace(partial, path, error);
}
