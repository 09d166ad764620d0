// The Ostrel deploy popover on a real controller against the loopback service: which screen each state shows
// (the rules in their order), the active link following the links, the detected site and deployment screens, and
// the manual link flow's cascade with its superseded answers, empty lists, refusals and a project file it cannot
// write. The last screens' pictures are kept in the build folder (ostrel-popover-<screen>.png).
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QUrlQuery>

#include "app/integrations/OstrelLinks.h"
#include "app/integrations/tests/OstrelDeployFixture.h"
#include "app/integrations/views/OstrelDeployPopover.h"
#include "platform/oauth/OAuthClient.h"
#include "tests/support/RecordingSettingsNavigator.h"

namespace plix {
namespace {

using namespace plix::testing;
using Screen = OstrelPopoverScreen;
using Intent = OstrelManageIntent;

// Each organization gets the same id, "1", because the tests tell them apart by slug.
std::string orgs(const std::vector<std::pair<std::string, std::string>>& slugsAndNames) {
    std::vector<std::string> items;
    for (const auto& [slug, name] : slugsAndNames)
        items.push_back(R"({"id":"1","attributes":{"slug":")" + slug + R"(","name":")" + name + R"("}})");
    return listing(items);
}
std::string servers(const std::vector<std::pair<int, std::string>>& idsAndNames) {
    std::vector<std::string> items;
    for (const auto& [id, name] : idsAndNames)
        items.push_back(R"({"id":)" + std::to_string(id) + R"(,"attributes":{"name":")" + name +
                        R"(","ip_address":"192.0.2.)" + std::to_string(id) + R"("}})");
    return listing(items);
}
std::string sites(const std::vector<std::pair<int, std::string>>& idsAndNames) {
    std::vector<std::string> items;
    for (const auto& [id, name] : idsAndNames)
        items.push_back(R"({"id":)" + std::to_string(id) + R"(,"attributes":{"name":")" + name + R"("}})");
    return listing(items);
}
// The query string in its encoded form, page[size]=100. It is part of the target the fake is
// given, so a listing and a request to the same path without it are prepared separately.
const std::string page = "?page%5Bsize%5D=100";

// Adds a site folder, a controller and a popover to the deploy fixture, and records what the
// popover would otherwise do outside itself: closing, starting a deployment, opening pages and
// signing in.
class OstrelPopover : public OstrelDeployFixture {
protected:
    void SetUp() override {
        // The base goes first, because the controller made below works with the environment that
        // it fills in.
        OstrelDeployFixture::SetUp();
        folder = siteFolder();
        controller = std::make_unique<OstrelDeployController>(folder, "shop");
        OstrelDeployPopover::openURL = [this](const QUrl& url) { opened << url; };
        // urlOpener() returns a reference to a function shared by the whole program. exchange puts
        // the recorder in its place and keeps the old one, which TearDown gives back, so no real
        // browser opens.
        previousOpener =
            std::exchange(platform::oauth::OAuthClient::urlOpener(), [this](const QUrl& url) { signIns << url; });
    }
    void TearDown() override {
        // The popover holds a reference to the controller and calls functions of this fixture, so
        // it goes before anything else is taken apart.
        popover.reset();
        OstrelDeployPopover::openURL = nullptr;
        platform::oauth::OAuthClient::urlOpener() = previousOpener;
        OstrelDeployFixture::TearDown();
    }
    OstrelDeployPopover& present(bool confirm = false, std::optional<QString> selected = std::nullopt,
                                 std::optional<Intent> intent = std::nullopt) {
        // Replaces the popover of an earlier call, which is destroyed here. A reference returned
        // before must not be used after another present(); `popover` points to the current one.
        popover = std::make_unique<OstrelDeployPopover>(
            *controller, settings, confirm, selected, intent,
            OstrelDeployPopover::Actions{[this] { ++closes; }, [this] { ++started; },
                                         [this](const QString& d) { shown << d; }});
        popover->show();
        QCoreApplication::processEvents();
        return *popover;
    }
    void link(const QString& domain, qint64 siteId = 5) {
        // Writes a link to organization "acme" and server 3. The account's id is stored only if
        // the case has added an account, so a link made before that belongs to none.
        ASSERT_TRUE(
            saveOstrelLink(folder, domain, "acme", 3, siteId, account ? std::optional(account->id) : std::nullopt));
        // The link was written straight to the folder, so the controller has to be told to read it
        // again before the popover can follow.
        controller->refresh(false, false);
    }
    // The screen once the renders queued so far have run.
    Screen screen() {
        QCoreApplication::processEvents();
        return popover->currentScreen();
    }
    void keepPicture(const QString& name) {
        QCoreApplication::processEvents();
        popover->render();
        popover->grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/ostrel-popover-%1.png").arg(name));
    }
    std::size_t eventsNamed(const QString& name) const {
        return std::size_t(std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.first == name; }));
    }

    QString folder;
    std::unique_ptr<OstrelDeployController> controller;
    std::unique_ptr<OstrelDeployPopover> popover;
    std::shared_ptr<Integration> account;
    int closes = 0, started = 0;
    plix::testing::RecordingSettingsNavigator settings;
    QStringList shown;
    QList<QUrl> opened, signIns;
    std::function<void(const QUrl&)> previousOpener;
};

