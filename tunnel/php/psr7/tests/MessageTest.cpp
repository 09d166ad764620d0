#include <gtest/gtest.h>

#include "tunnel/php/psr7/Message.h"

using namespace ravlin::psr7;

TEST(ParseRequest, OriginFormWithHostHeader) {
    auto r = ParseRequest("\r\n\nGET /path?x=1 HTTP/1.1\nHost: example.test:443\nX-A: 1\nx-a: 2\n\nbody");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->Method(), "GET");
    EXPECT_EQ(r->ProtocolVersion(), "1.1");
    EXPECT_EQ(r->URI().Scheme(), "https");
    EXPECT_EQ(r->URI().Host(), "example.test");
    EXPECT_FALSE(r->URI().Port());
    EXPECT_EQ(r->URI().Path(), "/path");
    EXPECT_EQ(r->RequestTarget(), "/path?x=1");
    EXPECT_EQ(r->Headers(), (std::vector<Header>{{"Host", {"example.test:443"}}, {"X-A", {"1", "2"}}}));
    EXPECT_EQ(r->HeaderLine("x-a"), "1, 2");
    EXPECT_EQ(r->HeaderExact("x-a"), std::vector<std::string>{});
    EXPECT_EQ(r->Body(), "body");
    EXPECT_EQ(r->String(), "GET /path?x=1 HTTP/1.1\r\nHost: example.test:443\r\nX-A: 1, 2\r\n\r\nbody");
}

TEST(ParseRequest, CrLfAndLfHeadsParseAlike) {
    auto a = ParseRequest("POST /a HTTP/1.0\r\nContent-Type: text/plain\r\n\r\nx");
    auto b = ParseRequest("POST /a HTTP/1.0\nContent-Type: text/plain\n\nx");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->String(), b->String());
    EXPECT_EQ(a->Header("CONTENT-TYPE"), std::vector<std::string>{"text/plain"});
}

