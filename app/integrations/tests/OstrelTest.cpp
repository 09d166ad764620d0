// The Ostrel client against a loopback JSON:API of the service's shape (and its OAuth server): the raw request
// targets, paging and its limits, the one renewal after a 401 shared by concurrent requests, the mapping of
// answers to errors, the reconnect flags, and the browser sign-in.
#include <gtest/gtest.h>

#include <QTest>
#include <QUrlQuery>

#include <unistd.h>

#include "app/integrations/tests/AccountsFixture.h"
#include "app/integrations/tests/FakeOstrelApi.h"
#include "app/integrations/Ostrel.h"
#include "platform/oauth/tests/FakeOAuthServer.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using plix::testing::waitUntil;
using Kind = OstrelError::Kind;

// The requests work on an account that SetUp builds in memory and never saves, so a test that
// finds it in the integrations list knows that the client put it there. The API and the token
// endpoint are served by the same fake server at one address.
class OstrelClient : public ::testing::Test {
protected:
    OstrelClient() : fake(plix::testing::FakeOstrelApi::routes(api)) {}
    void SetUp() override {
        integrations = accounts.model.get();
        ostrel = std::make_unique<Ostrel>(*integrations, Ostrel::Settings{fake.address, "https://plix.example", "6"});
        account = std::make_shared<Integration>();
        account->type = "ostrel";
        account->accessToken = "access-1";
        account->refreshToken = "refresh-1";
    }
    // Ends the client before the fixture's members go, while the account model it was built on and
    // the server it talks to still exist.
    void TearDown() override { ostrel.reset(); }
    // Tests give the target with its query still percent-encoded, in the spelling that
    // api->targets() is compared with. Answering a target again changes its answer for later
    // requests.
    void answer(const std::string& target, unsigned status, std::string body) {
        api->answer(target, status, std::move(body));
    }
    std::string api_(const std::string& rest) { return "/api/" + rest; }
    // Turns the asynchronous request into a blocking call. If no callback comes in time, the
    // expectation fails and the caller gets an error of kind unknown, so it never reads an empty
    // optional.
    OstrelResult<std::optional<OstrelDocument>> get(const QString& path) {
        // Three layers: the outer optional is empty until the callback runs, the result holds an
        // error or a success, and the inner optional is empty when a success carries no document,
        // as for a 200 with an empty body.
        std::optional<OstrelResult<std::optional<OstrelDocument>>> result;
        ostrel->request(path, account, [&](auto r) { result = r; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return result.value_or(std::unexpected(OstrelError{Kind::unknown, "no answer"}));
    }
    // The same wait as in get, for a listing: the callback delivers the items of the followed
    // pages as one list, or one error in place of them.
    OstrelResult<QList<OstrelDocument>> all(const QString& path) {
        std::optional<OstrelResult<QList<OstrelDocument>>> result;
        ostrel->fetchAll(path, account, [&](auto r) { result = r; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return result.value_or(std::unexpected(OstrelError{Kind::unknown, "no answer"}));
    }
    // Runs the pending events before looking, so that a change to the flags that is still queued
    // is counted.
    bool flagged() {
        QCoreApplication::processEvents();
        return ostrel->reconnectRequired().contains(account->id);
    }
    // The count runs from the start of the test, since clearSeen() is called on the API's record
    // and not on this one. A test with two renewals therefore expects 1 and then 2. A browser
    // sign-in's code exchange is counted in the same list.
    size_t renewals() {
        return fake.with([](auto& s) { return s.tokenRequests.size(); });
    }
    // Sets what the token endpoint hands out from now on. It does not make the API accept the new
    // access token: that is decided by api->validTokens, which a test sets separately.
    void renewsTo(const std::string& access, const std::string& refresh) {
        fake.with([&](auto& s) {
            s.tokenAnswer =
                R"({"access_token":")" + access + R"(","refresh_token":")" + refresh + R"(","expires_in":60})";
        });
    }

    plix::testing::TestAccounts accounts;
    // Must stay above fake: members are initialised in the order of declaration, and the
    // constructor passes api to the routes that fake is built from.
    std::shared_ptr<plix::testing::FakeOstrelApi> api = std::make_shared<plix::testing::FakeOstrelApi>();
    plix::testing::FakeOAuthServer fake;
    // Borrowed from accounts.model, which owns it, and so valid only as long as accounts is.
    IntegrationViewModel* integrations = nullptr;
    std::unique_ptr<Ostrel> ostrel;
    std::shared_ptr<Integration> account;
};

// Builds one page of a listing, with a resource for each character of ids. The next argument is
// pasted in as raw JSON, so a link needs its own quotes and the last page passes null: page("ab",
// "null") gives {"data":[{"id":"a"},{"id":"b"}],"links":{"next":null}}.
std::string page(const std::string& ids, const std::string& next) {
    std::string data;
    for (char id : ids) data += std::string(data.empty() ? "" : ",") + R"({"id":")" + id + R"("})";
    return R"({"data":[)" + data + R"(],"links":{"next":)" + next + "}}";
}

QStringList ids(const QList<OstrelDocument>& items) {
    QStringList list;
    for (const auto& item : items) list << QString::fromStdString(item["id"].get<std::string>());
    return list;
}

TEST_F(OstrelClient, PagesAreRequestedWithEncodedBracketsAndFollowedInOrder) {
    const std::string base = fake.address.toStdString() + "/api/";
    // The link names its brackets literally, while the second request is expected with %5B and
    // %5D. This shows that the client encodes a link it follows and does not send it as received.
    answer(api_("orgs?page%5Bsize%5D=100"), 200, page("ab", "\"" + base + "orgs?page[number]=2&page[size]=100\""));
    answer(api_("orgs?page%5Bnumber%5D=2&page%5Bsize%5D=100"), 200, page("c", "null"));
    auto listed = all("orgs");
    ASSERT_TRUE(listed) << listed.error().message.toStdString();
    // The items keep the order of the pages: a and b from the first, c from the second.
    EXPECT_EQ(ids(*listed), QStringList({"a", "b", "c"}));
    EXPECT_EQ(api->targets(), (std::vector<std::string>{api_("orgs?page%5Bsize%5D=100"),
                                                        api_("orgs?page%5Bnumber%5D=2&page%5Bsize%5D=100")}));

    // A query of its own is joined with "&"; a page linking to itself ends the listing.
    api->clearSeen();
    // The space in "acme corp" has to become %20 in the path, and since the path already has a
    // query, the page size follows "&" where the first listing had "?".
    const std::string sites = api_("orgs/acme%20corp/sites?include=server&page%5Bsize%5D=100");
    // The next link is the very address just asked for. Followed blindly it would repeat for ever;
    // the listing has to succeed with the one item and a single request.
    answer(sites, 200, page("s", "\"" + base + "orgs/acme%20corp/sites?include=server&page%5Bsize%5D=100\""));
    listed = all(Ostrel::organizationPath("acme corp") + "/sites?include=server");
    ASSERT_TRUE(listed);
    EXPECT_EQ(ids(*listed), QStringList({"s"}));
    EXPECT_EQ(api->targets(), std::vector<std::string>{sites});
}

TEST_F(OstrelClient, ANextLinkToAnotherHostIsRefusedWithNothingSentThere) {
    // Atomic because the handler that raises it runs on the other server's side while the test
    // reads it here.
    std::atomic<int> reached{0};
    platform::http::HttpServer other;
    // Set as the fallback handler with no routes added, so a request to the other server counts
    // whatever its path.
    other.router().unmatched = [&reached](platform::http::Request&) {
        ++reached;
        return platform::http::Response::empty(200);
    };
    // Port 0 lets the system choose, and boundPort() then tells which port to put in the link.
    ASSERT_TRUE(other.start(0));
    // The same host on another port is another origin too.
    answer(api_("orgs?page%5Bsize%5D=100"), 200,
           page("a", "\"http://127.0.0.1:" + std::to_string(*other.boundPort()) + "/api/orgs?page=2\""));
    // The first page is itself a good answer with item a, yet the listing as a whole has to fail:
    // a partial list is not passed off as complete.
    auto listed = all("orgs");
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), OstrelError::api("There was an error communicating with the Ostrel API."));
    EXPECT_EQ(reached.load(), 0);
    EXPECT_EQ(api->targets().size(), 1u);
}

TEST_F(OstrelClient, AnswersMapToDocumentsAndErrors) {
    // One answer of the API and what must come of it. With error set, its kind and message are
    // compared; without it the request must succeed and document is compared instead.
    struct Case {
        const char* what;
        unsigned status;
        std::string body;
        std::optional<OstrelError> error;
        std::optional<std::string> document;  // dumped; none for no document
        bool flags = false;
    };
    const std::string permission = "You don't have permission to access this Ostrel resource.";
    // Two successes without content differ: an empty 200 gives no document at all, a 204 gives a
    // document that is JSON null and dumps as "null". For a 403 the body decides: a missing scope
    // is recognised in any letter case and flags the account, while an empty body gives the
    // permission text and no flag.
    const Case cases[] = {
        {"object", 200, R"({"data":{"id":1}})", {}, R"({"data":{"id":1}})"},
        {"bare scalar", 200, "42", {}, "42"},
        {"empty 200", 200, "", {}, std::nullopt},
        {"204", 204, "", {}, "null"},
        {"scope in any case",
         403,
         R"({"message":"Missing SCOPE: site:manage-deploys"})",
         OstrelError{Kind::scopeRejected, {}},
         {},
         true},
        {"403 without body", 403, "", OstrelError::api(QString::fromStdString(permission)), {}},
        {"404", 404, "{}", OstrelError::api("The resource was not found."), {}},
        {"500", 500, R"({"data":1})", OstrelError::api("There was an error communicating with the Ostrel API."), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        answer(api_("me"), c.status, c.body);
        // A new client for each case, because the scope case flags the account and the 403 after
        // it expects no flag.
        ostrel = std::make_unique<Ostrel>(*integrations, Ostrel::Settings{fake.address, "https://plix.example", "6"});
        auto result = get("me");
        if (c.error) {
            ASSERT_FALSE(result);
            // Compared as numbers, so that a mismatch prints the two values.
            EXPECT_EQ(int(result.error().kind), int(c.error->kind));
            EXPECT_EQ(result.error().message, c.error->message);
        } else {
            ASSERT_TRUE(result) << result.error().message.toStdString();
            EXPECT_EQ(result->has_value(), c.document.has_value());
            if (c.document && *result) {
                EXPECT_EQ((*result)->dump(), *c.document);
            }
        }
        EXPECT_EQ(flagged(), c.flags);
    }
    // No organisation chosen: refused before anything is sent.
    api->clearSeen();
    // The double slash is what a path looks like when the organisation's part is empty.
    auto refused = get("orgs//servers");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (OstrelError{Kind::invalidIntegration, "No Ostrel organization is selected yet."}));
    EXPECT_TRUE(api->targets().empty());
}

// The API's address on loopback, its port held by another account: the bearer token does not go there, and the
// request fails as any request the API does not answer.
TEST_F(OstrelClient, AnotherAccountsListenerOnTheApiPortHearsNothing) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root to listen as another account";
    // The port is free when picked and is then taken by the other account's listener, so the
    // client's address points at a port that is really in use.
    const int port = plix::testing::freeLoopbackPort();
    plix::testing::ForeignListener squatter(65534, port, AF_INET, plix::testing::ForeignListener::Serving::answer);
    ASSERT_TRUE(squatter.listening());
    ostrel = std::make_unique<Ostrel>(
        *integrations, Ostrel::Settings{QStringLiteral("http://127.0.0.1:%1").arg(port), "https://plix.example", "6"});
    const auto result = get("me");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), OstrelError::api("There was an error communicating with the Ostrel API."));
    // What the listener heard until it left: the empty text means that not even a request line,
    // let alone the token, arrived.
    EXPECT_EQ(squatter.leave(), "");
}

