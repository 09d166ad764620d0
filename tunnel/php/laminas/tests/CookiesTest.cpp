/*
 * Drives the cookie parsers with literal header lines, compares the rendered text, and then checks
 * value coding against a real PHP process. The table cases go through render, which parses a
 * header block, reads the whole collection and flattens it to one string, so that splitting,
 * fallback to a generic header and failure all show in one comparison. The stacking test covers
 * how several Set-Cookie headers are ordered and merged into an array.
 */
#include <gtest/gtest.h>

#include <random>

#include "tests/oracles/php/PhpOracle.h"
#include "tunnel/php/laminas/Cookies.h"

using namespace ravlin::laminas;

namespace {

// Joins class and value of the headers with " | ", so two cookies on one line show as two entries.
// A failed parse and a failed read of the collection both return "error ..." alone, while a single
// unreadable value gives its class followed by "error".
std::string render(std::string_view line) {
    auto headers = headersFromString(line);
    if (!headers) return "error " + headers.error().text();
    auto all = headers->All();
    if (!all) return "error " + all.error().text();
    std::string out;
    for (const auto& h : *all) {
        auto v = h->FieldValue();
        out += (out.empty() ? "" : " | ") + h->Class() + " " + (v ? *v : "error");
    }
    return out;
}

}  // namespace

TEST(Cookies, CookieHeader) {
    EXPECT_EQ(render("Cookie: a=1; b=hello%20world"), "Cookie a=1; b=hello+world");
    // The repeated name keeps its first position but takes the last value.
    EXPECT_EQ(render("Cookie: a=1; a=2; b=3"), "Cookie a=2; b=3");
    EXPECT_EQ(render("Cookie: a=1;"),
              "error Laminas\\Http\\Header\\Exception\\RuntimeException: Malformed Cookie header found");
    EXPECT_EQ(render("Cookie:"),
              "error Laminas\\Http\\Header\\Exception\\RuntimeException: Malformed Cookie header found");
    auto wrongName = parseCookie("Cookies: a=1");
    ASSERT_FALSE(wrongName);
    EXPECT_EQ(wrongName.error().Message, "Invalid header line for Cookie string: \"Cookies\"");
}

TEST(Cookies, SetCookieRendering) {
    struct Case {
        std::string line, expected;
    };
    // Attributes need not come out in input order: HttpOnly precedes SameSite although the line
    // has them reversed. A negative Max-Age becomes 0, a non-numeric one is dropped, and Secure
    // counts as set even with the value "no". An unusable Expires or SameSite does not fail the
    // parse; the line stays a GenericHeader with its text unchanged.
    const Case cases[] = {
        {"Set-Cookie: id=1; Expires=Wed, 21 Oct 2037 07:28:00 GMT; Path=/",
         "SetCookie id=1; Expires=Wed, 21-Oct-2037 07:28:00 GMT; Path=/"},
        {"Set-Cookie: id=1, sid=2", "SetCookie id=1 | SetCookie sid=2"},
        {"Set-Cookie: sid=abc; Max-Age=-5; SameSite=lax; HttpOnly",
         "SetCookie sid=abc; Max-Age=0; HttpOnly; SameSite=Lax"},
        {"Set-Cookie: a=a%20b", "SetCookie a=a+b"},
        {"Set-Cookie: a=a b", "SetCookie a=a b"},
        {"Set-Cookie: a=\"quoted\"", "SetCookie a=quoted"},
        {"Set-Cookie: a=\"open", "SetCookie a="},
        {"Set-Cookie: a=1; Path=0; Domain=0; Version", "SetCookie a=1; Version=0"},
        {"Set-Cookie: a=1; max_age=abc; secure=no", "SetCookie a=1; Secure"},
        {"Set-Cookie: =x", "SetCookie =x="},
        {"Set-Cookie: ; a=1", "SetCookie "},
        {"Set-Cookie: a=1; Expires=0", "GenericHeader a=1; Expires=0"},
        {"Set-Cookie: a=1; Expires=@0", "SetCookie a=1; Expires=Thu, 01-Jan-1970 00:00:00 GMT"},
        {"Set-Cookie: a=1; SameSite=foo", "GenericHeader a=1; SameSite=foo"},
        {"Set-Cookie: a=1; Expires=never", "GenericHeader a=1; Expires=never"},
        {"Set-Cookie: a=1; Expires=1969-12-31", "GenericHeader a=1; Expires=1969-12-31"},
    };
    for (const auto& c : cases) EXPECT_EQ(render(c.line), c.expected) << c.line;
    // Twenty digits do not fit a 64-bit integer, and this fails the parse instead of falling back
    // to a generic header.
    auto huge = parseCookieString("a=1; Max-Age=99999999999999999999");
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().Class, "ErrorException");
    // The comma inside the date does not split, the one before "b=2" does. Spaces after a
    // separating comma are dropped, and a trailing comma leaves an empty last piece.
    EXPECT_EQ(splitCookies("a=1; Expires=Wed, 21 Oct 2037, b=2,  c=3,"),
              (std::vector<std::string>{"a=1; Expires=Wed, 21 Oct 2037", "b=2", "c=3", ""}));
}

