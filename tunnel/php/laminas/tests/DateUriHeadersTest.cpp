/*
 * Checks the headers that hold a date or a URI by parsing whole header lines and comparing class
 * and rendered value. The fixture fixes the clock, since an empty date means the current time. The
 * cases separate three outcomes: a typed header, a fallback to GenericHeader that keeps the raw
 * text, and an error that appears only when the collection or the value is read.
 */
#include <gtest/gtest.h>

#include "tunnel/php/laminas/DateParser.h"
#include "tunnel/php/laminas/DateUriHeaders.h"

using namespace ravlin::laminas;

namespace {

std::int64_t fixedClock() { return 1715780730; }

class DateUriHeaders : public ::testing::Test {
protected:
    void SetUp() override { setDateClock(&fixedClock); }
    void TearDown() override { setDateClock(nullptr); }
};

// Reports the first header only, so the line must contain at least one. The text starts with
// "error" when parsing or reading the collection fails; when only the value fails, the class name
// comes first.
std::string rendered(const std::string& line) {
    auto headers = headersFromString(line);
    if (!headers) return "error " + headers.error().text();
    auto all = headers->All();
    if (!all) return "error " + all.error().text();
    auto v = all->front()->FieldValue();
    return all->front()->Class() + " " + (v ? *v : "error " + v.error().text());
}

}  // namespace

TEST_F(DateUriHeaders, Dates) {
    struct Case {
        std::string line, expected;
    };
    // Accepted dates are rewritten in one form and converted to GMT, so 10:00 at +02:00 becomes
    // 08:00. Retry-After takes either a number, cut to whole seconds, or a date.
    const Case cases[] = {
        {"Date: Sun, 06 Nov 1994 08:49:37 GMT", "Date Sun, 06 Nov 1994 08:49:37 GMT"},
        {"Expires: 0", "Expires Thu, 01 Jan 1970 00:00:00 GMT"},
        {"Expires:", "Expires Wed, 15 May 2024 13:45:30 GMT"},  // the empty text is now
        {"Last-Modified: 2024-01-01 10:00 +02:00", "LastModified Mon, 01 Jan 2024 08:00:00 GMT"},
        {"Last-Modified: not a date", "GenericHeader not a date"},
        {"If-Modified-Since: Sunday, 06-Nov-94 08:49:37 GMT", "IfModifiedSince Sun, 06 Nov 1994 08:49:37 GMT"},
        {"Retry-After: 120", "RetryAfter 120"},
        {"Retry-After: 1.5", "RetryAfter 1"},
        {"Retry-After: Sun, 06 Nov 1994 08:49:37 GMT", "RetryAfter Sun, 06 Nov 1994 08:49:37 GMT"},
    };
    for (const auto& c : cases) EXPECT_EQ(rendered(c.line), c.expected) << c.line;

    auto headers = headersFromString("Retry-After: 120\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT");
    ASSERT_TRUE(headers);
    auto array = headers->ToArray();
    ASSERT_TRUE(array);
    // A numeric Retry-After enters the array as an integer, not as text.
    EXPECT_EQ(array->Get("Retry-After")->kind(), ravlin::php::Value::Kind::integer);
    EXPECT_EQ(array->Get("Retry-After")->asInt(), 120);
    auto date = headers->Get("date");
    ASSERT_TRUE(date);
    // The lookup ignores case. The cast throws if the line had fallen back to a generic header.
    EXPECT_EQ(dynamic_cast<const dateHeader&>(*date->front()).Timestamp(), 784111777);
    // The message names the expected header, not the "Dates" found in the line.
    auto wrong = parseDateHeader("date", "Dates: x");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().Message, "Invalid header line for \"Date\" header string");
}

TEST_F(DateUriHeaders, Locations) {
    EXPECT_EQ(rendered("Location: http://example.com/a b?x#top"), "Location http://example.com/a%20b?x#top");
    // Referer drops the fragment, which Location keeps above.
    EXPECT_EQ(rendered("Referer: https://example.com/page#section"), "Referer https://example.com/page");
    EXPECT_EQ(rendered("Content-Location: /relative/path"), "ContentLocation /relative/path");
    EXPECT_EQ(rendered("Location: ftp://example.com/"), "GenericHeader ftp://example.com/");
    // A URI that parses but cannot be rendered fails only when its value is read.
    EXPECT_EQ(rendered("Location: mailto:"),
              "Location error Laminas\\Uri\\Exception\\InvalidUriException: URI is not valid and cannot be converted "
              "into a string");
}

TEST_F(DateUriHeaders, Origin) {
    EXPECT_EQ(rendered("Origin: https://example.com"), "Origin https://example.com");
    // The value is taken from behind a colon and a space; without the space the header fails when
    // it is read.
    EXPECT_EQ(rendered("Origin:https://example.com"), "error ErrorException: Undefined array key 1");
    // An unknown scheme is an error for Origin, while Location with the same scheme becomes a
    // GenericHeader.
    EXPECT_EQ(rendered("Origin: ftp://example.com"),
              "error Laminas\\Uri\\Exception\\InvalidArgumentException: no class registered for scheme \"ftp\"");
    EXPECT_EQ(rendered("Origin: http://user@"), "GenericHeader http://user@");

    // A failing Origin makes every whole-collection read fail; reads of other names still work.
    auto headers = headersFromString("X-A: 1\r\nOrigin:https://example.com");
    ASSERT_TRUE(headers);
    EXPECT_FALSE(headers->All());
    EXPECT_FALSE(headers->ToArray());
    EXPECT_FALSE(headers->String());
    auto other = headers->Get("X-A");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->size(), 1u);
}
