#include "shrink.h"

#include "plugin_contract.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace zelk::sim {

namespace {

using Clock = std::chrono::steady_clock;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

struct Shrinker {
    Scenario current;
    const Trial& trial;
    Clock::time_point deadline;
    int trials = 0;
    bool timedOut = false; // a candidate went untried

    bool timeLeft() {
        timedOut = timedOut || Clock::now() >= deadline;
        return !timedOut;
    }

    // Keeps `candidate` when it still fails the same way, cut after the step it failed at.
    bool tryCandidate(Scenario candidate) {
        if (!timeLeft()) return false;
        // A candidate that is no valid scenario (an update past the roster it meets) is no case.
        const bool updates = std::ranges::any_of(
            candidate.steps, [](const Step& step) { return step.kind == StepKind::Update; });
        Scenario reread;
        ScenarioError invalid;
        if (updates && !parseScenario(scenarioJson(candidate), reread, invalid)) return false;
        ++trials;
        const std::optional<int64_t> failedAt = trial(candidate);
        if (!failedAt) return false;
        if (*failedAt > 0 && static_cast<size_t>(*failedAt) < candidate.steps.size())
            candidate.steps.resize(static_cast<size_t>(*failedAt));
        current = std::move(candidate);
        return true;
    }

    // As tryCandidate, and when that fails and the case ends in frames, again with `factor`
    // times the frames: a failure that comes after so many drawn rows or frames needs more of
    // them once steps or players that drew some have gone. fewerFrames then finds how many.
    bool tryWithFramesToSpare(const Scenario& candidate, int64_t factor = 2) {
        if (tryCandidate(candidate)) return true;
        if (candidate.steps.empty() || candidate.steps.back().kind != StepKind::Frames ||
            candidate.steps.back().frames > kMaxFramesPerStep / factor)
            return false;
        Scenario more = candidate;
        more.steps.back().frames *= factor;
        return tryCandidate(std::move(more));
    }

    // Removes runs of the steps that `removable` picks, from runs of half of them down to single
    // steps, as delta debugging does.
    template <typename Removable>
    bool removeRuns(Removable removable) {
        bool changed = false;
        auto picked = [&] {
            std::vector<size_t> indices;
            for (size_t i = 0; i < current.steps.size(); ++i)
                if (removable(current.steps[i])) indices.push_back(i);
            return indices;
        };
        for (size_t size = std::max<size_t>(picked().size() / 2, 1);; size /= 2) {
            for (size_t start = 0;;) {
                const std::vector<size_t> indices = picked();
                if (start >= indices.size() || !timeLeft()) break;
                Scenario candidate = current;
                const size_t end = std::min(start + size, indices.size());
                for (size_t k = end; k-- > start;) // from the back, so the indices stay right
                    candidate.steps.erase(candidate.steps.begin() +
                                          static_cast<std::ptrdiff_t>(indices[k]));
                if (tryWithFramesToSpare(candidate))
                    changed = true;
                else
                    start += size;
            }
            if (size <= 1) return changed;
        }
    }

    // Neighbouring frames steps drawn as one.
    bool mergeFrames() {
        Scenario candidate = current;
        std::vector<Step>& steps = candidate.steps;
        bool merged = false;
        for (size_t i = 1; i < steps.size();) {
            if (steps[i].kind == StepKind::Frames && steps[i - 1].kind == StepKind::Frames &&
                steps[i - 1].frames + steps[i].frames <= kMaxFramesPerStep) {
                steps[i - 1].frames += steps[i].frames;
                steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(i));
                merged = true;
            } else {
                ++i;
            }
        }
        return merged && tryCandidate(std::move(candidate));
    }

    // `value` made as small as still fails: 0 (or `least`) first, then a binary search.
    template <typename Set>
    bool smallerNumber(int64_t value, int64_t least, Set set) {
        if (value == least) return false;
        auto attempt = [&](int64_t smaller) {
            Scenario candidate = current;
            set(candidate, smaller);
            return tryCandidate(std::move(candidate));
        };
        if (attempt(least)) return true;
        // Fails at `high`, not at `low`; toward zero from either side.
        int64_t low = least, high = value;
        bool changed = false;
        while ((high > low + 1 || high < low - 1) && timeLeft()) {
            const int64_t middle = low + (high - low) / 2;
            if (attempt(middle)) {
                high = middle;
                changed = true;
            } else {
                low = middle;
            }
        }
        return changed;
    }

    bool fewerFrames() {
        bool changed = false;
        for (size_t i = 0; i < current.steps.size(); ++i)
            if (current.steps[i].kind == StepKind::Frames)
                changed |= smallerNumber(current.steps[i].frames, 1,
                                         [i](Scenario& s, int64_t n) { s.steps[i].frames = n; });
        return changed;
    }

