#include "validator_report.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

// Writes `text` to `path` through `path`.partial, renamed into place once it is all written.
bool writeWhole(const std::string& path, const std::string& text, std::string& error) {
    std::filesystem::path partial = path;
    partial += ".partial";
    {
        std::ofstream file(partial, std::ios::binary);
        file << text;
        file.close();
        if (!file) {
            error = "cannot write " + path;
            std::error_code ignored;
            std::filesystem::remove(partial, ignored);
            return false;
        }
    }
    std::error_code failure;
    std::filesystem::rename(partial, path, failure);
    if (!failure) return true;
    error = "cannot write " + path + ": " + failure.message();
    std::filesystem::remove(partial, failure);
    return false;
}

} // namespace

bool zelk::sim::writeJsonReport(const std::string& path, const ValidateOptions& options,
                                const std::vector<CheckResult>& results, std::string& error) {
    nlohmann::ordered_json report = {
        {"module", options.modulePath},
        {"seed", options.seed},
        {"options", {{"cycles", options.cycles}, {"only", options.only}, {"skip", options.skip}}},
        {"checks", nlohmann::ordered_json::array()}};
    for (const CheckResult& result : results)
        report["checks"].push_back({{"name", result.name},
                                    {"verdict", result.failure ? "fail" : "pass"},
                                    {"reason", result.failure ? *result.failure : ""},
                                    {"seconds", result.seconds}});
    return writeWhole(path, report.dump(2) + "\n", error);
}