TEST_F(OstrelClient, A401IsRenewedOnceAndRetriedWithTheNewToken) {
    answer(api_("me"), 200, R"({"data":{}})");
    // The account still carries access-1, so its first request gets a 401, and the retry can only
    // succeed with the token that the renewal hands out.
    api->validTokens = {"access-2"};
    renewsTo("access-2", "refresh-2");
    ASSERT_TRUE(get("me"));
    {
        // The record of requests is filled by the server while the test runs, so it is read under
        // its mutex. The block ends the lock before the API is used again.
        std::lock_guard lock(api->mutex);
        ASSERT_EQ(api->seen.size(), 2u);
        EXPECT_EQ(api->seen[0].authorization, "Bearer access-1");
        EXPECT_EQ(api->seen[1].authorization, "Bearer access-2");
    }
    EXPECT_EQ(renewals(), 1u);
    const QUrlQuery renewal(QString::fromStdString(fake.with([](auto& s) { return s.tokenRequests[0].body; })));
    EXPECT_EQ(renewal.queryItemValue("grant_type"), "refresh_token");
    EXPECT_EQ(renewal.queryItemValue("refresh_token"), "refresh-1");
    EXPECT_EQ(fake.with([](auto& s) { return s.tokenRequests[0].authorization; }), "Basic Njo=");
    // The renewal writes into the caller's own record, so the next request from it starts with the
    // new tokens.
    EXPECT_EQ(account->refreshToken, "refresh-2");
    // SetUp never stored the account, so its appearance in the list shows that the renewed tokens
    // were saved too. The save is waited for, as it may come after the answer.
    ASSERT_TRUE(waitUntil([&] { return !integrations->integrations().isEmpty(); }));
    EXPECT_EQ(integrations->integrations()[0]->accessToken, "access-2");
    EXPECT_FALSE(flagged());

    // Renewed, and refused again: unauthorized and flagged, after two exchanges.
    api->clearSeen();
    // Neither access-2 nor access-3 is accepted now. The request goes out with access-2, is
    // renewed, goes out with access-3, and must stop there: two requests, and one more renewal on
    // top of the first.
    api->validTokens = {"never"};
    renewsTo("access-3", "refresh-3");
    auto again = get("me");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, Kind::unauthorized);
    EXPECT_EQ(api->targets().size(), 2u);
    EXPECT_EQ(renewals(), 2u);
    EXPECT_TRUE(flagged());
}