// The checks fix these priorities: a confirmation with a link beats a running deployment, which
// beats the unlink request, which beats the missing account. The manual flow beats a linked site,
// a linked site beats a detected one, and the link options are what is left when nothing else
// applies.
TEST_F(OstrelPopover, ScreenSelectionFollowsTheRulesInOrder) {
    // No account: the unlink request wins over the missing account, but only with a link to unlink.
    EXPECT_EQ(present().currentScreen(), Screen::connectAccount);
    EXPECT_EQ(present(false, {}, Intent::unlink).currentScreen(), Screen::connectAccount);
    EXPECT_EQ(present(true).currentScreen(), Screen::connectAccount) << "a confirmation needs a link";
    // From here there is a link but still no account, the state in which the unlink request and
    // the confirmation can be told from the connect screen.
    link("shop.example");
    EXPECT_EQ(present(false, {}, Intent::unlink).currentScreen(), Screen::linkedSite);
    EXPECT_EQ(present().currentScreen(), Screen::connectAccount);
    EXPECT_EQ(present(true).currentScreen(), Screen::deployConfirmation);

    account = addAccount("token-a");
    controller->refresh(false, false);
    // With an account and no link left, none of the rules above applies, so the intents can be
    // compared with the plain link options.
    removeOstrelLink(folder, "shop.example");
    controller->refresh(false, false);
    EXPECT_EQ(present().currentScreen(), Screen::linkOptions);
    EXPECT_EQ(present(false, {}, Intent::linkChoice).currentScreen(), Screen::linkOptions) << "the same as no intent";
    EXPECT_EQ(present(false, {}, Intent::linkFlow).currentScreen(), Screen::manualLink);
    present().setManualMode(true);
    EXPECT_EQ(screen(), Screen::manualLink);

    // A detected site, then links: each rule below the manual one.
    api->answer(sitesTarget, 200, listing({siteResource(5, "shop.example", "git@github.com:acme/shop.git")}));
    OstrelDeployFixture::git(folder, {"init", "-q"});
    OstrelDeployFixture::git(folder, {"remote", "add", "origin", "git@github.com:acme/shop.git"});
    present().detectAutomatically();
    ASSERT_TRUE(waitUntil([&] { return controller->detected().has_value(); }));
    EXPECT_EQ(screen(), Screen::detectedSite);
    // Links the very site that was detected. The detection still has its value, so the screen
    // shows that the link wins over it.
    link("shop.example");
    EXPECT_EQ(present().currentScreen(), Screen::linkedSite);
    popover->setManualMode(true);
    EXPECT_EQ(screen(), Screen::manualLink);

    // While a deployment runs the status shows, unless the caller asks for the confirmation.
    api->answer(target("orgs/acme/servers/3"), 200, R"({"data":{"id":3,"attributes":{"name":"web-1"}}})");
    api->answer(target("orgs/acme/sites/5"), 200, R"({"data":{"id":5,"attributes":{"name":"shop.example"}}})");
    api->answer(target("orgs/acme/servers/3/sites/5/deployments" + page), 200, listing({}));
    // The listing has the page query and is answered; the same path without it is where the
    // deployment is posted. With that answer held, the phase stays at deploying while the screens
    // are compared.
    api->hold(target("orgs/acme/servers/3/sites/5/deployments"));
    controller->deploy("shop.example");
    ASSERT_TRUE(waitUntil([&] { return controller->phase() == DeployPhase::deploying; }));
    EXPECT_EQ(present().currentScreen(), Screen::deploymentStatus);
    EXPECT_EQ(present(true).currentScreen(), Screen::deployConfirmation);
    EXPECT_EQ(present(false, {}, Intent::unlink).currentScreen(), Screen::deploymentStatus);
    api->releaseAll();
}

