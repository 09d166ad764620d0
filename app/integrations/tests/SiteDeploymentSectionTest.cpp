// The inspector's deployment section on real controllers against the loopback service: the selected domain kept
// on a link and its details loaded, the two menus, the SSH button's refusal of names that are not plain and the
// launcher's words, the Ostrel page, the management popover, and the cloud side from its cached link.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include "app/integrations/OstrelLinks.h"
#include "app/integrations/tests/OstrelDeployFixture.h"
#include "app/integrations/views/SiteDeploymentSection.h"
#include "app/shell/launchers/Terminal.h"
#include "app/sites/TessikSite.h"
#include "app/terminal/views/TerminalKeyValueView.h"
#include "tests/support/RecordingSettingsNavigator.h"

namespace plix {
namespace {

using namespace plix::testing;

// Flattens a menu into strings, so one comparison covers the order, the separators and the check
// marks: a checked "a.example" comes out as "a.example ✓" and a separator as "—".
QStringList titles(QMenu* menu) {
    QStringList list;
    for (QAction* action : menu->actions())
        list << (action->isSeparator() ? "—" : action->text() + (action->isChecked() ? " ✓" : ""));
    return list;
}

// Matches the exact action text, without the " ✓" that titles() adds, and gives null when nothing
// matches or the match is not an ActionMenuItem. The tests call fire() on the result at once, so
// the title has to be in the menu.
ActionMenuItem* item(QMenu* menu, const QString& title) {
    for (QAction* action : menu->actions())
        if (action->text() == title) return qobject_cast<ActionMenuItem*>(action);
    return nullptr;
}

// Builds both controllers for one site folder, puts recorders in place of the section's two static
// hooks and answers the requests for server 3 and for the deployments of sites 5 and 6. A test
// adds its own site answers and links before it calls show().
class DeploymentSection : public OstrelDeployFixture {
protected:
    void SetUp() override {
        OstrelDeployFixture::SetUp();
        account = addAccount("token-a");
        folder = siteFolder();
        site = std::make_shared<TessikSite>(nullptr, "shop", QString(), "http://shop.test", folder, QString("8.2"));
        cloud = std::make_unique<CloudDeployController>(site);
        controller = std::make_unique<OstrelDeployController>(folder, "shop");
        // The hook is static and captures the fixture, so it is shared by all sections and has to
        // be cleared in TearDown().
        SiteDeploymentSection::sshLauncher = [this](const QString& user, const QString& host,
                                                    const QString& directory) {
            // The real argument builder runs here, but no terminal starts. A refusal is recorded
            // as the single word "refused", so expecting an empty list also proves that the
            // launcher was not called at all.
            launched << Terminal::sshArguments(user, host, directory).value_or(QStringList{"refused"});
        };
        SiteDeploymentSection::openURL = [this](const QUrl& url) { opened << url; };
        api->answer(target("orgs/acme/servers/3"), 200,
                    R"({"data":{"id":3,"attributes":{"name":"web 1","ip_address":"192.0.2.7"}}})");
        // The key holds the query in its encoded form, where %5B and %5D are the brackets of
        // page[size]. The empty listing means that the site has no deployment, which the
        // "deployed" row shows as "never".
        api->answer(target("orgs/acme/servers/3/sites/5/deployments?page%5Bsize%5D=100"), 200, listing({}));
        api->answer(target("orgs/acme/servers/3/sites/6/deployments?page%5Bsize%5D=100"), 200, listing({}));
    }
    // The section goes first, while the controllers and the binding to `selected` that it was
    // built on are still there. The hooks follow, and the base fixture is torn down last.
    void TearDown() override {
        section.reset();
        SiteDeploymentSection::sshLauncher = nullptr;
        SiteDeploymentSection::openURL = nullptr;
        OstrelDeployFixture::TearDown();
    }
    // Pastes the user and the directory into the JSON as they are, so neither may hold a quote or
    // a backslash. The "php83" in the answer is what the PHP row shows as 8.3.
    void siteAnswer(qint64 id, const std::string& user, const std::string& directory) {
        api->answer(target("orgs/acme/sites/" + std::to_string(id)), 200,
                    R"({"data":{"id":)" + std::to_string(id) +
                        R"(,"attributes":{"name":"shop.example","php_version":"php83","user":")" + user +
                        R"(","web_directory":")" + directory +
                        R"(","repository":{"url":"git@example.com:acme/shop.git","branch":"main"}}}})");
    }
    // The new section is built before the old one is deleted, and a reference from an earlier
    // show() is invalid afterwards. The selection lives in the fixture, so it carries over from
    // one section to the next.
    SiteDeploymentSection& show(DeployProvider provider = DeployProvider::ostrel) {
        section = std::make_unique<SiteDeploymentSection>(
            *cloud, *controller, settings, provider,
            TextBinding{[this] { return selected; }, [this](const QString& d) { selected = d; }});
        section->show();
        QCoreApplication::processEvents();
        return *section;
    }
    // The wait also ends when loading fails and there are no details, so a test that needs them
    // checks details() itself. A timeout leaves only this helper, not the calling test.
    void settle() {
        // The details first, the latest deployment a moment later.
        ASSERT_TRUE(waitUntil([&] {
            return !controller->detailsLoading() &&
                   (!controller->details() || controller->detailsLastDeploymentLoaded());
        }));
        // Rebuilt by hand so that the widgets show the settled state; look widgets up after this
        // call.
        section->rebuild();
    }

    std::shared_ptr<Integration> account;
    QString folder, selected;
    std::shared_ptr<TessikSite> site;
    std::unique_ptr<CloudDeployController> cloud;
    std::unique_ptr<OstrelDeployController> controller;
    plix::testing::RecordingSettingsNavigator settings;
    std::unique_ptr<SiteDeploymentSection> section;
    QList<QStringList> launched;
    QList<QUrl> opened;
};

