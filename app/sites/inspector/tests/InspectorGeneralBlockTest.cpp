// The general block and the deployment controls: which service the inspector offers and what its button says, the
// popover the button opens and closes, the remembered choice, the URL, folder and share actions caught through the
// view's handlers, and the share button's way to the settings when there is no account.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "app/foundation/AppState.h"
#include "app/base/DefaultNotificationCenter.h"
#include "app/integrations/CredentialStore.h"
#include "app/integrations/QuandorCloud.h"
#include "app/integrations/RavlinConfiguration.h"
#include "app/integrations/RavlinShare.h"
#include "app/integrations/views/RavlinSharePopover.h"
#include "app/integrations/views/IntegrationViews.h"
#include "app/sites/SiteTexts.h"
#include "app/sites/browser/SitesViewModel.h"
#include "app/sites/TessikSite.h"
#include "app/sites/inspector/InspectorDeployControls.h"
#include "app/sites/inspector/SiteInspectorGeneralView.h"
#include "app/sites/inspector/tests/InspectorSiteTree.h"
#include "app/sites/tests/SiteFixtures.h"
#include "app/sites/views/tests/FakeSitePictures.h"
#include "tests/support/LoopbackPort.h"

namespace plix {
namespace {

using Phase = DeployPhase;
using P = DeployProvider;

// The table fixes the precedence. With both services available the user's choice wins, even over a
// running deployment; without a usable choice a running deployment decides, then what is connected
// or linked, and cloud is the answer when nothing is known. Ostrel links make that service
// available without an account, which is why cloudRunningWithLinks gives Ostrel when it is chosen
// and cloud when nothing is.
TEST(DeployRules, TheOfferedServiceFollowsTheFirstRuleThatApplies) {
    const QList<OstrelRemoteLink> links{{QStringLiteral("shop.example.com")}};
    struct Case {
        const char* what;
        DeployState state;
        std::optional<P> chosen;
        P expected;
    };
    DeployState both;
    both.cloudConnected = true;
    both.ostrelConnected = true;
    DeployState cloudDeploying = both;
    cloudDeploying.cloudPhase = Phase::deploying;
    DeployState onlyOstrel;
    onlyOstrel.ostrelConnected = true;
    DeployState ostrelLinksOnly;
    ostrelLinksOnly.ostrelLinks = links;
    DeployState cloudLinkedAndOstrelLinks;
    cloudLinkedAndOstrelLinks.cloudLinked = true;
    cloudLinkedAndOstrelLinks.ostrelLinks = links;
    DeployState deployedURLOnly;
    deployedURLOnly.cloudDeployedURL = QStringLiteral("https://shop.cloud.example");
    DeployState ostrelRunningCloudConnected;
    ostrelRunningCloudConnected.cloudConnected = true;
    ostrelRunningCloudConnected.ostrelPhase = Phase::deploying;
    DeployState cloudRunningWithLinks;
    cloudRunningWithLinks.cloudConnected = true;
    cloudRunningWithLinks.cloudPhase = Phase::deploying;
    cloudRunningWithLinks.ostrelLinks = links;
    // Three states, both, onlyOstrel and cloudRunningWithLinks, appear with and without a choice,
    // so a failing pair shows whether the choice or the state was judged differently.
    const Case cases[] = {
        {"nothing connected", DeployState{}, std::nullopt, P::cloud},
        {"a choice without both accounts does not count", onlyOstrel, P::cloud, P::ostrel},
        {"both connected, the choice holds", both, P::ostrel, P::ostrel},
        {"both connected, the choice beats a running cloud deployment", cloudDeploying, P::ostrel, P::ostrel},
        {"both connected, no choice", both, std::nullopt, P::cloud},
        {"only Ostrel connected", onlyOstrel, std::nullopt, P::ostrel},
        {"Ostrel links count as connected", ostrelLinksOnly, std::nullopt, P::ostrel},
        {"a linked cloud app before Ostrel links", cloudLinkedAndOstrelLinks, std::nullopt, P::cloud},
        {"a deployed URL alone", deployedURLOnly, std::nullopt, P::cloud},
        {"a running Ostrel deployment", ostrelRunningCloudConnected, std::nullopt, P::ostrel},
        {"a running cloud deployment beats Ostrel links", cloudRunningWithLinks, std::nullopt, P::cloud},
        {"a running cloud deployment with the choice but Ostrel not connected", cloudRunningWithLinks, P::ostrel,
         P::ostrel},
    };
    for (const Case& c : cases) EXPECT_EQ(activeDeployProvider(c.state, c.chosen), c.expected) << c.what;
}

// The title follows the asked provider and that provider's own phase: deploying changes the
// wording, finished brings the first wording back. One state is carried through the steps, so the
// cloud phase is still deploying when the Ostrel phase is set.
TEST(DeployRules, ButtonTitlesSummariesAndWhetherThereIsADeployment) {
    DeployState state;
    EXPECT_EQ(deployButtonTitle(P::cloud, state), "Deploy to Quandor Cloud");
    EXPECT_EQ(deployButtonTitle(P::ostrel, state), "Deploy to Quandor Ostrel");
    state.cloudPhase = Phase::deploying;
    EXPECT_EQ(deployButtonTitle(P::cloud, state), "Shipping to Quandor Cloud…");
    EXPECT_EQ(deployButtonTitle(P::ostrel, state), "Deploy to Quandor Ostrel") << "only its own phase counts";
    state.ostrelPhase = Phase::deploying;
    EXPECT_EQ(deployButtonTitle(P::ostrel, state), "Deploying to Ostrel…");
    state.cloudPhase = Phase::finished;
    EXPECT_EQ(deployButtonTitle(P::cloud, state), "Deploy to Quandor Cloud");

    DeployState none;
    EXPECT_FALSE(none.hasDeployment());
    EXPECT_EQ(deploymentSummary(P::ostrel, none, QString()), std::nullopt);
    EXPECT_EQ(deploymentSummary(P::cloud, none, QString()), std::nullopt);
    DeployState linked;
    // The third argument of deploymentSummary picks among the links: empty gives the first,
    // a.example.com, and "b.example.com" gives the second.
    linked.ostrelLinks = {{QStringLiteral("a.example.com")}, {QStringLiteral("b.example.com")}};
    EXPECT_TRUE(linked.hasDeployment());
    EXPECT_EQ(deploymentSummary(P::ostrel, linked, QString()), "a.example.com");
    EXPECT_EQ(deploymentSummary(P::ostrel, linked, QStringLiteral("b.example.com")), "b.example.com");
    DeployState cloud;
    cloud.cloudHasLink = true;
    cloud.cloudLinkSummary = QStringLiteral("shop-app");
    EXPECT_TRUE(cloud.hasDeployment());
    EXPECT_EQ(deploymentSummary(P::cloud, cloud, QString()), "shop-app");
    DeployState connectedBoth;
    // Two connected accounts are enough for hasDeployment, so a true result does not mean that an
    // app or a link exists.
    connectedBoth.cloudConnected = connectedBoth.ostrelConnected = true;
    EXPECT_TRUE(connectedBoth.hasDeployment()) << "both accounts, nothing linked";
}

// Sends the view's outward calls into the lists opened, revealed and tracked instead of the
// desktop, so tests can compare them. Handlers, credential store and remembered providers are
// shared by the whole process, which is why TearDown resets them after each test.
class GeneralBlock : public InspectorSiteTree {
protected:
    void SetUp() override {
        InspectorSiteTree::SetUp();
        // A fatal failure in the base SetUp only returns from that function. Without this check
        // the set-up would go on with a half-built site tree.
        if (HasFatalFailure()) return;
        AppState::shared().setStudioEnabled(false);
        // Copied before the assignment below overwrites the shared handlers; TearDown puts this
        // copy back.
        saved = SiteInspectorGeneralView::handlers();
        // Filled by position: open a URL, reveal a folder, record an event. The recorder keeps
        // only the "button" property, so an entry reads like "general_site_click:Deploy".
        SiteInspectorGeneralView::handlers() = {
            [this](const QUrl& url) { opened << url; },
            [this](const QString& path) { revealed << path; },
            [this](const QString& event, const QMap<QString, QString>& properties) {
                tracked << event + ":" + properties.value("button");
            },
        };
        QFile::remove(sitetest::base() + "/config/integrations.plist");
        // A deploy without an account starts the browser sign-in: against a service that refuses, no browser.
        QuandorCloud::shared().baseURL =
            "http://127.0.0.1:" + QString::number(plix::testing::freeLoopbackPort(SOCK_STREAM));
        QuandorCloud::shared().openBrowser = [](const QUrl&) {};
    }
    void TearDown() override {
        // Ends a sign-in that a test left under way, so it does not run on into the next one.
        QuandorCloud::shared().cancel();
        // The test's handlers capture this fixture, so they have to be gone before it is
        // destroyed.
        SiteInspectorGeneralView::handlers() = saved;
        CredentialStore::setShared(nullptr);
        // The remembered choices outlive the views, so one test's choice would otherwise turn up
        // in the next.
        rememberedDeployProviders().clear();
    }

