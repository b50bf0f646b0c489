#include "validate/shrink.h"

#include "plugin_contract.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zelk::sim {

namespace {

using Clock = std::chrono::steady_clock;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// What a scenario's steps draw: frames, and rows (a frame draws a row for each player of the
// roster then, when the panel is up). In floating point, so that no roster or count overflows it.
// `players`: the roster the steps leave.
struct Drawn {
    double frames = 0, rows = 0;
    size_t players = 0;
};

Drawn drawnBy(const Scenario& scenario) {
    Drawn drawn;
    MatchState match = matchAtStart(scenario);
    for (const Step& step : scenario.steps) {
        applyToMatch(step, match);
        if (step.kind != StepKind::Frames) continue;
        drawn.frames += static_cast<double>(step.frames);
        drawn.rows += static_cast<double>(step.frames) * static_cast<double>(match.players.size());
    }
    drawn.players = match.players.size();
    return drawn;
}

// `candidate`, made from `before` by removing steps or players, with its last step, when it draws
// frames, drawing as many more as make up the frames and rows that went: a failure that comes
// after so many frames or rows since onLoad still comes, and fewerFrames then finds how many it
// needs.
void drawnAsMuch(Scenario& candidate, const Scenario& before) {
    if (candidate.steps.empty() || candidate.steps.back().kind != StepKind::Frames) return;
    const Drawn was = drawnBy(before), is = drawnBy(candidate);
    double more = std::max(0.0, was.frames - is.frames);
    if (is.players > 0)
        more = std::max(more, std::ceil((was.rows - is.rows) / static_cast<double>(is.players)));
    int64_t& frames = candidate.steps.back().frames;
    frames = static_cast<int64_t>(
        std::min(static_cast<double>(frames) + more, static_cast<double>(kMaxFramesPerStep)));
}

// The scenario with its first `count` steps folded into its start: the settings, roster, mode and
// canvas they leave (matchAfter) become the ones it starts with, and what their events made the
// plugin do is gone; what they drew is drawn by the last step instead (drawnAsMuch). The steps
// must leave the plugin as it was at the start: no unload or reload.
Scenario folded(const Scenario& scenario, size_t count) {
    MatchState match = matchAfter(scenario, count);
    Scenario start = scenario;
    start.canvas = match.canvas;
    start.mode = match.mode;
    start.settings = std::move(match.settings);
    start.players = std::move(match.players);
    std::erase_if(start.settings, [](const Setting& setting) { // what onLoad gives anyway
        const size_t known = zelk::contract::settingIndex(setting.name);
        return known < std::size(zelk::contract::kSettings) &&
               setting.value == zelk::contract::kSettings[known].defaultValue;
    });
    start.steps.erase(start.steps.begin(),
                      start.steps.begin() + static_cast<std::ptrdiff_t>(count));
    drawnAsMuch(start, scenario);
    return start;
}

struct Shrinker {
    Scenario current;
    const Trial& trial;
    Clock::time_point deadline;
    const TrialBegins& trialBegins;
    int trials = 0;
    bool timedOut = false; // a candidate went untried
    // The candidates tried that did not fail the same way, by their text's hash: each comes back
    // in the next round unless something between has changed. A collision only leaves one
    // candidate untried.
    // NOLINTNEXTLINE(readability-redundant-member-init): shrinkCase's braces name no more members
    std::unordered_set<size_t> notFailing = {};

    bool timeLeft() {
        timedOut = timedOut || Clock::now() >= deadline;
        return !timedOut;
    }

    // Keeps `candidate` when it still fails the same way, cut after the step it failed at.
    bool tryCandidate(Scenario candidate) {
        if (!timeLeft()) return false;
        const std::string text = scenarioJson(candidate);
        const size_t key = std::hash<std::string>{}(text);
        if (notFailing.contains(key)) return false;
        // A candidate that is no valid scenario (an update past the roster it meets) is no case.
        ScenarioError invalid;
        if (!checkSteps(candidate, invalid)) return false;
        ++trials;
        if (trialBegins) trialBegins(trials, current.steps.size());
        const std::optional<int64_t> failedAt = trial(candidate);
        if (!failedAt) {
            notFailing.insert(key);
            return false;
        }
        if (*failedAt > 0 && static_cast<size_t>(*failedAt) < candidate.steps.size())
            candidate.steps.resize(static_cast<size_t>(*failedAt));
        current = std::move(candidate);
        return true;
    }

    // Removes runs of steps, from runs of half of them down to single steps, as delta debugging
    // does; what a run drew is drawn by the last step instead (drawnAsMuch).
    bool removeRuns() {
        bool changed = false;
        for (size_t size = std::max<size_t>(current.steps.size() / 2, 1);; size /= 2) {
            for (size_t start = 0; start < current.steps.size() && timeLeft();) {
                Scenario candidate = current;
                const auto first = candidate.steps.begin() + static_cast<std::ptrdiff_t>(start);
                const auto last =
                    candidate.steps.begin() +
                    static_cast<std::ptrdiff_t>(std::min(start + size, candidate.steps.size()));
                candidate.steps.erase(first, last);
                drawnAsMuch(candidate, current);
                if (tryCandidate(std::move(candidate)))
                    changed = true;
                else
                    start += size;
            }
            if (size <= 1) return changed;
        }
    }

