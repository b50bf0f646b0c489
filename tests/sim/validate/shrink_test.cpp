// The shrinker on its own: failing cases cut down with trials whose cause is known, and the
// numbers of a message masked.
#include "plugin_contract.h"
#include "scenario/scenario.h"
#include "validate/shrink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using zelk::sim::Scenario;
using zelk::sim::Step;
using zelk::sim::StepKind;

Step eventStep(const char* name) {
    Step step;
    step.kind = StepKind::Event;
    step.event = name;
    return step;
}

Step framesStep(int64_t frames) {
    Step step;
    step.kind = StepKind::Frames;
    step.frames = frames;
    return step;
}

// Frames drawn after the first event `name`, or -1 when it never comes.
int64_t framesAfter(const Scenario& scenario, const char* name) {
    int64_t frames = -1;
    for (const Step& step : scenario.steps) {
        if (frames < 0 && step.kind == StepKind::Event && step.event == name) frames = 0;
        if (frames >= 0 && step.kind == StepKind::Frames) frames += step.frames;
    }
    return frames;
}

} // namespace

// The shrinker on failures whose cause is known: it removes every step and value that the failure
// does not need, folds what the steps before it leave into the start, merges frames and draws no
// more of them than needed, and says the case is minimal.
TEST(Shrinker, KeepsOnlyWhatTheFailureNeeds) {
    const char* open = zelk::contract::kOpenScoreboard;
    Scenario noisy;
    noisy.players = {{"Al", 0, 1, 2, 3, 4}, {"Bea", 1, 9, 0, 0, 0}};
    for (int i = 0; i < 300; ++i) {
        if (i % 7 == 3) {
            Step set;
            set.kind = StepKind::Set;
            set.settings = {{"bgX", "nan", {}}, {"varozBool", "1", {}}};
            noisy.steps.push_back(set);
        }
        if (i == 40) noisy.steps.push_back(eventStep(open));
        if (i % 11 == 0) noisy.steps.push_back(eventStep(zelk::contract::kGameStarted));
        if (i % 13 == 5) {
            Step roster;
            roster.kind = StepKind::Players;
            roster.players = {{"Cy", 0, 1, 1, 1, 1}, {"Bea", 1, 100 + i, 0, 0, 0}, {"Di", 4, 0}};
            noisy.steps.push_back(roster);
        }
        noisy.steps.push_back(framesStep(1));
    }
    // Fails once 100 frames have come after the scoreboard opened, at the step that draws the
    // 100th.
    const zelk::sim::Trial afterOpen = [&](const Scenario& c) -> std::optional<int64_t> {
        if (framesAfter(c, open) < 100) return {};
        return static_cast<int64_t>(c.steps.size());
    };
    const auto later = std::chrono::steady_clock::now() + std::chrono::hours(1);
    zelk::sim::Shrunk shrunk = zelk::sim::shrinkCase(noisy, 0, afterOpen, later);
    EXPECT_TRUE(shrunk.minimal);
    EXPECT_TRUE(shrunk.scenario.players.empty());
    Scenario smallest = noisy;
    smallest.players.clear();
    smallest.steps = {eventStep(open), framesStep(100)};
    EXPECT_EQ(zelk::sim::scenarioJson(shrunk.scenario), zelk::sim::scenarioJson(smallest));

    // Fails while a roster holds Bea with 3 goals or more: one roster of her, with 3.
    const zelk::sim::Trial beaScores = [](const Scenario& c) -> std::optional<int64_t> {
        for (const Step& step : c.steps)
            for (const zelk::host::Player& player : step.players)
                if (player.name == "Bea" && player.goals >= 3) return 0;
        return {};
    };
    shrunk =
        zelk::sim::shrinkCase(noisy, static_cast<int64_t>(noisy.steps.size()), beaScores, later);
    EXPECT_TRUE(shrunk.minimal);
    ASSERT_EQ(shrunk.scenario.steps.size(), 1u) << zelk::sim::scenarioJson(shrunk.scenario);
    ASSERT_EQ(shrunk.scenario.steps[0].players.size(), 1u);
    const zelk::host::Player& bea = shrunk.scenario.steps[0].players[0];
    EXPECT_EQ(bea.name, "Bea");
    EXPECT_EQ(bea.goals, 3);
    EXPECT_EQ(bea.team, 0);

    // Fails while an update gives someone 7 goals: the update stays within the roster it meets.
    Scenario updated = noisy;
    Step update;
    update.kind = StepKind::Update;
    update.update.index = 2;
    update.update.goals = 7;
    updated.steps.push_back(update);
    const zelk::sim::Trial sevenGoals = [](const Scenario& c) -> std::optional<int64_t> {
        for (const Step& step : c.steps)
            if (step.kind == StepKind::Update && step.update.goals == 7) return 0;
        return {};
    };
    shrunk = zelk::sim::shrinkCase(updated, static_cast<int64_t>(updated.steps.size()), sevenGoals,
                                   later);
    Scenario valid;
    zelk::sim::ScenarioError invalid;
    EXPECT_TRUE(zelk::sim::parseScenario(zelk::sim::scenarioJson(shrunk.scenario), valid, invalid))
        << invalid.pointer << ": " << invalid.message;
    // The roster the update needs is where the case starts.
    EXPECT_EQ(shrunk.scenario.steps.size(), 1u) << zelk::sim::scenarioJson(shrunk.scenario);
    EXPECT_EQ(shrunk.scenario.players.size(), 3u) << zelk::sim::scenarioJson(shrunk.scenario);

    // Fails once 100 frames have come after the scoreboard opened with varozBool 1: the setting,
    // left by the steps before, goes into the start, with no step of its own.
    const zelk::sim::Trial varozOpen = [&](const Scenario& c) -> std::optional<int64_t> {
        std::string varoz = "0";
        for (const zelk::sim::Setting& setting : c.settings)
            if (setting.name == "varozBool") varoz = setting.value;
        for (const Step& step : c.steps) {
            if (step.kind == StepKind::Event && step.event == open) break;
            for (const zelk::sim::Setting& setting : step.settings)
                if (setting.name == "varozBool") varoz = setting.value;
        }
        if (varoz != "1" || framesAfter(c, open) < 100) return {};
        return static_cast<int64_t>(c.steps.size());
    };
    shrunk = zelk::sim::shrinkCase(noisy, 0, varozOpen, later);
    smallest.settings = {{"varozBool", "1", {}}};
    EXPECT_EQ(zelk::sim::scenarioJson(shrunk.scenario), zelk::sim::scenarioJson(smallest));

    // Fails at the frame that draws the 401st row (one a frame for each player of the roster
    // then) when that row is Cy's, as a module that counts the rows it draws would: the rosters
    // become one of Cy, and the frames are as many as put her on that row.
    const zelk::sim::Trial cysRow = [](const Scenario& c) -> std::optional<int64_t> {
        const std::vector<zelk::host::Player>* roster = &c.players;
        int64_t rows = 0;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            if (c.steps[i].kind == StepKind::Players) roster = &c.steps[i].players;
            if (c.steps[i].kind != StepKind::Frames || roster->empty()) continue;
            const auto players = static_cast<int64_t>(roster->size());
            if (rows + c.steps[i].frames * players < 401) {
                rows += c.steps[i].frames * players;
                continue;
            }
            if ((*roster)[static_cast<size_t>((400 - rows) % players)].name != "Cy") return {};
            return static_cast<int64_t>(i + 1);
        }
        return {};
    };
    ASSERT_TRUE(cysRow(noisy));
    shrunk = zelk::sim::shrinkCase(noisy, *cysRow(noisy), cysRow, later);
    EXPECT_TRUE(shrunk.minimal);
    Scenario cy;
    cy.players = {{"Cy", 0, 0, 0, 0, 0}};
    cy.steps = {framesStep(401)};
    EXPECT_EQ(zelk::sim::scenarioJson(shrunk.scenario), zelk::sim::scenarioJson(cy));

    // Fails at a frame after the scoreboard opened with Cy and Di in the roster: their roster goes
    // into the start, past the event the fold cannot take.
    Scenario twoOfThem;
    Step roster;
    roster.kind = StepKind::Players;
    roster.players = {{"Cy", 0, 1, 1, 1, 1}, {"Bea", 1, 2, 0, 0, 0}, {"Di", 1, 0}};
    twoOfThem.steps = {framesStep(3), eventStep(open), framesStep(2), roster, framesStep(5)};
    const zelk::sim::Trial cyAndDi = [&](const Scenario& c) -> std::optional<int64_t> {
        const std::vector<zelk::host::Player>* players = &c.players;
        bool opened = false;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            if (c.steps[i].kind == StepKind::Players) players = &c.steps[i].players;
            opened = opened || (c.steps[i].kind == StepKind::Event && c.steps[i].event == open);
            const auto named = [&](const char* name) {
                return std::ranges::count(*players, name, &zelk::host::Player::name) > 0;
            };
            if (opened && c.steps[i].kind == StepKind::Frames && named("Cy") && named("Di"))
                return static_cast<int64_t>(i + 1);
        }
        return {};
    };
    shrunk = zelk::sim::shrinkCase(twoOfThem, 5, cyAndDi, later);
    Scenario cyAndDiOpen;
    cyAndDiOpen.players = {{"Cy", 0, 0, 0, 0, 0}, {"Di", 0, 0, 0, 0, 0}};
    cyAndDiOpen.steps = {eventStep(open), framesStep(1)};
    EXPECT_EQ(zelk::sim::scenarioJson(shrunk.scenario), zelk::sim::scenarioJson(cyAndDiOpen));

    // Out of time, it gives what it has, and says so: a shrinker that keeps every step, which the
    // checks above tell from one that works.
    shrunk = zelk::sim::shrinkCase(noisy, 0, afterOpen, std::chrono::steady_clock::now());
    EXPECT_FALSE(shrunk.minimal);
    EXPECT_EQ(shrunk.scenario.steps.size(), noisy.steps.size());
    EXPECT_NE(zelk::sim::scenarioJson(shrunk.scenario), zelk::sim::scenarioJson(smallest));
}