    // Shows a site's general view in a window and waits until it is exposed, so that clicks and
    // positions are real. EXPECT is used because ASSERT cannot return from a function with a
    // result; after a failed wait the view is still handed back.
    std::unique_ptr<SiteInspectorGeneralView> show(const std::shared_ptr<TessikSite>& site) {
        auto view = std::make_unique<SiteInspectorGeneralView>(site, *model, settings, *studio);
        view->resize(450, 900);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return view;
    }

    // Searches the actions attached to the widget itself for an exactly equal title, and gives
    // null when there is none.
    static QAction* menuItem(QWidget* widget, const QString& title) {
        for (QAction* action : widget->actions())
            if (action->text() == title) return action;
        return nullptr;
    }

    // The block's picture comes from the test, not the web engine.
    testing::FakeSitePictures pictures;
    SiteInspectorGeneralView::Handlers saved;
    QList<QUrl> opened;
    QStringList revealed, tracked;
};

// Follows one popover through its life: the press opens it and starts a sign-in, the sign-in
// fails, a second call closes it. The choice of provider is then checked across new views of the
// same folder and of another one.
TEST_F(GeneralBlock, WithoutAccountsTheCloudButtonOpensAndClosesItsPopoverAndTheChoiceIsRememberedPerFolder) {
    auto view = show(blog);
    InspectorDeployControls* deploy = view->deployControls();
    ASSERT_NE(deploy, nullptr);
    EXPECT_EQ(deploy->deployButton()->text(), "Deploy to Quandor Cloud");
    EXPECT_FALSE(deploy->prominent()) << "nothing linked: the capsule style";
    EXPECT_EQ(deploy->providerSwitch(), nullptr);
    EXPECT_EQ(deploy->deploymentArea(), nullptr);

    QTest::mouseClick(deploy->deployButton(), Qt::LeftButton);
    // Looked at before the sign-in runs: with no service here it fails at once, and the deploy waits no more then.
    EXPECT_TRUE(view->deployController().deployAfterConnect()) << "the deployment waits for the sign-in";
    ASSERT_NE(deploy->popoverContent(), nullptr);
    EXPECT_EQ(deploy->popoverContent()->objectName(), "CloudDeployPopover");
    // Centred below its button's row (laid out again once the press's change rebuilt it), as far as the screen lets it.
    // The sign-in's failure rebuilds the card once more (its reason under the button): the place is looked at once
    // that has come and the layouts have settled, as long as a loaded machine takes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->deployController().errorMessage().has_value(); }, 30000));
    {
        QWidget* popup = deploy->popoverContent()->window();
        QWidget* row = deploy->deployButton()->parentWidget();
        // Worked out afresh on each poll, so a late layout moves the goal too. The left edge is
        // the row's centre less half the popover's width, kept on the screen: with a room from 0
        // to 1919, a popover 400 wide and a row centred at 1800, 1600 is cut to 1519. std::clamp
        // needs its lower bound not above the upper one, so the popover must fit the screen's
        // width.
        auto expected = [&] {
            const int centre = row->mapToGlobal(row->rect().center()).x();
            const QRect room = popup->screen()->availableGeometry();
            return std::clamp(centre - popup->width() / 2, room.left(), room.right() - popup->width());
        };
        EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(popup->x() - expected()) <= 2; }, 5000))
            << "at " << popup->x() << ", centred at " << expected() << ", width " << popup->width();
    }
    EXPECT_TRUE(view->state().showDeployPopover);
    EXPECT_EQ(tracked, QStringList{"general_site_click:Deploy"});
    deploy->deploy();
    EXPECT_FALSE(view->state().showDeployPopover) << "a second press closes the popover";
    // The state's flag is already false after the call, but the popover's widgets may go in a
    // later turn of the event loop, hence the wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return deploy->popoverContent() == nullptr; }, 5000));
    EXPECT_EQ(tracked.size(), 1) << "closing records nothing";

    deploy->chooseDeployProvider(DeployProvider::ostrel);
    // Destroying the first view means that the next one can know the choice only from the
    // remembered providers. They are kept per folder: blog's new view finds Ostrel, shop's finds
    // nothing.
    view.reset();
    auto again = show(blog);
    EXPECT_EQ(again->state().chosenDeployProvider, DeployProvider::ostrel);
    EXPECT_EQ(again->deployControls()->activeProvider(), DeployProvider::cloud)
        << "the choice counts only with both accounts";
    auto other = show(shop);
    EXPECT_EQ(other->state().chosenDeployProvider, std::nullopt);
}