TEST_F(OstrelClient, WithoutARefreshTokenA401FlagsTheAccountAfterOneExchange) {
    // With nothing to renew from, the 401 is final: no token request is made and the API is not
    // asked a second time.
    account->refreshToken.clear();
    api->validTokens = {"other"};
    auto result = get("me");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, Kind::unauthorized);
    EXPECT_EQ(api->targets().size(), 1u);
    EXPECT_EQ(renewals(), 0u);
    EXPECT_TRUE(flagged());
    // Other kinds of account are never flagged.
    Integration cloud;
    cloud.type = "quandor-cloud";
    ostrel->markReconnectRequired(cloud);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ostrel->reconnectRequired().contains(cloud.id));
}

TEST_F(OstrelClient, ConcurrentRequestsThatMeetA401ShareOneRenewal) {
    answer(api_("me"), 200, R"({"data":{}})");
    answer(api_("orgs"), 200, R"({"data":[]})");
    answer(api_("servers"), 200, R"({"data":[]})");
    api->validTokens = {"access-2"};
    renewsTo("access-2", "refresh-2");
    // Each holds its own copy of the record, as callers that read the list at different times do.
    auto copy = std::make_shared<Integration>(*account);
    int done = 0, succeeded = 0;
    auto count = [&](auto result) {
        ++done;
        // has_value() adds 1 for a success and 0 for an error, so done and succeeded are equal
        // when no request failed.
        succeeded += result.has_value();
    };
    // Both requests start before the event loop is waited on, and both carry access-1, so each can
    // meet its 401 before a renewal has finished.
    ostrel->request("me", account, count);
    ostrel->request("orgs", copy, count);
    ASSERT_TRUE(waitUntil([&] { return done == 2; }));
    EXPECT_EQ(succeeded, 2);
    EXPECT_EQ(renewals(), 1u);
    // Only one exchange took place, yet the second record has the new refresh token as well: the
    // shared renewal has to update the record of each request that waited for it.
    EXPECT_EQ(copy->refreshToken, "refresh-2");
    // A request sent with the old token after the renewal takes the new one without renewing again.
    auto stale = std::make_shared<Integration>(*copy);
    stale->accessToken = "access-1";
    stale->refreshToken = "refresh-1";
    ostrel->request("servers", stale, count);
    ASSERT_TRUE(waitUntil([&] { return done == 3; }));
    EXPECT_EQ(succeeded, 3);
    EXPECT_EQ(renewals(), 1u);
}

