/*
 * Checks the date parser and formatter in two ways: against fixed expected values, and against PHP
 * 8.2 over seeded tables. Relative texts depend on the current time, so tests replace the parser's
 * clock through setDateClock and reset it afterwards. The oracle tests build one PHP script for a
 * whole table, run it once and compare line k with input k; fixed seeds keep the tables the same
 * from run to run.
 */
#include <gtest/gtest.h>

#include <random>

#include "tests/oracles/php/PhpOracle.h"
#include "tunnel/php/laminas/DateParser.h"

using namespace ravlin::laminas;

namespace {

// 2024-05-15 13:45:30 UTC, a Wednesday.
constexpr std::int64_t base = 1715780730;
std::int64_t fixedClock() { return base; }

// The clock set here is shared by the date functions, so TearDown has to clear it or the fixed
// time would carry over into later tests.
class DateFixture : public ::testing::Test {
protected:
    void SetUp() override { setDateClock(&fixedClock); }
    void TearDown() override { setDateClock(nullptr); }
};

// A rejected text records a failure and yields 0, which lets the remaining checks run. An expected
// value of 0, as for "1 Jan 70", therefore cannot hide a rejection.
std::int64_t at(const char* text) {
    auto t = strtotime(text);
    EXPECT_TRUE(t) << text;
    return t.value_or(0);
}

}  // namespace

TEST(DateArithmetic, CalendarFunctions) {
    // Sunday counts as 0, so the Wednesday below gives 3.
    EXPECT_EQ(dayOfWeek(1994, 11, 6), 0);
    EXPECT_EQ(dayOfWeek(2024, 5, 15), 3);
    // The result is a day offset from 1 January, counted from zero: the Monday of ISO week 1 of
    // 2024 is 1 January itself.
    EXPECT_EQ(dayNrFromWeekNr(2024, 1, 1), 0);
    EXPECT_EQ(epochDays(1970, 1, 1), 0);
    // 1 January 2000 is day 10957, and the 31 and 29 days of January and February bring it to
    // 11017.
    EXPECT_EQ(epochDays(2000, 3, 1), 11017);
    // Year 0 exists in this count, so the last day of year -1 is directly before 0000-01-01, which
    // is day -719528.
    EXPECT_EQ(epochDays(-1, 12, 31), -719529);

    struct Case {
        std::int64_t y, m, d, ey, em, ed;
    };
    // For day -400000, three cycles of 146097 days lead to day 38291 of March 824, which is 31
    // December 928. Day 20000 of January 1970 is 19999 days after the epoch, hence 3 October 2024.
    const Case cases[] = {
        {2024, 2, 31, 2024, 3, 2},  // the days spill into the next month
        {2024, 2, 30, 2024, 3, 1},     {2023, 0, 15, 2022, 12, 15},  // month 0 is December of the year before
        {2023, 24, 15, 2024, 12, 15},  // month 24 first becomes month 0 two years on
        {2024, 1, 0, 2023, 12, 31},    {2024, 3, -400000, 928, 12, 31},  // whole 400-year cycles first
        {1970, 1, 20000, 2024, 10, 3},  // days against the epoch take the direct conversion
    };
    for (const auto& c : cases) {
        tlTime t;
        t.y = c.y;
        t.m = c.m;
        t.d = c.d;
        // With the time at zero nothing carries from the hours into the day, so only the date
        // arithmetic is tested.
        t.h = t.i = t.s = t.us = 0;
        normalize(t);
        EXPECT_EQ(t.y, c.ey) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(t.m, c.em) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(t.d, c.ed) << c.y << "-" << c.m << "-" << c.d;
    }
}

