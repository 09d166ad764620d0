#include <gtest/gtest.h>

#include "tunnel/php/laminas/Headers.h"

using namespace ravlin::laminas;

namespace {

Headers parse(std::string_view block) {
    auto h = headersFromString(block);
    EXPECT_TRUE(h) << h.error().text();
    return h ? std::move(*h) : Headers();
}

}  // namespace

TEST(headersFromString, BlankLinesContinuationsAndFailures) {
    EXPECT_TRUE(headersFromString("X-A: 1\r\n"));
    EXPECT_TRUE(headersFromString("X-A: 1\r\n\r\n"));
    struct Case {
        std::string block, cls, message;
    };
    const std::string nul(1, '\0');
    const Case cases[] = {
        {"X-A: 1\r\n\r\n\r\n", "Laminas\\Http\\Header\\Exception\\RuntimeException", "Malformed header detected"},
        {"X-A: 1\r\n\r\nX-B: 2", "Laminas\\Http\\Header\\Exception\\RuntimeException", "Malformed header detected"},
        {"\tb\r\nX-A: 1", "ErrorException", "Undefined array key \"line\""},
        {"X-A: 1\r\nnot a header", "Laminas\\Http\\Header\\Exception\\RuntimeException",
         "Line \"not a header\" does not match header format!"},
        {"X-A: 1\nX-B: 2\r\n", "Laminas\\Http\\Header\\Exception\\RuntimeException",
         "Line \"X-A: 1\nX-B: 2\" does not match header format!"},
        // Control characters in a name are refused as they are read.
        {nul + nul + ": x\r\n", "Laminas\\Http\\Header\\Exception\\RuntimeException",
         "Line \"" + nul + nul + ": x\" does not match header format!"},
        {"X\x01"
         "A: 1",
         "Laminas\\Http\\Header\\Exception\\RuntimeException",
         "Line \"X\x01"
         "A: 1\" does not match header format!"},
        {"X\x7f: 1", "Laminas\\Http\\Header\\Exception\\RuntimeException",
         "Line \"X\x7f: 1\" does not match header format!"},
    };
    for (const auto& c : cases) {
        auto h = headersFromString(c.block);
        ASSERT_FALSE(h) << c.block;
        EXPECT_EQ(h.error().Class, c.cls);
        EXPECT_EQ(h.error().Message, c.message);
    }
    Headers folded = parse("X-Long: a\r\n\tb\r\nX-B:  c  \r\n");
    EXPECT_EQ(*folded.String(), "X-Long: ab\r\nX-B: c\r\n");
}

TEST(Headers, SimpleKindsAndTheGenericFallback) {
    Headers h = parse(
        "Content-Length: 12\r\ncontent_length: 13\r\nUser_Agent: curl\r\n"
        "Content-Transfer-Encoding: BASE64\r\nX-Custom: Value\r\n");
    EXPECT_EQ(h.Len(), 5u);
    auto length = h.Get("Content-Length");
    ASSERT_TRUE(length);
    ASSERT_EQ(length->size(), 1u);
    EXPECT_EQ((*length)[0]->Class(), "ContentLength");
    EXPECT_EQ(*(*length)[0]->FieldValue(), "12");
    auto all = h.All();
    ASSERT_TRUE(all);
    EXPECT_EQ((*all)[1]->Class(), "GenericHeader");
    EXPECT_EQ((*all)[1]->FieldName(), "content_length");
    EXPECT_EQ((*all)[2]->Class(), "UserAgent");
    EXPECT_EQ((*all)[2]->FieldName(), "User-Agent");
    EXPECT_EQ(*(*all)[3]->FieldValue(), "base64");
    EXPECT_TRUE(h.Has("x_custom"));
    EXPECT_TRUE(h.Has("CONTENT-LENGTH"));
    EXPECT_FALSE(h.Has("Missing"));
    EXPECT_TRUE(h.Get("Missing")->empty());
}