// Uses the linked site because it has two folders, its own path and the one it points to. The rows
// come in that order, and the checks below index them by it.
TEST_F(GeneralBlock, TheURLAndFolderRowsOpenCopyAndRevealThroughTheHandlers) {
    auto view = show(link);
    auto* address = view->findChild<QPushButton*>("InspectorSiteAddress");
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(address->toolTip(), "Open " + link->url());
    QTest::mouseClick(address, Qt::LeftButton);
    EXPECT_EQ(opened, QList<QUrl>{QUrl(link->url())});
    EXPECT_EQ(tracked, QStringList{"general_site_click:Browser"});
    // Replaces whatever the clipboard held, so the comparison after "Copy URL" can pass only if
    // the action really wrote the address.
    QGuiApplication::clipboard()->setText("something else");
    ASSERT_NE(menuItem(address, "Copy URL"), nullptr);
    menuItem(address, "Copy URL")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), link->url());

    const QList<QPushButton*> rows = view->findChildren<QPushButton*>("InspectorFolderRow");
    ASSERT_EQ(rows.size(), 2) << "a linked site shows the folder it points to";
    EXPECT_EQ(rows[0]->toolTip(), link->path());
    ASSERT_TRUE(link->linkedPath());
    EXPECT_EQ(rows[1]->toolTip(), *link->linkedPath());
    EXPECT_TRUE(rows[1]->accessibleName().startsWith("Linked: ")) << rows[1]->accessibleName().toStdString();
    QTest::mouseClick(rows[1], Qt::LeftButton);
    menuItem(rows[0], "Show in File Manager")->trigger();
    // The order shows which control acted: the click on the second row reveals the target first,
    // then the first row's menu item reveals the link's own path.
    EXPECT_EQ(revealed, (QStringList{*link->linkedPath(), link->path()}));
    menuItem(rows[1], "Copy Path")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), *link->linkedPath());

    auto parkedView = show(shop);
    EXPECT_EQ(parkedView->findChildren<QPushButton*>("InspectorFolderRow").size(), 1);
    EXPECT_EQ(homeShortened(QDir::homePath() + "/Sites/shop"), "~/Sites/shop");
}