TEST(ParseRequest, WithoutHostHeader) {
    auto r = ParseRequest("GET /path HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->URI().Host(), "");
    EXPECT_FALSE(r->HasHeader("host"));
    EXPECT_EQ(r->String(), "GET /path HTTP/1.1\r\nHost: \r\n\r\n");
    // A leading "//" cannot turn into an authority.
    auto slashes = ParseRequest("GET //evil.test/x HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(slashes);
    EXPECT_EQ(slashes->URI().Host(), "");
    EXPECT_EQ(slashes->URI().Path(), "/evil.test/x");
}

TEST(ParseRequest, AbsoluteForm) {
    auto r = ParseRequest("GET http://Example.test:8080/a?b HTTP/1.1\r\nAccept: */*\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Headers().front(), (Header{"Host", {"example.test:8080"}}));
    EXPECT_EQ(r->RequestTarget(), "http://Example.test:8080/a?b");
    EXPECT_EQ(r->String(),
              "GET http://Example.test:8080/a?b HTTP/1.1\r\nHost: example.test:8080\r\nAccept: */*\r\n\r\n");
    // An existing host header keeps its name but moves first.
    auto named = ParseRequest("GET http://h/ HTTP/1.1\r\nA: 1\r\n\r\n");
    EXPECT_EQ(named->Headers().front().Name, "Host");
}

TEST(ParseRequest, FoldingDependsOnVersion) {
    auto folded = ParseRequest("GET / HTTP/1.0\r\nX-Long: a\r\n  b\r\nY: c\r\n\r\n");
    ASSERT_TRUE(folded) << folded.error().text();
    EXPECT_EQ(folded->HeaderLine("x-long"), "a b");
    auto refused = ParseRequest("GET / HTTP/1.1\r\nX-Long: a\r\n  b\r\n\r\n");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Message, "Invalid header syntax: Obsolete line folding");
}

TEST(ParseRequest, VersionsAndErrors) {
    EXPECT_EQ(ParseRequest("GET /\r\n\r\n")->ProtocolVersion(), "1.1");
    EXPECT_EQ(ParseRequest("GET / HTTP/2/x\r\n\r\n")->ProtocolVersion(), "2");
    EXPECT_EQ(ParseRequest("get / HTTP/1.1\r\n\r\n")->Method(), "GET");

    struct Case {
        std::string text, cls, message;
    };
    const std::string ia = "InvalidArgumentException";
    const Case cases[] = {
        {"", ia, "Invalid message"},
        {"0", ia, "Invalid message"},
        {"GET / HTTP/1.1\r\nHost: x", ia, "Invalid message: Missing header delimiter"},
        {"GET / HTTP/1.1\r\nBad Header: x\r\n\r\n", ia, "Invalid header syntax"},
        {"GET / HTTP/1.1\r\nNoColon\r\n\r\n", ia, "Invalid header syntax"},
        {"GET / HTTP/1.1\r\nX: a\x01"
         "b\r\n\r\n",
         ia, "Invalid header syntax"},
        {"GET / HTTP\r\n\r\n", "ErrorException", "Undefined array key 1"},
        {"GET\t/\r\n\r\n", "ErrorException", "Undefined array key 1"},
        {"GET x HTTP/1.1\r\n\r\n", ia, "Invalid request string"},
        {"/ HTTP/1.1\r\n\r\n", ia, "Invalid request string"},
        {"GET /\rx HTTP/1.1\r\n\r\n", ia, "Invalid request string"},
        {"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", ia, "Invalid request string"},
        {"GET / HTTP/1.1\r\nHost: h:65536\r\n\r\n", ia, "Invalid request string"},
        {"GET / HTTP/1.1\r\nHost: [::1\r\n\r\n", ia, "Invalid request string"},
        {"GET / HTTP/1.1\r\nHost: [zz]\r\n\r\n", ia, "Invalid request string"},
        {"GET / HTTP/1.1\r\nHost: h@x\r\n\r\n", ia, "Invalid request string"},
        {"GET / HTTP/1.1\r\n\xc3\xa9: x\r\n\r\n", ia, "\"\xc3\xa9\" is not valid header name."},
        // A host header port may carry leading zeros, but the URI built from it allows five digits at most.
        {"GET / HTTP/1.1\r\nHost: h:000080\r\n\r\n", "GuzzleHttp\\Psr7\\Exception\\MalformedUriException",
         "Unable to parse URI: http://h:000080/"},
        {"GET http://h:99999/ HTTP/1.1\r\n\r\n", "GuzzleHttp\\Psr7\\Exception\\MalformedUriException",
         "Unable to parse URI: http://h:99999/"},
    };
    for (const auto& c : cases) {
        auto r = ParseRequest(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().Class, c.cls) << c.text;
        EXPECT_EQ(r.error().Message, c.message) << c.text;
    }
    for (std::string host : {"[::1]", "[::1]:8080", "h:00080", "h:0", "[v1.fe]", "xn--e.test"}) {
        auto r = ParseRequest("GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
        EXPECT_TRUE(r) << host;
    }
}

TEST(Request, WithHeaderAndWithout) {
    auto r = *ParseRequest("GET / HTTP/1.1\r\nHost: h\r\nX-A: 1\r\nB: 2\r\n\r\n");
    auto changed = r.WithHeader("x-a", {"  3 ", "4"});
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->Headers().back(), (Header{"x-a", {"3", "4"}}));
    EXPECT_EQ(r.HeaderLine("x-a"), "1");  // the original is unchanged
    EXPECT_EQ(changed->WithoutHeader("X-A").Headers().size(), 2u);
    EXPECT_EQ(r.WithoutHeader("missing").Headers(), r.Headers());
    auto badName = r.WithHeader("a b", {"x"});
    ASSERT_FALSE(badName);
    EXPECT_EQ(badName.error().Message, "\"a b\" is not valid header name.");
    auto badValue = r.WithHeader("x", {" a\nb "});
    ASSERT_FALSE(badValue);
    EXPECT_EQ(badValue.error().Message, "\"a\nb\" is not valid header value.");
    EXPECT_TRUE(r.WithHeader("x", {"a\tb\x80"}));
    EXPECT_EQ(r.WithHeader("Empty", {})->String(), "GET / HTTP/1.1\r\nHost: h\r\nX-A: 1\r\nB: 2\r\nEmpty: \r\n\r\n");
}

TEST(ParseResponse, StatusLines) {
    struct Case {
        std::string line;
        int status;
        std::string reason, version;
    };
    const Case cases[] = {
        {"HTTP/1.1 200", 200, "OK", "1.1"},
        {"HTTP/1.1 200 ", 200, "OK", "1.1"},
        {"HTTP/1.1 299 Fine", 299, "Fine", "1.1"},
        {"HTTP/1.1 299", 299, "", "1.1"},
        {"HTTP/1.0 404 Nope Nope", 404, "Nope Nope", "1.0"},
        {"HTTP/2 207", 207, "Multi-status", "2"},
        {"HTTP/1.1 408", 408, "Request Time-out", "1.1"},
    };
    for (const auto& c : cases) {
        auto r = ParseResponse(c.line + "\r\nContent-Length: 0\r\n\r\n");
        ASSERT_TRUE(r) << c.line << ": " << r.error().text();
        EXPECT_EQ(r->StatusCode(), c.status);
        EXPECT_EQ(r->ReasonPhrase(), c.reason);
        EXPECT_EQ(r->ProtocolVersion(), c.version);
    }
    EXPECT_EQ(ParseResponse("HTTP/1.1 299\r\n\r\n")->String(), "HTTP/1.1 299 \r\n\r\n");
    const std::pair<std::string, std::string> errors[] = {
        {"HTTP/1.1 20x OK\r\n\r\n", "Invalid response string: HTTP/1.1 20x OK"},
        {"http/1.1 200 OK\r\n\r\n", "Invalid response string: http/1.1 200 OK"},
        {"HTTP/1.1 2000\r\n\r\n", "Invalid response string: HTTP/1.1 2000"},
        {"HTTP/1.1 099 x\r\n\r\n", "Status code must be an integer value between 1xx and 5xx."},
        {"HTTP/1.1  200 x\r\n\r\n", "Status code must be an integer value between 1xx and 5xx."},
        {"HTTP/1.1 200 OK\r\nSet Cookie: a\r\n\r\n", "Invalid header syntax"},
    };
    for (const auto& [text, message] : errors) {
        auto r = ParseResponse(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().Message, message);
    }
}

TEST(Response, SerialisesSetCookieOnSeparateLines) {
    auto r = NewResponse(200, {{"Set-Cookie", {"a=1", "b=2"}}, {"Vary", {"A", "B"}}, {"set-cookie", {"c=3"}}}, "hi");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->String(),
              "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\nSet-Cookie: c=3\r\nVary: A, B\r\n\r\nhi");
    auto custom = NewResponseWith(503, {}, "", "1.0", std::string("Later"));
    EXPECT_EQ(custom->String(), "HTTP/1.0 503 Later\r\n\r\n");
    EXPECT_EQ(NewResponseWith(600, {}, "", "1.1").error().Message,
              "Status code must be an integer value between 1xx and 5xx.");
    EXPECT_EQ(NewResponseWith(200, {}, "", "1.1\r").error().Message,
              "Protocol version must not contain CR or LF characters.");
    EXPECT_EQ(NewResponseWith(200, {}, "", "1.1", std::string("a\nb")).error().Message,
              "Reason phrase must not contain CR or LF characters.");
    EXPECT_EQ(NewResponse(200, {{"", {"x"}}}, "").error().Message, "\"\" is not valid header name.");
}

TEST(ASCIICase, ChangesOnlyAsciiLetters) {
    EXPECT_EQ(ASCIIToLower("AbC-\xc3\x89"), "abc-\xc3\x89");
    EXPECT_EQ(ASCIIToUpper("abc-\xc3\xa9"), "ABC-\xc3\xa9");
}