// Before each trial it says how far it has come, for the validator's live line: the trials so
// far, this one counted, and the steps of the smallest case that failed so far.
TEST(Shrinker, SaysBeforeEachTrialHowFarItHasCome) {
    Scenario many;
    for (int i = 0; i < 40; ++i)
        many.steps.push_back(eventStep(zelk::contract::kGameStarted));
    many.steps.push_back(framesStep(3));
    const zelk::sim::Trial drawsFrames = [](const Scenario& c) -> std::optional<int64_t> {
        if (std::ranges::find(c.steps, StepKind::Frames, &Step::kind) == c.steps.end()) return {};
        return 0;
    };
    std::vector<std::pair<int, size_t>> told;
    const zelk::sim::TrialBegins tell = [&](int trials, size_t steps) {
        told.emplace_back(trials, steps);
    };
    const auto later = std::chrono::steady_clock::now() + std::chrono::hours(1);
    const zelk::sim::Shrunk shrunk = zelk::sim::shrinkCase(many, 0, drawsFrames, later, tell);
    ASSERT_EQ(shrunk.scenario.steps.size(), 1u);
    ASSERT_EQ(told.size(), static_cast<size_t>(shrunk.trials));
    EXPECT_EQ(told.front().second, many.steps.size());
    for (size_t i = 0; i < told.size(); ++i) {
        EXPECT_EQ(told[i].first, static_cast<int>(i + 1));
        if (i > 0) {
            EXPECT_LE(told[i].second, told[i - 1].second);
        }
    }
    EXPECT_EQ(told.back().second, 1u); // the last trials only try smaller values
}

TEST(Shrinker, MasksTheNumbersOfAMessage) {
    const std::pair<const char*, const char*> cases[] = {
        {R"(frame 956: row 6: DrawString "Bea: -6817673.00" 1.5 1.5 does not end in ": 1.00")",
         R"(frame #: row #: DrawString "Bea: #" # # does not end in ": #")"},
        {"the module crashed (SIGSEGV, signal 11) during random step 1636 of 5464: drawing frame "
         "450 "
         "(seed 20261215)",
         "the module crashed (SIGSEGV, signal #) during random step # of #: drawing frame # (seed "
         "#)"},
        {"cycle 2: 1 host objects alive", "cycle #: # host objects alive"},
        {"a-b 1.x -.5 v2", "a-b #.x -.# v#"},
    };
    for (const auto& [message, masked] : cases)
        EXPECT_EQ(zelk::sim::maskNumbers(message), masked);
}
