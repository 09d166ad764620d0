// The site pictures on screen and the Applications dashboard, offscreen, with pictures the test hands out: what a
// preview view shows and when it asks, the hero previews of a scrolled column, the composer slot's rules and
// timing on a clock of the test's own, the card of a build, and what the dashboard lists and opens.
#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "app/foundation/AppState.h"
#include "app/base/Paths.h"
#include "app/foundation/PlixConfig.h"
#include "app/process/tests/ShellTestSupport.h"
#include "app/services/PrivilegedService.h"
#include "app/services/ServicesManager.h"
#include "app/terminal/views/TerminalOutputView.h"
#include "app/sites/browser/SitesViewModel.h"
#include "app/sites/TessikSite.h"
#include "app/sites/AgentActivityStore.h"
#include "app/sites/browser/SitesBrowserModel.h"
#include "app/sites/previews/AppServerPreviewState.h"
#include "app/sites/previews/SiteBadges.h"
#include "app/sites/tests/SiteFixtures.h"
#include "app/sites/views/ApplicationsDashboardView.h"
#include "app/sites/views/SitesBrowserMenus.h"
#include "app/sites/views/DashboardComposer.h"
#include "app/sites/views/SitePreviewView.h"
#include "app/sites/views/SitesBrowserView.h"
#include "app/sites/views/tests/FakeSitePictures.h"
#include "app/sites/views/tests/UrlCatcher.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {

namespace {

using plix::testing::FakeSitePictures;
using plix::testing::filledImage;
using plix::testing::ManualDashboardClock;
using plix::testing::waitUntil;
using Sites = SitesViewModel::Sites;

std::shared_ptr<TessikSite> makeSite(const QString& name, QString path = {}, QString url = {}) {
    if (path.isEmpty()) path = sitetest::tempDir("site") + "/" + name;
    if (!path.endsWith('/')) path += '/';
    if (url.isEmpty()) url = "http://" + name + ".test";
    QDir().mkpath(path);
    return std::make_shared<TessikSite>(std::make_shared<SiteConfiguration>(path), name, QString(), url, path, "8.4");
}

// Keeps the order of the list, so a comparison with expected names checks the sorting as well as
// the membership.
QStringList names(const Sites& sites) {
    QStringList out;
    for (const auto& site : sites) out << site->site();
    return out;
}

// Runs the event loop for a fixed time so that queued work gets its turn. It waits for no
// condition, which suits checks that something did not happen; where a result may take longer, the
// tests use waitUntil instead.
void settle(int ms = 30) { QTest::qWait(ms); }

// --- Preview view ------------------------------------------------------------------------------------------------

TEST(PreviewViews, WithoutCapturesOnlyCachedPicturesShowAndNothingIsAsked) {
    struct Case {
        bool driverFallback;
        bool cached;
        const char* fallback;  // class of what shows in place of a picture, or "" for the picture
    };
    // The cached case leaves the driver fallback off and expects no fallback view at all; the two
    // uncached cases differ only in that flag, so it alone decides which thumbnail class appears.
    for (const Case& c : {Case{false, false, "plix::StaticSiteThumbnailView"},
                          Case{true, false, "plix::SiteDriverThumbnailView"}, Case{false, true, ""}}) {
        // The view is not handed this object; it finds the pictures through shared state. Declared
        // first, the fake is there before the view asks and outlives it. A new one for each case
        // starts the request list empty.
        FakeSitePictures pictures;
        const auto site = makeSite("blog");
        if (c.cached) pictures.cached.insert(site->url(), filledImage(Qt::red));
        SitePreviewView view(site, {.capturePreviews = false, .detectDriverFallback = c.driverFallback}, 16.0 / 9);
        view.resize(320, 180);
        view.show();
        settle();
        EXPECT_TRUE(pictures.requests.isEmpty()) << c.fallback;
        // With captures off a cache miss is final: the view goes straight to failed and does not
        // pass through loading, as there is nothing to wait for.
        EXPECT_EQ(view.previewFailed(), !c.cached);
        EXPECT_FALSE(view.isLoadingPreview());
        if (c.cached) {
            EXPECT_EQ(view.fallback(), nullptr);
            // (160, 90) is the middle of the 320 by 180 view, well away from its edges and
            // corners.
            EXPECT_EQ(view.grab().toImage().pixelColor(160, 90), QColor(Qt::red));
        } else {
            ASSERT_NE(view.fallback(), nullptr);
            // The name comes from the object's own meta object, namespace included, so a base
            // class or a different thumbnail class would not match.
            EXPECT_STREQ(view.fallback()->metaObject()->className(), c.fallback);
        }
    }
}

// Two sites load at the same time, so the test also shows that an answer for one address leaves
// the other view's wait alone.
TEST(PreviewViews, ALoadShowsTheLoadingPlaceholderUntilItsAnswerAndAnEmptyAnswerFallsBack) {
    FakeSitePictures pictures;
    const auto blog = makeSite("blog"), shop = makeSite("shop");
    SitePreviewView blogView(blog, {.capturePreviews = true});
    SitePreviewView shopView(shop, {.capturePreviews = true});
    for (auto* view : {&blogView, &shopView}) {
        view->resize(320, 180);
        view->show();
    }
    settle();
    ASSERT_EQ(pictures.requests.size(), 2);
    for (auto* view : {&blogView, &shopView}) {
        EXPECT_TRUE(view->isLoadingPreview());
        auto* placeholder = qobject_cast<StaticSitePreviewPlaceholderView*>(view->fallback());
        ASSERT_NE(placeholder, nullptr);
        EXPECT_TRUE(placeholder->isLoading());
    }
    // The count returned is the number of waiting views that the answer reached, here the one view
    // of that address.
    EXPECT_EQ(pictures.answer(blog->url(), filledImage(Qt::blue)), 1);
    // An empty optional is the answer for "no picture could be taken". It ends the load as a
    // failure, and without driver detection the static thumbnail takes the place of the loading
    // placeholder.
    EXPECT_EQ(pictures.answer(shop->url(), std::nullopt), 1);
    EXPECT_FALSE(blogView.isLoadingPreview());
    EXPECT_FALSE(blogView.previewFailed());
    EXPECT_EQ(blogView.fallback(), nullptr);
    EXPECT_EQ(blogView.grab().toImage().pixelColor(160, 90), QColor(Qt::blue));
    EXPECT_FALSE(shopView.isLoadingPreview());
    EXPECT_TRUE(shopView.previewFailed());
    ASSERT_NE(shopView.fallback(), nullptr);
    EXPECT_STREQ(shopView.fallback()->metaObject()->className(), "plix::StaticSiteThumbnailView");
}

// The inspector and the card show the same site; the third view shows another one and is the
// control that must stay untouched. The press goes to the inspector, and the card has to learn of
// it without any direct link between the two.
TEST(PreviewViews, RegeneratingOnOneViewReloadsEveryViewOfThatSiteOnly) {
    FakeSitePictures pictures;
    const auto blog = makeSite("blog"), shop = makeSite("shop");
    pictures.cached.insert(blog->url(), filledImage(Qt::red));
    pictures.cached.insert(shop->url(), filledImage(Qt::green));
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* inspector = new SitePreviewView(blog, {.capturePreviews = true, .allowsManualRefresh = true});
    auto* card = new HeroSitePreview(blog, 12, 16.0 / 9);
    auto* other = new HeroSitePreview(shop, 12, 16.0 / 9);
    // The braced list needs one element type, and the pointers are of two classes, hence the casts
    // to QWidget. Adding the widgets to the window's layout makes the window their parent, so they
    // are deleted with it, before the fake pictures go.
    for (QWidget* w : {static_cast<QWidget*>(inspector), static_cast<QWidget*>(card), static_cast<QWidget*>(other)}) {
        w->setMinimumSize(220, 124);
        column->addWidget(w);
    }
    window.show();
    settle();
    // A hero has no preview until it has been found in sight, so both pointers are checked before
    // the lines below follow them.
    ASSERT_NE(card->preview(), nullptr);
    ASSERT_NE(other->preview(), nullptr);
    // The test has answered no request up to here, so the red comes from the cache.
    EXPECT_EQ(card->preview()->previewImage()->pixelColor(0, 0), QColor(Qt::red));
    // The cached pictures answer at once; nothing is waiting yet.
    for (auto& request : pictures.requests) request.done(pictures.cached.value(request.url));
    // Emptied so that the counts below start from zero: the 2 for the blog are then the
    // inspector's and the card's new loads, and the 0 for the shop means that nothing was asked
    // after the press.
    pictures.requests.clear();

    // No button without the pointer; with it, the button at the bottom-trailing corner.
    ASSERT_NE(inspector->regenerateButton(), nullptr);
    EXPECT_FALSE(inspector->regenerateButton()->isVisible());
    EXPECT_EQ(card->preview()->regenerateButton(), nullptr) << "a hero preview has no manual refresh";
    // The enter event is sent by hand because no real pointer moves over an offscreen window.
    // sendEvent delivers it before returning, so hovering can be checked on the next line.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QCoreApplication::sendEvent(inspector, &enter);
    EXPECT_TRUE(inspector->isHoveringPreview());
    ASSERT_TRUE(inspector->regenerateButton()->isVisible());
    // The 28-point circle, inside the button's 10-point shadow margin, 10 points in from the corner.
    const QRect button = inspector->regenerateButton()->geometry();
    // x + 10 + 28 is the right edge of the circle. In a view 220 wide the button would sit at x =
    // 172: 172 + 38 = 210, which leaves the 10 points. The same sum holds for the height.
    EXPECT_EQ(inspector->width() - (button.x() + 10 + 28), 10);
    EXPECT_EQ(inspector->height() - (button.y() + 10 + 28), 10);

    QTest::mouseClick(inspector->regenerateButton(), Qt::LeftButton, {},
                      inspector->regenerateButton()->rect().center());
    // The service is told the site's name, not its address, unlike the requests, which are counted
    // by address.
    EXPECT_EQ(pictures.invalidated, QStringList{"blog"});
    EXPECT_TRUE(inspector->isLoadingPreview());
    EXPECT_FALSE(inspector->regenerateButton()->isEnabled());
    // The dimming to 0.55 is animated, so it is polled. The effect is tested for null first
    // because the button may have none before the fade begins.
    ASSERT_TRUE(waitUntil(
        [&] {
            return inspector->regenerateButton()->graphicsEffect() &&
                   std::abs(static_cast<QGraphicsOpacityEffect*>(inspector->regenerateButton()->graphicsEffect())
                                ->opacity() -
                            0.55) < 0.01;
        },
        3000));
    // A second press while the first runs does nothing.
    QTest::mouseClick(inspector->regenerateButton(), Qt::LeftButton, {},
                      inspector->regenerateButton()->rect().center());
    // The disabled button takes no click, so one press stands for one invalidation however often
    // the user clicks.
    EXPECT_EQ(pictures.invalidated.size(), 1);

    // Through the notification the card of the same site reloads; the other site's card does not.
    ASSERT_TRUE(waitUntil([&] { return pictures.requestsFor(blog->url()) == 2; }, 3000));
    // The old red picture is dropped as soon as the reload starts and is not kept until the new
    // one arrives; a card that kept it would show a stale page as if it were current.
    EXPECT_TRUE(card->preview()->isLoadingPreview());
    EXPECT_FALSE(card->preview()->previewImage());
    EXPECT_EQ(pictures.requestsFor(shop->url()), 0);
    EXPECT_TRUE(other->preview()->previewImage());
    // One answer serves both waiting views, which is why the count is 2 here.
    EXPECT_EQ(pictures.answer(blog->url(), filledImage(Qt::yellow)), 2);
    EXPECT_EQ(card->preview()->previewImage()->pixelColor(0, 0), QColor(Qt::yellow));
    EXPECT_FALSE(inspector->isLoadingPreview());
    EXPECT_TRUE(inspector->regenerateButton()->isEnabled());
}

// Stands in for the app servers' sessions and answers from a map that the test fills. It has to be
// installed with setShared for the views to see it.
class RecordedSessions : public AppServerSessions {
public:
    // A name missing from the map yields no session at all, which differs from a session whose
    // state is stopped.
    std::optional<Session> session(const QString& siteName) const override {
        if (!states.contains(siteName)) return std::nullopt;
        return Session{states.value(siteName), std::nullopt};
    }
    // Changing the map tells nobody. A test first sets the state and then posts
    // AppServerSessionDidChange, which is when the view looks again.
    QHash<QString, State> states;
};

// The "api" site's view, shown, with the app servers' states the case sets (given back however the case ends).
class AppServerPreviewViews : public ::testing::Test {
protected:
    // The members are complete before this body runs, so the view is shown with the fakes already
    // in place. Each test of this fixture therefore starts with one request made for the site and
    // not yet answered.
    AppServerPreviewViews() {
        view.resize(320, 180);
        view.show();
        settle();
    }
    // Runs before the members are destroyed, so the shared sessions are reset while the view still
    // exists. The view then goes first and the pictures last, in reverse order of declaration.
    ~AppServerPreviewViews() override { AppServerSessions::setShared(nullptr); }

