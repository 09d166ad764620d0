// The dashboard on a real X display with the real snapshot service and sites served by nginx and php-fpm: cards
// below the fold take no picture until they are scrolled into sight, a regenerate on one view of a site reloads
// the site's cards, and screenshots of the grid and the list with and without sites.
#include <QAbstractButton>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "app/foundation/AppState.h"
#include "app/foundation/PlixConfig.h"
#include "app/sites/browser/SitesViewModel.h"
#include "app/sites/TessikSite.h"
#include "app/sites/AgentActivityStore.h"
#include "app/sites/browser/SitesBrowserModel.h"
#include "app/sites/previews/SitePreviewSnapshotService.h"
#include "app/sites/previews/tests/PreviewFixtures.h"
#include "app/sites/previews/tests/ServedSites.h"
#include "app/sites/views/ApplicationsDashboardView.h"
#include "app/sites/views/SitePreviewView.h"
#include "app/sites/views/tests/FakeSitePictures.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/XvfbChild.h"

namespace plix {
namespace {

const QStringList siteNames{"amber", "birch", "cedar", "delta", "ember", "fjord", "grove", "heath", "inlet", "juniper"};

// A page of one colour with the site's name; the colour is read from a file beside it on every request.
std::string colourPage(const QString& name) {
    return "<?php $c = trim(@file_get_contents(__DIR__ . '/colour') ?: '#2b4c7e'); ?><!doctype html><html><body "
           "style=\"margin:0;background:<?= htmlspecialchars($c) ?>;font-family:sans-serif\"><h1 style=\"color:#fff;"
           "font-size:96px;padding:80px\">" +
           name.toStdString() + "</h1><p>Served</p></body></html>";
}

TEST(DashboardOnScreen, CardsTakePicturesOnlyInSightAndARegenerateReachesEveryCardOfTheSite) {
    previewtest::ServedSites served;
    previewtest::serveSites(siteNames, colourPage, "Served", served);
    if (HasFatalFailure() || IsSkipped()) return;
    // The child has a home of its own: it is told where the served pages lie.
    qputenv("PLIX_SERVED_SITES", QFile::encodeName(served.sitesFolder));
    plix::testing::runOnXvfb("DashboardOnDisplay.*", 3);
}

QString shotsFolder() {
    const QString folder = QStringLiteral(PLIX_TEST_OUTPUT_DIR "/dashboard-screenshots");
    QDir().mkpath(folder);
    return folder;
}

class DashboardOnDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        sitesFolder = QFile::decodeName(qgetenv("PLIX_SERVED_SITES"));
        ASSERT_FALSE(sitesFolder.isEmpty());
        // Records as the sites folder would hold them, so that a regenerate, which looks a name up there when
        // the site tool lists no such site, drops the pictures these views show; nginx serves the pages.
        QString parked = Paths::ensureSitesDirectory();
        if (!parked.endsWith('/')) parked += '/';
        for (const QString& name : siteNames) {
            QDir().mkpath(parked + name);
            sites << previewtest::siteAt("http://" + name + ".test", name, parked + name + "/");
        }
        ASSERT_EQ(sites.size(), siteNames.size());
        platform::UserDefaults::standard().set("sites_display_mode", QString("grid"));
    }
    void open(bool withSites) {
        if (HasFatalFailure()) return;
        listed = withSites ? sites : SitesViewModel::Sites{};
        model = std::make_unique<SitesViewModel>(testing::fixedSites(&listed));
        browser = std::make_unique<SitesBrowserModel>(SitesBrowserModel::Environment{
            *model, AppState::shared(), AgentActivityStore::shared(), platform::UserDefaults::standard()});
        bool done = false;
        model->reloadSites(false, false, std::nullopt, std::nullopt, [&] { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
        dashboard = std::make_unique<ApplicationsDashboardView>(*model, AppState::shared(),
                                                                AgentActivityStore::shared(), *browser,
                                                                platform::UserDefaults::standard(), makePlainComposer);
        dashboard->resize(1100, 560);
        dashboard->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dashboard.get()));
        QTest::qWait(900);  // the composer's way in
    }
    void shoot(const QString& name) { dashboard->grab().save(shotsFolder() + "/" + name + ".png"); }