// Traces the links a, b and c: with a removed the choice moves to b, with c removed it stays on b,
// and with b unlinked there is none.
TEST_F(OstrelPopover, TheActiveDomainStaysOnAnExistingLink) {
    account = addAccount("token-a");
    link("a.example", 5);
    link("b.example", 6);
    link("c.example", 7);
    EXPECT_EQ(present(false, QString("b.example")).activeDomain(), "b.example");
    // A selection that has no link falls back to the first one. This popover stays open for the
    // steps below and starts them on a.example.
    EXPECT_EQ(present(false, QString("gone.example")).activeDomain(), "a.example");
    removeOstrelLink(folder, "a.example");
    controller->refresh(false, false);
    EXPECT_EQ(popover->activeDomain(), "b.example") << "moved to the first remaining link";
    removeOstrelLink(folder, "c.example");
    controller->refresh(false, false);
    EXPECT_EQ(popover->activeDomain(), "b.example") << "an existing one stays";
    // Unlinking through the popover also closes it. This was the last link, so the active domain
    // becomes an empty string rather than keeping the old name.
    popover->unlinkSite(*popover->activeLink());
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(readOstrelLinks(folder).isEmpty());
    EXPECT_EQ(popover->activeDomain(), "");
    popover->deployActiveLink();
    EXPECT_EQ(started, 0) << "no link, no deployment";
}

TEST_F(OstrelPopover, ConnectDetectLinkDeployAndOpenTheLog) {
    // This local name hides the fixture's list of the same name, which is why the check further
    // down says this->shown. The reference is good until the next present().
    OstrelDeployPopover& shown = present();
    shown.startConnect();
    QCoreApplication::processEvents();
    ASSERT_NE(shown.button("Waiting for browser…"), nullptr);
    EXPECT_FALSE(shown.button("Waiting for browser…")->isEnabled());
    EXPECT_EQ(eventsNamed("integration_connect_ostrel"), 1u);
    ASSERT_EQ(signIns.size(), 1);
    EXPECT_EQ(signIns[0].path(), "/oauth/authorize") << "the browser sign-in started";
    // The account is put into the list directly and the sign-in is not finished. The popover takes
    // the arrival of an account as the end of its waiting.
    account = addAccount("token-a");
    ASSERT_TRUE(waitUntil([&] { return controller->connected(); }));
    EXPECT_FALSE(shown.connecting()) << "the account arrived";

    // Detection still running: the button waits and the not-found text stays hidden; then it shows.
    OstrelDeployFixture::git(folder, {"init", "-q"});
    OstrelDeployFixture::git(folder, {"remote", "add", "origin", "git@github.com:acme/shop.git"});
    api->answer(sitesTarget, 200, listing({}));
    // With the listing held back, detection cannot finish, so the state in between lasts long
    // enough to be looked at.
    api->hold(sitesTarget);
    shown.detectAutomatically();
    QCoreApplication::processEvents();
    ASSERT_NE(shown.button("Detecting on Ostrel…"), nullptr);
    EXPECT_FALSE(shown.button("Detecting on Ostrel…")->isEnabled());
    EXPECT_EQ(shown.findChild<QLabel*>("noDetectedSite"), nullptr);
    api->release(sitesTarget);
    ASSERT_TRUE(waitUntil([&] {
        // The label is made by a queued render after the answer, so the events have to be run
        // inside the condition as well.
        QCoreApplication::processEvents();
        return shown.findChild<QLabel*>("noDetectedSite") != nullptr;
    }));

    // The answer changes from no site to one, and detecting again must ask the service anew
    // instead of repeating the earlier empty result.
    api->answer(sitesTarget, 200, listing({siteResource(5, "shop.example", "git@github.com:acme/shop.git")}));
    shown.detectAutomatically();
    ASSERT_TRUE(waitUntil([&] { return screen() == Screen::detectedSite; }));
    keepPicture("detected");
    ASSERT_NE(shown.button("Link shop.example"), nullptr);
    shown.button("Link shop.example")->click();
    ASSERT_TRUE(waitUntil([&] { return screen() == Screen::linkedSite; }));
    EXPECT_EQ(shown.activeDomain(), "shop.example");
    ASSERT_NE(shown.button("Show deployment information"), nullptr);
    shown.button("Show deployment information")->click();
    EXPECT_EQ(this->shown, QStringList{"shop.example"});

    // The confirmation, then the run to its end, the log and "Done".
    api->answer(target("orgs/acme/servers/3"), 200, R"({"data":{"id":3,"attributes":{"name":"web-1"}}})");
    api->answer(target("orgs/acme/sites/5"), 200, R"({"data":{"id":5,"attributes":{"name":"shop.example"}}})");
    api->answer(target("orgs/acme/servers/3/sites/5/deployments" + page), 200, listing({}));
    api->answer(target("orgs/acme/servers/3/sites/5/deployments"), 200, R"({"data":{"id":8}})", "POST");
    // A new popover with the confirmation replaces the first, so from here on only `confirm` may
    // be used.
    OstrelDeployPopover& confirm = present(true, QString("shop.example"));
    EXPECT_EQ(confirm.currentScreen(), Screen::deployConfirmation);
    keepPicture("confirmation");
    // The deployment appears in the list once posted.
    const std::string post = target("orgs/acme/servers/3/sites/5/deployments");
    // Holding the post fixes the order: wait until the deployment has been asked for, put it in
    // the listing, then release the answer. What the controller lists after that already contains
    // deployment 8 as finished.
    api->hold(post);
    confirm.button("Deploy")->click();
    EXPECT_EQ(started, 1);
    ASSERT_TRUE(waitUntil([&] { return api->count("POST", post) == 1; }));
    api->answer(target("orgs/acme/servers/3/sites/5/deployments" + page), 200,
                listing({R"({"id":8,"attributes":{"status":"finished"}})"}));
    api->release(post);
    ASSERT_TRUE(waitUntil([&] { return controller->phase() == DeployPhase::finished; }));
    EXPECT_EQ(screen(), Screen::deploymentStatus);
    keepPicture("finished");
    EXPECT_EQ(confirm.findChild<QLabel*>("deploymentStatusText")->text(), "Deployment finished");
    ASSERT_TRUE(controller->canOpenDeploymentLog());
    confirm.openDeploymentLog();
    ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
    // The address is put together from the service's address, the organization's slug, the
    // server's name, the site's id and the deployment's id. The name "web-1" is not in the link;
    // it comes from the server's own answer.
    EXPECT_EQ(opened.first().toString(), fake.address + "/acme/web-1/5/deployments/8");
    confirm.button("Done")->click();
    // "Done" puts the controller back to idle besides closing the popover. Without that, the next
    // presentation would show the finished deployment again instead of the linked site.
    EXPECT_EQ(controller->phase(), DeployPhase::idle);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(present().currentScreen(), Screen::linkedSite) << "the next presentation";
}

