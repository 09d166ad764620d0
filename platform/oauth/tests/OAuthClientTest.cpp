#include "platform/oauth/OAuthClient.h"

#include <QRegularExpression>
#include <QUrlQuery>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/oauth/tests/FakeOAuthServer.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/RootOnly.h"

namespace {

using platform::oauth::Credential;
using platform::oauth::Error;
using platform::oauth::OAuthClient;
using plix::testing::FakeOAuthServer;
using plix::testing::StandInBrowser;
using plix::testing::waitUntil;

// Collects what a completion delivers so that a test can wait on `done` and then look at the
// result. The returned function captures `this`, so the object must stay in place and outlive the
// request it was passed to.
struct Outcome {
    bool done = false;
    std::optional<Credential> credential;
    std::optional<Error> error;
    platform::oauth::Completion completion() {
        return [this](std::optional<Credential> c, std::optional<Error> e) {
            done = true;
            credential = std::move(c);
            error = std::move(e);
        };
    }
};

// The secret is empty, so the Basic credentials are the base64 of "plix:", which is the "cGxpeDo="
// expected further down. The fake server has its address once constructed, so it must be created
// first.
OAuthClient makeClient(const FakeOAuthServer& fake) {
    return OAuthClient({QStringLiteral("plix"), QString(), fake.address + QStringLiteral("/oauth/authorize"),
                        fake.address + QStringLiteral("/oauth/token")});
}

// QUrlQuery leaves a plus sign as it is instead of reading it as a blank, so a value with blanks
// compares equal only if the client sent them percent-encoded.
QUrlQuery form(const std::string& body) { return QUrlQuery(QString::fromStdString(body)); }

TEST(OAuthClient, PkceAndStateAreWellFormed) {
    // RFC 7636's own example.
    EXPECT_EQ(OAuthClient::s256(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    const auto pkce = OAuthClient::makePkce();
    ASSERT_TRUE(pkce);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9._~-]{64}$")).match(pkce->verifier).hasMatch());
    EXPECT_EQ(pkce->challenge, OAuthClient::s256(pkce->verifier));
    const QString a = OAuthClient::makeState(), b = OAuthClient::makeState();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9]{20}$")).match(a).hasMatch()) << a.toStdString();
    // With 62 possible characters in 20 places, two equal states by chance are out of the
    // question; equality would mean the generator repeats itself.
    EXPECT_NE(a, b);
}

TEST(OAuthClient, CodeGrantThroughTheBrowserWithBasicAuthAndTheVerifier) {
    FakeOAuthServer fake;
    fake.with([](auto& s) {
        s.tokenAnswer = R"({"access_token":"at","refresh_token":"rt","expires_in":3600,"user":{"name":"Ada"}})";
    });
    // Installs itself as the URL opener for its lifetime. Being declared after the server, it is
    // destroyed first and puts the previous opener back while the server still exists.
    StandInBrowser browser;
    OAuthClient client = makeClient(fake);
    const auto pkce = *OAuthClient::makePkce();
    const QString state = OAuthClient::makeState();
    Outcome outcome;
    client.authorize(QStringLiteral("https://plix.example/integrations/ravlin"), QStringLiteral("user:view site:meta"),
                     state, pkce, outcome.completion());
    ASSERT_TRUE(waitUntil([&] { return outcome.done; }));
    ASSERT_TRUE(outcome.credential) << outcome.error->description().toStdString();
    EXPECT_EQ(outcome.credential->accessToken, "at");
    EXPECT_EQ(outcome.credential->refreshToken, "rt");
    ASSERT_TRUE(outcome.credential->expiresAt);
    // The answer grants 3600 seconds; asking for more than 3500 leaves 100 seconds for the time
    // that passes between the answer and this check.
    EXPECT_GT(*outcome.credential->expiresAt, QDateTime::currentDateTimeUtc().addSecs(3500));
    EXPECT_EQ(outcome.credential->members["user"]["name"], "Ada");

    // The server keeps the query as it was sent, so these checks cover what really went over the
    // wire, including its encoding, and not only what the client meant to build.
    const QUrlQuery asked(QString::fromStdString(fake.with([](auto& s) { return s.authorizeQuery; })));
    EXPECT_EQ(asked.queryItemValue("client_id"), "plix");
    EXPECT_EQ(asked.queryItemValue("response_type"), "code");
    EXPECT_EQ(asked.queryItemValue("redirect_uri", QUrl::FullyDecoded), "https://plix.example/integrations/ravlin");
    EXPECT_EQ(asked.queryItemValue("scope", QUrl::FullyDecoded), "user:view site:meta");
    EXPECT_EQ(asked.queryItemValue("state"), state);
    EXPECT_EQ(asked.queryItemValue("code_challenge_method"), "S256");

    // `with` returns by value, so this is a copy made under the server's lock and can be read
    // freely afterwards.
    const auto seen = fake.with([](auto& s) { return s.tokenRequests; });
    ASSERT_EQ(seen.size(), 1u);
    // "plix" and an empty secret.
    EXPECT_EQ(seen[0].authorization, "Basic cGxpeDo=");
    const QUrlQuery sent = form(seen[0].body);
    EXPECT_EQ(sent.queryItemValue("grant_type"), "authorization_code");
    EXPECT_EQ(sent.queryItemValue("code"), "the-code");
    EXPECT_EQ(sent.queryItemValue("redirect_uri", QUrl::FullyDecoded), "https://plix.example/integrations/ravlin");
    EXPECT_FALSE(sent.hasQueryItem("client_secret"));
    // The server can check the verifier against the challenge it was shown.
    const QString verifier = sent.queryItemValue("code_verifier", QUrl::FullyDecoded);
    EXPECT_EQ(verifier, pkce.verifier);
    // The challenge comes from the server's record of the authorize request, which ties the two
    // separate requests to the same verifier.
    EXPECT_EQ(OAuthClient::s256(verifier).toStdString(), fake.with([](auto& s) { return s.challenge; }));

    // The state was used: the same return again, and a made-up one, complete nothing and send nothing.
    EXPECT_FALSE(OAuthClient::handleCallback(browser.returns.at(0)));
    EXPECT_FALSE(
        OAuthClient::handleCallback(QUrl(QStringLiteral("plix://oauth?code=x&state=") + OAuthClient::makeState())));
    // A return without a state is refused just like one with an unknown state.
    EXPECT_FALSE(OAuthClient::handleCallback(QUrl(QStringLiteral("plix://oauth?code=x"))));
    EXPECT_EQ(fake.with([](auto& s) { return s.tokenRequests.size(); }), 1u);
}

TEST(OAuthClient, AnEmptyScopeLeavesTheParameterOut) {
    FakeOAuthServer fake;
    OAuthClient client = makeClient(fake);
    const QUrl url =
        client.authorizeUrl(QStringLiteral("https://r.example/x"), QString(), QStringLiteral("S"), QStringLiteral("C"));
    EXPECT_FALSE(QUrlQuery(url).hasQueryItem(QStringLiteral("scope"))) << url.toString().toStdString();
}

TEST(OAuthClient, FailuresOfTheFlowAreReportedWithTheirMessages) {
    // A non-empty `denied` makes the authorize endpoint redirect with that error, so the status
    // and answer of such a case are never used.
    struct Case {
        const char* name;
        std::string denied;
        unsigned status;
        std::string answer;
        Error::Kind kind;
        QString message;
    };
    // The oversized answer is valid JSON with a token in it, so only its length can get it
    // refused: 17 bytes before the token, 1048576 for it and 2 after, 19 over the limit.
    const Case cases[] = {
        {"denied", "access_denied", 200, "", Error::Kind::server, "access_denied"},
        {"no access token", "", 200, R"({"token_type":"Bearer"})", Error::Kind::invalidResponse,
         "The token answer has no access token."},
        {"error answer", "", 400, R"({"error":"invalid_grant","error_description":"The code has expired."})",
         Error::Kind::server, "The code has expired."},
        {"not json", "", 502, "<html>", Error::Kind::server, "The token endpoint answered with HTTP 502."},
        {"too large", "", 200, R"({"access_token":")" + std::string(OAuthClient::answerLimit, 'a') + R"("})",
         Error::Kind::network, "The token answer is larger than 1 MiB."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case starts the count of token requests at zero.
        FakeOAuthServer fake;
        fake.with([&](auto& s) {
            s.denied = c.denied;
            s.tokenStatus = c.status;
            s.tokenAnswer = c.answer;
        });
        StandInBrowser browser;
        OAuthClient client = makeClient(fake);
        Outcome outcome;
        client.authorize(QStringLiteral("https://r.example/x"), QString(), OAuthClient::makeState(),
                         *OAuthClient::makePkce(), outcome.completion());
        ASSERT_TRUE(waitUntil([&] { return outcome.done; }));
        EXPECT_FALSE(outcome.credential);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(int(outcome.error->kind), int(c.kind));
        // The message itself is compared, not the description, since it is filled in even for
        // kinds where `carriesMessage` is false, such as `network` and `invalidResponse`.
        EXPECT_EQ(outcome.error->message, c.message);
        // A refusal at the authorize endpoint brings no code, so nothing may be sent to the token
        // endpoint; every other case sends exactly one request and does not retry.
        EXPECT_EQ(fake.with([](auto& s) { return s.tokenRequests.size(); }), c.denied.empty() ? 1u : 0u);
    }
}

TEST(OAuthClient, RefreshGrant) {
    FakeOAuthServer fake;
    fake.with([](auto& s) { s.tokenAnswer = R"({"access_token":"new","refresh_token":"rotated"})"; });
    OAuthClient client = makeClient(fake);
    Outcome outcome;
    client.refresh(QStringLiteral("old refresh"), outcome.completion());
    ASSERT_TRUE(waitUntil([&] { return outcome.done; }));
    ASSERT_TRUE(outcome.credential);
    // The server's new refresh token must replace the one that was sent, or the next refresh would
    // use the old one.
    EXPECT_EQ(outcome.credential->refreshToken, "rotated");
    const auto seen = fake.with([](auto& s) { return s.tokenRequests; });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].authorization, "Basic cGxpeDo=");
    EXPECT_EQ(form(seen[0].body).queryItemValue("grant_type"), "refresh_token");
    EXPECT_EQ(form(seen[0].body).queryItemValue("refresh_token", QUrl::FullyDecoded), "old refresh");
}

// A token address on loopback whose port another account holds: neither the client's credentials nor the refresh
// token go there, and the failure says why.
TEST(OAuthClient, AnotherAccountsListenerOnTheTokenPortHearsNothing) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root to listen as another account";
    const int port = plix::testing::freeLoopbackPort();
    plix::testing::ForeignListener squatter(65534, port, AF_INET, plix::testing::ForeignListener::Serving::answer);
    ASSERT_TRUE(squatter.listening());
    // The authorize address can stay empty because a refresh never uses it.
    OAuthClient client({QStringLiteral("plix"), QStringLiteral("client-secret"), QString(),
                        QStringLiteral("http://127.0.0.1:%1/oauth/token").arg(port)});
    Outcome outcome;
    client.refresh(QStringLiteral("refresh-secret"), outcome.completion());
    ASSERT_TRUE(waitUntil([&] { return outcome.done; }));
    EXPECT_FALSE(outcome.credential);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(int(outcome.error->kind), int(Error::Kind::network));
    EXPECT_EQ(
        outcome.error->message,
        QStringLiteral("the server listening on 127.0.0.1:%1 belongs to another account; nothing was sent").arg(port));
    EXPECT_EQ(squatter.leave(), "");
}

}  // namespace