TEST_F(OstrelClient, ASignInStoresTheAccountAndAReconnectKeepsItsOrganization) {
    plix::testing::StandInBrowser browser;
    fake.with([](auto& s) { s.tokenAnswer = R"({"access_token":"signed-in","refresh_token":"r","expires_in":3600})"; });
    api->validTokens = {"signed-in"};
    answer(api_("me"), 200, R"({"data":{"id":"31","attributes":{"name":"Ada","email":"ada@example.test"}}})");
    // Two organisations, so that the choice can be seen: a new sign-in takes the first one listed.
    answer(api_("orgs?page%5Bsize%5D=100"), 200,
           R"({"data":[{"attributes":{"slug":"first","name":"First"}},{"attributes":{"slug":"acme","name":"Acme"}}]})");
    ostrel->connect();
    // connect() returns before the sign-in is done; the account's appearance in the list marks its
    // end.
    ASSERT_TRUE(waitUntil([&] { return integrations->ofType("ostrel").size() == 1; }));
    auto record = integrations->ofType("ostrel")[0];
    EXPECT_EQ(record->name, "Ada");
    EXPECT_EQ(record->email, "ada@example.test");
    // The API sends the id as the text "31", and the record keeps it as a number.
    EXPECT_EQ(record->userId, 31);
    EXPECT_EQ(record->refreshToken, "r");
    EXPECT_TRUE(record->expiresAt);
    EXPECT_EQ(record->organizationSlug, "first");
    const QUrlQuery asked(browser.opened.at(0));
    EXPECT_EQ(asked.queryItemValue("scope", QUrl::FullyDecoded), Ostrel::scopes);
    EXPECT_EQ(asked.queryItemValue("client_id"), "6");
    EXPECT_EQ(asked.queryItemValue("redirect_uri", QUrl::FullyDecoded), "https://plix.example/integrations/ostrel");

    // A flagged account signs in again: same record, its organisation still listed and kept, the flag gone.
    record->organizationSlug = "acme";
    record->organizationName = "Acme";
    ostrel->markReconnectRequired(*record);
    QCoreApplication::processEvents();
    ASSERT_TRUE(ostrel->reconnectRequired().contains(record->id));
    ostrel->connect(record);
    // The number of accounts does not change in a reconnect, so the flag's removal is what tells
    // that it has finished.
    ASSERT_TRUE(waitUntil([&] { return !ostrel->reconnectRequired().contains(record->id); }));
    QCoreApplication::processEvents();
    ASSERT_EQ(integrations->ofType("ostrel").size(), 1);
    EXPECT_EQ(integrations->ofType("ostrel")[0]->id, record->id);
    EXPECT_EQ(integrations->ofType("ostrel")[0]->organizationSlug, "acme");

    // A failed "me" saves nothing.
    answer(api_("me"), 500, "");
    ostrel->connect();
    // The third sign-in of this test, so the third return of the browser and, below, the third
    // token request: the code is exchanged before "me" fails.
    ASSERT_TRUE(browser.waitForReturns(3));
    ASSERT_TRUE(waitUntil([&] { return fake.with([](auto& s) { return s.tokenRequests.size(); }) == 3u; }));
    // Nothing signals that a save did not happen, so a wrong one is given a moment to show itself.
    QTest::qWait(100);
    EXPECT_EQ(integrations->ofType("ostrel").size(), 1);
}

}  // namespace
}  // namespace plix