// A sign-in that ends without an account leaves no browser to wait for: the connect comes back with the reason
// under it, and pressing it again starts a new sign-in without the old reason.
TEST_F(OstrelPopover, AFailedSignInGivesTheConnectBackWithItsReason) {
    struct Case {
        const char* name;
        QString callback;  // the browser's return, before its state
        unsigned tokenStatus;
        QString reason;
    };
    const std::vector<Case> cases{
        {"refused in the browser", "error=access_denied", 200, "OAuth server error: access_denied"},
        {"a token whose account cannot be read", "code=the-code", 200, "Ostrel did not tell who signed in."},
        {"a code the service does not exchange", "code=the-code", 400, ""},
    };
    // One popover serves all the cases, so each round after the first starts with the reason of
    // the one before and shows that a new attempt clears it.
    OstrelDeployPopover& shown = present();
    for (const Case& c : cases) {
        // Sets what the fake's token request will return in this round. In the first case it plays
        // no part, since the browser comes back without a code.
        fake.with([&](FakeOAuthServer::Shared& shared) { shared.tokenStatus = c.tokenStatus; });
        signIns.clear();
        shown.startConnect();
        QCoreApplication::processEvents();
        // Widgets replaced by a render may still be waiting for their deferred deletion, which
        // processEvents need not carry out here. Sending those events now keeps findChild from
        // finding the old error label.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_NE(shown.button("Waiting for browser…"), nullptr) << c.name;
        EXPECT_EQ(shown.connectError(), std::nullopt) << c.name;
        EXPECT_EQ(shown.findChild<QLabel*>("connectError"), nullptr) << c.name;
        ASSERT_EQ(signIns.size(), 1) << c.name;
        // The state is taken from the address the browser was sent to. The callback has to bring
        // it back so that it is matched with this sign-in.
        const QString state = QUrlQuery(signIns[0]).queryItemValue("state");
        ASSERT_TRUE(
            platform::oauth::OAuthClient::handleCallback(QUrl("plix://oauth?" + c.callback + "&state=" + state)))
            << c.name;
        ASSERT_TRUE(waitUntil([&] { return !shown.connecting(); }, 30000)) << c.name;
        ASSERT_TRUE(shown.connectError().has_value()) << c.name;
        // An empty reason in the table leaves the wording open. The check after this block still
        // demands that there is some text.
        if (!c.reason.isEmpty()) {
            EXPECT_EQ(*shown.connectError(), c.reason) << c.name;
        }
        EXPECT_FALSE(shown.connectError()->isEmpty()) << c.name;
        QCoreApplication::processEvents();
        ASSERT_NE(shown.button("Connect Quandor Ostrel"), nullptr) << c.name;
        EXPECT_TRUE(shown.button("Connect Quandor Ostrel")->isEnabled()) << c.name;
        ASSERT_NE(shown.findChild<QLabel*>("connectError"), nullptr) << c.name;
        EXPECT_EQ(shown.findChild<QLabel*>("connectError")->text(), *shown.connectError()) << c.name;
        EXPECT_FALSE(controller->connected()) << c.name;
    }
    keepPicture("sign-in-failed");
    // Another popover's sign-in failing is not this one's: a popover that waits for no browser keeps what it shows.
    const QString reason = *shown.connectError();
    // Emitted while the popover is not connecting, as a failure caused elsewhere would be, so the
    // reason from the last round must stay as it is.
    emit ostrel->connectFailed("another sign-in");
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.connectError(), reason);
}