TEST_F(DeploymentSection, OneLinkIsSelectedOnAppearanceItsDetailsLoadAndSshGetsTheCheckedWords) {
    siteAnswer(5, "forge", "/home/forge/shop.example/public");
    ASSERT_TRUE(saveOstrelLink(folder, "shop.example", "acme", 3, 5, account->id));
    controller->refresh(false, false);
    SiteDeploymentSection& shown = show();
    // Nobody chose a domain: the section wrote the linked one through the binding when it
    // appeared.
    EXPECT_EQ(selected, "shop.example");
    settle();
    ASSERT_TRUE(controller->details()) << controller->detailsError().value_or("").toStdString();
    auto* rows = shown.content()->findChild<TerminalKeyValueView*>();
    ASSERT_NE(rows, nullptr);
    QStringList keys;
    for (const auto& row : rows->rows()) keys << row.key;
    ASSERT_EQ(keys, (QStringList{"server", "ip", "php", "repo", "branch", "path", "deployed"}));
    EXPECT_EQ(rows->valueLabel("php")->text(), TerminalKeyValueView::displayedValue("8.3"));
    EXPECT_EQ(rows->valueLabel("deployed")->text(), "never");
    rows->copy("ip");
    EXPECT_EQ(QApplication::clipboard()->text(), "192.0.2.7");
    EXPECT_TRUE(rows->showsCopied("ip"));
    EXPECT_EQ(rows->copyButton("php"), nullptr) << "the PHP row is not copyable";
    auto* title = shown.content()->findChild<QLabel*>("siteLinkTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "shop.example");

    ASSERT_NE(shown.sshButton(), nullptr);
    EXPECT_EQ(shown.sshButton()->toolTip(), "Open an SSH session as forge on 192.0.2.7");
    shown.sshButton()->click();
    shown.sshButton()->click();
    ASSERT_EQ(launched.size(), 2);
    // "-t" asks for a terminal and "--" ends the options, so the destination cannot be read as
    // one. The web directory ended in "/public"; that last component is dropped and the slash
    // before it stays. After the ";" bash starts even when cd fails.
    EXPECT_EQ(launched[0], (QStringList{"-t", "--", "forge@192.0.2.7", "cd -- '/home/forge/shop.example/' ; bash"}));
    EXPECT_EQ(std::count_if(
                  events.begin(), events.end(),
                  [](const auto& e) {
                      return e.first == "remote_site_click" && e.second == QMap<QString, QString>{{"button", "SSH"}};
                  }),
              2)
        << "every press, without the repeat filter";

    shown.openOnOstrelButton()->click();
    ASSERT_EQ(opened.size(), 1);
    // The server is named "web 1", so the encoded form is compared: the organization, the server
    // name as "web%201", then the site id 5.
    EXPECT_EQ(opened[0].toString(QUrl::FullyEncoded), fake.address + "/acme/web%201/5");
}

TEST_F(DeploymentSection, AHostileUserOrHostDisablesSshWithTheReason) {
    // Three cases: a user that reads as an ssh option, a user with a shell separator, and a plain
    // user with a host that reads as an option.
    for (const auto& [user, host] : std::initializer_list<std::pair<std::string, std::string>>{
             {"-oProxyCommand=touch /tmp/x", "192.0.2.7"}, {"forge;id", "192.0.2.7"}, {"forge", "-oProxyCommand=x"}}) {
        SCOPED_TRACE(user + "@" + host);
        api->answer(target("orgs/acme/servers/3"), 200,
                    R"({"data":{"id":3,"attributes":{"name":"web-1","ip_address":")" + host + R"("}}})");
        siteAnswer(5, user, "/srv/republic");
        ASSERT_TRUE(saveOstrelLink(folder, "shop.example", "acme", 3, 5, account->id));
        controller->refresh(false, false);
        SiteDeploymentSection& shown = show();
        // The domain is the same in each round while the answers behind it change, so the details
        // are asked for again explicitly.
        controller->loadDetails("shop.example", true);
        settle();
        ASSERT_NE(shown.sshButton(), nullptr);
        EXPECT_FALSE(shown.sshButton()->isEnabled());
        EXPECT_TRUE(shown.sshButton()->toolTip().contains("is not a")) << shown.sshButton()->toolTip().toStdString();
        // Goes past the disabled button, so the refusal has to hold in openSSHSession() too. An
        // empty list means that not even "refused" was recorded.
        shown.openSSHSession(*controller->details());
        EXPECT_TRUE(launched.isEmpty());
    }
    // An IPv6 address is a host; a last component merely ending in "public" stays.
    api->answer(target("orgs/acme/servers/3"), 200,
                R"({"data":{"id":3,"attributes":{"name":"web-1","ip_address":"2001:db8::7"}}})");
    siteAnswer(5, "forge", "/srv/republic");
    controller->loadDetails("shop.example", true);
    settle();
    // This is still the section of the last refused round, so the button has to become usable
    // again once good details arrive.
    ASSERT_TRUE(section->sshButton()->isEnabled());
    section->sshButton()->click();
    ASSERT_EQ(launched.size(), 1);
    EXPECT_EQ(launched[0], (QStringList{"-t", "--", "forge@2001:db8::7", "cd -- '/srv/republic' ; bash"}));
}

TEST_F(DeploymentSection, TwoLinksTheMenusAndUnlinkingThroughThePopover) {
    siteAnswer(5, "forge", "/srv/a");
    siteAnswer(6, "forge", "/srv/b");
    ASSERT_TRUE(saveOstrelLink(folder, "a.example", "acme", 3, 5, account->id));
    ASSERT_TRUE(saveOstrelLink(folder, "b.example", "acme", 3, 6, account->id));
    controller->refresh(false, false);
    SiteDeploymentSection& shown = show();
    EXPECT_EQ(selected, "a.example");
    settle();
    ASSERT_NE(shown.domainPicker(), nullptr);
    EXPECT_EQ(shown.domainPicker()->toolTip(), "Choose the linked Ostrel site");
    // The caller owns the menu that is returned, hence the unique_ptr.
    std::unique_ptr<QMenu> sites(shown.linkedSitesMenu());
    EXPECT_EQ(titles(sites.get()), (QStringList{"a.example ✓", "b.example", "—", "Visit a.example"}));
    item(sites.get(), "b.example")->fire();
    EXPECT_EQ(selected, "b.example");
    EXPECT_EQ(controller->detailsDomain(), "b.example") << "the new domain's details load";
    // This menu was built while a.example was selected. Its Visit entry keeps that domain,
    // although the selection has since moved to b.example.
    item(sites.get(), "Visit a.example")->fire();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].toString(), "https://a.example");

    // Built after the selection moved, so the unlink entry names b.example.
    std::unique_ptr<QMenu> manage(shown.manageLinksMenu());
    EXPECT_EQ(titles(manage.get()), (QStringList{"Link Another Ostrel Site…", "—", "Unlink b.example…"}));
    item(manage.get(), "Unlink b.example…")->fire();
    ASSERT_EQ(shown.manageIntent(), OstrelManageIntent::unlink);
    OstrelDeployPopover* popover = shown.managementPopover();
    ASSERT_NE(popover, nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(popover->currentScreen(), OstrelPopoverScreen::linkedSite);
    ASSERT_NE(popover->button("Unlink"), nullptr);
    popover->button("Unlink")->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.manageIntent(), std::nullopt) << "the popover asked to close";
    // Read from the folder rather than from the controller, which proves that the link is gone
    // from storage as well.
    ASSERT_EQ(readOstrelLinks(folder).size(), 1);
    ASSERT_TRUE(waitUntil([&] { return selected == "a.example"; })) << "the first remaining link";

    // The last link goes: nothing is selected and the section offers to link.
    removeOstrelLink(folder, "a.example");
    // The link was removed directly in the folder, not through the popover, so the controller has
    // to be told to look again.
    controller->refresh(false, false);
    ASSERT_TRUE(waitUntil([&] { return selected.isEmpty(); }));
    QCoreApplication::processEvents();
    shown.rebuild();
    ASSERT_NE(shown.linkButton(), nullptr);
    EXPECT_EQ(shown.linkButton()->text(), "Link Ostrel Site…");
    std::unique_ptr<QMenu> empty(shown.manageLinksMenu());
    // With nothing selected the entry carries no domain.
    EXPECT_EQ(titles(empty.get()).last(), "Unlink Site…");
}