    FakeSitePictures pictures;
    // Installed in the member's own initialiser, because the view is constructed two members
    // further down. Moved below the view, or into the constructor's body, it would come too late
    // for whatever the view reads while it is built.
    std::shared_ptr<RecordedSessions> sessions = [] {
        auto recorded = std::make_shared<RecordedSessions>();
        AppServerSessions::setShared(recorded);
        return recorded;
    }();
    const std::shared_ptr<TessikSite> api = makeSite("api");
    SitePreviewView view{api, {.capturePreviews = true}};
};

// Only the change from not running to running starts a load. The requests go 1 when shown, still 1
// at starting, 2 at running, still 2 when running is announced again, and 3 after stopped and
// running.
TEST_F(AppServerPreviewViews, AnAppServerSiteLoadsOnceWhenItsServerFirstRuns) {
    ASSERT_EQ(pictures.requestsFor(api->url()), 1);
    pictures.answer(api->url(), std::nullopt);  // the server is down: nothing to take
    EXPECT_TRUE(view.previewFailed());

    // The site's name travels as the notification's object, with the user info left empty.
    // Settling afterwards gives a load that is started later the time to show in the count.
    auto announce = [&](const QVariant& object) {
        DefaultNotificationCenter::shared().post("AppServerSessionDidChange", {}, object);
        settle();
    };
    sessions->states.insert("api", AppServerSessions::State::starting);
    announce(QString("api"));
    EXPECT_FALSE(view.appServerRunning());
    EXPECT_EQ(pictures.requestsFor(api->url()), 1);
    // The state is already running before the two foreign announcements. A view that looked up its
    // state without checking whom the notification names would load at once, and the count of 1
    // would fail.
    sessions->states.insert("api", AppServerSessions::State::running);
    announce(QVariant(42));  // not a name
    announce(QString("other"));  // another site
    EXPECT_EQ(pictures.requestsFor(api->url()), 1);
    announce(QString("api"));
    EXPECT_TRUE(view.appServerRunning());
    EXPECT_EQ(pictures.requestsFor(api->url()), 2);
    // Ends the second load, so that a further request could not be hidden by one still waiting.
    pictures.answer(api->url(), std::nullopt);
    announce(QString("api"));  // still running: nothing more
    EXPECT_EQ(pictures.requestsFor(api->url()), 2);
    sessions->states.insert("api", AppServerSessions::State::stopped);
    announce(QString("api"));
    EXPECT_FALSE(view.appServerRunning());
    sessions->states.insert("api", AppServerSessions::State::running);
    announce(QString("api"));
    EXPECT_EQ(pictures.requestsFor(api->url()), 3) << "down and up again is a new first run";
}

// A closed window's views take no picture and decode none: neither an invalidation of their site nor its server's
// first run makes them ask; shown again, they ask once.
TEST_F(AppServerPreviewViews, AHiddenViewAsksForNoPictureUntilItIsShownAgain) {
    ASSERT_EQ(pictures.requestsFor(api->url()), 1);
    pictures.answer(api->url(), std::nullopt);
    view.hide();
    settle();
    // Put in the cache only after the view is hidden. If either notification below made the view
    // read the cache, the green picture would give it away.
    pictures.cached.insert(api->url(), filledImage(Qt::green));
    DefaultNotificationCenter::shared().post("SitePreviewInvalidated", {{"site", "api"}});
    sessions->states.insert("api", AppServerSessions::State::running);
    DefaultNotificationCenter::shared().post("AppServerSessionDidChange", {}, QString("api"));
    settle();
    EXPECT_EQ(pictures.requestsFor(api->url()), 1);
    EXPECT_FALSE(view.previewImage()) << "a hidden view decoded its picture";
    view.show();
    settle();
    // Two reasons to reload arrived while the view was hidden, yet showing it adds one request and
    // not two: 1 + 1 = 2.
    EXPECT_EQ(pictures.requestsFor(api->url()), 2);
    ASSERT_TRUE(view.previewImage());
    // The second request is not answered in this test, so the green comes from the cache when the
    // view is shown.
    EXPECT_EQ(view.previewImage()->pixelColor(0, 0), QColor(Qt::green));
}

// Hiding abandons the load that is running; showing starts a fresh one. Without that, an answer
// meant for the first showing could arrive in the second, or the view could wait for an answer it
// no longer takes.
TEST(PreviewViews, AViewThatLeavesTheScreenDropsItsLoadAndAsksAgainWhenBack) {
    FakeSitePictures pictures;
    const auto blog = makeSite("blog");
    SitePreviewView view(blog, {.capturePreviews = true});
    view.resize(320, 180);
    view.show();
    settle();
    ASSERT_EQ(pictures.requests.size(), 1);
    // Hidden and shown again with no event loop in between, so the view cannot rely on idle time
    // to notice that it was away.
    view.hide();
    view.show();
    settle();
    ASSERT_EQ(pictures.requests.size(), 2);
    EXPECT_EQ(pictures.requests.first().receiver, nullptr) << "the first load's waiting ended with it";
    // Two requests are on the list but only one still has a receiver, so the answer reaches 1
    // view.
    EXPECT_EQ(pictures.answer(blog->url(), filledImage(Qt::green)), 1);
    EXPECT_EQ(view.previewImage()->pixelColor(0, 0), QColor(Qt::green));
    EXPECT_FALSE(view.isLoadingPreview());
}

// Follows how many pictures are held through made, shown, hidden, shown and deleted: 0, 1, 0, 1,
// 0. A missing release would leave the count above zero after the window closes.
TEST(PreviewViews, AShownViewHoldsItsPictureAndAHiddenOneLetsItGoUntilShownAgain) {
    FakeSitePictures pictures;
    const auto blog = makeSite("blog");
    pictures.cached.insert(blog->url(), filledImage(Qt::blue));
    QWidget window;
    window.resize(400, 300);
    // As a child of a window that is not shown yet, the view is not on screen either;
    // window.show() and window.hide() carry it along.
    auto* view = new SitePreviewView(blog, {.capturePreviews = false}, 16.0 / 9.0, &window);
    view->resize(320, 180);
    EXPECT_EQ(pictures.holds(), 0) << "made, not shown yet";
    window.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(pictures.holds(), 1);
    ASSERT_TRUE(view->previewImage());
    // The window closes: nothing of the picture is kept in memory.
    window.hide();
    QCoreApplication::processEvents();
    EXPECT_EQ(pictures.holds(), 0);
    EXPECT_FALSE(view->previewImage());
    // Another colour than before, so that yellow after the next show proves a new read, while blue
    // would mean that the old picture had been kept.
    pictures.cached.insert(blog->url(), filledImage(Qt::yellow));
    window.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(pictures.holds(), 1);
    ASSERT_TRUE(view->previewImage()) << "read again when shown again";
    EXPECT_EQ(view->previewImage()->pixelColor(0, 0), QColor(Qt::yellow));
    EXPECT_EQ(view->fallback(), nullptr);
    // Deleted while still visible. Once the QWidget destructor runs, an override of hideEvent in
    // the derived class is no longer reached, so the hold has to be released by the view's own
    // destruction and not by hiding.
    delete view;
    EXPECT_EQ(pictures.holds(), 0) << "a view that goes while shown lets its hold go";
}

// Beside another account's web server the card says what the site's address shows, and says it no more once this
// account's web server runs.
TEST(PreviewViews, ACardSaysSoWhileTheWebServerIsAnotherAccounts) {
    FakeSitePictures pictures;
    const auto blog = makeSite("blog");
    auto* nginx = new Service(QStringLiteral("Nginx"));
    // The service's text is that of runByAnotherAccountText, so the case is an error of this
    // particular kind and not just any failure of the web server.
    nginx->setStatus(ServiceStatus::error, runByAnotherAccountText(QStringLiteral("Nginx")));
    ServicesManager::shared().appendService(nginx);
    // The service list is shared by the whole process. The guard takes the entry out even when an
    // ASSERT leaves the test early, and being declared before the view it runs after the view is
    // gone.
    const auto gone = qScopeGuard([] { ServicesManager::shared().removeService(QStringLiteral("Nginx")); });
    SitePreviewView view(blog, {.capturePreviews = false}, 16.0 / 9.0);
    view.resize(320, 180);
    view.show();
    QCoreApplication::processEvents();
    ASSERT_NE(view.webServerNote(), nullptr);
    EXPECT_FALSE(view.webServerNote()->isHidden());
    EXPECT_TRUE(view.webServerNote()->text().startsWith("The web server on this computer is another account's"));
    // The note covers the whole card and is not a strip along one edge.
    EXPECT_EQ(view.webServerNote()->geometry(), view.rect());
    QDir().mkpath(PLIX_TEST_OUTPUT_DIR "/dashboard-screenshots");
    view.grab().save(PLIX_TEST_OUTPUT_DIR "/dashboard-screenshots/card-beside-another-accounts-web-server.png");
    nginx->setStatus(ServiceStatus::active);
    // The note is checked straight after the signal with no event loop between, so the view has to
    // update inside its slot; queued work would come too late for the check.
    emit ServiceChangeCenter::shared().serviceChangeNotification();
    EXPECT_TRUE(view.webServerNote()->isHidden());
}

TEST(PreviewViews, TheFaviconOrTheUpperCaseInitialOnAFaintSquare) {
    FakeSitePictures pictures;
    // A site with an empty name is the edge case for taking the first letter: the initial must
    // come out empty instead of reading past the string.
    const auto blog = makeSite("blog"), empty = makeSite("");
    pictures.favicons.insert(blog->url(), filledImage(Qt::magenta, {16, 16}));
    SiteFaviconView withIcon(blog, 30), without(makeSite("shop"), 30), nameless(empty, 30);
    for (auto* v : {&withIcon, &without, &nameless}) v->show();
    settle();
    ASSERT_TRUE(withIcon.image());
    // Inset 5 points: the middle is the icon, the edge the faint square.
    const QImage shown = withIcon.grab().toImage();
    // In a 30 point view the inset of 5 leaves the icon the range from 5 to 24. The point at x =
    // 15 lies inside it and the one at x = 2 in the margin.
    EXPECT_EQ(shown.pixelColor(15, 15), QColor(Qt::magenta));
    EXPECT_NE(shown.pixelColor(2, 15), QColor(Qt::magenta));
    EXPECT_FALSE(without.image());
    EXPECT_EQ(without.initial(), "S");
    EXPECT_EQ(nameless.initial(), "");
    // Each of the three views asks once, the two that get no icon included.
    EXPECT_EQ(pictures.faviconAsks.size(), 3);
}

// --- Hero preview ------------------------------------------------------------------------------------------------

TEST(HeroPreviews, OnlyHeroesInSightMakePreviewsAndOneThatLeavesLetsGo) {
    // Walks a column from top to bottom and back. A preview exists only while its hero is in
    // sight, so the number of pictures in use follows the viewport and not the length of the list.
    FakeSitePictures pictures;
    QScrollArea area;
    area.resize(260, 300);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    // With fixed heights of 124 the spacing gives a step of 144 a hero. Twelve of them need 12 ×
    // 124 + 11 × 20 = 1708 points, far more than the 300 of the area, so most lie out of sight.
    column->setSpacing(20);
    QList<HeroSitePreview*> heroes;
    for (int i = 0; i < 12; ++i) {
        auto* hero = new HeroSitePreview(makeSite(QString("site%1").arg(i)), 12, 16.0 / 9);
        hero->setFixedSize(220, 124);
        column->addWidget(hero);
        heroes << hero;
    }
    area.setWidget(content);
    area.show();
    settle(50);
    auto inSight = [&] {
        QList<int> shown;
        // The existence of the preview is taken as the sign of being in sight, so the list holds
        // the indexes of the heroes that hold a preview now.
        for (int i = 0; i < heroes.size(); ++i)
            if (heroes[i]->preview()) shown << i;
        return shown;
    };
    // 124 + 20 a hero: the third starts at 297 of a viewport about 300 high, so it shows less than 1 %.
    EXPECT_EQ(inSight(), (QList<int>{0, 1}));
    EXPECT_EQ(pictures.requests.size(), 2);
    // The placeholder is the counterpart of the preview: visible from index 2 on and hidden for
    // the two heroes that have one.
    for (int i = 0; i < heroes.size(); ++i) EXPECT_EQ(heroes[i]->placeholder()->isVisible(), i >= 2) << i;

    // Jumps to the end in one step, so the heroes in the middle do not pass through the viewport
    // and get no chance to ask.
    area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
    settle();
    EXPECT_EQ(inSight(), (QList<int>{10, 11}));
    // Leaving sight costs no request; the first site still stands at the one it made at the start.
    EXPECT_EQ(pictures.requestsFor("http://site0.test"), 1);
    EXPECT_EQ(pictures.requestsFor("http://site11.test"), 1);

    area.verticalScrollBar()->setValue(0);
    settle();
    EXPECT_EQ(inSight(), (QList<int>{0, 1}));
    EXPECT_EQ(pictures.requestsFor("http://site0.test"), 2) << "a hero back in sight asks again";
    EXPECT_EQ(pictures.requestsFor("http://site5.test"), 0) << "heroes scrolled past at once never asked";
}

// Checks the size a hero asks for, the mask that rounds its corners, and how it fits a frame of
// another shape.
TEST(HeroPreviews, TheShapeFitsTheAspectRatioWithTheGivenCorners) {
    FakeSitePictures pictures;
    for (double radius : {0.0, 12.0}) {
        HeroSitePreview hero(makeSite("blog"), radius, 16.0 / 9);
        // 220 × 9 / 16 is 123.75, which rounds to 124.
        EXPECT_EQ(hero.heightForWidth(220), 124);
        hero.resize(220, 124);
        hero.show();
        settle();
        ASSERT_NE(hero.preview(), nullptr);
        EXPECT_EQ(hero.preview()->geometry(), QRect(0, 0, 220, 124));
        // A radius of 0 needs no mask, and an empty mask means unclipped. With 12 there must be
        // one, otherwise the child's square corners would show.
        EXPECT_EQ(hero.preview()->mask().isEmpty(), radius == 0) << radius;
        // Too wide a frame: fitted, not filled.
        hero.resize(400, 124);
        settle();
        // The height is the limit here: 124 × 16 / 9 is about 220.4, so the content is 220 wide
        // and the rest of the 400 stays free.
        EXPECT_EQ(hero.contentRect().size(), QSize(220, 124));
    }
}

// --- Composer slot -----------------------------------------------------------------------------------------------

using testing::fixedSites;

// Sets a real sites view model over a list that the test owns, with a clock that moves only on
// advance() and a shell script in place of the project tool. The dashboard tests further down
// build on it too.
class DashboardComposer : public ::testing::Test {
protected:
    void SetUp() override {
        sitesFolder = sitetest::tempDir("sites");
        // Stored before the model is made, so that a creation works in the temporary folder and
        // not in a sites folder set earlier.
        platform::UserDefaults::standard().set("plix_sites_path", sitesFolder);
        bin = Paths::ensuredFolder("bin", Paths::shared().baseDir);
        // A creation asks for an installed PHP first: the distribution's 8.2 stands in for it.
        QFile::link("/usr/bin/php8.2", bin + "php82");
        // The results of both links are ignored on purpose of the call's behaviour: QFile::link
        // does not replace an existing file, so a link that is already there simply stays.
        QFile::link("/usr/bin/php8.2", bin + "php82-fpm");
        // The model gets a pointer to the list, not its contents: a test changes sites and then
        // calls reload() to make the model see it. The list is declared before the model, so it
        // outlives it.
        model = std::make_unique<SitesViewModel>(fixedSites(&sites));
    }
    // The listing ends in a callback, so the event loop has to run until it comes. An ASSERT that
    // fails in here leaves only this helper; the calling test carries on.
    void reload() {
        bool done = false;
        model->reloadSites(false, false, std::nullopt, std::nullopt, [&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }, 10000));
    }
    // A project tool that prints a step and waits for the test (or ends with the status at once).
    void fakeQuandor(std::optional<int> status) {
        const QByteArray release = QFile::encodeName(bin + "release");
        QByteArray script = "#!/bin/sh\necho 'Creating app'\n";
        // With a status the script makes the folder named by its second argument and ends, so
        // fakeQuandor(0) is a creation that succeeds.
        if (status) {
            script += "mkdir -p \"$2\"\nexit " + QByteArray::number(*status) + "\n";
        } else {
            // Without a status the script looks for the release file every 0.05 s, then ends with
            // 1. A held build therefore finishes as a failure. The path stands in single quotes,
            // so it must not contain one.
            script += "while [ ! -e '" + release + "' ]; do sleep 0.05; done\nexit 1\n";
        }
        sitetest::write(bin + "quandor", script);
        // A freshly written file is not executable; without the owner's execute bit the script
        // could not be started.
        QFile::setPermissions(bin + "quandor",
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // A test that holds a build calls this before it ends, otherwise the script would go on
    // polling. It returns once the wizard is idle again, so the checks after it see the finished
    // state.
    void releaseQuandor() {
        sitetest::write(bin + "release", "");
        ASSERT_TRUE(waitUntil([&] { return !model->composerWizard().isBusy(); }, 20000));
    }
    // Asks the current model on each call, because the table of cases below replaces the model as
    // it goes.
    WizardViewModel& wizard() { return model->composerWizard(); }

    ManualDashboardClock clock;
    Sites sites;
    std::unique_ptr<SitesViewModel> model;
    // Both come from SetUp. File names are appended to bin directly, so it has to end in a slash.
    QString sitesFolder, bin;
};

// The rows follow two rules. The card shows when it is presented, when the wizard is not idle, or
// when the list is loaded and has no applications. The close button shows only when the card is
// presented and there are applications, since otherwise closing would not be the user's to decide.
TEST_F(DashboardComposer, WhenTheCardShowsAndWhenItsCloseButtonDoes) {
    enum class Wizard { idle, failed, busy, finished };
    struct Case {
        bool loaded;
        bool applications;
        bool presented;
        Wizard wizard;
        bool shows;
        bool closeButton;
    };
    const Case cases[] = {
        {false, false, false, Wizard::idle, false, false},  // still loading, no applications
        {true, false, false, Wizard::idle, true, false},  // a user without applications always has the wizard
        {true, true, false, Wizard::idle, false, false},    {true, true, true, Wizard::idle, true, true},
        {true, true, false, Wizard::failed, true, false},   {true, true, false, Wizard::busy, true, false},
        {true, true, false, Wizard::finished, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "loaded " << c.loaded << " apps " << c.applications << " presented "
                                          << c.presented << " wizard " << int(c.wizard));
        // Starts each case with a model that is not loaded and a wizard that is idle; a wizard
        // left failed or finished by the case before would show the card by itself.
        model = std::make_unique<SitesViewModel>(fixedSites(&sites));
        if (c.loaded) reload();
        if (c.wizard == Wizard::failed) {
            // A name without a letter or digit is refused at once, so the error is there right
            // after create() and no script is needed.
            wizard().setName("!!!");
            wizard().create();
            ASSERT_TRUE(wizard().hasError());
        } else if (c.wizard != Wizard::idle) {
            fakeQuandor(c.wizard == Wizard::busy ? std::nullopt : std::optional<int>(0));
            // releaseQuandor leaves this file behind. If it were still there, a waiting script
            // would end immediately and the busy case would not be busy.
            QFile::remove(bin + "release");
            wizard().setName(c.wizard == Wizard::busy ? "waiting" : "made");
            wizard().create();
            // Holds for the finished case too: even a script that exits at once is noticed only
            // when the event loop runs, which the wait below does.
            ASSERT_TRUE(wizard().isBusy());
            if (c.wizard == Wizard::finished) {
                ASSERT_TRUE(waitUntil([&] { return wizard().isFinished(); }, 20000));
            }
        }
        model->setComposerPresented(c.presented);
        // Whether there are applications is passed in, not read from the list, so the rows can say
        // true while the test's list is empty.
        DashboardComposerSlot slot(*model, makePlainComposer, c.applications, QMargins());
        slot.resize(800, 300);
        slot.show();
        EXPECT_EQ(slot.showsComposer(), c.shows);
        EXPECT_EQ(slot.card() != nullptr, c.shows);
        if (slot.card()) {
            // The button is asked only when a card exists, because the slot without a card has
            // nothing to close.
            EXPECT_EQ(slot.closeButton()->isVisible(), c.closeButton);
        }
        // Lets the held script end before the next case replaces the model it belongs to.
        if (c.wizard == Wizard::busy) releaseQuandor();
    }
}

// Two ways to close with different results: the slot's button only hides the composer and keeps
// the draft, while the wizard's own request also resets it and is refused during a build.
TEST_F(DashboardComposer, TheCloseButtonAndTheWizardsOwnCloseRequest) {
    reload();
    model->setComposerPresented(true);
    // A marker: a name that survives tells a plain dismissal from a reset.
    wizard().setName("Keep me");
    DashboardComposerSlot slot(*model, makePlainComposer, true, QMargins());
    slot.resize(800, 300);
    slot.show();
    ASSERT_TRUE(slot.closeButton()->isVisible());
    EXPECT_EQ(slot.closeButton()->toolTip(), "Close");
    QTest::mouseClick(slot.closeButton(), Qt::LeftButton);
    EXPECT_FALSE(model->composerPresented());
    EXPECT_EQ(wizard().name(), "Keep me") << "the close button does not reset the wizard";
    EXPECT_TRUE(slot.isLeaving());
    slot.pressClose();  // not presented any more: nothing happens
    EXPECT_FALSE(model->composerPresented());
    // Longer than the closing animation. Until the clock gets there the card still exists,
    // although it is no longer presented.
    clock.advance(1000);
    EXPECT_EQ(slot.card(), nullptr);

    // The wizard asks to close: ignored while busy, else the composer is dismissed and the wizard reset.
    fakeQuandor(std::nullopt);
    model->setComposerPresented(true);
    clock.advance(1000);
    ASSERT_NE(slot.card(), nullptr);
    wizard().setName("busy one");
    model->startCreateBuild();
    ASSERT_TRUE(wizard().isBusy());
    slot.card()->requestClose();
    EXPECT_TRUE(model->composerPresented());
    releaseQuandor();
    wizard().setName("Draft");
    // Set again so that the dismissal below is a real change, whatever the end of the build did to
    // the flag.
    model->setComposerPresented(true);
    slot.card()->requestClose();
    EXPECT_FALSE(model->composerPresented());
    // The counterpart of the close button's check above: here the draft is gone.
    EXPECT_EQ(wizard().name(), "");
}

// Follows the effect object through the entrance, the exit and an exit that is turned round. The
// object exists only while the card moves, so null means at rest.
TEST_F(DashboardComposer, TheCardDropsInAndLeavesOnTheClosingSpring) {
    reload();
    DashboardComposerSlot slot(*model, makePlainComposer, true, QMargins(28, 20, 28, 8));
    slot.resize(800, 300);
    slot.show();
    EXPECT_EQ(slot.card(), nullptr);
    model->setComposerPresented(true);
    ASSERT_NE(slot.card(), nullptr);
    ASSERT_NE(slot.materialize(), nullptr);
    // At progress 0 the offset is (0 − 1) × 12 = −12, with the full blur and no opacity. The slot
    // has drawn no time yet, as the clock stands still until advance().
    EXPECT_EQ(slot.materialize()->progress(), 0);
    EXPECT_EQ(slot.materialize()->verticalOffset(), -12);
    EXPECT_EQ(slot.materialize()->blurRadius(), 14);
    EXPECT_EQ(slot.materialize()->opacity(), 0);
    clock.advance(100);
    const double early = slot.materialize()->progress();
    EXPECT_GT(early, 0.2);
    EXPECT_LT(early, 1);
    // The offset is tied to the progress in a straight line: at 0.5 it would be −6 and at 1 it is
    // 0.
    EXPECT_NEAR(slot.materialize()->verticalOffset(), (early - 1) * 12, 1e-9);
    // 100 + 700 = 800 ms in all, enough for the entrance to finish.
    clock.advance(700);
    EXPECT_EQ(slot.materialize(), nullptr) << "fully shown, the card is drawn without the effect";
    EXPECT_EQ(slot.layout()->contentsMargins(), QMargins(28, 20, 28, 8));

    model->setComposerPresented(false);
    ASSERT_TRUE(slot.isLeaving());
    // The card stays alive while it leaves, since something has to be drawn during the exit; it is
    // dropped only when the animation is over.
    ASSERT_NE(slot.card(), nullptr);
    clock.advance(150);
    ASSERT_NE(slot.materialize(), nullptr);
    EXPECT_LT(slot.materialize()->progress(), 0.8);
    EXPECT_GT(slot.materialize()->blurRadius(), 2);
    // Asked for again while leaving: it comes back from where it is.
    model->setComposerPresented(true);
    EXPECT_FALSE(slot.isLeaving());
    // Past the time an exit would need. The card still being there shows that the abandoned exit
    // does not remove it later.
    clock.advance(800);
    ASSERT_NE(slot.card(), nullptr);
    model->setComposerPresented(false);
    clock.advance(800);
    EXPECT_EQ(slot.card(), nullptr);
}

// Counted from the first request: the second comes at 200 + 300 = 500 ms, the ring is still lit at
// 1199 and goes out at 1200. The second request therefore does not extend the time, which would
// have kept it lit beyond that.
TEST_F(DashboardComposer, TwoFocusRequestsHalfASecondApartLightTheRingOnceForOnePointTwoSeconds) {
    reload();
    model->setComposerPresented(true);
    DashboardComposerSlot slot(*model, makePlainComposer, true, QMargins());
    slot.show();
    // Lets the entrance finish first, so that the ring is watched on a card at rest.
    clock.advance(800);
    auto* card = slot.card();
    ASSERT_NE(card, nullptr);
    EXPECT_FALSE(card->highlighted());
    model->openSiteWizard();  // already presented: a focus request
    EXPECT_TRUE(card->highlighted());
    clock.advance(200);
    EXPECT_DOUBLE_EQ(card->ringOpacity(), 1);
    clock.advance(300);
    model->openSiteWizard();
    EXPECT_TRUE(card->highlighted());
    clock.advance(699);
    EXPECT_TRUE(card->highlighted());
    clock.advance(1);  // 1.2 s after the first request
    EXPECT_FALSE(card->highlighted());
    // Highlighted turns false at once, but the ring fades; its opacity is read only after the fade
    // has had 600 ms.
    clock.advance(600);
    EXPECT_DOUBLE_EQ(card->ringOpacity(), 0);
    clock.advance(1000);  // the second request's switch-off comes and changes nothing
    EXPECT_FALSE(card->highlighted());
    EXPECT_DOUBLE_EQ(card->ringOpacity(), 0);
}

TEST_F(DashboardComposer, ThePendingCardsTitleStatusAndOutputPopover) {
    // An empty host is a build whose name is not known yet, so the title falls back to a fixed
    // text.
    EXPECT_EQ(PendingBuildCardView(wizard(), "").title(), "New App");
    sitetest::writeConfig({sitesFolder}, "localhost");
    EXPECT_EQ(PendingBuildCardView(wizard(), "shop").title(), "shop.test") << "whatever the configured domain";

    // With no step set the label falls back to this text, both before a build starts and after it
    // has ended, as the last line of the test checks.
    EXPECT_EQ(pendingBuildStatusLabel(wizard()), "Finishing up…");
    fakeQuandor(std::nullopt);
    wizard().setName("shop");
    wizard().setLinkProject(true);
    wizard().setLinkProject(false);
    model->startCreateBuild();
    ASSERT_TRUE(wizard().isBusy());
    wizard().setCurrentStepLabel("Installing dependencies…");
    EXPECT_EQ(pendingBuildStatusLabel(wizard()), "Installing dependencies…");

    // Clears what the script has printed, such as its first line, so that the popover opens on the
    // waiting note and not on a terminal.
    wizard().installerOutput().reset();
    PendingBuildCardView card(wizard(), "shop");
    card.resize(240, 200);
    card.show();
    settle();
    EXPECT_EQ(card.status()->text(), "Installing dependencies…");
    wizard().setCurrentStepLabel("Running migrations…");
    // The card is already on screen and no event loop runs in between, so the label follows the
    // wizard through a direct connection.
    EXPECT_EQ(card.status()->text(), "Running migrations…");
    EXPECT_EQ(card.thumbnail()->toolTip(), "Show installer output");
    QTest::mouseClick(card.thumbnail(), Qt::LeftButton, {}, card.thumbnail()->rect().center());
    ASSERT_TRUE(card.showsOutput());
    auto* output = card.popover()->findChild<PendingBuildOutputView*>();
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->findChild<QLabel*>("status")->text(), "Running migrations…");
    ASSERT_NE(output->waitingLabel(), nullptr);
    EXPECT_EQ(output->waitingLabel()->text(), "Waiting for installer output…");
    EXPECT_EQ(output->terminal(), nullptr);
    wizard().installerOutput().append("composer install\r\n");
    // Delivers the buffered text now instead of at the next regular flush, so the popover can be
    // checked without waiting.
    wizard().installerOutput().flushNow();
    ASSERT_NE(output->terminal(), nullptr) << "the terminal replaces the note without reopening";
    EXPECT_EQ(output->waitingLabel(), nullptr);
    EXPECT_TRUE(output->terminal()->toPlainText().contains("composer install"));
    // The terminal has a fixed size, so the popover does not grow with the amount of output.
    EXPECT_EQ(output->terminal()->size(), QSize(560, 260));
    card.hide();
    EXPECT_TRUE(waitUntil([&] { return !card.showsOutput(); }, 2000)) << "leaving the screen closes the popover";
    releaseQuandor();
    EXPECT_EQ(pendingBuildStatusLabel(wizard()), "Finishing up…");
}

TEST(EllipsisText, ATrailingEllipsisHangsOutsideTheCentring) {
    ManualDashboardClock clock;
    EllipsisCenteredText hanging("Installing…"), whole("Installing");
    for (auto* text : {&hanging, &whole}) {
        text->resize(300, 20);
        text->show();
    }
    // The rectangle covers the words alone. In a widget 300 wide their middle has to be at 150,
    // and the ellipsis follows directly at their right edge.
    const QRectF words = hanging.centredTextRect();
    EXPECT_NEAR(words.center().x(), 150, 0.5);
    EXPECT_NEAR(words.width(), QFontMetricsF(hanging.font()).horizontalAdvance("Installing"), 0.01);
    EXPECT_DOUBLE_EQ(hanging.ellipsisRect().left(), words.right());
    EXPECT_NEAR(whole.centredTextRect().center().x(), 150, 0.5);
    EXPECT_TRUE(whole.ellipsisRect().isNull());
    // If the ellipsis counted for the centring, the words would sit half its width further left
    // and would jump when a label gains or loses it.
    EXPECT_EQ(hanging.centredTextRect(), whole.centredTextRect()) << "the same words, centred alike";
}

// --- Dashboard ---------------------------------------------------------------------------------------------------

class ApplicationsDashboard : public DashboardComposer {
protected:
    // The base class comes first because the browser model is built on the view model that it
    // creates.
    void SetUp() override {
        DashboardComposer::SetUp();
        browser = std::make_unique<SitesBrowserModel>(SitesBrowserModel::Environment{
            *model, AppState::shared(), AgentActivityStore::shared(), platform::UserDefaults::standard()});
    }
    // The dashboard uses the browser model, and both use the view model, so they are taken down in
    // that order before the base class lets the view model go.
    void TearDown() override {
        dashboard.reset();
        browser.reset();
    }
    // n sites, the folder of site k modified k minutes ago.
    void park(int n) {
        const QString root = sitetest::tempDir("parked");
        sites.clear();
        for (int k = 0; k < n; ++k) {
            const QString path = root + QString("/app%1").arg(k);
            QDir().mkpath(path);
            // A minute between neighbours gives the sorting by date a clear order: app0 is the
            // newest and app8 is 480 seconds older.
            const timespec when{::time(nullptr) - 60 * k, 0};
            // The first entry is the access time and the second the modification time; both get
            // the same value.
            const timespec times[2]{when, when};
            ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
            // The folder already exists, so the mkpath inside makeSite leaves the time just set as
            // it is.
            sites << makeSite(QString("app%1").arg(k), path);
        }
    }
    // Shows whatever the model holds at that moment, so a test that wants its sites listed calls
    // reload() first. The clock then runs on by a second, which ends a composer entrance before
    // the checks.
    void show(QSize size = {1100, 700}) {
        dashboard = std::make_unique<ApplicationsDashboardView>(*model, AppState::shared(),
                                                                AgentActivityStore::shared(), *browser,
                                                                platform::UserDefaults::standard(), makePlainComposer);
        dashboard->resize(size);
        dashboard->show();
        settle();
        clock.advance(1000);
    }
    // Works out the lists from the models without a view, with room for 6 recent sites as in the
    // fixture's calls.
    DashboardContent content(const QString& mode = "grid") {
        return dashboardContent(*model, AppState::shared(), mode, 6);
    }
    std::unique_ptr<SitesBrowserModel> browser;
    std::unique_ptr<ApplicationsDashboardView> dashboard;
};

// Favourites follow the order of the parked list, not that of the group, and a path without a site
// is skipped. Recent begins with the last site used and goes on with the newest folders.
TEST_F(ApplicationsDashboard, FavoritesRecentAndPendingBuildsFromTheModels) {
    park(9);
    // Listed by the group in another order, with a path no site has.
    AppState::shared().setCustomSiteGroups(
        {{"Favorites", {sites[5]->path(), "/nowhere/", sites[1]->path(), sites[7]->path()}}});
    PlixConfig config = PlixConfig::load();
    config.lastSite = sites[8]->path();  // the oldest folder
    PlixConfig::save(config);
    reload();
    DashboardContent c = content();
    EXPECT_EQ(names(c.favorites), (QStringList{"app1", "app5", "app7"})) << "in the parked order";
    // app8 comes first as the last site although its folder is the oldest; app0 to app4 fill the
    // other five places. app1 is in both lists, so being a favourite does not keep a site out of
    // Recent.
    EXPECT_EQ(names(c.recent), (QStringList{"app8", "app0", "app1", "app2", "app3", "app4"}));
    EXPECT_TRUE(c.hasApplications);
    EXPECT_FALSE(c.showsEmptyState);

    // A pending build whose host is a parked site's name hides that site from both, and Recent stays at 6.
    fakeQuandor(std::nullopt);
    wizard().setName("app1");
    model->startCreateBuild();
    ASSERT_TRUE(model->pendingBuild());
    ASSERT_EQ(model->pendingBuild()->host, "app1");
    c = content();
    EXPECT_EQ(names(c.favorites), (QStringList{"app5", "app7"}));
    // app1 is left out before the list is cut to 6, so app5 moves up into the free place.
    EXPECT_EQ(names(c.recent), (QStringList{"app8", "app0", "app2", "app3", "app4", "app5"}));
    releaseQuandor();
}

// The dashboard shown while the first list loads: the end of that listing brings no empty-list card in and out.
TEST_F(ApplicationsDashboard, TheFirstListingOfApplicationsBringsNoEmptyListCard) {
    park(2);
    show();
    auto* slot = dashboard->findChild<DashboardComposerSlot*>();
    ASSERT_NE(slot, nullptr);
    ASSERT_EQ(slot->card(), nullptr);
    // The clock is not advanced after this. A card that came in for a moment and was on its way
    // out would still exist at the last check, so even a brief appearance is caught.
    reload();
    settle();
    EXPECT_TRUE(content().hasApplications);
    EXPECT_EQ(slot->card(), nullptr);
}

// The stored text has to be exactly "list"; another case, a misspelling or an empty text gives the
// grid, and so does "list" without applications.
TEST_F(ApplicationsDashboard, TheLayoutFollowsTheStoredModeOnlyWithApplications) {
    struct Case {
        const char* mode;
        bool applications;
        bool list;
    };
    for (const Case& c : {Case{"list", true, true}, Case{"list", false, false}, Case{"grid", true, false},
                          Case{"List", true, false}, Case{"lsit", true, false}, Case{"", true, false}}) {
        park(c.applications ? 1 : 0);
        reload();
        EXPECT_EQ(content(c.mode).listLayout, c.list) << c.mode << " " << c.applications;
    }
    // No parked sites but a build: the applications flag is on, so "list" gives the list layout.
    park(0);
    reload();
    fakeQuandor(std::nullopt);
    wizard().setName("fresh");
    model->startCreateBuild();
    ASSERT_TRUE(model->pendingBuild());
    // A pending build counts as an application although Recent is empty, so the list layout
    // applies and the empty state stays away.
    EXPECT_TRUE(content("list").listLayout);
    EXPECT_TRUE(content().recent.isEmpty());
    EXPECT_FALSE(content().showsEmptyState);
    platform::UserDefaults::standard().set("sites_display_mode", QString("list"));
    show();
    ASSERT_TRUE(dashboard->usesListLayout());
    ASSERT_NE(dashboard->browser(), nullptr);
    EXPECT_EQ(dashboard->composerSlot()->layout()->contentsMargins(), QMargins(28, 20, 28, 8));
    // The window is 1100 wide, so the limit is what keeps the slot narrower than the dashboard.
    EXPECT_LE(dashboard->composerSlot()->width(), 980);
    platform::UserDefaults::standard().set("sites_display_mode", QString("grid"));
    browser->setDisplayMode(SitesDisplayMode::grid);
    settle();
    // Two changes within one turn of the event loop: the dashboard has to end on the last one and
    // not on a layout scheduled for the first.
    browser->setDisplayMode(SitesDisplayMode::list);
    browser->setDisplayMode(SitesDisplayMode::grid);
    settle();
    ASSERT_FALSE(dashboard->usesListLayout());
    ASSERT_NE(dashboard->pendingCard(), nullptr);
    // The pending build has a card of its own with ".test" added to its host; it does not count
    // among the recent cards, which stay empty.
    EXPECT_EQ(dashboard->pendingCard()->title(), "fresh.test");
    EXPECT_TRUE(dashboard->recentCards().isEmpty());
    releaseQuandor();
}

// With the studio on, an address with or without a final slash leads to the same result with a
// single slash before the added path. With it off the stored address is used as it is, with no
// slash added or removed.
TEST_F(ApplicationsDashboard, OpeningASiteWithAndWithoutTheStudio) {
    struct Case {
        QString url;
        bool studio;
        QString opened;
    };
    for (const Case& c : {Case{"https://blog.test/", true, "https://blog.test/plix-studio?from=applications"},
                          Case{"https://blog.test", true, "https://blog.test/plix-studio?from=applications"},
                          Case{"https://blog.test/", false, "https://blog.test/"},
                          Case{"http://blog.test", false, "http://blog.test"}}) {
        auto site = makeSite("blog", {}, c.url);
        ASSERT_TRUE(dashboardOpenURL(*site, c.studio));
        EXPECT_EQ(dashboardOpenURL(*site, c.studio)->toString(), c.opened) << c.url.toStdString() << c.studio;
    }
    EXPECT_EQ(dashboardDisplayURL(*makeSite("shop", {}, "https://shop.test")), "shop.test");
    EXPECT_EQ(dashboardDisplayURL(*makeSite("shop", {}, "http://shop.test/https://x")), "shop.test/x");
    // The bracket of the IPv6 host is not closed, so this is no valid address and the result is
    // empty, even with the studio on.
    EXPECT_FALSE(dashboardOpenURL(*makeSite("broken", {}, "http://[::1"), true));
}

TEST_F(ApplicationsDashboard, CardsInspectOpenAndSeeAllAndTheEmptyStateFollowsTheStudio) {
    FakeSitePictures pictures;
    // Collects the addresses that the cards open, so the test can count them and no browser
    // starts.
    testing::UrlCatcher catcher;
    AppState::shared().setStudioEnabled(false);
    reload();
    show();
    ASSERT_NE(dashboard->emptyStateMessage(), nullptr);
    EXPECT_EQ(dashboard->emptyStateMessage()->text(),
              "Create your first app above, or clone or link an existing project.");
    EXPECT_TRUE(dashboard->composerSlot()->showsComposer()) << "no applications: the wizard shows";
    // Switched while the dashboard is on screen. The message is fetched again afterwards, since
    // the view may have replaced the label.
    AppState::shared().setStudioEnabled(true);
    settle();
    ASSERT_NE(dashboard->emptyStateMessage(), nullptr);
    EXPECT_EQ(dashboard->emptyStateMessage()->text(),
              "Describe your first app above and Plix builds it for you — or clone or link an existing project.");

    park(3);
    // Same folder and name, now with a slash at the end of the address. The date of the folder is
    // unchanged, so app0 remains the first card, and the slash can be followed through the display
    // text and both ways of opening.
    sites[0] = makeSite("app0", sites[0]->path(), "http://app0.test/");
    reload();
    settle();
    EXPECT_EQ(dashboard->emptyStateMessage(), nullptr);
    ASSERT_EQ(dashboard->recentCards().size(), 3);
    DashboardSiteCardView* card = dashboard->recentCards().first();
    EXPECT_EQ(card->site()->site(), "app0");
    EXPECT_EQ(card->displayURL(), "app0.test/");
    HeroSitePreview* hero = card->hero();
    EXPECT_EQ(hero->toolTip(), "Show inspector");
    const QPoint middle = hero->rect().center();
    QTest::mouseClick(hero, Qt::LeftButton, {}, middle);
    // Either flag will do, because the inspector may still be opening or may already be open when
    // the poll looks.
    ASSERT_TRUE(waitUntil([&] { return model->inspectorVisible() || model->inspectorOpening(); }, 3000));
    QTest::mouseDClick(hero, Qt::LeftButton, {}, middle);
    // The double click also contains ordinary presses, but it must open exactly one address.
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls.last().toString(), "http://app0.test/") << "the double click opens the stored address";
    QTest::mouseClick(card->openButton(), Qt::LeftButton);
    ASSERT_EQ(catcher.urls.size(), 2);
    EXPECT_EQ(catcher.urls.last().toString(), "http://app0.test/plix-studio?from=applications");
    // A right click on a card opens the site's menu, as on the list's cards. The click above is done with: the
    // inspector's opening has selected the site and the cards have taken it in, so the card is where it was clicked.
    ASSERT_TRUE(waitUntil([&] { return !model->inspectorOpening(); }, 10000));
    settle();
    QStringList menuLines;
    // The menu is read once it is up, however long a loaded machine takes to show it.
    QTimer menuWatch;
    // The context menu runs its own event loop and sendEvent returns only when it is closed, so
    // the reading and closing have to come from a timer that fires inside that loop. If no menu
    // comes up, menuLines stays empty and the check below fails.
    QObject::connect(&menuWatch, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            menuLines = menuOutline(*menu);
            menu->close();
        }
    });
    menuWatch.start(50);
    const QPoint inCard = card->rect().center();
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, inCard, card->mapToGlobal(inCard));
    QApplication::sendEvent(card, &rightClick);
    menuWatch.stop();
    EXPECT_TRUE(menuLines.contains("Add Alias")) << menuLines.join('\n').toStdString();
    // The menu that opened on the right click is the one that siteMenu builds for the same site,
    // line by line.
    EXPECT_EQ(menuOutline(*dashboard->siteMenu(card->site())), menuLines);

    model->selectSite(sites[1]);
    settle();
    // The folders are sorted newest first, so the index in recentCards matches the number in the
    // site's name. The cards are fetched again each time, in case they have been rebuilt.
    EXPECT_TRUE(dashboard->recentCards()[1]->isSelected());
    EXPECT_FALSE(dashboard->recentCards()[0]->isSelected());
    AgentActivityStore::shared().setBusySites({"app2"});
    EXPECT_TRUE(dashboard->recentCards()[2]->isAgentRunning());

    // Shown again with the same sites, the cards and their pictures stay; another site makes them anew.
    const QPointer<DashboardSiteCardView> kept = dashboard->recentCards().first();
    dashboard->hide();
    dashboard->show();
    settle();
    // The QPointer turns null when its card is deleted, so this tells a kept card from a new one
    // that merely looks the same.
    ASSERT_FALSE(kept.isNull());
    EXPECT_EQ(dashboard->recentCards().first(), kept.data());
    // park() uses a new parent folder, so the four sites have other paths than the three before,
    // and no old card fits any of them.
    park(4);
    reload();
    settle();
    ASSERT_EQ(dashboard->recentCards().size(), 4);
    // A replaced card may be deleted already or only be waiting for its deletion; either is
    // accepted as long as it is no longer listed.
    EXPECT_TRUE(kept.isNull() || !dashboard->recentCards().contains(kept.data()));

    // Found by its object name, so renaming the button in the view has to be followed here.
    auto* seeAll = dashboard->findChild<QAbstractButton*>("seeAll");
    ASSERT_NE(seeAll, nullptr);
    QTest::mouseClick(seeAll, Qt::LeftButton);
    EXPECT_EQ(model->navigationPath(), QList<SitesViewModel::SitesRoute>{SitesViewModel::SitesRoute::allApplications});
}

}  // namespace
}  // namespace plix