    // As many of the first steps as still fails folded into the start (folded): most of a random
    // case only sets the stage, and a case that starts there needs far fewer trials to shrink.
    // The more steps are folded the less likely the case fails, so a binary search finds how many.
    bool foldFirstSteps() {
        const Scenario whole = current;
        // Never the failing step, nor an unload or reload, after which a start cannot say where
        // the plugin is: what comes after one starts afresh.
        size_t most = 0;
        for (MatchState match = matchAtStart(whole); most + 1 < whole.steps.size(); ++most) {
            applyToMatch(whole.steps[most], match);
            if (!match.loaded || match.cycle != 1) break;
        }
        if (most == 0) return false;
        if (tryCandidate(folded(whole, most))) return true;
        size_t fails = 0, failsNot = most; // folding that many steps
        while (failsNot > fails + 1 && timeLeft()) {
            const size_t middle = fails + (failsNot - fails) / 2;
            if (tryCandidate(folded(whole, middle)))
                fails = middle;
            else
                failsNot = middle;
        }
        return fails > 0;
    }

    // The whole sequence of rosters replaced by one roster of one player of the last (as the
    // steps leave it), the one a failure is most likely about: the roster steps go, and with them
    // the updates of any other player; the last step draws the rows that went (drawnAsMuch).
    // Rosters are what random cases change most, and a row's failure comes back with a player
    // only when the rows drawn before it are drawn too, which removing steps or players one at a
    // time seldom keeps.
    bool onePlayer() {
        const std::vector<zelk::host::Player> players =
            matchAfter(current, current.steps.size()).players;
        const bool rosterSteps =
            std::ranges::find(current.steps, StepKind::Players, &Step::kind) != current.steps.end();
        if (!rosterSteps && players.size() <= 1) return false;
        for (const zelk::host::Player& player : players) {
            if (!timeLeft()) return false;
            Scenario candidate = current;
            candidate.players = {player};
            std::erase_if(candidate.steps, [](const Step& step) {
                return step.kind == StepKind::Players ||
                       (step.kind == StepKind::Update && step.update.index != 0);
            });
            if (candidate.steps.empty()) return false; // the failing step was a roster
            drawnAsMuch(candidate, current);
            if (tryCandidate(std::move(candidate))) return true;
        }
        return false;
    }

    // The first roster step's players made the start's, the step gone: what the start's roster
    // drew before it seldom matters, and the fold cannot take a roster past the event steps
    // before it.
    bool rosterToStart() {
        const auto roster = std::ranges::find(current.steps, StepKind::Players, &Step::kind);
        if (roster == current.steps.end() || current.steps.size() == 1) return false;
        Scenario candidate = current;
        const auto index = roster - current.steps.begin();
        candidate.players = roster->players;
        candidate.steps.erase(candidate.steps.begin() + index);
        drawnAsMuch(candidate, current);
        return tryCandidate(std::move(candidate));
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
        // Runs of players from half the roster down to one; the last step draws the rows that
        // went (drawnAsMuch).
        for (size_t size = std::max<size_t>(rosterOf(current).size() / 2, 1);; size /= 2) {
            for (size_t start = 0; start < rosterOf(current).size() && timeLeft();) {
                Scenario candidate = current;
                auto& roster = rosterOf(candidate);
                roster.erase(roster.begin() + static_cast<std::ptrdiff_t>(start),
                             roster.begin() + static_cast<std::ptrdiff_t>(
                                                  std::min(start + size, roster.size())));
                drawnAsMuch(candidate, current);
                if (tryCandidate(std::move(candidate)))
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
            for (const PlayerCount& count : kPlayerCounts)
                changed |= smallerNumber(player.*count.ofPlayer, 0, field(count.ofPlayer));
        }
        return changed;
    }

    // Settings back to their defaults, one at a time: the start's left out, the steps' set so.
    bool defaultSettings() {
        bool changed = false;
        for (size_t s = current.settings.size(); s-- > 0 && timeLeft();) {
            Scenario candidate = current;
            candidate.settings.erase(candidate.settings.begin() + static_cast<std::ptrdiff_t>(s));
            changed |= tryCandidate(std::move(candidate));
        }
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

    // The start's canvas and mode back to a new scenario's, each when the failure does not need
    // it.
    bool defaultMatch() {
        const Scenario fresh;
        bool changed = false;
        if (current.canvas.X != fresh.canvas.X || current.canvas.Y != fresh.canvas.Y) {
            Scenario candidate = current;
            candidate.canvas = fresh.canvas;
            changed |= tryCandidate(std::move(candidate));
        }
        if (current.mode != fresh.mode) {
            Scenario candidate = current;
            candidate.mode = fresh.mode;
            changed |= tryCandidate(std::move(candidate));
        }
        return changed;
    }

    bool smallerValues() {
        bool changed = defaultMatch();
        changed |= smallerRoster([](Scenario& s) -> auto& { return s.players; });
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
                  Clock::time_point deadline, const TrialBegins& trialBegins) {
    if (failingStep > 0 && static_cast<size_t>(failingStep) < failing.steps.size())
        failing.steps.resize(static_cast<size_t>(failingStep));
    Shrinker shrinker{std::move(failing), trial, deadline, trialBegins};
    bool changed = true;
    while (changed && !shrinker.timedOut) {
        // What sets the stage goes into the start, the rosters become one player or the first goes
        // into the start, then runs of steps go, the longest first, then the frames come together
        // and as few are drawn as the failure needs.
        changed = shrinker.foldFirstSteps();
        changed |= shrinker.onePlayer();
        changed |= shrinker.rosterToStart();
        changed |= shrinker.removeRuns();
        changed |= shrinker.mergeFrames();
        changed |= shrinker.fewerFrames();
        // Values last, once no step can go: there are fewer of them to make smaller then.
        if (!changed) changed = shrinker.smallerValues();
    }
    return {std::move(shrinker.current), !changed && !shrinker.timedOut, shrinker.trials};
}

} // namespace zelk::sim