TEST_F(DeploymentSection, TheCloudSideShowsItsCachedLink) {
    SiteDeploymentSection& nothing = show(DeployProvider::cloud);
    EXPECT_NE(nothing.content()->findChild<QLabel*>(), nullptr);
    QStringList texts;
    for (QLabel* label : nothing.content()->findChildren<QLabel*>()) texts << label->text();
    // Either text is right, depending on whether the status check is still under way when the
    // labels are read.
    EXPECT_TRUE(texts.contains("Not deployed to Quandor Cloud yet.") || texts.contains("Checking Quandor Cloud…"))
        << texts.join("|").toStdString();

    // The section was built on the cloud controller that is replaced below, so it has to go first.
    section.reset();
    // The entry is keyed by the site's path and goes in before the new controller and section are
    // built, so the link is there when the section first draws.
    CloudDeployController::linkStatusCache().insert(
        site->path(), {true, "https://shop.eu.example.cloud/app",
                       CloudClient::LinkedApp{"a1", "", std::nullopt, "acme/shop", "production", ""},
                       QDateTime::currentDateTimeUtc()});
    cloud = std::make_unique<CloudDeployController>(site);
    SiteDeploymentSection& linked = show(DeployProvider::cloud);
    auto* title = linked.content()->findChild<QLabel*>("siteLinkTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "shop.eu.example.cloud") << "an empty application name gives the host";
    auto* rows = linked.content()->findChild<TerminalKeyValueView*>();
    ASSERT_NE(rows, nullptr);
    QStringList keys;
    for (const auto& row : rows->rows()) keys << row.key;
    EXPECT_EQ(keys, (QStringList{"url", "repo", "env"}));
    // The cache is static and outlives the fixture; an entry left here would reach later tests.
    CloudDeployController::linkStatusCache().clear();
}

}  // namespace
}  // namespace plix
