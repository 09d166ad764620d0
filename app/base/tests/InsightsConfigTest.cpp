/*
 * Checks how InsightsConfig is read from JSON and written back: an unusable value costs only its
 * own key, a document that is no object fails as a whole, and what was encoded decodes to an equal
 * record.
 */
#include <gtest/gtest.h>

#include "app/base/InsightsConfig.h"

using plix::InsightsConfig;
using json = nlohmann::ordered_json;

TEST(InsightsConfig, EachKeyFallsBackOnItsOwn) {
    // Expected values follow the key order of the encoding test below; 3, 3, 100 and 1000 are the
    // fallbacks. Counts start at 1 and may be written 7.0 but not 4.5, while durations must be
    // above 0, so 0.5 is kept.
    struct Case {
        const char* text;
        InsightsConfig expected;
    } cases[] = {
        {R"({"slowQueryMs":250})", {3, 3, 250.0, 1000.0}},
        {R"({"nPlusOneMinRepeats":1,"duplicateMinRepeats":2})", {3, 2, 100.0, 1000.0}},
        {R"({"nPlusOneMinRepeats":0,"duplicateMinRepeats":-4})", {3, 3, 100.0, 1000.0}},
        {R"({"duplicateMinRepeats":"5","nPlusOneMinRepeats":7.0})", {7, 3, 100.0, 1000.0}},
        {R"({"nPlusOneMinRepeats":4.5,"duplicateMinRepeats":99999999999999999999})", {3, 3, 100.0, 1000.0}},
        {R"({"slowQueryMs":0,"slowRequestMs":0.5})", {3, 3, 100.0, 0.5}},
        {R"({"slowQueryMs":-1,"slowRequestMs":"9"})", {3, 3, 100.0, 1000.0}},
        {R"({"slowQueryMs":12,"other":true})", {3, 3, 12.0, 1000.0}},
    };
    for (const auto& c : cases) {
        auto decoded = InsightsConfig::decode(json::parse(c.text));
        // Must stop the test here, since the next line dereferences the result.
        ASSERT_TRUE(decoded.has_value()) << c.text;
        EXPECT_EQ(*decoded, c.expected) << c.text;
    }
}

TEST(InsightsConfig, NonObjectsDoNotDecode) {
    for (const char* text : {"3", "[]", "\"x\"", "null"})
        EXPECT_FALSE(InsightsConfig::decode(json::parse(text))) << text;
}

TEST(InsightsConfig, EncodesKeysInOrderAndRoundTrips) {
    InsightsConfig config{5, 4, 12.5, 2000.0};
    // The ordered JSON type keeps keys as inserted, so comparing the dumped text also checks their
    // order.
    json encoded = config.encode();
    EXPECT_EQ(encoded.dump(),
              R"({"nPlusOneMinRepeats":5,"duplicateMinRepeats":4,"slowQueryMs":12.5,"slowRequestMs":2000.0})");
    EXPECT_EQ(InsightsConfig::decode(encoded), config);
    EXPECT_EQ(InsightsConfig::decode(InsightsConfig{}.encode()), InsightsConfig{});
}
