/*
 * Pins down the JSON coding layer without any socket: typed reads from an object and the error
 * kind each bad read gives, variants held as a single key, base64, and the text and frames of
 * requests and replies. The decoding tests start from literal JSON and look at the returned error,
 * since failures come back as values. The envelope test builds the expected JSON by hand, compares
 * the encoders' output with its dump, then decodes that output again.
 */
#include <gtest/gtest.h>

#include "platform/xpc/Coding.h"
#include "platform/xpc/Frame.h"
#include "platform/xpc/XpcEnvelope.h"

using namespace platform::xpc;

TEST(KeyedDecoder, ReadsEachTypeAndRejectsTheWrongOne) {
    Value v =
        Value::parse(R"({"s":"x","i":-5,"u":7,"b":true,"m":{"A":"1"},"f":1.5,"big":3000000000,"n":null,"d":"AAEC"})");
    // Dereferencing an expected that holds an error is undefined, so this relies on the literal
    // above being an object.
    auto d = *KeyedDecoder::open(v, "T");
    EXPECT_EQ(*d.decodeString("s"), "x");
    EXPECT_EQ(*d.decodeInt64("i"), -5);
    EXPECT_EQ(*d.decodeInt32("u"), 7);
    EXPECT_TRUE(*d.decodeBool("b"));
    EXPECT_EQ(d.decodeStringMap("m")->at("A"), "1");
    // The explicit length 3 keeps the leading zero byte; without it the string would end there and
    // be empty.
    EXPECT_EQ(*d.decodeData("d"), std::string("\0\1\2", 3));
    // An absent key is a success holding an empty optional, not an error.
    EXPECT_FALSE(d.decodeStringIfPresent("missing")->has_value());

    // Generic because each decode call returns a different expected type. Only pass failed
    // results: error() on a success is undefined.
    auto kindOf = [](auto result) { return result.error().kind; };
    EXPECT_EQ(kindOf(d.decodeString("i")), DecodingErrorKind::typeMismatch);
    EXPECT_EQ(kindOf(d.decodeInt64("s")), DecodingErrorKind::typeMismatch);
    EXPECT_EQ(kindOf(d.decodeInt64("f")), DecodingErrorKind::typeMismatch);
    EXPECT_EQ(kindOf(d.decodeInt64("b")), DecodingErrorKind::typeMismatch);
    // 3000000000 is an integer but exceeds the 32-bit maximum of 2147483647, so the value is at
    // fault and not its type.
    EXPECT_EQ(kindOf(d.decodeInt32("big")), DecodingErrorKind::dataCorrupted);
    EXPECT_EQ(kindOf(d.decodeBool("i")), DecodingErrorKind::typeMismatch);
    EXPECT_EQ(kindOf(d.decodeString("missing")), DecodingErrorKind::keyNotFound);
    // A key that is present with null is told apart from a missing key.
    EXPECT_EQ(kindOf(d.decodeString("n")), DecodingErrorKind::valueNotFound);
    // The optional read forgives absence only; a value of the wrong type still fails.
    EXPECT_EQ(kindOf(d.decodeStringIfPresent("i")), DecodingErrorKind::typeMismatch);
    // "x" is text, as required, but a single character is not valid base64.
    EXPECT_EQ(kindOf(d.decodeData("s")), DecodingErrorKind::dataCorrupted);
    EXPECT_EQ(kindOf(d.decodeStringMap("s")), DecodingErrorKind::typeMismatch);
}

TEST(KeyedDecoder, MapWithANonTextValueFailsAtThatKey) {
    Value v = Value::parse(R"({"env":{"PATH":"/bin","N":1}})");
    auto error = KeyedDecoder::open(v, "T")->decodeStringMap("env").error();
    EXPECT_EQ(error.kind, DecodingErrorKind::typeMismatch);
    // The path runs from the outer key to the failing entry, so the error names N and not just the
    // map.
    EXPECT_EQ(error.codingPath, (std::vector<std::string>{"env", "N"}));
}

TEST(KeyedDecoder, NonContainerIsATypeMismatch) {
    for (const char* text : {"[]", "1", "\"x\"", "null"}) {
        EXPECT_EQ(KeyedDecoder::open(Value::parse(text), "T").error().kind, DecodingErrorKind::typeMismatch) << text;
    }
}