    QList<HeroSitePreview*> heroes() const {
        QList<HeroSitePreview*> all;
        for (auto* card : dashboard->favoriteCards()) all << card->hero();
        for (auto* card : dashboard->recentCards()) all << card->hero();
        return all;
    }
    QSet<QString> keysInSight() const {
        QSet<QString> keys;
        for (auto* hero : heroes())
            if (hero->isInSight()) keys << service.previewRequest(*hero->site()).cacheKey;
        return keys;
    }
    // Every hero in sight shows a picture.
    bool picturesShown() const {
        for (auto* hero : heroes())
            if (hero->isInSight() && !(hero->preview() && hero->preview()->previewImage())) return false;
        return true;
    }

    SitePreviewSnapshotService& service = SitePreviewSnapshotService::shared();
    QString sitesFolder;
    SitesViewModel::Sites sites, listed;
    std::unique_ptr<SitesViewModel> model;
    std::unique_ptr<SitesBrowserModel> browser;
    std::unique_ptr<ApplicationsDashboardView> dashboard;
};

TEST_F(DashboardOnDisplay, CardsBelowTheFoldCaptureOnlyOnceScrolledIntoSight) {
    QStringList favorites;
    for (const auto& site : sites) favorites << site->path();
    AppState::shared().setCustomSiteGroups({{"Favorites", favorites}});
    QMultiHash<QString, int> started;
    int captures = 0;
    QObject scope;
    QObject::connect(&service, &SitePreviewSnapshotService::captureStarted, &scope,
                     [&](const QString& key) { started.insert(key, ++captures); });
    open(true);
    if (HasFatalFailure()) return;
    ASSERT_EQ(dashboard->favoriteCards().size(), siteNames.size());
    ASSERT_EQ(dashboard->recentCards().size(), 6);
    const QSet<QString> firstSight = keysInSight();
    ASSERT_GE(firstSight.size(), 3);
    ASSERT_LT(firstSight.size(), siteNames.size()) << "some cards must lie below the fold";
    ASSERT_TRUE(QTest::qWaitFor([&] { return picturesShown(); }, 90000)) << captures;
    shoot("grid-with-sites");
    const QSet<QString> capturedFirst(started.keyBegin(), started.keyEnd());
    EXPECT_EQ(capturedFirst, firstSight) << "only the cards in sight took pictures";
    for (const QString& key : capturedFirst) EXPECT_EQ(started.count(key), 1);

    dashboard->scrollArea()->verticalScrollBar()->setValue(dashboard->scrollArea()->verticalScrollBar()->maximum());
    QTest::qWait(50);
    const QSet<QString> secondSight = keysInSight();
    EXPECT_FALSE(secondSight.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return picturesShown(); }, 90000)) << captures;
    shoot("grid-scrolled");
    for (const QString& key : secondSight) EXPECT_EQ(started.count(key), 1) << "one capture a site";
    const QSet<QString> capturedAll(started.keyBegin(), started.keyEnd());
    EXPECT_EQ(capturedAll, capturedFirst + secondSight);

    // In list mode the composer sits above the sites browser, its rows with the sites' initials.
    browser->setDisplayMode(SitesDisplayMode::list);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dashboard->usesListLayout(); }, 5000));
    model->setComposerPresented(true);
    QTest::qWait(900);
    shoot("list-with-sites");
    browser->setDisplayMode(SitesDisplayMode::grid);
}