TEST_F(DateFixture, HttpDatesAndEdgeCases) {
    // The three date forms of HTTP, the last two with a two-digit year and without a zone, must
    // name the same second.
    EXPECT_EQ(at("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
    EXPECT_EQ(at("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
    EXPECT_EQ(at("Sun Nov  6 08:49:37 1994"), 784111777);
    EXPECT_EQ(at("2024-01-01 10:00 +02:00"), 1704096000);
    EXPECT_EQ(at("2024-03-10T12:00:00Z"), 1710072000);
    // Two-digit years turn over between 69 and 70: 69 is 2069, 70 is 1970.
    EXPECT_EQ(at("1 Jan 69"), 3124224000);
    EXPECT_EQ(at("1 Jan 70"), 0);
    EXPECT_EQ(at("@1700000000"), 1700000000);
    // "tomorrow" resets the time to midnight, whereas the relative offset in the next check keeps
    // the 13:45:30 of the base.
    EXPECT_EQ(at("tomorrow"), 1715817600);
    EXPECT_EQ(at("+1 week 2 days"), base + 9 * 86400);
    // The remainder by 86400 leaves the time of day, so these four checks do not depend on the
    // date.
    EXPECT_EQ(at("10:00 pm") % 86400, 22 * 3600);
    EXPECT_EQ(at("10pm") % 86400, 22 * 3600);
    EXPECT_EQ(at("12 am") % 86400, 0);
    EXPECT_EQ(at("12:30 pm") % 86400, 12 * 3600 + 30 * 60);
    // Blanks alone mean the current time, but the empty text and a blank followed by a carriage
    // return are rejected below.
    EXPECT_EQ(at("   "), base);
    // A second zone is still accepted; a third one, like a second date or a second time, makes the
    // text invalid.
    EXPECT_TRUE(strtotime("10:00 GMT GMT"));

    for (const char* bad : {"", "foo", "10:00 GMT GMT GMT", "@1.", " \r", "2024-01-01 2024-01-02", "10:00 11:00"}) {
        EXPECT_FALSE(strtotime(bad)) << bad;
    }
    // The empty text is an error for DateTimeUTC, as it is for strtotime, but means the current
    // time for dateTimeGMT.
    EXPECT_FALSE(DateTimeUTC(""));
    EXPECT_EQ(dateTimeGMT(""), base);
    EXPECT_EQ(dateTimeGMT("now"), base);

    // The fraction is kept as a non-negative part on top of seconds rounded down: -1.5 is -2
    // seconds plus 500000 microseconds.
    auto frac = DateTimeUTC("@-1.5");
    ASSERT_TRUE(frac);
    EXPECT_EQ(frac->seconds, -2);
    EXPECT_EQ(frac->microseconds, 500000);

    // A zone identifier takes the offset in force at that local time.
    EXPECT_EQ(at("2024-07-01 12:00 Europe/Berlin"), 1719828000);
    // Berlin is one hour ahead in January, so noon is 11:00 UTC; in July it is two hours ahead,
    // the same as the CEST abbreviation.
    EXPECT_EQ(at("2024-01-01 12:00 Europe/Berlin"), 1704106800);
    EXPECT_EQ(at("2024-07-01 12:00 CEST"), 1719828000);
}

TEST(gmdate, Formats) {
    EXPECT_EQ(gmdate("D, d M Y H:i:s", 784111777), "Sun, 06 Nov 1994 08:49:37");
    EXPECT_EQ(httpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(gmdate("D, d-M-Y H:i:s", 0), "Thu, 01-Jan-1970 00:00:00");
    // Years below 1000 are padded with zeros to four digits.
    EXPECT_EQ(gmdate("Y", -62009366400), "0005");
    // Unlike PHP's gmdate, which pads a negative year too ("-0004"), a negative year is a plain signed number.
    EXPECT_EQ(gmdate("Y", -62293363200), "-4");
    // The backslash and the letter after it are copied as they stand, whereas PHP treats a
    // backslash as an escape and drops it.
    EXPECT_EQ(gmdate("Y \\x", 0), "1970 \\x");
}

namespace {

// The clock is a plain function without arguments, so the base of the current table row reaches it
// through this variable.
std::int64_t oracleBase = base;
std::int64_t oracleClock() { return oracleBase; }

// Date texts built from the forms the scanner knows, joined and now and then mutated, from a fixed seed.
std::vector<std::string> generatedDateTexts(std::size_t count) {
    // Impossible dates such as "2024-02-30" and "0000-00-00", and further down the unknown zone
    // "Foo/Bar", are included so that overflow and rejection are compared with PHP as well.
    const std::vector<std::string> dates = {
        "2024-05-15",
        "15 May 2024",
        "May 15, 2024",
        "5/15/2024",
        "15.05.2024",
        "20240515",
        "2024W20",
        "2024-W20-3",
        "2024.136",
        "15-May-2024",
        "May 2024",
        "2024 May",
        "15th May",
        "May-15-24",
        "2024-May-15",
        "24-05-15",
        "1/2",
        "12/25/99",
        "31.12.99",
        "2024-02-30",
        "31 Feb 2024",
        "0000-00-00",
        "-0044-03-15",
        "+12345-01-01",
        "2024/05/15",
        "2024-5",
        "99-1-1",
        "1 Jan 69",
        "March",
        "XII 2024",
        "6 nov 94",
        "2024-06",
        "Nov 6",
        "15/May/2024:10:00:00 +0200",
        "2024:05:15 10:20:30",
        "20240515T102030",
        "2024-05-15T10:20:30.5+01:00",
        "Sun, 06 Nov 1994 08:49:37 GMT",
        "Sun Nov  6 08:49:37 1994",
        "Sunday, 06-Nov-94 08:49:37 GMT",
        "May 15 10:20",
        "May 15 10:20:30 +02:00",
        "Jun 1 3:04pm",
        "2024",
        "1999",
        "2038-01-19 03:14:08",
    };
    const std::vector<std::string> times = {
        "10:00",    "10:00:00",      "10pm", "10 p.m.",     "10:30:15.123456",
        "T1030",    "103015",        "t10",  "back of 7pm", "front of 9",
        "12:00 am", "12 pm",         "noon", "midnight",    "23:59:60",
        "24:00",    "1:02:03:456PM", "0:00", "10.30",       "T10:30:00.1234567",
    };
    const std::vector<std::string> zones = {
        "GMT",
        "UTC",
        "Z",
        "+02:00",
        "-0500",
        "CEST",
        "EST",
        "Europe/Berlin",
        "America/New_York",
        "(PST)",
        "GMT+1",
        "+05:30:15",
        "-3",
        "+0530",
        "Asia/Kolkata",
        "Australia/Lord_Howe",
        "utc",
        "IST",
        "Foo/Bar",
        "+123",
        "A",
    };
    const std::vector<std::string> relatives = {
        "+1 day",
        "-2 hours",
        "3 months",
        "1 year ago",
        "next week",
        "this week",
        "last year",
        "+5 weekdays",
        "-3 weekdays",
        "second monday of next month",
        "last friday of",
        "+1 fortnight",
        "100 msec",
        "+1000000 usec",
        "tomorrow",
        "yesterday",
        "today",
        "now",
        "first day of",
        "last day of next month",
        "next monday",
        "sat",
        "Sunday",
        "last sunday",
        "this friday",
        "monday next week",
        "ago",
        "+2 weeks 3 days",
        "-1 sec",
        "6 mins",
        "third wednesday of",
        "@1700000000",
        "@-1.5",
        "@0.123456",
        "+1 month -1 day",
        "weekday",
        "12 weekdays ago",
    };
    // The single space is listed twice to be drawn twice as often. The empty separator glues parts
    // together, which tests where the scanner ends one token and begins the next.
    const std::string separators[] = {" ", " ", ", ", "  ", "T", "\t", ""};
    // Parts, separators and mutations draw from this one generator, so adding a list entry or
    // another draw changes the texts that follow.
    std::mt19937 random(40);
    auto pick = [&](const std::vector<std::string>& list) { return list[random() % list.size()]; };
    std::vector<std::string> out;
    while (out.size() < count) {
        std::string text;
        int parts = 1 + static_cast<int>(random() % 3);
        for (int p = 0; p < parts; ++p) {
            if (p) text += separators[random() % std::size(separators)];
            switch (random() % 4) {
            case 0: text += pick(dates); break;
            case 1: text += pick(times); break;
            case 2: text += pick(zones); break;
            default: text += pick(relatives); break;
            }
        }
        // Three of eight texts are altered: one character replaced by a printable one, one
        // deleted, or the whole text in upper case. The list entries are not empty, so the
        // remainders by text.size() are defined.
        switch (random() % 8) {
        case 0: text[random() % text.size()] = static_cast<char>(32 + random() % 95); break;
        case 1: text.erase(random() % text.size(), 1); break;
        case 2:
            for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            break;
        default: break;
        }
        // Deleting the only character of a text such as "Z" leaves nothing, and that text is drawn
        // again.
        if (!text.empty()) out.push_back(text);
    }
    return out;
}

}  // namespace

// strtotime($text, $base) of PHP 8.2 over generated texts and bases; one PHP process for the whole table.
TEST(DateOracle, StrtotimeTable) {
    std::vector<std::string> texts = generatedDateTexts(3000);
    // The second and third bases are the moments when European daylight time begins and ends in
    // 2024, where a wrong offset would show. The last one tests arithmetic starting from a leap
    // day.
    const std::int64_t bases[] = {base, 1711846800 /* 2024-03-31 01:00 */, 1729990800 /* 2024-10-27 01:00 */, 0,
                                  951782400 /* 2000-02-29 */};
    std::string code = "$in = [";
    for (std::size_t k = 0; k < texts.size(); ++k) {
        code += "[" + ravlin::testing::phpString(texts[k]) + "," + std::to_string(bases[k % std::size(bases)]) + "],";
    }
    // PHP echoes false as an empty string, so the script prints the word instead.
    code += "];\nforeach ($in as [$s, $b]) { $r = strtotime($s, $b); echo $r === false ? 'false' : $r, \"\\n\"; }";
    std::vector<std::string> expected = ravlin::testing::runPhpLines(code);
    ASSERT_EQ(expected.size(), texts.size());
    int mismatches = 0, parsed = 0;
    for (std::size_t k = 0; k < texts.size(); ++k) {
        // This must select the same base as the script did for row k, or both sides would resolve
        // relative texts from different times.
        oracleBase = bases[k % std::size(bases)];
        setDateClock(&oracleClock);
        auto got = strtotime(texts[k]);
        setDateClock(nullptr);
        std::string mine = got ? std::to_string(*got) : "false";
        if (got) ++parsed;
        if (mine != expected[k]) {
            // The platform's zone rules as the date library reads them end with the transitions listed for 2038,
            // while PHP extends them by the zone's rule for later years: a daylight offset may differ then.
            if (got && expected[k] != "false" && *got > 2145916800 && texts[k].find('/') != std::string::npos &&
                std::abs(*got - std::stoll(expected[k])) <= 3600) {
                // Only a pair that both sides parsed is excused, with a result after the start of
                // 2038, a slash in the text as zone identifiers have, and at most one hour between
                // the two.
                continue;
            }
            ++mismatches;
            ADD_FAILURE() << "'" << texts[k] << "' base " << oracleBase << ": " << mine << ", PHP " << expected[k];
            if (mismatches > 30) break;
        }
    }
    // Two parsers that reject nearly everything would also agree, so a minimum of accepted texts
    // is required. Leaving the loop early after 31 mismatches can make this check fail too.
    EXPECT_GT(parsed, 1000);
}

// gmdate() of PHP 8.2 in both HTTP-date forms over seeded Unix times from year 0 to year 9999 and beyond.
TEST(DateOracle, GmdateTable) {
    std::mt19937_64 random(40);
    std::vector<std::int64_t> times = {0, -1, 86399, 951782400, 2147483647, 253402300799, -62167219200};
    while (times.size() < 2000) {
        // The range starts with year 0 and ends near year 19000. Negative years stay out because
        // their rendering differs from PHP's on purpose.
        times.push_back(-62167219200 + static_cast<std::int64_t>(random() % 600000000000ULL));
    }
    std::string code = "foreach ([";
    for (auto t : times) code += std::to_string(t) + ",";
    code += "] as $t) { echo gmdate('D, d M Y H:i:s', $t), '|', gmdate('D, d-M-Y H:i:s', $t), \"\\n\"; }";
    std::vector<std::string> expected = ravlin::testing::runPhpLines(code);
    ASSERT_EQ(expected.size(), times.size());
    for (std::size_t k = 0; k < times.size(); ++k) {
        EXPECT_EQ(gmdate("D, d M Y H:i:s", times[k]) + "|" + gmdate("D, d-M-Y H:i:s", times[k]), expected[k])
            << times[k];
    }
}

// new DateTime('@…') of PHP 8.2: seconds and microseconds of whole and fractional timestamps.
TEST(DateOracle, TimestampTable) {
    std::mt19937_64 random(40);
    std::vector<std::string> texts = {
        "@0", "@-1.5", "@1.000001", "@-0.5", "@1700000000.999999", "@-62135596800", "@9999999999", "@+5", "@--5"};
    while (texts.size() < 1000) {
        std::string text = "@";
        if (random() % 3 == 0) text += "-";
        text += std::to_string(random() % 100000000000ULL);
        if (random() % 2) {
            text += ".";
            int digits = static_cast<int>(random() % 7);
            for (int d = 0; d < digits; ++d) text += static_cast<char>('0' + random() % 10);
            // A point without digits is rejected by the parser, as "@1." shows above, so a digit
            // is added to keep the text a valid timestamp.
            if (digits == 0) text += "5";
        }
        texts.push_back(text);
    }
    std::string code = "foreach ([";
    for (const auto& t : texts) code += ravlin::testing::phpString(t) + ",";
    code +=
        "] as $s) { try { $d = new DateTime($s); echo $d->format('U u'), \"\\n\"; } "
        "catch (Exception $e) { echo \"false\\n\"; } }";
    std::vector<std::string> expected = ravlin::testing::runPhpLines(code);
    ASSERT_EQ(expected.size(), texts.size());
    for (std::size_t k = 0; k < texts.size(); ++k) {
        auto got = DateTimeUTC(texts[k]);
        char buf[64];
        // Matches PHP's 'U u' format, with microseconds padded to six digits: "@1.000001" gives "1
        // 000001". For a rejected text the buffer is filled with zeros but not used.
        std::snprintf(buf, sizeof buf, "%lld %06lld", got ? static_cast<long long>(got->seconds) : 0LL,
                      got ? static_cast<long long>(got->microseconds) : 0LL);
        EXPECT_EQ(got ? std::string(buf) : "false", expected[k]) << texts[k];
    }
}
