#include <gtest/gtest.h>

#include "helper/messages/HelperMessages.h"

using namespace plix::helper;
using platform::xpc::DecodingErrorKind;

namespace {

Value json(const char* text) { return Value::parse(text); }

template <typename T>
void expectRoundTrip(const T& record) {
    auto decoded = T::decode(record.encode());
    ASSERT_TRUE(decoded) << T::typeName << ": " << platform::xpc::describe(decoded.error());
    EXPECT_EQ(*decoded, record) << T::typeName << " " << record.encode().dump();
}

MonitorProcessCommand nginxCommand() {
    return {"nginx",
            "/home/u/bin/nginx -c 'a b.conf'",
            QUrl::fromLocalFile("/home/u/.local/share/Plix/bin/"),
            {{"PATH", "/usr/bin"}, {"LANG", "C.UTF-8"}}};
}

}  // namespace

TEST(HelperMessages, EveryRecordRoundTrips) {
    expectRoundTrip(SetPortCommandMessage{{2304}});
    expectRoundTrip(SetPortCommandMessageReply{"Port set to 2304"});
    expectRoundTrip(SetPortCommandMessageReply{std::nullopt});
    expectRoundTrip(ProcessLogCommandMessage{{"dnsmasq"}});
    expectRoundTrip(ProcessLogCommandMessageReply{""});
    expectRoundTrip(MonitorProcessCommandMessage{nginxCommand()});
    expectRoundTrip(MonitorProcessCommandMessage{{"x", "y", QUrl::fromLocalFile("/ä b/"), {}}});
    expectRoundTrip(MonitorProcessReply{0, true, "", 4711});
    expectRoundTrip(MonitorProcessReply{1, false, "Process not found", std::nullopt});
    expectRoundTrip(AllowedCommandMessage::standard({"exec /bin/kill -HUP 1", std::nullopt, std::nullopt}));
    expectRoundTrip(AllowedCommandMessage::standard({std::nullopt, Environment{}, "/tmp"}));
    expectRoundTrip(
        AllowedCommandMessage::authorized({"true", Environment{{"A", "b"}}, std::nullopt}, QByteArray(32, '\x07')));
    expectRoundTrip(AllowedCommandReply{1, "out", std::nullopt});
    expectRoundTrip(AllowedCommandError{AllowedCommandError::Kind::authorizationNotRequested});
    expectRoundTrip(HelperUpdateLocation{QUrl::fromLocalFile("/usr/local/libexec/ä b")});
}