// Presses the same button three times: without a token it leads to the settings, with one it
// starts a share, and during a share it only brings the popover back. Between the first two
// presses only the cached configuration changes.
TEST_F(GeneralBlock, SharingWithoutAccountOrTokenOpensTheSettingsAndWithATokenTheRunningShareShowsItsURL) {
    // Keeps credentials in memory, so that nothing stored on the machine can serve as an account;
    // TearDown removes this store again.
    CredentialStore::setShared(std::make_unique<MemoryCredentialStore>());
    const QString tool = RavlinConfiguration::clientPath();
    // Shares, and has no account for `info`.
    sitetest::write(
        tool,
        "#!/bin/sh\n[ \"$1\" = share ] || exit 0\necho 'Public URL  https://shop-q7.share.example.net'\nexec sleep 60\n");
    // The owner's execute bit is needed for the script to be started as a program.
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QStringList panels;
    // Context object of the connection. It is declared after panels and so destroyed first, which
    // cuts the connection before the lambda's reference to the list goes stale.
    QObject watcher;
    QObject::connect(&DefaultNotificationCenter::shared(), &DefaultNotificationCenter::posted, &watcher,
                     [&](const QString& name, const QVariantMap& info) {
                         if (name == "ShowSettingsPanel") panels << info.value("panel").toString();
                     });
    auto view = show(shop);
    QPushButton* share = view->shareButton();
    ASSERT_NE(share, nullptr);
    EXPECT_EQ(share->toolTip(), "Share site via Ravlin");
    QTest::mouseClick(share, Qt::LeftButton);
    // The notice may come after the press has returned, so it is awaited. The missing popover and
    // the idle phase then show that no share was begun.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panels.isEmpty(); }, 5000));
    EXPECT_EQ(panels, QStringList{"ravlin"});
    EXPECT_EQ(view->sharePopover(), nullptr);
    EXPECT_EQ(view->shareController().phase(), RavlinShareController::Phase::idle);
    EXPECT_EQ(tracked, QStringList{"general_site_click:Share"});

    // Any token will do, since the script does not look at it.
    RavlinConfiguration signedIn;
    signedIn.token = "tok";
    RavlinConfiguration::cache(signedIn);
    QTest::mouseClick(share, Qt::LeftButton);
    ASSERT_NE(view->sharePopover(), nullptr);
    RavlinShareController& controller = view->shareController();
    // The share is running only after the client process has started, so the phase is awaited; if
    // it does not come, the controller's own text explains the failure.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.phase() == RavlinShareController::Phase::running; }, 10000))
        << controller.phaseText().toStdString();
    EXPECT_EQ(share->toolTip(), "Site is shared via Ravlin");
    auto* popover = view->sharePopover()->findChild<RavlinSharePopover*>();
    ASSERT_NE(popover, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return popover->shownURL() == "https://shop-q7.share.example.net"; }, 5000));
    // Closing the popover clears its flag but leaves the share going, as the phase checked after
    // the next press confirms.
    view->sharePopover()->close();
    EXPECT_FALSE(view->state().showSharePopover);
    QTest::mouseClick(share, Qt::LeftButton);
    EXPECT_NE(view->sharePopover(), nullptr) << "while shared a press only reopens the popover";
    EXPECT_EQ(controller.phase(), RavlinShareController::Phase::running);
    // Stopping is awaited too, and the tooltip is compared only once the phase is idle, because
    // its wording follows the share.
    controller.stop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller.phase() == RavlinShareController::Phase::idle; }, 10000));
    EXPECT_EQ(share->toolTip(), "Share site via Ravlin");
    // Still the single entry from the first press: neither later press asked for the settings.
    EXPECT_EQ(panels.size(), 1);
}

}  // namespace
}  // namespace plix
