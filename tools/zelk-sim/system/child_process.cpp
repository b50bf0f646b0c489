/*
 * Bounds what is kept of a stream's output, and tells from an activity record's call count whether
 * one module call has run too long.
 */
#include "system/child_process.h"

#include <algorithm>

void zelk::sim::keepOutput(CapturedOutput& output, std::string_view written) {
    output.bytes += written.size();
    // With 2000 bytes in `head`, 100 more split into 48 for it and 52 for `tail`.
    const size_t toHead = std::min(kCapturedEnd - output.head.size(), written.size());
    output.head.append(written.substr(0, toHead));
    written.remove_prefix(toHead);
    if (written.size() >= kCapturedEnd) {
        output.tail.assign(written.substr(written.size() - kCapturedEnd));
        return;
    }
    output.tail.append(written);
    if (output.tail.size() > kCapturedEnd) output.tail.erase(0, output.tail.size() - kCapturedEnd);
}

bool zelk::sim::callHangs(const Activity& now, double seconds, CallProgress& seen) {
    const auto at = std::chrono::steady_clock::now();
    const int64_t calls = now.calls.load(Activity::order);
    if (calls != seen.calls) {
        // The first look lands here too, as `seen.calls` starts at -1; time runs from when the
        // change was noticed.
        seen = {calls, at};
        return false;
    }
    const bool inCall = static_cast<ModuleCall>(now.call.load(Activity::order)) != ModuleCall::None;
    return seconds > 0 && inCall &&
           std::chrono::duration<double>(at - seen.since).count() >= seconds;
}
