/*
 * Draws and erases one status line in place on a terminal. begin starts the clock for a check,
 * update composes the text with progressLine and overwrites the line before, and clear blanks it
 * before other output. `width` ties them together: it says how many columns have to be covered.
 */
#include "validate/progress.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace zelk::sim {

bool showsProgress(bool terminal, const char* term) {
    // An unset TERM does not rule a terminal out; only "dumb" does.
    return terminal && (term == nullptr || std::strcmp(term, "dumb") != 0);
}

bool showsProgressOn(std::FILE* stream) {
#if defined(_WIN32)
    const bool terminal = _isatty(_fileno(stream)) != 0;
#else
    const bool terminal = isatty(fileno(stream)) != 0;
#endif
    return showsProgress(terminal, std::getenv("TERM"));
}

std::string progressLine(std::string_view check, const Activity& now,
                         const std::optional<ShrinkProgress>& shrinking, double seconds) {
    constexpr auto order = Activity::order;
    std::string line(check);
    line += ": ";
    // Each is read once, so that the value tested is the value printed even if the record changes
    // meanwhile.
    const int64_t cycle = now.cycle.load(order), step = now.step.load(order);
    const int64_t steps = now.steps.load(order);
    // The order decides when several are set: shrinking wins over a cycle, and a cycle over its
    // steps.
    if (shrinking) {
        line += "shrinking, " + std::to_string(shrinking->trials) + " trials, " +
                std::to_string(shrinking->steps) + " steps";
    } else if (cycle != 0) {
        line += "cycle " + std::to_string(cycle) + " of " + std::to_string(now.cycles.load(order));
    } else if (step != 0) {
        line += (now.randomSteps.load(order) ? "random step " : "step ") + std::to_string(step);
        if (steps != 0) line += " of " + std::to_string(steps);
    } else {
        line += "running";
    }
    // Fractions are dropped and minutes never become hours: 65.9 gives 1:05, 3600 gives 60:00.
    const auto whole = static_cast<int64_t>(seconds);
    char time[32];
    std::snprintf(time, sizeof time, ", %lld:%02lld", static_cast<long long>(whole / 60),
                  static_cast<long long>(whole % 60));
    return line + time;
}

void CheckProgress::begin(std::string_view name) {
    // Only a view is kept, so the name's characters must outlive the check.
    check = name;
    shrinking.reset();
    start = Clock::now();
    drawn = {};
}

void CheckProgress::update(const Activity& now) {
    const auto at = Clock::now();
    if (!out || at - start < std::chrono::seconds(1) || at - drawn < std::chrono::milliseconds(250))
        return;
    drawn = at;
    const std::string text =
        progressLine(check, now, shrinking, std::chrono::duration<double>(at - start).count());
    // Blanks over what is left of a longer line before: a terminal of any kind redraws so.
    *out << '\r' << text << std::string(width > text.size() ? width - text.size() : 0, ' ');
    out->flush();
    // Stays at the widest line drawn since the last clear, so clear covers it all.
    width = std::max(width, text.size());
}

void CheckProgress::clear() {
    if (!out || width == 0) return;
    *out << '\r' << std::string(width, ' ') << '\r';
    out->flush();
    width = 0;
}

} // namespace zelk::sim
