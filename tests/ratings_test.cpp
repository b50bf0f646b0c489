// The rating collection, without any host.
#include "Ratings.h"
#include "alloc_counter.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace zelk;

namespace {

// Floats compared bit for bit: the rating steps must give exactly these values.
::testing::AssertionResult sameFloat(float actual, float expected) {
    if (std::bit_cast<uint32_t>(actual) == std::bit_cast<uint32_t>(expected))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::hexfloat << actual << " is not " << expected;
}

PlayerStats player(const char* name, uint8_t team, int32_t g, int32_t a, int32_t s, int32_t sh) {
    return PlayerStats{name, team, g, a, s, sh};
}

// One collection for the whole suite, as the drawing pass keeps one from frame to frame.
RatingCollection ratings;

void collect(const std::vector<PlayerStats>& players) {
    resetRatings(ratings);
    for (const PlayerStats& p : players)
        if (isCountedTeam(p.team)) addPlayer(ratings, p);
    finishRatings(ratings);
}

std::string formatted(float value) {
    RatingText text;
    text.length = 7; // whatever an earlier call left
    formatRating(value, text);
    return std::string(text.view());
}

} // namespace

TEST(Rating, FollowsTheExactSteps) {
    struct Case {
        int32_t goals, assists, saves, shots;
        float expected;
    };
    const Case cases[] = {
        {2, 1, 3, 4, 5.8833332f}, {0, 0, 0, 1, 0.33333334f}, {0, 0, 1, 0, 0.60000002f},
        {0, 0, 0, 0, 0.0f},       {0, 1, 2, 0, 1.95f},       {1, 0, 0, 0, 1.0f},
    };
    for (const Case& c : cases) {
        collect({player("p", 0, c.goals, c.assists, c.saves, c.shots)});
        ASSERT_EQ(ratings.playerCount, 1);
        EXPECT_TRUE(sameFloat(ratings.playerRatings[0], c.expected))
            << c.goals << "/" << c.assists << "/" << c.saves << "/" << c.shots;
    }
}

TEST(Rating, TeamAverageIsTakenInFloat) {
    // Wholly in double this team would average 0.97499999... and show 0.97.
    collect({player("a", 0, 0, 0, 0, 0), player("b", 0, 0, 1, 2, 0)});
    EXPECT_TRUE(sameFloat(ratings.team0Average, 0.97500002f));
    EXPECT_EQ(formatted(ratings.team0Average), "0.98");
}

TEST(Rating, SkipsTeamsOtherThanZeroAndOne) {
    for (int team = 2; team <= 255; ++team)
        EXPECT_FALSE(isCountedTeam(static_cast<uint8_t>(team)));
    EXPECT_TRUE(isCountedTeam(0));
    EXPECT_TRUE(isCountedTeam(1));

    collect({player("x", 2, 9, 9, 9, 9), player("y", 255, 9, 9, 9, 9)});
    EXPECT_EQ(ratings.playerCount, 0);
    EXPECT_TRUE(ratings.playerNames.empty());
    EXPECT_TRUE(ratings.playerRatings.empty());
    EXPECT_TRUE(ratings.playerTeams.empty());
    EXPECT_EQ(ratings.team0Count, 0.0f);
    EXPECT_EQ(ratings.team1Count, 0.0f);
}

TEST(Rating, ListsKeepThePlayerOrderAndCountEachTeam) {
    collect({player("one", 1, 1, 0, 0, 0), player("zero", 0, 2, 0, 0, 0),
             player("skipped", 7, 5, 0, 0, 0), player("zero2", 0, 0, 0, 0, 0),
             player("zero3", 0, 4, 0, 0, 0)});
    ASSERT_EQ(ratings.playerCount, 4);
    ASSERT_EQ(ratings.playerNames.size(), 4u);
    ASSERT_EQ(ratings.playerRatings.size(), 4u);
    ASSERT_EQ(ratings.playerTeams.size(), 4u);
    const char* names[] = {"one", "zero", "zero2", "zero3"};
    const float teams[] = {1.0f, 0.0f, 0.0f, 0.0f};
    const float expected[] = {1.0f, 2.0f, 0.0f, 4.0f};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(ratings.playerNames[i], names[i]);
        EXPECT_EQ(ratings.playerTeams[i], teams[i]);
        EXPECT_EQ(ratings.playerRatings[i], expected[i]);
    }
    EXPECT_EQ(ratings.team0Count, 3.0f);
    EXPECT_EQ(ratings.team1Count, 1.0f);
    EXPECT_TRUE(sameFloat(ratings.team0Average, 2.0f));
    EXPECT_TRUE(sameFloat(ratings.team1Average, 1.0f));
}