TEST(Variant, ExactlyOneVariantKeyIsRequired) {
    const std::vector<std::string> names{"standardCommand", "authorizedCommand"};
    auto both = decodeVariant(Value::parse(R"({"standardCommand":{},"authorizedCommand":{}})"), "M", names);
    auto none = decodeVariant(Value::parse(R"({"other":{}})"), "M", names);
    for (const auto& result : {both, none}) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, DecodingErrorKind::typeMismatch);
        EXPECT_EQ(result.error().description, "Invalid number of keys found, expected one.");
    }
    // Only keys from the list are counted: "other" is ignored here, leaving one match, while alone
    // it counted as none.
    auto extra = decodeVariant(Value::parse(R"({"standardCommand":{"_0":1},"other":{}})"), "M", names);
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->name, "standardCommand");
    EXPECT_EQ(extra->values.codingPath(), (std::vector<std::string>{"standardCommand"}));
    EXPECT_EQ(encodeVariant("authorizationFailed").dump(), R"({"authorizationFailed":{}})");
}

TEST(Base64, RoundTripsEveryPaddingAndRejectsGarbage) {
    // Lengths 0 to 4 cover no padding, two signs and one sign. The last string needs its length
    // because it contains a zero byte.
    for (std::string bytes :
         {std::string(), std::string("a"), std::string("ab"), std::string("abc"), std::string("\xff\x00\x10\x80", 4)}) {
        EXPECT_EQ(decodeBase64(encodeBase64(bytes)), bytes);
    }
    EXPECT_EQ(encodeBase64("ab"), "YWI=");
    // In order: a length that is not a multiple of four, padding in the middle, a character
    // outside the alphabet, and padding first.
    for (const char* bad : {"YWI", "Y=I=", "YW*=", "=AAA"}) EXPECT_FALSE(decodeBase64(bad)) << bad;
}

TEST(Envelope, FramesWrittenInPlaceCarryTheTextsTheEnvelopeValuesDumpAndReadBack) {
    struct Case {
        std::int64_t id;
        RouteDeclaration route;
        Value body;
    };
    // The ids include 2^53 + 1, which a double would round to 9007199254740992, so they must stay
    // integers throughout. The quote and newline in a route name exercise escaping.
    const Case cases[] = {
        {1, {"echo", "Text", "Text"}, Value{{"text", "hi"}}},
        {-7, {"say \"quoted\"\n", "", ""}, Value()},
        {9007199254740993,
         {"ünïcode ✓", "M", ""},
         Value{{"list", {1, "two", nullptr, 3.5}}, {"nested", {{"a", {{"b", true}}}}}}},
        {0, {"r", "", "R"}, Value::array()},
    };
    for (const auto& c : cases) {
        Value envelope = Value::object();
        envelope["id"] = c.id;
        envelope["route"] = c.route.name;
        // An empty type name travels as null and must read back as an empty string.
        envelope["message"] = c.route.messageType.empty() ? Value() : Value(c.route.messageType);
        envelope["reply"] = c.route.replyType.empty() ? Value() : Value(c.route.replyType);
        envelope["body"] = c.body;
        const std::string text = encodeRequest({c.id, c.route, c.body});
        // Compared as text, so key order and escaping must match dump() exactly, not just the
        // parsed meaning.
        EXPECT_EQ(text, envelope.dump()) << c.route.name;
        EXPECT_EQ(encodeRequestFrame(c.id, c.route, c.body), encodeFrame(text)) << c.route.name;
        auto request = decodeRequest(text);
        ASSERT_TRUE(request) << c.route.name;
        EXPECT_EQ(request->id, c.id);
        EXPECT_EQ(request->route.name, c.route.name);
        EXPECT_EQ(request->route.messageType, c.route.messageType);
        EXPECT_EQ(request->route.replyType, c.route.replyType);
        EXPECT_EQ(request->body, c.body);

        // A reply may carry no id; it is written as null and reads back as an empty optional.
        for (std::optional<std::int64_t> id : {std::optional(c.id), std::optional<std::int64_t>()}) {
            Value reply = Value::object();
            reply["id"] = id ? Value(*id) : Value();
            reply["body"] = c.body;
            EXPECT_EQ(encodeReply(id, c.body), reply.dump());
            EXPECT_EQ(encodeReplyFrame(id, c.body), encodeFrame(reply.dump()));
            auto decoded = decodeReply(encodeReply(id, c.body));
            // Two layers: the envelope must decode, and the result inside must be a success. A
            // null body, as in the second case, still counts as one.
            ASSERT_TRUE(decoded && decoded->result);
            EXPECT_EQ(decoded->id, id);
            EXPECT_EQ(*decoded->result, c.body);
        }
    }
    // Text that is not UTF-8 cannot be written: the encoder's failure is the caller's to report.
    EXPECT_THROW(encodeRequestFrame(1, {"r", "", ""}, Value("\xff")), nlohmann::json::exception);
}