TEST(Headers, InvalidValuesFailWhenRead) {
    Headers h = parse(
        "X-A: a\x7f"
        "b\r\nContent-Length: 1\x7f\r\nX-B: ok\r\n");
    auto generic = h.Get("X-A");
    ASSERT_FALSE(generic);
    EXPECT_EQ(generic.error().Message, "Invalid header value detected");
    auto simple = h.Get("Content-Length");
    ASSERT_FALSE(simple);
    EXPECT_EQ(simple.error().Message, "Invalid header value detected");
    EXPECT_TRUE(h.Get("X-B"));  // other names are unaffected
    EXPECT_FALSE(h.ToArray());
    EXPECT_FALSE(h.Get("X-A"));  // a failed entry stays unparsed and fails again
    auto badName = NewGenericHeader("a b", "x");
    ASSERT_FALSE(badName);
    EXPECT_EQ(badName.error().Message, "Header name must be a valid RFC 7230 (section 3.2) field-name.");
    EXPECT_EQ(NewGenericHeader("X\n", "v").value()->FieldName(), "X\n");
    EXPECT_EQ(*NewGenericHeader("X", " \t ").value()->FieldValue(), "");
    EXPECT_EQ(NewGenericHeader("X", "\x01").error().Message, "Invalid header value");
    EXPECT_EQ(splitHeaderLine("no colon").error().Message, "Header must match with the format \"name:value\"");
    EXPECT_EQ(splitHeaderLine("A:\t x ").value().value, "x ");
}

TEST(Headers, ArrayAndTextForms) {
    Headers h = parse("X-A: 1\r\nX-A: 2\r\nWWW-Authenticate: Basic\r\nwww-authenticate: Bearer\r\nB: 3\r\n");
    auto array = h.ToArray();
    ASSERT_TRUE(array);
    EXPECT_EQ(array->Keys(), (std::vector<std::string>{"X-A", "WWW-Authenticate", "B"}));
    EXPECT_EQ(array->Value("X-A"), ravlin::php::Value("2"));
    EXPECT_EQ(array->Value("WWW-Authenticate"), ravlin::php::Value(ravlin::php::List{"Basic", "Bearer"}));
    EXPECT_EQ(*h.String(), "X-A: 2\r\nWWW-Authenticate: Basic\r\nWWW-Authenticate: Bearer\r\nB: 3\r\n");
    auto multiple = h.Get("WWW-Authenticate");
    ASSERT_TRUE(multiple);
    EXPECT_EQ(multiple->size(), 2u);
    EXPECT_EQ(*parse("").String(), "");
    EXPECT_EQ(parse("").Len(), 0u);
}

// A header named "0" keeps its name in every form, and its text reads back.
TEST(Headers, AHeaderNamed0KeepsItsName) {
    Headers h = parse("0: y\r\nX-A: 1\r\n");
    auto all = h.All();
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ(all->front()->FieldName(), "0");
    auto array = h.ToArray();
    ASSERT_TRUE(array);
    EXPECT_EQ(array->Keys(), (std::vector<std::string>{"0", "X-A"}));
    const auto text = h.String();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "0: y\r\nX-A: 1\r\n");
    EXPECT_TRUE(headersFromString(*text));
    EXPECT_EQ(NewGenericHeader("0", "v").value()->FieldName(), "0");
}

TEST(Headers, AddHeaderReplacesOrAppends) {
    Headers h = parse("Content-Length: 1\r\nWWW-Authenticate: Basic\r\n");
    h.AddHeader(std::make_shared<simpleHeader>("ContentLength", "Content-Length", "2", false));
    h.AddHeader(std::make_shared<simpleHeader>("WWWAuthenticate", "WWW-Authenticate", "Digest", true));
    EXPECT_EQ(h.Len(), 3u);
    EXPECT_EQ(*h.String(), "Content-Length: 2\r\nWWW-Authenticate: Basic\r\nWWW-Authenticate: Digest\r\n");

    Headers clash;
    clash.AddHeader(*NewGenericHeader("WWW-Authenticate", "x"));
    clash.AddHeader(std::make_shared<simpleHeader>("WWWAuthenticate", "WWW-Authenticate", "Basic", true));
    auto failed = clash.ToArray();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Class, "Error");
    EXPECT_EQ(failed.error().Message, "[] operator not supported for strings");
}

TEST(Headers, KeysCompareLoosely) {
    Headers h = parse("1: a\r\n");
    EXPECT_TRUE(h.Has("1e0"));
    EXPECT_FALSE(h.Has("1.0"));  // the dot becomes "-" in the key first
    EXPECT_TRUE(h.Has("01"));
    EXPECT_FALSE(h.Has("2"));
    EXPECT_TRUE(IsMultipleName("Set_Cookie"));
    EXPECT_TRUE(IsMultipleName("content-security-policy"));
    EXPECT_FALSE(IsMultipleName("Cookie"));
    EXPECT_EQ(createKey("A_B c.D"), "a-b-c-d");
}