TEST(Rating, ATeamWithoutPlayersHasNoAverage) {
    collect({player("solo", 0, 1, 0, 0, 0)});
    EXPECT_TRUE(std::isnan(ratings.team1Average));
    EXPECT_EQ(formatted(ratings.team1Average), "-");
    collect({});
    EXPECT_EQ(ratings.playerCount, 0);
    EXPECT_TRUE(std::isnan(ratings.team0Average));
}

TEST(Rating, ExtremeCountsStayFinite) {
    const int32_t max = std::numeric_limits<int32_t>::max();
    const int32_t min = std::numeric_limits<int32_t>::min();
    collect({player("max", 0, max, max, max, max), player("min", 1, min, min, min, min)});
    EXPECT_TRUE(std::isfinite(ratings.playerRatings[0]));
    EXPECT_TRUE(std::isfinite(ratings.playerRatings[1]));
    EXPECT_EQ(formatted(ratings.playerRatings[0]), "5762414592.00");
    EXPECT_EQ(formatted(ratings.playerRatings[1]), "-5762414592.00");
}

TEST(Rating, ResetKeepsListStorage) {
    const std::vector<PlayerStats> players = {
        player("a name longer than sixteen bytes", 0, 1, 2, 3, 4), player("short", 1, 0, 0, 0, 0)};
    collect(players);
    const float* ratingStorage = ratings.playerRatings.data();
    const int64_t before = zelk::test::allocationCount();
    collect(players);
    EXPECT_EQ(zelk::test::allocationCount(), before);
    EXPECT_EQ(ratings.playerRatings.data(), ratingStorage);
    EXPECT_EQ(ratings.playerNames[0], "a name longer than sixteen bytes");
}

TEST(Rating, NamesSurviveTheListGrowingAndEmptyNames) {
    // Hundreds of bytes of names, so the list's storage grows while it is filled, then a pass
    // with fewer and longer names in the storage that is left. A name of every length from 0 to
    // 59, no two neighbouring bytes alike, so that a byte copied to the wrong place shows.
    std::vector<PlayerStats> players;
    for (size_t i = 0; i < 60; ++i) {
        std::string name(i, ' ');
        for (size_t j = 0; j < i; ++j)
            name[j] = static_cast<char>('a' + (i * 7 + j) % 26);
        players.push_back({name, static_cast<uint8_t>(i % 2), 0, 0, 0, 0});
    }
    collect(players);
    ASSERT_EQ(ratings.playerNames.size(), 60u);
    for (size_t i = 0; i < 60; ++i)
        EXPECT_EQ(ratings.playerNames[i], players[i].name) << i;

    collect({player("a name of forty bytes, more or less.....", 0, 0, 0, 0, 0),
             player("", 1, 0, 0, 0, 0)});
    ASSERT_EQ(ratings.playerNames.size(), 2u);
    EXPECT_EQ(ratings.playerNames[0], "a name of forty bytes, more or less.....");
    EXPECT_EQ(ratings.playerNames[1], "");

    // A list that grows when what it holds is one byte, or none, keeps that byte.
    zelk::TextList list;
    list.push_back("");
    list.push_back("x");
    list.push_back(std::string(300, 'y'));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], "");
    EXPECT_EQ(list[1], "x");
    EXPECT_EQ(list[2], std::string(300, 'y'));
}