// With a single account and organization the flow selects both by itself, goes on to the servers
// and their sites, and leaves only the site to the user.
TEST_F(OstrelPopover, ManualLinkWithOneAccountAndOrganizationCascadesToTheSites) {
    account = addAccount("token-a");
    api->answer(target("orgs" + page), 200, orgs({{"acme", "Acme"}}));
    // web-2 is listed first on purpose, so a selection of server 3 shows that servers are ordered
    // by name and not taken as they came.
    api->answer(target("orgs/acme/servers" + page), 200, servers({{4, "web-2"}, {3, "web-1"}}));
    api->answer(target("orgs/acme/servers/3/sites" + page), 200, sites({{6, "shop.example"}, {5, "blog.example"}}));
    api->answer(target("orgs/acme/servers/4/sites" + page), 200, sites({}));
    OstrelDeployPopover& shown = present(false, {}, Intent::linkFlow);
    // Loading counts as one stretch from the organizations through the servers to the sites, so
    // one wait covers the whole cascade.
    ASSERT_TRUE(waitUntil([&] { return !shown.linkLoading(); }));
    EXPECT_EQ(shown.selectedOrgSlug(), "acme");
    EXPECT_EQ(shown.selectedServerId(), 3) << "the first by name";
    EXPECT_EQ(shown.sites().size(), 2);
    EXPECT_EQ(shown.selectedSiteId(), std::nullopt) << "no site is preselected";
    QCoreApplication::processEvents();
    // A picker with only one choice is not built at all, so looking it up gives null rather than a
    // disabled box.
    EXPECT_EQ(shown.picker("accountPicker"), nullptr);
    EXPECT_EQ(shown.picker("organizationPicker"), nullptr);
    ASSERT_NE(shown.picker("serverPicker"), nullptr);
    EXPECT_EQ(shown.picker("serverPicker")->currentText(), "web-1 (192.0.2.3)");
    EXPECT_EQ(shown.picker("sitePicker")->currentText(), "Select site");
    EXPECT_FALSE(shown.button("Link site")->isEnabled());
    EXPECT_EQ(shown.button("Back"), nullptr) << "no links and nothing detected: no way back";

    // A server without sites keeps its selection, says so and leaves "Link site" off.
    shown.chooseServer(4);
    ASSERT_TRUE(waitUntil([&] { return !shown.linkLoading(); }));
    EXPECT_EQ(shown.linkError(), "No sites found on this server.");
    EXPECT_EQ(shown.selectedServerId(), 4);
    shown.chooseServer(3);
    ASSERT_TRUE(waitUntil([&] { return !shown.linkLoading(); }));
    // A load that succeeds must also clear the message left by the empty server.
    EXPECT_EQ(shown.linkError(), std::nullopt);
    shown.chooseSite(6);
    QCoreApplication::processEvents();
    keepPicture("manual");
    ASSERT_TRUE(shown.button("Link site")->isEnabled());
    shown.button("Link site")->click();
    QCoreApplication::processEvents();
    const QList<OstrelRemoteLink> links = readOstrelLinks(folder);
    ASSERT_EQ(links.size(), 1);
    // The site's name becomes the domain of the link, followed by organization, server 3, site 6
    // and the account, whose id is kept in its text form.
    EXPECT_EQ(links[0], (OstrelRemoteLink{"shop.example", "acme", 3, 6, account->idText()}));
    // Linking also notes which account reaches this organization, in a cache shared by all
    // controllers; the fixture empties it between tests.
    EXPECT_EQ(OstrelDeployController::orgAccountCache().value("acme"), account->id);
    EXPECT_EQ(eventsNamed("site_link_with_ostrel"), 1u);
    EXPECT_EQ(screen(), Screen::linkedSite);
    EXPECT_EQ(shown.activeDomain(), "shop.example");
}

