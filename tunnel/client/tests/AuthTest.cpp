// Basic and magic authentication of a share, answered before anything reaches the local site.
#include <gtest/gtest.h>

#include "tunnel/client/sharing/Auth.h"
#include "tunnel/client/sharing/Client.h"
#include "tunnel/client/sharing/HTTPClient.h"
#include "tunnel/client/tests/support/TestServer.h"
#include "tunnel/client/ws/WebSocket.h"

using namespace ravlin;

namespace {

class RecordingSink : public client::ResponseSink {
public:
    void Close() override { closed = true; }
    client::task<> SendBinary(std::string_view bytes) override {
        sent += bytes;
        co_return;
    }
    client::task<> SendText(std::string_view bytes) override {
        sent += bytes;
        co_return;
    }
    std::string sent;
    bool closed = false;
};

class IdLogger : public client::RequestLogger {
public:
    Handle LogRequest(const std::string&) override { return nullptr; }
    void LogResponse(const Handle&, const std::string&) override {}
    void LogResponseByID(const std::string& id, const std::string& raw) override { byID[id] = raw; }
    std::map<std::string, std::string> byID;
};

psr7::Request request(const std::string& text) { return *psr7::ParseRequest(text); }

struct Checked {
    bool passed;
    std::string answer;
};

Checked basic(client::Authenticator& auth, const std::string& text) {
    ravlin::testing::IoThread io;
    auto sink = std::make_shared<RecordingSink>();
    auto r = io.run(auth.checkBasicAuthentication(request(text), sink));
    if (!r) {
        EXPECT_TRUE(sink->closed);
    }
    return {r.has_value(), sink->sent};
}

Checked magic(client::Authenticator& auth, const std::string& text) {
    ravlin::testing::IoThread io;
    auto sink = std::make_shared<RecordingSink>();
    auto r = io.run(auth.checkMagicAuthentication(request(text), sink));
    if (!r) {
        EXPECT_TRUE(sink->closed);
    }
    return {r.has_value(), sink->sent};
}

std::string basicHeader(const std::string& name, const std::string& userPassword) {
    return "GET / HTTP/1.1\r\nHost: a\r\n" + name + ": Basic " + ws::base64(userPassword) + "\r\n\r\n";
}

std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

TEST(Auth, BasicCredentials) {
    client::Configuration config("t.example", 443, "k", std::string("ann:s3cret:ignored"));
    client::Authenticator auth(config, nullptr, {});
    for (std::string name : {"authorization", "Authorization", "AUTHORIZATION"})
        EXPECT_TRUE(basic(auth, basicHeader(name, "ann:s3cret")).passed) << name;
    // Line breaks, missing padding and stray characters in the Base64 are skipped.
    EXPECT_TRUE(basic(auth, "GET / HTTP/1.1\r\nHost: a\r\nAuthorization: Basic YW5u\tOnMz*Y3JldA\r\n\r\n").passed);
    for (std::string wrong : {"ann:s3cre", "ann:s3cret:ignored", "bob:s3cret", "ann", ""}) {
        auto r = basic(auth, basicHeader("Authorization", wrong));
        EXPECT_FALSE(r.passed) << wrong;
        EXPECT_EQ(r.answer, "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=Ravlin\r\n\r\nUnauthorized");
    }
    EXPECT_FALSE(basic(auth, "GET / HTTP/1.1\r\nHost: a\r\n\r\n").passed);

    // A setting without a colon protects nothing.
    client::Configuration open("t.example", 443, "k", std::string("justone"));
    client::Authenticator none(open, nullptr, {});
    EXPECT_TRUE(basic(none, "GET / HTTP/1.1\r\nHost: a\r\n\r\n").passed);
}

TEST(Auth, MagicLoginAndCookies) {
    client::Configuration config("t.example", 443, "k", std::nullopt,
                                 std::string("@team.example, 0, boss@else.example"));
    IdLogger logger;
    std::vector<std::pair<std::optional<std::string>, std::string>> shown;
    client::Authenticator auth(config, &logger, [&](const std::optional<std::string>& e, const std::string& r) {
        shown.emplace_back(e, r);
        return std::string("PAGE");
    });

    // Without a cookie: the login page, redirecting back to where the visitor was going.
    auto page = magic(auth, "GET /admin?x=1 HTTP/1.1\r\nHost: a\r\nX-Ravlin-Request-Id: r7\r\n\r\n");
    EXPECT_FALSE(page.passed);
    EXPECT_EQ(page.answer,
              "HTTP/1.1 401 Unauthorized\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Length: 4\r\n\r\nPAGE");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_FALSE(shown[0].first);
    EXPECT_EQ(shown[0].second, "/admin?x=1");
    EXPECT_EQ(logger.byID["r7"], page.answer);

    auto login = [&](const std::string& form) {
        return magic(auth,
                     "post /__ravlin_magic_login HTTP/1.1\r\nHost: a\r\nContent-Type: "
                     "application/x-www-form-urlencoded\r\nContent-Length: " +
                         std::to_string(form.size()) + "\r\n\r\n" + form);
    };
    auto bad = login("email=nope&redirect_url=%2Fdocs");
    EXPECT_FALSE(bad.passed);
    EXPECT_EQ(shown.back().first, "Please enter a valid email address.");
    EXPECT_EQ(shown.back().second, "/docs");
    login("email=eve%40other.example&redirect_url=https%3A%2F%2Fevil.example%2F");
    EXPECT_EQ(shown.back().first, "This email address is not authorized to access this site.");
    EXPECT_EQ(shown.back().second, "/");
    login("email=0&redirect_url=%2F%2Fevil.example");
    EXPECT_EQ(shown.back().second, "/");

    for (std::string allowed : {"Ann@Team.Example", "boss@else.example"}) {
        auto ok = login("email=" + allowed + "&redirect_url=%2Fdocs");
        ASSERT_TRUE(ok.answer.starts_with("HTTP/1.1 302 Found\r\nLocation: /docs\r\nSet-Cookie: ravlin_magic_auth="))
            << ok.answer;
        EXPECT_TRUE(ok.answer.ends_with("; Path=/; Max-Age=604800; HttpOnly; SameSite=Lax\r\n\r\n")) << ok.answer;
        auto start = ok.answer.find("ravlin_magic_auth=") + 18;
        std::string value = ok.answer.substr(start, ok.answer.find(';', start) - start);
        EXPECT_TRUE(client::base64DecodeLenient(value).starts_with(allowed + "|"));
        auto in = magic(auth, "GET / HTTP/1.1\r\nHost: a\r\ncookie: other=1; ravlin_magic_auth=" + value + "\r\n\r\n");
        EXPECT_TRUE(in.passed) << allowed;
        EXPECT_EQ(in.answer, "");
    }

    // Age limits, tampering, and cookies of another run.
    auto withCookie = [](const std::string& v) {
        return "GET / HTTP/1.1\r\nHost: a\r\nCookie: ravlin_magic_auth=" + v + "\r\n\r\n";
    };
    std::int64_t t = now();
    auto cookieAt = [&](std::int64_t issued) { return auth.cookieValue("ann@team.example", issued); };
    EXPECT_TRUE(auth.hasValidCookie(request(withCookie(cookieAt(t - 604800))), t));
    EXPECT_FALSE(auth.hasValidCookie(request(withCookie(cookieAt(t - 604801))), t));
    EXPECT_TRUE(auth.hasValidCookie(request(withCookie(cookieAt(t + 60))), t));
    std::string decoded = client::base64DecodeLenient(cookieAt(t));
    std::string forged = decoded;
    forged.replace(0, 3, "eve");
    EXPECT_FALSE(auth.hasValidCookie(request(withCookie(ws::base64(forged))), t));
    std::string flipped = decoded;
    flipped.back() = flipped.back() == 'a' ? 'b' : 'a';
    EXPECT_FALSE(auth.hasValidCookie(request(withCookie(ws::base64(flipped))), t));
    EXPECT_FALSE(auth.hasValidCookie(request(withCookie(ws::base64(decoded + "|x"))), t));
    client::Authenticator nextRun(config, &logger, {});
    EXPECT_FALSE(nextRun.hasValidCookie(request(withCookie(cookieAt(t))), t));

    EXPECT_TRUE(auth.emailAllowed("x@team.example"));
    EXPECT_FALSE(auth.emailAllowed("x@team.example.org"));
    EXPECT_FALSE(auth.emailAllowed("0"));
    client::Configuration anyone("t.example", 443, "k", std::nullopt, std::string(""));
    EXPECT_TRUE(client::Authenticator(anyone, nullptr, {}).emailAllowed("who@ever.example"));
}

TEST(Auth, EmailAddresses) {
    struct Case {
        std::string address;
        bool valid;
    } cases[] = {
        {"ann@example.com", true},
        {std::string(64, 'a') + "@example.com", true},
        {std::string(65, 'a') + "@example.com", false},
        {"\"a\\\"b\"@example.com", true},
        {"first.last@xn--bcher-kva.example", true},
        {"a@[192.168.0.1]", true},
        {"a@[256.1.1.1]", false},
        {"a@[IPv6:2001:db8:0:0:0:0:0:1]", true},
        {"a@[ipv6:2001:db8::1]", true},
        {"a@[IPv6:::ffff:192.0.2.1]", true},
        {"a@[IPv6:1:2:3:4:5:6:192.0.2.1]", true},
        {"a@[IPv6:1:2:3:4:5:6:7]", false},
        {"a@localhost", false},
        {"a..b@example.com", false},
        {"a@-example.com", false},
        {"a@" + std::string(64, 'b') + ".com", false},
        {"no-at-sign", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(client::validEmail(c.address), c.valid) << c.address;
}

TEST(Auth, Helpers) {
    std::string r = client::RandomString(32);
    EXPECT_EQ(r.size(), 32u);
    EXPECT_TRUE(std::all_of(r.begin(), r.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }));
    EXPECT_NE(r, client::RandomString(32));
    EXPECT_EQ(client::base64DecodeLenient("aGVsbG8"), "hello");
    EXPECT_EQ(client::base64DecodeLenient("aGVsbG8=\n"), "hello");
    EXPECT_EQ(client::base64DecodeLenient("aGVsbG8xZ"), "hello1");
    EXPECT_EQ(client::base64DecodeLenient("!!!"), "");
}
