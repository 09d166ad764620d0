// Finding a project's Ostrel site by its origin remote: the remote's normal form, git against real repositories,
// the walk over two accounts with its tie-break and shared enumeration, the placement of a match through
// organisation probes, the account of a link, the listings, and the notice on a private session bus.
#include <QDBusConnection>

#include "platform/dispatch/Dispatch.h"

#include "app/foundation/Analytics.h"
#include "app/foundation/AppState.h"
#include "app/foundation/PlixNotificationCenter.h"
#include "app/integrations/tests/OstrelDeployFixture.h"
#include "platform/notify/DBusNotificationSink.h"
#include "platform/notify/tests/FakeNotificationServer.h"

namespace plix {
namespace {

using namespace plix::testing;
using Controller = OstrelDeployController;

// Nothing here needs git or a network, so each remote is a plain string. Scheme, user, host and
// port go, letters become lower case and a final .git is cut: the first row ends as owner/repo.
// The row ending in ".git/" keeps .git, because the slash stands after the suffix. Without a
// scheme or a colon there is no host to tell apart, so github.com stays as the first part of the
// path. A path of one part, or blank text, is no remote.
TEST(OstrelRemote, NormalFormsOfRemotes) {
    const std::pair<const char*, std::optional<QString>> cases[] = {
        {"ssh://git@github.com:2222/Owner/Repo.git", "owner/repo"},
        {"git@github.com:Owner/Repo.git", "owner/repo"},
        {"https://github.com/Owner/Repo", "owner/repo"},
        {"https://github.com/Owner/Repo.git\n", "owner/repo"},
        {"https://github.com/owner/repo.git/", "owner/repo.git"},
        {"https://github.com/repo", std::nullopt},
        {"github.com/Owner/Repo", "github.com/owner/repo"},
        {"", std::nullopt},
        {" \n", std::nullopt},
    };
    // The remote is streamed into the message because all rows share this one expectation; a
    // failing row would otherwise be hard to tell from its neighbours.
    for (const auto& [remote, expected] : cases) EXPECT_EQ(Controller::normalizedRemote(remote), expected) << remote;
}

TEST(OstrelRemote, GitReadsTheOriginOfARepositoryOnly) {
    const QString withOrigin = testing::OstrelDeployFixture::siteFolder("git@github.com:Acme/Shop.git");
    // The answer is git's raw output, with its line end and capitals. Trimming and lower-casing
    // belong to normalizedRemote, which is why its table has a row ending in a newline.
    EXPECT_EQ(Controller::readOriginRemote(withOrigin), QString("git@github.com:Acme/Shop.git\n"));
    const QString noOrigin = QString::fromStdString(testing::makeTempDir("bare"));
    testing::OstrelDeployFixture::git(noOrigin, {"init", "-q"});
    EXPECT_EQ(Controller::readOriginRemote(noOrigin), std::nullopt) << "no origin";
    EXPECT_EQ(Controller::readOriginRemote(QString::fromStdString(testing::makeTempDir("plain"))), std::nullopt)
        << "not a repository";
    // A folder that does not exist gives the same empty answer as a folder without a repository,
    // so a caller needs no check of its own beforehand.
    EXPECT_EQ(Controller::readOriginRemote("/nonexistent/folder"), std::nullopt);
    // An answer beyond the cap is no remote, rather than a cut one.
    const QString huge = testing::OstrelDeployFixture::siteFolder("https://example.com/" + QString(70 * 1024, 'a'));
    // The remote is 20 characters of prefix and 71680 of filler. A cut answer would still look
    // like a valid address and could match a wrong site, so nothing is returned at all.
    EXPECT_EQ(Controller::readOriginRemote(huge), std::nullopt);

    // Off the main thread, answered on it.
    std::optional<std::optional<QString>> answer;
    // The outer optional says that the callback has run, the inner one whether there is a remote.
    // With a single optional, an answer of "no remote" would look like no answer yet.
    Controller::gitRemote(withOrigin, [&](std::optional<QString> remote) {
        EXPECT_TRUE(platform::dispatch::isMainThread());
        answer = remote;
    });
    // The answer is delivered on the main thread, which is also the thread waiting here, so the
    // wait has to let that thread's queued work run. It is an ASSERT because the next line
    // dereferences the answer.
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, QString("git@github.com:Acme/Shop.git\n"));
}

class OstrelDetection : public testing::OstrelDeployFixture {
protected:
    // Turns the callback into a return value. After a timeout the caller gets nullopt, the same
    // value as "no site found", so the expectation on the wait is what tells the two apart in the
    // test's output.
    std::optional<DetectedOstrelSite> detect(const QString& folder, bool force = false) {
        std::optional<std::optional<DetectedOstrelSite>> result;
        Controller::detect(folder, force, [&](auto found) { result = found; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return result.value_or(std::nullopt);
    }
};

TEST_F(OstrelDetection, TheEarlierAccountsSiteWinsAndResultsAreCachedFor600Seconds) {
    auto first = addAccount("token-a");
    auto second = addAccount("token-b");
    // Only site 5 of this account has the folder's remote; site 4 must be passed over. The second
    // account matches as well, with site 9, which makes the order of the accounts decide.
    api->answerFor("token-a", sitesTarget, 200,
                   listing({siteResource(4, "blog.example", "git@github.com:acme/blog.git"),
                            siteResource(5, "shop.example", "https://github.com/Acme/Shop.git", "acme", 3)}));
    api->answerFor("token-b", sitesTarget, 200,
                   listing({siteResource(9, "shop-b.example", "git@github.com:acme/shop.git", "beta", 8)}));
    // An ssh address with a port, while the listing has an https one ending in .git. They are
    // equal only as normal forms, both acme/shop.
    const QString folder = siteFolder("ssh://git@github.com:22/Acme/Shop");
    EXPECT_EQ(detect(folder), (DetectedOstrelSite{"acme", 3, 5, "shop.example", first->id}));
    // The second account is read even though the first already has a match: the listings are
    // gathered first and the choice is made afterwards.
    EXPECT_EQ(api->count("GET", sitesTarget), 2u) << "one listing per account";

    // Within 600 s the listing is reused; at 600 s it is read again; a forced detection always reads.
    now = now.addSecs(599);
    // The fixture's clock is moved by hand, so no real time passes. The counts are totals, growing
    // by two for each enumeration: 2, 4, 6. Reuse at 599 s does not renew the listing's age, or
    // the detection one second later would be answered from the cache too.
    EXPECT_TRUE(detect(folder));
    EXPECT_EQ(api->count("GET", sitesTarget), 2u);
    now = now.addSecs(1);
    EXPECT_TRUE(detect(folder));
    EXPECT_EQ(api->count("GET", sitesTarget), 4u);
    EXPECT_TRUE(detect(folder, true));
    EXPECT_EQ(api->count("GET", sitesTarget), 6u);

    // The first account's listing failing drops its sites only.
    api->answerFor("token-a", sitesTarget, 500, "{}");
    // Forced, because the listing read just before is still fresh and would hide the failure. With
    // the first account's sites gone, the second account's match wins, and its own organisation,
    // server and account id come with it.
    EXPECT_EQ(detect(folder, true), (DetectedOstrelSite{"beta", 8, 9, "shop-b.example", second->id}));
    EXPECT_EQ(detect(siteFolder("git@github.com:acme/unknown.git"), true), std::nullopt);
    EXPECT_EQ(detect(siteFolder()), std::nullopt) << "not a repository";
}

TEST_F(OstrelDetection, AMatchWithoutPlacementIsPlacedThroughTheOrganisationsOrGivesNothing) {
    auto account = addAccount("token-a");
    // Two organisations to probe, in this order. The slug of the one that knows the site becomes
    // the organisation of the result.
    api->answer(target("orgs?page%5Bsize%5D=100"), 200,
                listing({R"({"id":"1","attributes":{"slug":"one"}})", R"({"id":"2","attributes":{"slug":"two"}})"}));
    // A successful status is not enough: the document holds id 6 where 5 was asked for, so this
    // organisation must be passed over and the next one tried.
    api->answer(target("orgs/one/sites/5"), 200, R"({"data":{"id":6,"attributes":{"server_id":4}}})");  // another site
    api->answer(target("orgs/two/sites/5"), 200, R"({"data":{"id":5,"attributes":{"server_id":9}}})");
    // An empty organisation and server 0 mean that the listing does not say where the site lives,
    // which is what sends the detection to the probes.
    api->answer(sitesTarget, 200, listing({siteResource(5, "shop.example", "git@github.com:acme/shop.git", "", 0)}));
    const QString folder = siteFolder("git@github.com:acme/shop.git");
    // The result is put together from two sources: "two" is the slug of the organisation that
    // answered and 9 the server_id in its document, while site 5 and its domain come from the
    // listing.
    EXPECT_EQ(detect(folder), (DetectedOstrelSite{"two", 9, 5, "shop.example", account->id}));

    // A first match that cannot be placed gives nothing, although a later site would match.
    api->answer(target("orgs/two/sites/5"), 404, "{}");
    api->answer(sitesTarget, 200,
                listing({siteResource(5, "shop.example", "git@github.com:acme/shop.git", "", 0),
                         siteResource(7, "shop2.example", "git@github.com:acme/shop.git", "acme", 3)}));
    // Site 5 is the first match and ends the search, although site 7 already carries acme and
    // server 3 and would need no probe. Forced, since the earlier listing is still cached.
    EXPECT_EQ(detect(folder, true), std::nullopt);
    EXPECT_EQ(api->count("GET", target("orgs/acme/sites/7")), 0u);
}

TEST_F(OstrelDetection, DetectionsMeanwhileShareOneEnumerationAForcedOneToo) {
    addAccount("token-a");
    api->answer(sitesTarget, 200, listing({siteResource(5, "shop.example", "git@github.com:acme/shop.git")}));
    // Holding the answer back keeps the enumeration open while the three detections start.
    // Otherwise the first could finish early, and the later ones would test the cache instead of
    // the sharing.
    api->hold(sitesTarget);
    std::vector<std::optional<DetectedOstrelSite>> results;
    const QString shop = siteFolder("git@github.com:acme/shop.git");
    const QString other = siteFolder("git@github.com:acme/other.git");
    Controller::detect(shop, false, [&](auto found) { results.push_back(found); });
    Controller::detect(other, false, [&](auto found) { results.push_back(found); });
    // Forcing skips a finished listing, not one under way: this call joins the running
    // enumeration, whose data will be as new as any it could ask for.
    Controller::detect(shop, true, [&](auto found) { results.push_back(found); });
    // Each detection reads its remote off the main thread first: all three must have joined before the answer.
    ASSERT_TRUE(waitUntil([&] { return Controller::enumerationWaiters() == 3; }));
    // Three waiters do not prove that the request has reached the server yet, so its arrival is
    // awaited separately before the count is relied on.
    ASSERT_TRUE(waitUntil([&] { return api->count("GET", sitesTarget) == 1; }));
    EXPECT_EQ(Controller::enumerations(), 1);
    api->release(sitesTarget);
    ASSERT_TRUE(waitUntil([&] { return results.size() == 3; }));
    // The folder with the unknown remote is the one empty result; the two for the shop both match.
    // The order of the results is left open, since each detection reads its remote off the main
    // thread.
    EXPECT_EQ(std::count(results.begin(), results.end(), std::nullopt), 1);
    EXPECT_EQ(api->count("GET", sitesTarget), 1u);
    EXPECT_EQ(Controller::enumerations(), 1);
}

TEST_F(OstrelDetection, TheAccountOfALink) {
    auto first = addAccount("token-a");
    // A null pointer means that no account could be chosen, and the outer optional that the
    // callback has run. Both are needed because null is an expected answer in several cases below.
    auto choose = [&](const OstrelRemoteLink& link) {
        std::optional<std::shared_ptr<Integration>> chosen;
        Controller::integrationFor(link, [&](auto account) { chosen = account; });
        EXPECT_TRUE(waitUntil([&] { return chosen.has_value(); }));
        return chosen.value_or(nullptr);
    };
    // The link's fields are domain, organisation, server, site and account id. With all but the
    // domain empty, an account can be chosen only while there is just one; after the second is
    // added the same link gives null.
    EXPECT_EQ(choose({"shop.example", {}, {}, {}, {}}), first) << "the only account";
    auto second = addAccount("token-b");
    EXPECT_EQ(choose({"shop.example", {}, {}, {}, {}}), nullptr) << "two accounts and nothing to choose by";
    // The project file holds the id as text that a person may edit, so its letter case must not
    // matter.
    EXPECT_EQ(choose({"shop.example", {}, {}, {}, second->idText().toLower()}), second);
    EXPECT_EQ(choose({"shop.example", {}, {}, {}, second->idText()}), second);

    // By organisation: probed in order, remembered, and a remembered account that has gone is probed again.
    api->answerFor("token-a", target("orgs?page%5Bsize%5D=100"), 200,
                   listing({R"({"id":"1","attributes":{"slug":"one"}})"}));
    api->answerFor("token-b", target("orgs?page%5Bsize%5D=100"), 200,
                   listing({R"({"id":"2","attributes":{"slug":"acme"}})"}));
    // The first account lists only the organisation "one", so the probe moves on to the second,
    // which has acme. The link carries no account id, so the organisation alone decides.
    EXPECT_EQ(choose({"shop.example", "acme", 3, 5, {}}), second);
    EXPECT_EQ(Controller::orgAccountCache().value("acme"), second->id);
    // Forgetting the requests seen so far lets the next check demand an empty list, which proves
    // that the repeated question caused no request of any kind.
    api->clearSeen();
    EXPECT_EQ(choose({"shop.example", "acme", 3, 5, {}}), second);
    EXPECT_TRUE(api->targets().empty()) << "answered from the map";
    // A random id stands for an account that has since been removed. The entry must not lead to
    // null: the probe runs again and overwrites it with the account that has the organisation.
    Controller::orgAccountCache().insert("one", QUuid::createUuid());
    EXPECT_EQ(choose({"shop.example", "one", 3, 5, {}}), first);
    EXPECT_EQ(Controller::orgAccountCache().value("one"), first->id);
    EXPECT_EQ(choose({"shop.example", "nobody", 3, 5, {}}), nullptr);
}

TEST_F(OstrelDetection, ListingsAndTheLatestDeployment) {
    auto account = addAccount("token-a");
    api->answer(target("orgs/acme%20corp/servers?page%5Bsize%5D=100"), 200,
                listing({R"({"id":1,"attributes":{"name":"beta"}})", R"({"id":2,"attributes":{"name":"Alpha"}})",
                         R"({"id":3,"attributes":{"name":"alpha"}})"}));
    std::optional<std::expected<QList<OstrelServer>, OstrelError>> servers;
    Controller::servers(account, "acme corp", [&](auto listed) { servers = listed; });
    ASSERT_TRUE(waitUntil([&] { return servers.has_value(); }));
    ASSERT_TRUE(*servers);
    QList<qint64> order;
    for (const auto& server : **servers) order << server.id;
    // The order is by name, not the service's 1, 2, 3: Alpha and alpha come before beta, which was
    // sent first.
    EXPECT_EQ(order, (QList<qint64>{2, 3, 1}));

    const std::string deployments = target("orgs/acme/servers/3/sites/5/deployments?page%5Bsize%5D=100");
    api->answer(
        deployments, 200,
        listing({R"({"id":7,"attributes":{"status":"finished"}})", R"({"id":12,"attributes":{"status":"first"}})",
                 R"({"id":"12","attributes":{"status":"second"}})", R"({"id":9,"attributes":{"status":"failed"}})"}));
    // Can be called again after the service's answer has been changed. If no callback comes, an
    // error is returned instead of an empty success, so a timeout cannot pass for "no
    // deployments".
    auto latest = [&] {
        std::optional<std::expected<std::optional<OstrelDeploymentSummary>, OstrelError>> result;
        Controller::latestDeployment(account, "acme", 3, 5, [&](auto found) { result = found; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return result.value_or(std::unexpected(OstrelError{OstrelError::Kind::unknown, {}}));
    };
    auto found = latest();
    ASSERT_TRUE(found && *found);
    // The highest id counts, not the position: 12 stands between 7 and 9. The id given as the
    // string "12" reads as the same number, and on such a tie the earlier entry stays, hence
    // "first".
    EXPECT_EQ((*found)->id, 12);
    EXPECT_EQ((*found)->status, "first");
    api->answer(deployments, 200, listing({}));
    found = latest();
    ASSERT_TRUE(found);
    // An empty listing is a success without a deployment, while the 403 below is an error. Callers
    // can so tell a site that was never deployed from one they may not read.
    EXPECT_FALSE(*found);
    api->answer(deployments, 403, "{}");
    EXPECT_FALSE(latest());

    // The deployment page: slug and server name as one path segment each.
    api->answer(target("orgs/acme%20corp/servers/3"), 200, R"({"data":{"attributes":{"name":"web 1/a"}}})");
    std::optional<std::optional<QUrl>> url;
    // Server 3 is looked up first, because the page address holds the server's name and not its
    // id; 42 is the site and 7 the deployment.
    Controller::deploymentURL(account, "acme corp", 3, 42, 7, [&](auto page) { url = page; });
    ASSERT_TRUE(waitUntil([&] { return url.has_value(); }));
    ASSERT_TRUE(*url);
    // The slash inside the name "web 1/a" must become %2F. Left as it is, it would split the name
    // into two path segments and lead to another page.
    EXPECT_EQ((*url)->toString(QUrl::FullyEncoded), fake.address + "/acme%20corp/web%201%2Fa/42/deployments/7");
    // Without the reset the next wait would end at once on the previous page.
    url.reset();
    Controller::deploymentURL(account, "acme corp", 4, 42, std::nullopt, [&](auto page) { url = page; });
    ASSERT_TRUE(waitUntil([&] { return url.has_value(); }));
    EXPECT_FALSE(*url) << "no server document";
}

struct RecordingOpener {
    std::vector<QUrl> opened;
    // The first function captures this recorder by pointer, so the recorder has to outlive
    // whatever holds the opener. The tests declare it before the notification delegate, which is
    // therefore destroyed first.
    DesktopOpener opener() {
        return {[this](const QUrl& url) { opened.push_back(url); },
                [](const QUrl&, std::function<void(bool)> done) { done(false); }};
    }
};

class DeploymentNotice : public platform::notify::DBusFixture {};

TEST_F(DeploymentNotice, ReachesTheNotificationServerAndItsClickOpensThePage) {
    platform::notify::UserNotificationCenter center(std::make_unique<platform::notify::DBusNotificationSink>(*client));
    AnalyticsClient analytics;
    RecordingOpener opener;
    PlixNotificationCenter delegate(center, AppState::shared(), analytics, opener.opener(), nullptr);
    // Clearing the delegate lets the later check show that posting a notice installs it. Without a
    // delegate a click would have nobody to open the page.
    center.setDelegate(nullptr);
    const QUrl page("https://ostrel.example/acme/web-1/42/deployments/7");
    Controller::postDeploymentNotice(center, delegate, "shop.example", page);
    Controller::postDeploymentNotice(center, delegate, "blog.example", std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return center.pendingCount() == 2; }));
    EXPECT_EQ(center.delegate(), &delegate);
    // Sent without waiting for the server: its calls and answers follow.
    std::vector<platform::notify::FakeNotificationServer::Call> calls;
    ASSERT_TRUE(waitUntil([&] {
        serverEmits([&] { calls = {server.calls.begin(), server.calls.end()}; });
        // Two calls at the server are not enough. The sink must also have received both answers,
        // since the clicks below name the notices by the ids in them.
        return calls.size() == 2 &&
               static_cast<platform::notify::DBusNotificationSink&>(center.sink()).waitingCount() == 0;
    }));
    EXPECT_EQ(calls[0].summary, "Quandor Ostrel");
    EXPECT_EQ(calls[0].body, "shop.example has been deployed successfully.");
    // A click on the notice itself is reported under the action key "default", so the notice has
    // to offer that action.
    EXPECT_TRUE(calls[0].actions.contains("default"));
    EXPECT_EQ(calls[1].body, "blog.example has been deployed successfully.");

    // The ids the server gave: 101 and 102.
    serverEmits([&] { emit server.ActionInvoked(102, "default"); });
    // The notice with a page is clicked second on purpose. Once its page has been opened, the
    // earlier click has been sent too, and a wrong opening for it would show in the list.
    serverEmits([&] { emit server.ActionInvoked(101, "default"); });
    ASSERT_TRUE(waitUntil([&] { return !opener.opened.empty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(opener.opened, std::vector<QUrl>{page}) << "the notice without an address opens nothing";
}

TEST(DeploymentNoticeWithoutServer, IsDroppedSilently) {
    // A private bus on which no notification service is started, so the call fails whatever the
    // desktop running the test offers.
    platform::notify::PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty());
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address, "no-server");
    {
        // The inner block destroys the center and its sink before the connection they use is
        // closed by name.
        platform::notify::UserNotificationCenter center(
            std::make_unique<platform::notify::DBusNotificationSink>(connection));
        AnalyticsClient analytics;
        RecordingOpener opener;
        PlixNotificationCenter delegate(center, AppState::shared(), analytics, opener.opener(), nullptr);
        Controller::postDeploymentNotice(center, delegate, "shop.example", QUrl("https://ostrel.example/x"));
        // The failed notice must leave the pending list, or it would stay there for the life of
        // the center. EXPECT instead of ASSERT lets the test go on to close the connection.
        EXPECT_TRUE(waitUntil([&] { return center.pendingCount() == 0; }));
    }
    QDBusConnection::disconnectFromBus("no-server");
}

}  // namespace
}  // namespace plix