TEST_F(OstrelPopover, AnswersForASupersededAccountOrOrganizationAreDropped) {
    auto first = addAccount("token-a");
    auto second = addAccount("token-b");
    // Both accounts ask for the same address, so the answers are chosen by token. One organization
    // against two makes it visible whose answer was used.
    api->answerFor("token-a", target("orgs" + page), 200, orgs({{"one", "One"}}));
    api->answerFor("token-b", target("orgs" + page), 200, orgs({{"two", "Two"}, {"three", "Three"}}));
    api->answer(target("orgs/two/servers" + page), 200, servers({{2, "two-web"}}));
    api->answer(target("orgs/three/servers" + page), 200, servers({{9, "three-web"}}));
    api->answer(target("orgs/two/servers/2/sites" + page), 200, sites({{1, "two.example"}}));
    api->answer(target("orgs/three/servers/9/sites" + page), 200, sites({{1, "three.example"}}));
    // Holds the organization lists so that the account can be changed while the first request is
    // still on its way.
    api->hold(target("orgs" + page));
    OstrelDeployPopover& shown = present(false, {}, Intent::linkFlow);
    EXPECT_EQ(shown.accounts().size(), 2);
    EXPECT_EQ(shown.selectedAccountId(), first->id);
    shown.chooseAccount(first->id);  // the same account: nothing new is asked
    shown.chooseAccount(second->id);
    // Two requests, one for each account. Choosing the same account again would have made it three
    // if it asked anew.
    ASSERT_TRUE(waitUntil([&] { return api->count("GET", target("orgs" + page)) == 2; }));
    api->release(target("orgs" + page));
    ASSERT_TRUE(waitUntil([&] { return !shown.linkLoading(); }));
    ASSERT_EQ(shown.organizations().size(), 2) << "the first account's late answer was dropped";
    // The first organization in the service's order is taken; by name, "Three" would come before
    // "Two".
    EXPECT_EQ(shown.selectedOrgSlug(), "two");
    EXPECT_EQ(shown.sites().first().name, "two.example");
    QCoreApplication::processEvents();
    EXPECT_NE(shown.picker("accountPicker"), nullptr);
    EXPECT_NE(shown.picker("organizationPicker"), nullptr);

    // The organisation changes while the old one's servers are still being fetched.
    api->hold(target("orgs/two/servers" + page));
    // Moves to "three" first, so that going back to "two" is a real change and asks for its
    // servers again. Together with the request of the first cascade that makes the two counted
    // below.
    shown.chooseOrganization("three");
    ASSERT_TRUE(waitUntil([&] { return !shown.linkLoading(); }));
    shown.chooseOrganization("two");
    ASSERT_TRUE(waitUntil([&] { return api->count("GET", target("orgs/two/servers" + page)) == 2; }));
    shown.chooseOrganization("three");
    ASSERT_TRUE(waitUntil([&] { return !shown.linkLoading() && shown.sites().size() == 1; }));
    // Taken before the release, so that the count going up by one shows that the late answer has
    // really been served.
    const size_t before = api->servedCount();
    api->release(target("orgs/two/servers" + page));
    // Being served is not yet being handled by the popover. The check that follows therefore
    // watches for a whole second for a change that must not come: the server leaving 9 or the
    // loading starting again.
    ASSERT_TRUE(waitUntil([&] { return api->servedCount() == before + 1; }));
    // The late answer for "two" changes nothing.
    EXPECT_FALSE(waitUntil([&] { return shown.selectedServerId() != 9 || shown.linkLoading(); }, 1000));
    EXPECT_EQ(shown.sites().first().name, "three.example");
}

