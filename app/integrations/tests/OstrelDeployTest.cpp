// The Ostrel deploy controller: refresh with its detection cache under a moved clock, linking a detected site,
// the deployment run against the loopback service to each of its ends, the details load with superseded answers
// dropped, and the manager's one controller per lower-cased path.
#include "app/integrations/OstrelLinks.h"
#include "app/integrations/tests/OstrelDeployFixture.h"
#include "app/sites/TessikSite.h"

namespace plix {
namespace {

using namespace plix::testing;
using Controller = OstrelDeployController;
using Phase = DeployPhase;

class OstrelController : public testing::OstrelDeployFixture {};

TEST_F(OstrelController, RefreshAnswersFromTheCacheFor600SecondsAndDetectsOnlyWhenAsked) {
    const QString folder = siteFolder("git@github.com:acme/shop.git");
    Controller without(folder, "shop");
    EXPECT_FALSE(without.connected());
    ASSERT_TRUE(saveOstrelLink(folder, "shop.example", "acme", 3, 5, std::nullopt));
    without.refresh(true, true);
    EXPECT_FALSE(without.connected());
    EXPECT_EQ(without.links().size(), 1) << "the links are read without an account";
    EXPECT_FALSE(without.detecting());
    removeOstrelLink(folder, "shop.example");

    auto account = addAccount("token-a");
    api->answer(sitesTarget, 200, listing({siteResource(5, "shop.example", "https://github.com/Acme/Shop")}));
    Controller controller(folder, "shop");
    EXPECT_TRUE(controller.connected());
    EXPECT_FALSE(controller.detecting()) << "no detection unless asked";
    controller.refresh(false, true);
    EXPECT_TRUE(controller.detecting());
    ASSERT_TRUE(waitUntil([&] { return !controller.detecting(); }));
    const DetectedOstrelSite shop{"acme", 3, 5, "shop.example", account->id};
    EXPECT_EQ(controller.detected(), shop);
    EXPECT_EQ(api->count("GET", sitesTarget), 1u);

    // Another letter case of the path shares the entry; at 599 s it answers without a task.
    now = now.addSecs(599);
    Controller upper(folder.toUpper(), "shop");
    upper.refresh(false, true);
    EXPECT_FALSE(upper.detecting());
    EXPECT_EQ(upper.detected(), shop);
    // At 600 s a refresh without detect changes nothing and one with detect starts a task.
    now = now.addSecs(1);
    controller.refresh(false, false);
    EXPECT_FALSE(controller.detecting());
    EXPECT_EQ(controller.detected(), shop);
    controller.refresh(false, true);
    EXPECT_TRUE(controller.detecting());
    ASSERT_TRUE(waitUntil([&] { return !controller.detecting(); }));
    EXPECT_EQ(api->count("GET", sitesTarget), 2u);
    // Forced: read again although the cache is fresh.
    controller.refresh(true, true);
    ASSERT_TRUE(waitUntil([&] { return !controller.detecting(); }));
    EXPECT_EQ(api->count("GET", sitesTarget), 3u);

    // A cached "nothing found" also keeps a detection from starting.
    const QString other = siteFolder("git@github.com:acme/other.git");
    Controller nothing(other, "other");
    nothing.refresh(false, true);
    ASSERT_TRUE(waitUntil([&] { return !nothing.detecting(); }));
    EXPECT_FALSE(nothing.detected());
    EXPECT_TRUE(Controller::detectionCache().contains(other.toLower()));
    nothing.refresh(false, true);
    EXPECT_FALSE(nothing.detecting());

    // The account going: the next list refreshes every controller.
    removeAccount(account);
    ASSERT_TRUE(waitUntil([&] { return !controller.connected(); }));
    EXPECT_FALSE(controller.detected());
}

TEST_F(OstrelController, TwoDetectionsMakeOneEnumerationAndALateOneAfterALinkPublishesNothing) {
    addAccount("token-a");
    api->answer(sitesTarget, 200, listing({siteResource(5, "shop.example", "git@github.com:acme/shop.git")}));
    api->hold(sitesTarget);
    const QString folder = siteFolder("git@github.com:acme/shop.git");
    Controller shop(folder, "shop");
    Controller blog(siteFolder("git@github.com:acme/shop.git"), "blog");
    shop.refresh(true, true);
    blog.refresh(true, true);
    // Each reads its remote off the main thread first: on a loaded machine the second can come after the walk
    // ended and start one of its own, so both must have joined before the answer.
    ASSERT_TRUE(waitUntil([&] { return Controller::enumerationWaiters() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return api->count("GET", sitesTarget) == 1; }));
    // A link is added meanwhile.
    ASSERT_TRUE(saveOstrelLink(folder, "shop.example", "acme", 3, 5, std::nullopt));
    shop.refresh(false, false);
    api->release(sitesTarget);
    ASSERT_TRUE(waitUntil([&] { return Controller::detectionCache().size() == 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(Controller::enumerations(), 1);
    EXPECT_FALSE(shop.detected());
    EXPECT_TRUE(Controller::detectionCache().value(folder.toLower()).site) << "still stored";
    EXPECT_TRUE(blog.detected());
}

TEST_F(OstrelController, LinkingADetectedSiteWritesTheProjectFile) {
    auto account = addAccount("token-a");
    api->answer(sitesTarget, 200, listing({siteResource(5, "shop.example", "git@github.com:acme/shop.git")}));
    const QString folder = siteFolder("git@github.com:acme/shop.git");
    Controller controller(folder, "shop");
    EXPECT_TRUE(controller.linkDetectedSite()) << "nothing detected: nothing to do";
    controller.refresh(false, true);
    ASSERT_TRUE(waitUntil([&] { return controller.detected().has_value(); }));
    ASSERT_TRUE(controller.linkDetectedSite());
    ASSERT_EQ(controller.links().size(), 1);
    EXPECT_EQ(controller.links().first(),
              (OstrelRemoteLink{"shop.example", "acme", 3, 5, account->id.toString(QUuid::WithoutBraces).toUpper()}));
    EXPECT_FALSE(controller.detected());
    EXPECT_EQ(Controller::orgAccountCache().value("acme"), account->id);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "site_link_with_ostrel");
}

// ---- the deployment run ----

class OstrelDeployRun : public testing::OstrelDeployFixture {
protected:
    void SetUp() override {
        OstrelDeployFixture::SetUp();
        account = addAccount("token-a");
        folder = siteFolder();
        ASSERT_TRUE(saveOstrelLink(folder, "shop.example", "acme", 3, 5, account->id));
        ASSERT_TRUE(saveOstrelLink(folder, "blog.example", "acme", 3, 6, account->id));
        api->answer(target("orgs/acme/servers/3"), 200,
                    R"({"data":{"id":3,"attributes":{"name":"web-1","ip_address":"192.0.2.7"}}})");
    }
    void site(const std::string& name, const std::string& status = "") {
        api->answer(siteTarget, 200,
                    R"({"data":{"id":5,"attributes":{"name":")" + name + R"(","deployment_status":)" +
                        (status.empty() ? "null" : "\"" + status + "\"") + R"(,"php_version":"8.2"}}})");
    }
    void deploymentsAre(unsigned status, const std::string& body) { api->answer(deploymentsTarget, status, body); }
    static std::string deployment(qint64 id, const std::string& status) {
        return R"({"id":)" + std::to_string(id) + R"(,"attributes":{"status":")" + status + R"("}})";
    }

    const std::string siteTarget = target("orgs/acme/sites/5");
    const std::string deploymentsTarget = target("orgs/acme/servers/3/sites/5/deployments?page%5Bsize%5D=100");
    const std::string postTarget = target("orgs/acme/servers/3/sites/5/deployments");
    std::shared_ptr<Integration> account;
    QString folder;
};

TEST_F(OstrelDeployRun, EndsAsTheServiceReports) {
    struct Case {
        const char* what;
        unsigned baselineStatus;
        std::string baseline;
        std::string afterPost;  // the deployments once posted
        std::string postAnswer;
        std::string siteName = "shop.example";
        std::string deploymentStatus = "";
        Phase phase = Phase::finished;
        QString message = {};
        qint64 deploymentId = 0;  // 0: no last deployment
        size_t posts = 1;
    };
    const QString failedText = "The deployment failed. Check the deployment log on Ostrel for details.";
    const Case cases[] = {
        {"the deployment the answer names",
         200,
         listing({deployment(7, "finished")}),
         listing({deployment(9, "running"), deployment(8, "finished"), deployment(7, "finished")}),
         R"({"data":{"id":8}})",
         "shop.example",
         "",
         Phase::finished,
         {},
         8},
        {"failed", 200, listing({deployment(7, "finished")}),
         listing({deployment(7, "finished"), deployment(8, "failed")}), "", "shop.example", "", Phase::failed,
         failedText, 8},
        {"the baseline itself is not ours", 200, listing({deployment(7, "finished")}),
         listing({deployment(7, "finished")}), "", "shop.example", "", Phase::failed,
         "The deployment is taking longer than expected. Check its status on Ostrel.", 0},
        {"never ends", 200, listing({}), listing({}), "", "shop.example", "deploying", Phase::failed,
         "The deployment is taking longer than expected. Check its status on Ostrel.", 0},
        {"a first deployment done before the first poll",
         200,
         listing({}),
         listing({deployment(1, "finished")}),
         "",
         "shop.example",
         "",
         Phase::finished,
         {},
         1},
        {"a failing baseline read",
         500,
         "{}",
         listing({deployment(3, "finished")}),
         "",
         "shop.example",
         "",
         Phase::finished,
         {},
         3},
        {"a link to another site", 200, listing({}), listing({deployment(1, "finished")}), "", "other.example", "",
         Phase::failed, "This link points at another Ostrel site.", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        notices.clear();
        events.clear();
        api->clearSeen();
        site(c.siteName, c.deploymentStatus);
        deploymentsAre(c.baselineStatus, c.baseline);
        api->answer(postTarget, 200, c.postAnswer, "POST");
        api->hold(postTarget);
        Controller controller(folder, "shop");
        controller.deploy("shop.example");
        EXPECT_EQ(controller.phase(), Phase::deploying);
        EXPECT_EQ(controller.deployingDomain(), QString("shop.example"));
        controller.deploy("shop.example");  // refused while deploying
        if (c.posts) {
            // The deployments change once the service has the request.
            ASSERT_TRUE(waitUntil([&] { return api->count("POST", postTarget) == 1; }));
            deploymentsAre(200, c.afterPost);
        }
        api->release(postTarget);
        ASSERT_TRUE(waitUntil([&] { return controller.phase() != Phase::deploying; }));
        EXPECT_EQ(controller.phase(), c.phase);
        EXPECT_EQ(controller.errorMessage().value_or(QString()), c.message);
        EXPECT_EQ(controller.lastDeployment() ? controller.lastDeployment()->id : 0, c.deploymentId);
        EXPECT_EQ(api->count("POST", postTarget), c.posts);
        EXPECT_TRUE(controller.canOpenDeploymentLog());
        EXPECT_EQ(events.size(), c.posts) << "the usage event follows a successful request only";
        if (c.phase == Phase::finished) {
            // The notice follows the server's name, fetched once the run has ended.
            ASSERT_TRUE(waitUntil([&] { return !notices.empty(); }));
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_EQ(notices[0].siteDomain, "shop.example");
            EXPECT_EQ(notices[0].url, QUrl(fake.address + QString("/acme/web-1/5/deployments/%1").arg(c.deploymentId)));
        } else {
            EXPECT_TRUE(notices.empty());
        }
        if (c.deploymentStatus == "deploying") {
            EXPECT_EQ(api->count("GET", siteTarget), 121u) << "the check and 120 polls";
        }
        controller.dismissResult();
        EXPECT_EQ(controller.phase(), Phase::idle);
        EXPECT_FALSE(controller.deployingDomain());
    }
}

TEST_F(OstrelDeployRun, FailsBeforePostingAndMapsErrors) {
    ASSERT_TRUE(saveOstrelLink(folder, "half.example", "acme", 0, 7, account->id));
    // A server id that is not a number reads as none.
    {
        const QString file = folder + "/plix.yml";
        QFile yml(file);
        ASSERT_TRUE(yml.open(QIODevice::ReadOnly));
        QByteArray text = yml.readAll();
        yml.close();
        ASSERT_TRUE(text.contains("server-id: 0"));
        text.replace("server-id: 0", "server-id: unknown");
        ASSERT_TRUE(yml.open(QIODevice::WriteOnly | QIODevice::Truncate));
        yml.write(text);
    }
    Controller controller(folder, "shop");
    controller.deploy("nowhere.example");
    EXPECT_EQ(controller.phase(), Phase::idle) << "no link of that domain";
    controller.deploy("half.example");
    ASSERT_TRUE(waitUntil([&] { return controller.phase() == Phase::failed; }));
    EXPECT_EQ(controller.errorMessage(), QString("This Ostrel link is missing its organization, server or site."));
    EXPECT_FALSE(controller.canOpenDeploymentLog());

    // A 401 the renewal cannot cure (no refresh token).
    site("shop.example");
    deploymentsAre(200, listing({}));
    api->answer(postTarget, 401, "", "POST");
    controller.deploy("shop.example");
    ASSERT_TRUE(waitUntil([&] { return controller.phase() == Phase::failed; }));
    EXPECT_EQ(controller.errorMessage(), QString("Unauthorized access. Please check your credentials."));
    EXPECT_TRUE(controller.canOpenDeploymentLog());
    EXPECT_TRUE(notices.empty());
    EXPECT_TRUE(events.empty());

    // No account reaches the link.
    removeAccount(account);
    controller.refresh();
    controller.deploy("shop.example");
    ASSERT_TRUE(waitUntil([&] { return controller.phase() == Phase::failed; }));
    EXPECT_EQ(controller.errorMessage(), QString("None of your connected Ostrel accounts can reach this site."));
}

TEST_F(OstrelDeployRun, AControllerGoneMidRunTakesNoLaterAnswer) {
    site("shop.example");
    deploymentsAre(200, listing({deployment(8, "finished")}));
    api->answer(postTarget, 200, R"({"data":{"id":8}})", "POST");
    api->hold(postTarget);
    auto controller = std::make_unique<Controller>(folder, "shop");
    controller->deploy("shop.example");
    ASSERT_TRUE(waitUntil([&] { return api->count("POST", postTarget) == 1; }));
    controller.reset();
    const size_t sitesRead = api->count("GET", siteTarget), served = api->servedCount();
    api->release(postTarget);
    ASSERT_TRUE(waitUntil([&] { return api->servedCount() > served; }));
    // The answer arrives for nobody: no poll follows it and nothing is announced.
    EXPECT_FALSE(waitUntil([&] { return api->count("GET", siteTarget) > sitesRead || !notices.empty(); }, 500));
}

TEST_F(OstrelDeployRun, DetailsLoadWithSupersededAnswersDropped) {
    site("shop.example");
    api->answer(
        siteTarget, 200,
        R"({"data":{"id":5,"attributes":{"name":"shop.example","php_version":"8.2","web_directory":"/public","user":"forge",)"
        R"("repository":{"url":"git@github.com:Acme/Shop.git","branch":"main"}}}})");
    api->answer(target("orgs/acme/sites/6"), 200,
                R"({"data":{"id":6,"attributes":{"name":"blog.example","php_version":"8.3"}}})");
    deploymentsAre(200, listing({deployment(4, "finished")}));
    api->answer(target("orgs/acme/servers/3/sites/6/deployments?page%5Bsize%5D=100"), 500, "{}");
    Controller controller(folder, "shop");

    controller.loadDetails("shop.example", false);
    EXPECT_TRUE(controller.detailsLoading());
    ASSERT_TRUE(waitUntil([&] { return controller.detailsLastDeploymentLoaded(); }));
    ASSERT_TRUE(controller.details());
    EXPECT_EQ(*controller.details(),
              (OstrelSiteDetails{"web-1", "192.0.2.7", "8.2", "/public", "forge", "acme/shop", "main"}));
    EXPECT_EQ(controller.detailsLastDeployment()->id, 4);
    const qint64 loaded = controller.detailsGeneration();
    controller.loadDetails("shop.example", false);
    EXPECT_EQ(controller.detailsGeneration(), loaded) << "present: not loaded again";

    // The shop's answers come after the blog's load began: they change nothing.
    api->hold(siteTarget);
    controller.loadDetails("shop.example", true);
    controller.loadDetails("shop.example", false);
    EXPECT_EQ(controller.detailsGeneration(), loaded + 1) << "loading: not started again";
    ASSERT_TRUE(waitUntil([&] { return api->count("GET", siteTarget) == 2; }));
    controller.loadDetails("blog.example", false);
    ASSERT_TRUE(waitUntil([&] { return controller.detailsLastDeploymentLoaded(); }));
    EXPECT_EQ(controller.details()->phpVersion, "8.3");
    EXPECT_FALSE(controller.detailsLastDeployment()) << "a failed read after the details";
    const size_t servedBefore = api->servedCount();
    api->release(siteTarget);
    ASSERT_TRUE(waitUntil([&] { return api->servedCount() == servedBefore + 1; }));
    // A round trip after the late answer was sent, so that the client has handed it over.
    bool probed = false;
    ostrel->request("orgs/acme/servers/3", account, [&](auto) { probed = true; });
    ASSERT_TRUE(waitUntil([&] { return probed; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(controller.detailsDomain(), QString("blog.example"));
    EXPECT_EQ(controller.details()->phpVersion, "8.3");

    // Errors, and a domain without a link.
    struct Case {
        unsigned status;
        std::string body;
        QString error;
        bool warning;
    };
    const Case cases[] = {
        {403, R"({"message":"Missing scope site:meta"})",
         "This Ostrel account needs to be reconnected to grant the required permissions.", true},
        {404, "{}", "The resource was not found.", false},
    };
    for (const Case& c : cases) {
        api->answer(siteTarget, c.status, c.body);
        controller.loadDetails("shop.example", true);
        ASSERT_TRUE(waitUntil([&] { return !controller.detailsLoading(); }));
        EXPECT_EQ(controller.detailsError(), c.error);
        EXPECT_EQ(controller.detailsErrorIsWarning(), c.warning);
        EXPECT_FALSE(controller.detailsLastDeploymentLoaded());
    }
    controller.loadDetails("nowhere.example", false);
    EXPECT_FALSE(controller.detailsLoading());
    EXPECT_FALSE(controller.details());
    EXPECT_FALSE(controller.detailsError());
}

TEST_F(OstrelDeployRun, AFinishedRunReloadsTheDetailsShownForItsDomainOnly) {
    site("shop.example");
    api->answer(target("orgs/acme/sites/6"), 200, R"({"data":{"id":6,"attributes":{"name":"blog.example"}}})");
    api->answer(target("orgs/acme/servers/3/sites/6/deployments?page%5Bsize%5D=100"), 200, listing({}));
    deploymentsAre(200, listing({}));
    for (const char* shown : {"shop.example", "blog.example"}) {
        SCOPED_TRACE(shown);
        Controller controller(folder, "shop");
        controller.loadDetails(shown, false);
        ASSERT_TRUE(waitUntil([&] { return controller.detailsLastDeploymentLoaded(); }));
        const qint64 before = controller.detailsGeneration();
        deploymentsAre(200, listing({}));
        api->answer(postTarget, 200, R"({"data":{"id":2}})", "POST");
        api->hold(postTarget);
        controller.deploy("shop.example");
        ASSERT_TRUE(waitUntil([&] { return api->count("POST", postTarget) >= 1; }));
        deploymentsAre(200, listing({deployment(2, "finished")}));
        api->release(postTarget);
        ASSERT_TRUE(waitUntil([&] { return controller.phase() == Phase::finished && !notices.empty(); }));
        notices.clear();
        api->clearSeen();
        EXPECT_EQ(controller.detailsGeneration(), before + (QString(shown) == "shop.example" ? 1 : 0));
    }
}

// ---- the manager ----

std::shared_ptr<TessikSite> siteAt(const QString& path, const QString& name) {
    return std::make_shared<TessikSite>(nullptr, name, QString(), "http://" + name + ".test", path, QString("8.2"));
}

TEST_F(OstrelController, TheManagerKeepsOneControllerPerLowerCasedPath) {
    OstrelDeployManager& manager = OstrelDeployManager::shared();
    const QString path = siteFolder() + "/Shop/";
    OstrelDeployController& first = manager.controller(siteAt(path, "shop"));
    EXPECT_EQ(&manager.controller(siteAt(path, "shop")), &first);
    EXPECT_EQ(&manager.controller(siteAt(path.toUpper(), "SHOP")), &first);
    EXPECT_EQ(&manager.controller(siteAt(path, "renamed")), &first);
    EXPECT_EQ(first.sitePath(), path);
    EXPECT_EQ(first.siteName(), "shop");
    EXPECT_NE(&manager.controller(siteAt(path + "other/", "shop")), &first);
}

}  // namespace
}  // namespace plix