TEST(Format, TwoDecimalsRoundedByTheExactValue) {
    struct Case {
        float value;
        const char* text;
    };
    const Case cases[] = {
        {0.0f, "0.00"},
        {-0.0f, "0.00"},
        {-0.001f, "0.00"},
        {-0.004f, "0.00"},
        {-0.006f, "-0.01"},
        {12.5f, "12.50"},
        {5.8833332f, "5.88"},
        {0.33333334f, "0.33"},
        {0.375f, "0.38"},      // a tie, to even
        {0.125f, "0.12"},      // a tie, to even
        {0.97500002f, "0.98"}, // just above the tie
        {0.005f, "0.00"},      // the float is 0.00499999988..., below the tie
        {0.025f, "0.03"},      // the float is 0.02500000037..., above the tie
        {4.1666665f, "4.17"},
        {9.994f, "9.99"},
        {9.996f, "10.00"}, // rounds into a second whole digit
        {123456.79f, "123456.79"},
        {8388607.5f, "8388607.50"},
        {33554430.0f, "33554430.00"}, // the largest float below 2^25
        {-33554432.0f, "-33554432.00"},
        {2147483520.0f, "2147483520.00"}, // the largest float below 2^31
        {2147483648.0f, "2147483648.00"},
        {1e30f, "1000000015047466219876688855040.00"},
        {-2147483648.0f, "-2147483648.00"},
        {std::numeric_limits<float>::max(), "340282346638528859811704183484516925440.00"},
        {std::numeric_limits<float>::quiet_NaN(), "-"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatted(c.value), c.text) << std::hexfloat << c.value;
}

// Around every point where two decimals round differently, up to 1000 either way, the text is the
// standard library's fixed two-decimal text of the exact value (with -0.00 shown as 0.00).
TEST(Format, AgreesWithTheStandardFormatterAtEveryRoundingPoint) {
    const auto expected = [](float value) {
        char text[kRatingTextCapacity];
        const auto result = std::to_chars(text, text + sizeof text, static_cast<double>(value),
                                          std::chars_format::fixed, 2);
        std::string shown(text, result.ptr);
        return shown == "-0.00" ? std::string("0.00") : shown;
    };
    int mismatches = 0;
    for (int hundredths = 0; hundredths < 100000 && mismatches < 5; ++hundredths) {
        const float tie = (static_cast<float>(hundredths) + 0.5f) / 100.0f;
        for (float value : {std::nextafter(tie, 0.0f), tie, std::nextafter(tie, 2000.0f)})
            for (float signedValue : {value, -value})
                if (formatted(signedValue) != expected(signedValue)) {
                    ADD_FAILURE() << std::hexfloat << signedValue << " gives "
                                  << formatted(signedValue) << ", not " << expected(signedValue);
                    ++mismatches;
                }
    }
}

// A kept text is formatted again whenever the value's bits change, and only then: it starts as
// 0.0's text, and -0.0 and not-a-number are values like any other.
TEST(Format, KeptTextFollowsEveryChange) {
    KeptRatingText kept;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float value :
         {0.0f, 5.8833332f, 5.8833332f, 5.8833335f, -0.0f, -0.006f, nan, nan, 0.0f, 1e30f, 12.5f}) {
        EXPECT_EQ(kept.of(value).view(), formatted(value)) << std::hexfloat << value;
        EXPECT_EQ(kept.valueBits, std::bit_cast<uint32_t>(value));
    }
}

TEST(Format, ShortNamesKeepWholeUtf8Characters) {
    struct Case {
        const char* name;
        const char* shown;
    };
    const Case cases[] = {
        {"", ""},
        {"ThirteenChars", "ThirteenChars"},
        {"FourteenChars!", "FourteenChar..."},
        {"TwentyCharactersLong", "TwentyCharac..."},
        {"\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85"
         "a", // 13 bytes
         "\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85"
         "a"},
        {"\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85", // cut between characters
         "\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85..."},
        {"a\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85", // cut inside an Å
         "a\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85..."},
        {"a\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", // cut inside a €
         "a\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC..."},
        {"\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80", "..."}, // not UTF-8 at all
    };
    for (const Case& c : cases) {
        const std::string_view name = c.name;
        const std::string_view head = shortNameHead(name);
        EXPECT_EQ(head.data(), name.data()) << c.name; // a view into the name, not a copy
        EXPECT_EQ(std::string(head) + (head.size() < name.size() ? "..." : ""), c.shown) << c.name;
    }
}
