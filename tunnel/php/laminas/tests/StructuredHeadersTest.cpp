#include <gtest/gtest.h>

#include "tunnel/php/laminas/StructuredHeaders.h"
#include "tunnel/php/laminas/Text.h"

using namespace ravlin::laminas;

namespace {

// The value a header line renders as when read through a collection, or the read's failure.
std::string rendered(const std::string& line) {
    auto headers = headersFromString(line);
    if (!headers) return "error " + headers.error().text();
    std::string name = line.substr(0, line.find(':'));
    auto got = headers->Get(name);
    if (!got) return "error " + got.error().text();
    if (got->empty()) return "none";
    auto v = got->front()->FieldValue();
    return got->front()->Class() + " " + (v ? *v : "error " + v.error().text());
}

}  // namespace

TEST(StructuredHeaders, RenderedValues) {
    struct Case {
        std::string line, expected;
    };
    const Case cases[] = {
        {"Age: 12.7", "Age 12"},
        {"Age: 1e3", "Age 1000"},
        {"Age: soon", "GenericHeader soon"},  // an IAE falls back to the generic kind
        {"Allow: PATCH, GET", "Allow GET, PATCH"},
        {"Allow: POST, get, BREW", "Allow GET, POST, BREW"},
        {"Allow: GET, PO ST", "GenericHeader GET, PO ST"},
        {"Accept: text/*;q=0.3, text/html;q=0.7", "Accept text/*;q=0.3, text/html;q=0.7"},
        {"Accept: text/html;0=x;level=1", "Accept text/html;level=1"},
        {"Accept: text/html;a=\"x,y\", */*", "Accept text/html;a=\"x,y\", */*"},
        {"Accept-Language: en;q=0.8 , de", "AcceptLanguage en;q=0.8, de"},
        {"Accept-Charset: utf-8;x=\"a b\"", "AcceptCharset utf-8;x=\"a b\""},
        {"Content-Type: application/json; 7=a; charset=utf-8; 9=b",
         "ContentType application/json; 0=a; charset=utf-8; 1=b"},
        {"Content-Type: text/html;charset=UTF-8", "ContentType text/html; charset=UTF-8"},
        {"Content-Type: text/html; bad param", "ContentType text/html"},
        {"Connection:  Keep-Alive ", "Connection keep-alive"},
        {"Accept-Ranges: bytes", "AcceptRanges bytes"},
        {"Cache-Control: no-cache, max-age=60, private=\"x y\"", "CacheControl max-age=60, no-cache, private=\"x y\""},
        {"Cache-Control: max-age=60, , private", "GenericHeader max-age=60, , private"},
        {"Cache-Control: max-age=60 private", "GenericHeader max-age=60 private"},
        {"Cache-Control: max-age=60,", "GenericHeader max-age=60,"},
        {"Cache-Control: ", "CacheControl "},
        {"Cache-Control: s-maxage=", "CacheControl s-maxage="},
        {"Content-Security-Policy: script-src a; script-src b", "ContentSecurityPolicy script-src a;"},
        {"Content-Security-Policy: report-uri", "ContentSecurityPolicy "},
        {"Content-Security-Policy: default-src 'self'; upgrade-insecure-requests",
         "ContentSecurityPolicy default-src 'self'; upgrade-insecure-requests;"},
        {"Content-Security-Policy: upgrade-insecure-requests 1", "GenericHeader upgrade-insecure-requests 1"},
        {"Content-Security-Policy: bogus-src x", "GenericHeader bogus-src x"},
        {"Feature-Policy: camera; geolocation 'self'", "FeaturePolicy camera 'none'; geolocation 'self';"},
    };
    for (const auto& c : cases) EXPECT_EQ(rendered(c.line), c.expected) << c.line;
}

TEST(StructuredHeaders, FailuresThatReachTheReader) {
    EXPECT_EQ(rendered("Age: 99999999999999999999"),
              "error ErrorException: " + intCast("99999999999999999999").error->Message);
    auto direct = parsePolicy("Feature-Policy: nope", false);
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().Message,
              "Laminas\\Http\\Header\\FeaturePolicy::setDirective expects a valid directive name; received \"nope\"");
    auto accept = parseAcceptHeader("accept", "Accept: ,,");
    ASSERT_FALSE(accept);
    EXPECT_EQ(accept.error().Message, "Invalid header line for Accept header string");
    // Without parameters the value keeps its right end (the collection has trimmed the line already).
    EXPECT_EQ(*parseContentType("Content-Type: text/plain ")->front()->FieldValue(), "text/plain ");
    EXPECT_EQ(parseAcceptRanges("Ranges: bytes").error().Message, "Invalid header line for Accept-Ranges string");
}

TEST(StructuredHeaders, QuotedLists) {
    EXPECT_EQ(matchQuotedList("a,\"b,c\",d", ','), (std::vector<std::string>{"a", "\"b,c\"", "d"}));
    EXPECT_EQ(matchQuotedList("a\"b,c", ','), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(matchQuotedList("\"x\\\"y\",z", ','), (std::vector<std::string>{"\"x\\\"y\"", "z"}));
    EXPECT_EQ(assembleAcceptParam("a\"b", "p"), "p=\"a\\\"b\"");
    EXPECT_EQ(assembleAcceptParam("0", "p"), "p");
}

TEST(StructuredHeaders, TypedAccessAndStacking) {
    auto headers = headersFromString(
        "Content-Type: text/html; charset=utf-8\r\n"
        "Content-Security-Policy: default-src 'self'\r\n"
        "Content-Security-Policy: img-src *\r\n"
        "X-Other: 1");
    ASSERT_TRUE(headers);
    auto type = headers->Get("content-type");
    ASSERT_TRUE(type);
    ASSERT_EQ(type->size(), 1u);
    auto* contentType = dynamic_cast<const ContentType*>(type->front().get());
    ASSERT_NE(contentType, nullptr);
    EXPECT_EQ(contentType->MediaType(), "text/html");

    auto policies = headers->Get("Content-Security-Policy");
    ASSERT_TRUE(policies);
    EXPECT_EQ(policies->size(), 2u);
    auto array = headers->ToArray();
    ASSERT_TRUE(array);
    EXPECT_EQ(array->Get("Content-Security-Policy")->asList().size(), 2u);
    EXPECT_EQ(*headers->String(),
              "Content-Type: text/html; charset=utf-8\r\n"
              "Content-Security-Policy: default-src 'self';\r\n"
              "Content-Security-Policy: img-src *;\r\n"
              "X-Other: 1\r\n");
}