    // The roster at `rosterOf(scenario)` made smaller: fewer players, shorter names, teams 0 and
    // counts toward 0.
    template <typename RosterOf>
    bool smallerRoster(RosterOf rosterOf) {
        bool changed = false;
        // Runs of players from half the roster down to one; each frame then draws fewer rows.
        for (size_t size = std::max<size_t>(rosterOf(current).size() / 2, 1);; size /= 2) {
            for (size_t start = 0; start < rosterOf(current).size() && timeLeft();) {
                Scenario candidate = current;
                auto& roster = rosterOf(candidate);
                const size_t before = roster.size();
                roster.erase(roster.begin() + static_cast<std::ptrdiff_t>(start),
                             roster.begin() + static_cast<std::ptrdiff_t>(
                                                  std::min(start + size, roster.size())));
                const auto factor =
                    static_cast<int64_t>(before / std::max<size_t>(roster.size(), 1)) + 1;
                if (tryWithFramesToSpare(candidate, factor))
                    changed = true;
                else
                    start += size;
            }
            if (size <= 1) break;
        }
        for (size_t p = 0; p < rosterOf(current).size() && timeLeft(); ++p) {
            const zelk::host::Player player = rosterOf(current)[p];
            auto field = [&](auto member) {
                return [&rosterOf, p, member](Scenario& s, int64_t n) {
                    rosterOf(s)[p].*member = static_cast<int32_t>(n);
                };
            };
            changed |= smallerNumber(static_cast<int64_t>(player.name.size()), 0,
                                     [&rosterOf, p](Scenario& s, int64_t n) {
                                         rosterOf(s)[p].name.resize(static_cast<size_t>(n));
                                     });
            changed |= smallerNumber(player.team, 0, [&rosterOf, p](Scenario& s, int64_t n) {
                rosterOf(s)[p].team = static_cast<uint8_t>(n);
            });
            changed |= smallerNumber(player.goals, 0, field(&zelk::host::Player::goals));
            changed |= smallerNumber(player.assists, 0, field(&zelk::host::Player::assists));
            changed |= smallerNumber(player.saves, 0, field(&zelk::host::Player::saves));
            changed |= smallerNumber(player.shots, 0, field(&zelk::host::Player::shots));
        }
        return changed;
    }

    // Settings back to their defaults, one at a time.
    bool defaultSettings() {
        bool changed = false;
        for (size_t i = 0; i < current.steps.size(); ++i) {
            if (current.steps[i].kind != StepKind::Set) continue;
            for (size_t s = 0; s < current.steps[i].settings.size() && timeLeft(); ++s) {
                const Setting& setting = current.steps[i].settings[s];
                const size_t known = zelk::contract::settingIndex(setting.name);
                if (known >= std::size(zelk::contract::kSettings) ||
                    setting.value == zelk::contract::kSettings[known].defaultValue)
                    continue;
                Scenario candidate = current;
                candidate.steps[i].settings[s].value =
                    zelk::contract::kSettings[known].defaultValue;
                changed |= tryCandidate(std::move(candidate));
            }
        }
        return changed;
    }

    bool smallerValues() {
        bool changed = smallerRoster([](Scenario& s) -> auto& { return s.players; });
        for (size_t i = 0; i < current.steps.size(); ++i)
            if (current.steps[i].kind == StepKind::Players)
                changed |= smallerRoster([i](Scenario& s) -> auto& { return s.steps[i].players; });
        return defaultSettings() || changed;
    }
};

} // namespace

std::string maskNumbers(std::string_view message) {
    std::string masked;
    for (size_t i = 0; i < message.size();) {
        const bool sign = message[i] == '-' && i + 1 < message.size() && isDigit(message[i + 1]);
        if (!isDigit(message[i]) && !sign) {
            masked += message[i++];
            continue;
        }
        i += sign ? 1 : 0;
        while (i < message.size() &&
               (isDigit(message[i]) ||
                (message[i] == '.' && i + 1 < message.size() && isDigit(message[i + 1]))))
            ++i;
        masked += '#';
    }
    return masked;
}

Shrunk shrinkCase(Scenario failing, int64_t failingStep, const Trial& trial,
                  Clock::time_point deadline) {
    if (failingStep > 0 && static_cast<size_t>(failingStep) < failing.steps.size())
        failing.steps.resize(static_cast<size_t>(failingStep));
    Shrinker shrinker{std::move(failing), trial, deadline};
    auto isFrames = [](const Step& step) { return step.kind == StepKind::Frames; };
    auto any = [](const Step&) { return true; };
    bool changed = true;
    while (changed && !shrinker.timedOut) {
        // Steps that draw nothing go first, in long runs, so that the frames a failure needs
        // stay; then the frames come together, and every step may go.
        changed = shrinker.removeRuns(std::not_fn(isFrames));
        changed |= shrinker.mergeFrames();
        changed |= shrinker.removeRuns(any);
        changed |= shrinker.fewerFrames();
        changed |= shrinker.smallerValues();
    }
    return {std::move(shrinker.current), !changed && !shrinker.timedOut, shrinker.trials};
}

} // namespace zelk::sim