TEST_F(DashboardOnDisplay, ARegenerateOnOneViewReloadsTheCardsOfThatSiteAndNoOther) {
    const auto& amber = sites.first();
    AppState::shared().setCustomSiteGroups({{"Favorites", {amber->path()}}});
    PlixConfig config = PlixConfig::load();
    config.lastSite = amber->path();
    PlixConfig::save(config);
    open(true);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(QTest::qWaitFor([&] { return picturesShown(); }, 90000));
    const QString key = service.previewRequest(*amber).cacheKey;
    QList<SitePreviewView*> amberCards;
    for (auto* hero : heroes())
        if (hero->site()->site() == "amber" && hero->preview()) amberCards << hero->preview();
    ASSERT_EQ(amberCards.size(), 2) << "amber is a favourite and the last site";
    for (auto* card : amberCards) EXPECT_EQ(card->previewImage()->pixelColor(20, 20).name(), QColor("#2b4c7e").name());
    // Another site with a card in sight (which recent sites fill the row is not this test's to fix).
    QString otherKey;
    for (auto* hero : heroes())
        if (hero->isInSight() && hero->site()->site() != "amber")
            otherKey = service.previewRequest(*hero->site()).cacheKey;
    ASSERT_FALSE(otherKey.isEmpty()) << "a card of another site is in sight";
    // The other cards' pictures are written a moment after they show.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(service.cachedImage(otherKey)); }, 90000));

    // The inspector's preview of amber, with its regenerate button; the page turns red meanwhile.
    SitePreviewView inspector(amber,
                              {.capturePreviews = true, .detectDriverFallback = true, .allowsManualRefresh = true});
    inspector.resize(450, 253);
    inspector.move(dashboard->geometry().right() - 460, dashboard->geometry().bottom() - 260);
    inspector.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&inspector));
    ASSERT_TRUE(QTest::qWaitFor([&] { return inspector.previewImage().has_value(); }, 20000));
    testing::writeFile((sitesFolder + "amber/colour").toStdString(), "#d01010");
    ASSERT_TRUE(previewtest::servedPage("amber").contains("#d01010")) << previewtest::servedPage("amber").toStdString();
    QCursor::setPos(inspector.mapToGlobal(QPoint(200, 120)));
    QTest::mouseMove(&inspector, QPoint(200, 120));
    ASSERT_TRUE(QTest::qWaitFor([&] { return inspector.regenerateButton()->isVisible(); }, 5000));
    QList<QString> started;
    QObject scope;
    QObject::connect(&service, &SitePreviewSnapshotService::captureStarted, &scope,
                     [&](const QString& k) { started << k; });
    QAbstractButton* button = inspector.regenerateButton();
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    ASSERT_TRUE(inspector.isLoadingPreview()) << "the press started a regenerate";
    // Every card of amber empties and loads again, and ends with the new page; the other site is left alone.
    auto state = [&] {
        QString text = "captures: " + QStringList(started).join(", ") + "; inspector loading " +
                       QString::number(inspector.isLoadingPreview());
        for (auto* card : amberCards)
            text += "; card " +
                    (card->previewImage() ? card->previewImage()->pixelColor(20, 20).name() : QString("none")) +
                    " loading " + QString::number(card->isLoadingPreview());
        return text.toStdString();
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (auto* card : amberCards)
                if (!card->previewImage() || card->previewImage()->pixelColor(20, 20).red() < 180) return false;
            return true;
        },
        60000))
        << state();
    dashboard->grab().save(shotsFolder() + "/regenerated.png");
    inspector.grab().save(shotsFolder() + "/regenerated-inspector.png");
    EXPECT_EQ(started, QList<QString>{key}) << "one new capture serves every view of the site";
    EXPECT_TRUE(service.cachedImage(otherKey));
}

TEST_F(DashboardOnDisplay, WithoutSitesTheWizardAndTheEmptyStateInEitherMode) {
    AppState::shared().setStudioEnabled(true);
    open(false);
    if (HasFatalFailure()) return;
    EXPECT_FALSE(dashboard->usesListLayout());
    EXPECT_TRUE(dashboard->composerSlot()->showsComposer());
    ASSERT_NE(dashboard->emptyStateMessage(), nullptr);
    shoot("grid-without-sites");
    browser->setDisplayMode(SitesDisplayMode::list);
    QTest::qWait(100);
    EXPECT_FALSE(dashboard->usesListLayout()) << "list mode without applications keeps the card layout";
    shoot("list-without-sites");
}

}  // namespace
}  // namespace plix