TEST(Cookies, SetCookieStacking) {
    auto headers = headersFromString("Set-Cookie: a=1, b=2\r\nX-A: 1\r\nSet-Cookie: c=3");
    ASSERT_TRUE(headers);
    auto cookies = headers->Get("Set-Cookie");
    ASSERT_TRUE(cookies);
    std::string names;
    for (const auto& c : *cookies) names += *c->FieldValue() + " ";
    // The first cookies of both lines come first, in line order; the extra cookie split off the
    // first line follows them.
    EXPECT_EQ(names, "a=1 c=3 b=2 ");
    EXPECT_EQ(*headers->String(), "Set-Cookie: a=1\r\nSet-Cookie: c=3\r\nSet-Cookie: b=2\r\nX-A: 1\r\n");

    // A Set-Cookie line that falls back to a generic header holds a text where the list would go.
    auto badFirst = headersFromString("Set-Cookie: a=1; SameSite=foo\r\nSet-Cookie: b=2");
    ASSERT_TRUE(badFirst);
    auto array = badFirst->ToArray();
    ASSERT_FALSE(array);
    EXPECT_EQ(array.error().text(), "Error: [] operator not supported for strings");
    // In the opposite order the text simply replaces the list collected so far, so the conversion
    // succeeds and b=2 is missing from the array.
    auto badLast = headersFromString("Set-Cookie: b=2\r\nSet-Cookie: a=1; SameSite=foo");
    ASSERT_TRUE(badLast);
    auto replaced = badLast->ToArray();
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->Get("Set-Cookie")->asString(), "a=1; SameSite=foo");
}

// The Cookie header renders each value as PHP's urlencode(urldecode()) of it; seeded values against php8.2.
TEST(Cookies, ValueCodingOracle) {
    std::mt19937 random(40);
    const std::string alphabet = "abcXYZ019 +%-._~!*'()&=/?#\xc3\xa9";
    std::vector<std::string> values;
    while (values.size() < 1000) {
        std::string v;
        int length = 1 + static_cast<int>(random() % 12);
        for (int k = 0; k < length; ++k) {
            if (random() % 5 == 0) {
                // The final "z" is no hex digit, so some escapes are malformed. PHP leaves those
                // undecoded and then encodes the percent sign: "%zz" becomes "%25zz".
                static const char* hex = "0123456789abcdefABCDEFz";
                v += '%';
                v += hex[random() % 23];
                v += hex[random() % 23];
            } else {
                v += alphabet[random() % alphabet.size()];
            }
        }
        if (v.find(';') == std::string::npos) values.push_back(v);
    }
    std::string code = "foreach ([";
    for (const auto& v : values) code += ravlin::testing::phpString(v) + ",";
    code += "] as $v) { echo bin2hex('c=' . urlencode(urldecode($v))), \"\\n\"; }";
    std::vector<std::string> expected = ravlin::testing::runPhpLines(code);
    // The loop below indexes both lists together, so a missing output line has to stop the test
    // here.
    ASSERT_EQ(expected.size(), values.size());
    for (std::size_t k = 0; k < values.size(); ++k) {
        auto cookie = parseCookie("Cookie: c=" + values[k]);
        ASSERT_TRUE(cookie) << values[k];
        EXPECT_EQ(ravlin::testing::hex(*cookie->front()->FieldValue()), expected[k]) << values[k];
    }
}