TEST(HelperMessages, EncodingHasTheExactKeysAndPresence) {
    struct Case {
        Value encoded;
        const char* expected;
    };
    const Case cases[] = {
        {AllowedCommand{}.encode(), "{}"},
        {AllowedCommandMessage::standard({"ls", std::nullopt, std::nullopt}).encode(),
         R"({"standardCommand":{"_0":{"customCommand":"ls"}}})"},
        {SetPortCommandMessage{{2304}}.encode(), R"({"standardCommand":{"_0":{"port":2304}}})"},
        {ProcessLogCommandMessageReply{""}.encode(), R"({"log":""})"},
        {MonitorProcessReply{1, false, "Process not found", std::nullopt}.encode(),
         R"({"status":1,"isSuccessful":false,"output":"Process not found"})"},
        {MonitorProcessReply{0, true, "", 0}.encode(), R"({"status":0,"isSuccessful":true,"output":"","pid":0})"},
        {MonitorProcessCommand{"n", "c", QUrl::fromLocalFile("/a b/"), {}}.encode(),
         R"({"name":"n","command":"c","launchPathURL":"file:///a%20b/","environment":{}})"},
        {AllowedCommandReply{0, "", ""}.encode(), R"({"terminationStatus":0,"standardOutput":"","standardError":""})"},
        {AllowedCommandError{AllowedCommandError::Kind::authorizationFailed}.encode(), R"({"authorizationFailed":{}})"},
        {AllowedCommandMessage::authorized({}, QByteArray(32, '\0')).encode(),
         R"({"authorizedCommand":{"_0":{},"_1":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.encoded.dump(), c.expected);
}

TEST(HelperMessages, VariantsNeedExactlyOneKnownKey) {
    for (const char* text : {R"({"standardCommand":{"_0":{}},"authorizedCommand":{"_0":{},"_1":""}})", R"({})",
                             R"({"other":{"_0":{}}})"}) {
        auto result = AllowedCommandMessage::decode(json(text));
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error().kind, DecodingErrorKind::typeMismatch);
        EXPECT_EQ(result.error().description, "Invalid number of keys found, expected one.");
    }
    auto extra = AllowedCommandMessage::decode(json(R"({"standardCommand":{"_0":{"customCommand":"x"}},"note":1})"));
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->variant, AllowedCommandMessage::Variant::standardCommand);
    EXPECT_EQ(extra->command.customCommand, "x");
    EXPECT_FALSE(AllowedCommandError::decode(json(R"({"authorizationFailed":{},"authorizationNotRequested":{}})")));
}

TEST(HelperMessages, MissingOrWrongTypedFieldsFailWithTheirPath) {
    struct Case {
        std::expected<bool, platform::xpc::DecodingError> result;
        DecodingErrorKind kind;
        std::vector<std::string> path;
    };
    auto ok = [](auto r) -> std::expected<bool, platform::xpc::DecodingError> {
        if (!r) return std::unexpected(r.error());
        return true;
    };
    const Case cases[] = {
        {ok(MonitorProcessCommand::decode(json(R"({"name":"n","command":"c","launchPathURL":"file:///"})"))),
         DecodingErrorKind::keyNotFound,
         {}},
        {ok(MonitorProcessCommand::decode(
             json(R"({"name":"n","command":"c","launchPathURL":"http://x/","environment":{}})"))),
         DecodingErrorKind::dataCorrupted,
         {"launchPathURL"}},
        {ok(SetPortCommandMessage::decode(json(R"({"standardCommand":{"_0":{"port":"2304"}}})"))),
         DecodingErrorKind::typeMismatch,
         {"standardCommand", "_0", "port"}},
        {ok(SetPortCommandMessage::decode(json(R"({"standardCommand":{}})"))),
         DecodingErrorKind::keyNotFound,
         {"standardCommand"}},
        {ok(MonitorProcessReply::decode(json(R"({"status":0,"isSuccessful":1})"))),
         DecodingErrorKind::typeMismatch,
         {"isSuccessful"}},
        {ok(MonitorProcessReply::decode(json(R"({"status":4294967296,"isSuccessful":true})"))),
         DecodingErrorKind::dataCorrupted,
         {"status"}},
        {ok(AllowedCommandReply::decode(json(R"({"terminationStatus":0,"standardOutput":null})"))),
         DecodingErrorKind::valueNotFound,
         {"standardOutput"}},
        {ok(AllowedCommandMessage::decode(json(R"({"standardCommand":{"_0":{"environment":{"A":2}}}})"))),
         DecodingErrorKind::typeMismatch,
         {"standardCommand", "_0", "environment", "A"}},
        {ok(AllowedCommandMessage::decode(json(R"({"authorizedCommand":{"_0":{},"_1":"AAAA"}})"))),
         DecodingErrorKind::dataCorrupted,
         {"authorizedCommand", "_1"}},
        {ok(AllowedCommandMessage::decode(json(R"({"authorizedCommand":{"_0":{}}})"))),
         DecodingErrorKind::keyNotFound,
         {"authorizedCommand"}},
        {ok(ProcessLogCommandMessageReply::decode(json(R"({})"))), DecodingErrorKind::keyNotFound, {}},
        {ok(HelperUpdateLocation::decode(json(R"({"url":"https://example.invalid/helper"})"))),
         DecodingErrorKind::dataCorrupted,
         {"url"}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_FALSE(cases[i].result) << "case " << i;
        EXPECT_EQ(cases[i].result.error().kind, cases[i].kind) << "case " << i;
        EXPECT_EQ(cases[i].result.error().codingPath, cases[i].path) << "case " << i;
    }
}

TEST(HelperMessages, OptionalEnvironmentIsOptionalOnlyInAllowedCommand) {
    auto command = AllowedCommand::decode(json(R"({"customCommand":"x"})"));
    ASSERT_TRUE(command);
    EXPECT_FALSE(command->environment.has_value());
    auto empty = AllowedCommand::decode(json(R"({"environment":{}})"));
    ASSERT_TRUE(empty && empty->environment);
    EXPECT_TRUE(empty->environment->isEmpty());
}

TEST(HelperMessages, StatusTextIsExact) {
    EXPECT_EQ(statusFromText("active"), Status::active);
    EXPECT_EQ(statusFromText("inactive"), Status::inactive);
    EXPECT_EQ(statusFromText("error"), Status::error);
    EXPECT_FALSE(statusFromText("Active"));
    EXPECT_FALSE(statusFromText(""));
    EXPECT_EQ(statusText(Status::error), "error");
    EXPECT_NE(qHash(AllowedCommandError{AllowedCommandError::Kind::authorizationFailed}),
              qHash(AllowedCommandError{AllowedCommandError::Kind::authorizationNotRequested}));
}
