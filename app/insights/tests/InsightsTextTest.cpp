// The shared helpers: FNV keys, text cuts, number and time texts, code locations and path templates.
#include <gtest/gtest.h>

#include "app/insights/InsightsKinds.h"
#include "app/insights/InsightsText.h"

namespace plix {
namespace {

using namespace std::chrono;

TEST(InsightsText, FnvDigests) {
    // No bytes means no FNV step, so the digest of empty text is the offset basis itself.
    EXPECT_EQ(hexDigest16(""), "cbf29ce484222325");
    // Published FNV-1a 64 test vectors.
    EXPECT_EQ(hexDigest16("a"), "af63dc4c8601ec8c");
    EXPECT_EQ(hexDigest16("foobar"), "85944171f73967e8");
    // Leading zeros are kept: 0x1F comes out as sixteen digits.
    EXPECT_EQ(hex16(0x1F), "000000000000001f");
    // A separator byte 0x00 is one FNV step.
    EXPECT_EQ(fnvMix(fnv1a64(fnvOffsetBasis, "a"), 0), fnv1a64(fnvOffsetBasis, std::string_view("a\0", 2)));
}

TEST(InsightsText, ScalarCuts) {
    // The limit counts the scalars kept, and the ellipsis comes on top: limit 3 gives four scalars
    // here. Text exactly at the limit gets none.
    EXPECT_EQ(truncateScalars("abcd", 3), "abc\xE2\x80\xA6");
    EXPECT_EQ(truncateScalars("abc", 3), "abc");
    const std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";  // two regional-indicator scalars
    // The cut falls between scalars and not bytes, so the first four bytes stay whole even though
    // the pair displays as one flag.
    EXPECT_EQ(truncateScalars(flag, 1), "\xF0\x9F\x87\xA9\xE2\x80\xA6");
    EXPECT_EQ(truncateScalars(flag, 2), flag);
    EXPECT_EQ(firstScalars("h\xC3\xA9llo", 2), "h\xC3\xA9");
    // The literal is split because b is a hex digit and would be read into the \xFF escape. The
    // unfinished sequence E2 82 becomes one replacement character, not two.
    EXPECT_EQ(validUtf8("a\xFF"
                        "b\xE2\x82"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    // Lowercasing goes beyond ASCII: C3 9C turns into C3 BC and the sigma into CF 83.
    EXPECT_EQ(lowercasedUtf8("\xC3\x9C"
                             "SERS \xCE\xA3"),
              "\xC3\xBC"
              "sers \xCF\x83");
}

TEST(InsightsText, MillisecondsAndDecimals) {
    // The unrounded value picks the format: below ten it gets one decimal, from ten on none. So
    // 9.96 prints as 10.0 while 10.4 prints as 10. Halves round away from zero (3.25 gives 3.3),
    // values that are not finite give 0, and 2e15 is held at 1e15.
    const std::vector<std::pair<double, std::string>> cases{{3.25, "3.3"},   {0.04, "0.0"}, {9.96, "10.0"},
                                                            {-2.5, "-2.5"},  {10.4, "10"},  {99.5, "100"},
                                                            {INFINITY, "0"}, {NAN, "0"},    {2e15, "1000000000000000"},
                                                            {0, "0.0"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(formatMilliseconds(value), text) << value;
    // Whole doubles are written without a trailing .0; NaN becomes 0 and large values stop at
    // 1e15, as in the millisecond texts.
    EXPECT_EQ(decimalNumber(100.0).dump(), "100");
    EXPECT_EQ(decimalNumber(0.1).dump(), "0.1");
    EXPECT_EQ(decimalNumber(12.5).dump(), "12.5");
    EXPECT_EQ(decimalNumber(NAN).dump(), "0");
    EXPECT_EQ(decimalNumber(5e20).dump(), "1000000000000000");
    EXPECT_EQ(roundedTo(12.346, 2), 12.35);
    // The dump is compared as text, so key order counts: the object must keep insertion order,
    // since sorted keys would put duplicate_min_repeats first.
    EXPECT_EQ(thresholdsObject(3, 4, 100.0, 12.5).dump(),
              R"({"n_plus_one_min_repeats":3,"duplicate_min_repeats":4,"slow_query_ms":100,"slow_request_ms":12.5})");
}

TEST(InsightsText, Timestamps) {
    // The 999 ms are cut and not rounded, so both texts stay at second 20.
    const InsightsTime t = system_clock::time_point(seconds(1700000000)) + milliseconds(999);
    EXPECT_EQ(utcTimestampText(t), "2023-11-14 22:13:20");
    EXPECT_EQ(iso8601Timestamp(t), "2023-11-14T22:13:20Z");
    EXPECT_EQ(utcTimestampText(system_clock::time_point(seconds(0))), "1970-01-01 00:00:00");
}

TEST(InsightsText, Locations) {
    auto split = splitPathLine("/a/b.php:12");
    EXPECT_EQ(split.path, "/a/b.php");
    EXPECT_EQ(split.line, "12");
    // Only digits after the last colon make a line number; otherwise the whole text stays the path
    // and line is empty.
    for (const char* whole : {"/a/b.php:x1", "/a/b.php:", "/a/b.php"}) {
        EXPECT_EQ(splitPathLine(whole).path, whole);
        EXPECT_FALSE(splitPathLine(whole).line);
    }
    EXPECT_TRUE(isDrivePath("C:/x"));
    EXPECT_FALSE(isDrivePath("C:\\x"));
    EXPECT_FALSE(isDrivePath("1:/x"));
    EXPECT_EQ(relativeLocation("/srv/site/app/User.php", "/srv/site/"), "app/User.php");
    EXPECT_EQ(relativeLocation("/srv/site/app/User.php", "/other"), "/srv/site/app/User.php");
    // A root of "/" strips nothing, so the location stays absolute.
    EXPECT_EQ(relativeLocation("/srv/site/app/User.php", "/"), "/srv/site/app/User.php");
    // Drive paths match their root without regard to case or slash direction, while the next case
    // shows that other paths must match exactly.
    EXPECT_EQ(relativeLocation("C:/WWW/app/x.php", "c:\\www"), "app/x.php");
    EXPECT_EQ(relativeLocation("/SRV/site/x.php", "/srv/site"), "/SRV/site/x.php");
    EXPECT_EQ(relativeLocation("x.php", ""), "x.php");
}

TEST(InsightsText, IdSegmentsAndTemplates) {
    // The pairs mark the borders: twelve hex characters pass and eleven fail; twenty letters fail
    // until one of them is a digit.
    const std::vector<std::pair<std::string, bool>> cases{{"", false},
                                                          {"42", true},
                                                          {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
                                                          {"abcdef012345", true},
                                                          {"abcdef01234", false},
                                                          {"abcdefghijklmnopqrst", false},
                                                          {"abcdefghijklmnopqrs1", true},
                                                          {"posts", false},
                                                          {"my-long-slug-with-2-words", true}};
    for (const auto& [segment, expected] : cases) EXPECT_EQ(isIdSegment(segment), expected) << segment;
    EXPECT_EQ(pathTemplate("/users/42/posts"), "/users/{id}/posts");
    EXPECT_EQ(pathTemplate("//a/"), "//a/");
    // This variant leaves 42 in place but still replaces the UUID.
    EXPECT_EQ(pathTemplateKeepingNumbers("/orders/42/0f8fad5b-d9cb-469f-a165-70867728950e"), "/orders/42/{id}");
}

TEST(InsightsText, CompiledViewMarker) {
    // The last marker wins, and a line suffix inside it stays in the result.
    EXPECT_EQ(compiledViewSourcePath("<?php /**PATH /a.blade.php ENDPATH**/ ?> x /**PATH /b.blade.php:3 ENDPATH**/ ?>"),
              "/b.blade.php:3");
    EXPECT_FALSE(compiledViewSourcePath("/**PATH  ENDPATH**/"));
    EXPECT_FALSE(compiledViewSourcePath("/**PATH /a.php"));
    EXPECT_FALSE(compiledViewSourcePath("nothing"));
}

TEST(InsightsKinds, RawValuesAndRanks) {
    EXPECT_EQ(kindFromRaw("command-skip"), InsightsKind::commandSkip);
    EXPECT_EQ(kindText(InsightsKind::commandSkip), "command");
    EXPECT_FALSE(kindFromRaw("Command"));
    EXPECT_EQ(unitStateFromRaw("partial"), InsightsUnitState::partial);
    EXPECT_EQ(rawValue(InsightsLocationClass::vendor), "vendor");
    EXPECT_FALSE(locationClassFromRaw("App"));
    EXPECT_EQ(severityRank("critical"), 3);
    EXPECT_EQ(severityRank("warning"), 1);
    // An unknown kind ranks one past slow_query.
    EXPECT_EQ(findingKindRank(""), 5);
    EXPECT_EQ(findingKindRank("slow_query"), 4);
}

}  // namespace
}  // namespace plix
