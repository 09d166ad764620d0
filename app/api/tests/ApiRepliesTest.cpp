// Body readers and reply forms of the internal API's handlers.
#include "app/api/ApiReplies.h"

#include <gtest/gtest.h>

namespace {

using namespace plix::api;

// An empty contentType leaves the header out altogether, so the readers meet a request that
// declares no type rather than one with an empty value.
Request withBody(const std::string& contentType, const std::string& body) {
    Request r;
    r.method = "POST";
    if (!contentType.empty()) r.headers.emplace_back("content-type", contentType);
    r.body = body;
    return r;
}

// A plus turns into a space before the escapes are decoded, so "a+b%2Bc" gives "a b+c" and the
// escaped plus survives. The media type matches in either case and with a parameter after it;
// another type or none gives no fields. "%FF" is a well-formed escape, but its byte is not UTF-8,
// so it counts as bad.
TEST(ApiRepliesTest, FormFieldsFollowTheUrlEncodedRules) {
    struct Case {
        std::string contentType, body;
        QHash<QString, QString> fields;
    } cases[] = {
        {"application/x-www-form-urlencoded", "json=a+b%2Bc&request_id=7", {{"json", "a b+c"}, {"request_id", "7"}}},
        {"Application/X-WWW-Form-Urlencoded; charset=UTF-8", "a=%C3%A9", {{"a", "é"}}},
        {"application/json", "a=1", {}},
        {"", "a=1", {}},
        // No "=", two of them, or a bad escape: an empty name and value; the first value of a name stays.
        {"application/x-www-form-urlencoded", "a=1&b&c=1=2&d=%zz&a=2", {{"a", "1"}, {"", ""}}},
        {"application/x-www-form-urlencoded", "a=%FF", {{"", ""}}},
    };
    // Two cases share the body "a=1", so a failure printed with it may come from the JSON type or
    // from the missing one.
    for (const auto& c : cases) EXPECT_EQ(formFields(withBody(c.contentType, c.body)), c.fields) << c.body;
}

TEST(ApiRepliesTest, JsonFieldsReadAsText) {
    Request r = withBody("application/json", R"({"s":"x","n":12.5,"i":3,"t":true,"z":null,"a":[1],"o":{}})");
    auto object = jsonObject(r);
    EXPECT_EQ(textField(object, "s"), "x");
    EXPECT_EQ(textField(object, "n"), "12.5");
    EXPECT_EQ(textField(object, "i"), "3");
    EXPECT_EQ(textField(object, "t"), "true");
    // Null, an array, an object and a missing name all read as the empty text, so a caller cannot
    // tell them apart.
    for (const char* empty : {"z", "a", "o", "missing"}) EXPECT_EQ(textField(object, empty), "") << empty;
    // jsonObject gives an object whatever the body was, so fields can be looked up without a check
    // first; jsonValue keeps an array as it is and gives null for text that does not parse.
    EXPECT_TRUE(jsonObject(withBody("application/json", "[1,2]")).empty());
    EXPECT_TRUE(jsonObject(withBody("application/json", "not json")).is_object());
    EXPECT_TRUE(jsonValue(withBody("application/json", "not json")).is_null());
    EXPECT_EQ(jsonValue(withBody("application/json", "[1]")).size(), 1u);
}

TEST(ApiRepliesTest, ReplyFormsCarryTheirStatusPhraseAndHeaders) {
    Response text = textReply("ok");
    EXPECT_EQ(text.status, 200u);
    EXPECT_TRUE(text.headers.empty());
    EXPECT_EQ(badRequestText("missing site").status, 400u);
    Response raw = rawJsonReply(404, {{"error", "unknown session"}}, HeaderSet::C);
    EXPECT_EQ(raw.reason, "Not Found");
    EXPECT_EQ(raw.body, R"({"error":"unknown session"})");
    EXPECT_EQ(raw.headers,
              (platform::http::Pairs{{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}}));
    // This 400 carries "Error", not the standard phrase "Bad Request".
    EXPECT_EQ(rawJsonReply(400, {}, HeaderSet::A).reason, "Error");
    EXPECT_EQ(rawJsonReply(202, {}, HeaderSet::B).reason, "Accepted");
    // A value that cannot be written gives the route's fallback.
    EXPECT_EQ(rawJsonReply(200, {{"x", std::nan("")}}, HeaderSet::A, "{\"served\":false}").body, "{\"served\":false}");
    Response none = noContent();
    EXPECT_EQ(none.status, 204u);
    EXPECT_EQ(none.reason, "No Content");
    EXPECT_TRUE(none.headers.empty() && none.body.empty());
}

}  // namespace