// Each part opens a new popover, which starts the cascade from the beginning, and each gets one
// step further before it fails.
TEST_F(OstrelPopover, EmptyListsRefusalsAndAFileThatCannotBeWritten) {
    account = addAccount("token-a");
    api->answer(target("orgs" + page), 200, listing({}));
    OstrelDeployPopover& shown = present(false, {}, Intent::linkFlow);
    ASSERT_TRUE(waitUntil([&] { return !shown.linkLoading(); }));
    EXPECT_EQ(shown.linkError(), "No organizations found for this account.");
    EXPECT_FALSE(shown.needsReconnect());

    api->answer(target("orgs" + page), 200, orgs({{"acme", "Acme"}}));
    api->answer(target("orgs/acme/servers" + page), 200, listing({}));
    // The popover behind `shown` is gone after this call, so the remaining checks go through
    // `popover`.
    present(false, {}, Intent::linkFlow);
    ASSERT_TRUE(waitUntil([&] { return !popover->linkLoading(); }));
    EXPECT_EQ(popover->linkError(), "No servers found in this organization.");
    QCoreApplication::processEvents();
    // The picker is built even though there is nothing to choose, but it is disabled.
    EXPECT_FALSE(popover->picker("serverPicker")->isEnabled());

    // The service refuses the account: the reconnect leads to Settings › Integrations and closes the popover.
    api->answer(target("orgs/acme/servers" + page), 401, "{}");
    present(false, {}, Intent::linkFlow);
    ASSERT_TRUE(waitUntil([&] { return !popover->linkLoading(); }));
    EXPECT_EQ(popover->linkError(), "Unauthorized access. Please check your credentials.");
    EXPECT_TRUE(popover->needsReconnect());
    QCoreApplication::processEvents();
    keepPicture("reconnect");
    ASSERT_NE(popover->button("Reconnect in Settings"), nullptr);
    popover->button("Reconnect in Settings")->click();
    EXPECT_EQ(settings.opened, QStringList{"integrations"});
    EXPECT_EQ(closes, 1);

    // Errors of another kind, and none at all, give the step's own text.
    popover->applyLoadFailure(OstrelError{OstrelError::Kind::scopeRejected, {}}, "No sites found on this server.");
    EXPECT_EQ(popover->linkError(), "This Ostrel account needs to be reconnected to grant the required permissions.");
    // An error that brings its own message shows that message; the step's text appears only when
    // there is no error at all, as in the last call.
    popover->applyLoadFailure(OstrelError::api("Too many requests."), "No sites found on this server.");
    EXPECT_EQ(popover->linkError(), "Too many requests.");
    popover->applyLoadFailure(std::nullopt, "No sites found on this server.");
    EXPECT_EQ(popover->linkError(), "No sites found on this server.");

    // plix.yml whose top level is a list: the link is not written and the screen says so.
    api->answer(target("orgs/acme/servers" + page), 200, servers({{3, "web-1"}}));
    api->answer(target("orgs/acme/servers/3/sites" + page), 200, sites({{5, "shop.example"}}));
    // A link has to go under a key, and a file whose top level is a list has no place for one. It
    // is written before the flow starts, so everything up to the last step succeeds.
    QFile file(folder + "/plix.yml");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("- not a mapping\n");
    file.close();
    present(false, {}, Intent::linkFlow);
    ASSERT_TRUE(waitUntil([&] { return !popover->linkLoading() && !popover->sites().isEmpty(); }));
    popover->chooseSite(5);
    // Linking writes the file at once, so the result can be checked without waiting.
    popover->linkSelectedSite();
    EXPECT_EQ(popover->linkError(), "Plix could not write the link to plix.yml.");
    // The user stays where the selection was made, and the usage event is left out because it
    // stands for a link that was really written.
    EXPECT_EQ(popover->currentScreen(), Screen::manualLink);
    EXPECT_EQ(eventsNamed("site_link_with_ostrel"), 0u);
}

}  // namespace
}  // namespace plix
