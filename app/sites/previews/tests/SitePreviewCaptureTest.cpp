// Page pictures taken in the offscreen web view from pages of a loopback server of ours: the order and sharing of
// captures, blank pages retried and given up, the stripped upgrade request, redirects, a page too large to be
// handed over inline, frozen animations, a server that is down, and app-server sites that wait for their server.
// Most run on a real X display (a child on its own Xvfb); one runs under the offscreen platform.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimer>
#include <QWebEngineView>

#include "app/services/PrivilegedService.h"
#include "app/services/ServicesManager.h"
#include "app/sites/previews/AppServerPreviewState.h"
#include "app/sites/previews/SitePreviewSnapshotService.h"
#include "app/sites/previews/tests/PreviewFixtures.h"
#include "app/sites/tests/SiteFixtures.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/XvfbChild.h"

namespace plix {
namespace {

using previewtest::Answer;
using previewtest::FixtureServer;
using previewtest::siteAt;

SitePreviewSnapshotService& service() { return SitePreviewSnapshotService::shared(); }

std::string filled(const char* colour, const std::string& extra = {}) {
    return "<!doctype html><html><head><style>html,body{margin:0;height:100%;background:#fff}"
           ".block{position:absolute;left:0;top:0;width:70%;height:70%;background:" +
           std::string(colour) + "}</style></head><body><div class=block></div>" + extra + "</body></html>";
}

const std::string uniformPage = "<!doctype html><html><body style='margin:0;background:#3366cc'></body></html>";

std::optional<QImage> previewOf(const TessikSite& site) {
    Answer<std::optional<QImage>> answer;
    service().preview(site, nullptr, answer.callback());
    EXPECT_TRUE(answer.wait(90000)) << site.url().toStdString();
    return answer.value.value_or(std::nullopt);
}

QString shotsFolder() {
    const QString folder = QStringLiteral(PLIX_TEST_OUTPUT_DIR "/site-picture-screenshots");
    QDir().mkpath(folder);
    return folder;
}

// The picture's colour a third of the way in, inside the page's block.
QColor blockColour(const QImage& image) { return image.pixelColor(image.width() / 3, image.height() / 3); }

bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

// After every capture the view is back on about:blank and the window is out.
void expectViewReset() {
    EXPECT_TRUE(QTest::qWaitFor([] { return service().webView()->url() == QUrl("about:blank"); }, 10000))
        << service().webView()->url().toString().toStdString();
    EXPECT_FALSE(service().captureWindow()->isVisible());
}

TEST(SitePreviewCapture, APageIsCapturedUnderTheOffscreenPlatformAndStoredAsJpegWithItsRecord) {
    FixtureServer server;
    server.page("/", filled("#cc0000"));
    ASSERT_TRUE(server.start());
    const auto site = siteAt(server.url("/"));
    const auto image = previewOf(*site);
    ASSERT_TRUE(image);
    image->save(shotsFolder() + "/offscreen-capture.png");
    EXPECT_EQ(image->size(), QSize(480, 270)) << "the cards get it at their size";
    EXPECT_TRUE(near(blockColour(*image), QColor(0xcc, 0, 0))) << blockColour(*image).name().toStdString();
    const QString key = service().previewRequest(*site).cacheKey;
    QImage stored(service().pictureFile(key), "JPG");
    EXPECT_EQ(stored.size(), QSize(1280, 720));
    const auto record = service().metadata(key);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->finalURL, server.url("/?plix=preview"));
    EXPECT_EQ(record->failureCount, 0);
    EXPECT_FALSE(record->failedAt);
    EXPECT_EQ(record->pixelWidth, 1280);
    EXPECT_EQ(service().captureWindow()->objectName(), "SitePreviewCapture");
    expectViewReset();
}

TEST(SitePreviewCapture, TheCaptureWindowGoesAWhileAfterTheLastCaptureAndTheNextCaptureMakesItAgain) {
    FixtureServer server;
    server.page("/first", filled("#2255aa"));
    server.page("/second", filled("#aa5522"));
    ASSERT_TRUE(server.start());
    service().captureViewRelease = std::chrono::milliseconds(300);
    const auto first = previewOf(*siteAt(server.url("/first")));
    ASSERT_TRUE(first);
    EXPECT_TRUE(near(blockColour(*first), QColor(0x22, 0x55, 0xaa))) << blockColour(*first).name().toStdString();
    // The window, its page and the web engine's page process go once nothing is left to take.
    EXPECT_TRUE(QTest::qWaitFor([] { return !service().holdsCaptureView(); }, 10000));
    const auto second = previewOf(*siteAt(server.url("/second")));
    service().captureViewRelease = std::chrono::milliseconds(30000);
    ASSERT_TRUE(second);
    EXPECT_TRUE(near(blockColour(*second), QColor(0xaa, 0x55, 0x22))) << blockColour(*second).name().toStdString();
    EXPECT_TRUE(service().holdsCaptureView());
    expectViewReset();
}

// Beside another account's web server the site's address shows that account's page: no picture is taken, and the
// card gets none; once this account's web server runs the page is taken again.
TEST(SitePreviewCapture, NoPictureIsTakenWhileTheWebServerIsAnotherAccounts) {
    FixtureServer server;
    server.page("/", filled("#22aa55"));
    ASSERT_TRUE(server.start());
    const auto site = siteAt(server.url("/"));
    auto* nginx = new Service(QStringLiteral("Nginx"));
    nginx->setStatus(ServiceStatus::error, runByAnotherAccountText(QStringLiteral("Nginx")));
    ServicesManager::shared().appendService(nginx);
    const auto gone = qScopeGuard([] { ServicesManager::shared().removeService(QStringLiteral("Nginx")); });
    QSignalSpy started(&service(), &SitePreviewSnapshotService::captureStarted);
    EXPECT_EQ(previewOf(*site), std::nullopt);
    EXPECT_EQ(started.count(), 0);
    EXPECT_FALSE(QFileInfo::exists(service().pictureFile(service().previewRequest(*site).cacheKey)));
    nginx->setStatus(ServiceStatus::active);
    const auto image = previewOf(*site);
    ASSERT_TRUE(image);
    EXPECT_TRUE(near(blockColour(*image), QColor(0x22, 0xaa, 0x55))) << blockColour(*image).name().toStdString();
    expectViewReset();
}

// A few captures per display, so that each child ends well within its time even on a loaded machine.
TEST(SitePreviewCaptureDesktop, UnderXvfb) { plix::testing::runOnXvfb("SitePreviewCaptureOnDisplay.*", 3); }
TEST(SitePreviewPagesDesktop, UnderXvfb) { plix::testing::runOnXvfb("SitePreviewPagesOnDisplay.*", 2); }
TEST(SitePreviewBlankPagesDesktop, UnderXvfb) { plix::testing::runOnXvfb("SitePreviewBlankOnDisplay.*", 4); }
TEST(SitePreviewAppServerDesktop, UnderXvfb) { plix::testing::runOnXvfb("SitePreviewAppServerOnDisplay.*"); }

TEST(SitePreviewCaptureOnDisplay, SitesAreCapturedOneAfterAnotherInRequestOrderAndOneSiteOnce) {
    FixtureServer server;
    for (const char* path : {"/a", "/b", "/c"}) server.page(path, filled("#118833"));
    ASSERT_TRUE(server.start());
    const auto a = siteAt(server.url("/a")), b = siteAt(server.url("/b")), c = siteAt(server.url("/c"));
    QStringList started;
    QObject listening;
    QObject::connect(&service(), &SitePreviewSnapshotService::captureStarted, &listening,
                     [&](const QString& key) { started << key; });
    Answer<std::optional<QImage>> first, second, third, again;
    service().preview(*a, nullptr, first.callback());
    service().preview(*b, nullptr, second.callback());
    service().preview(*c, nullptr, third.callback());
    service().preview(*a, nullptr, again.callback());
    for (auto* answer : {&first, &second, &third, &again}) ASSERT_TRUE(answer->wait(90000));
    EXPECT_EQ(started, QStringList({service().previewRequest(*a).cacheKey, service().previewRequest(*b).cacheKey,
                                    service().previewRequest(*c).cacheKey}));
    EXPECT_EQ(server.order(), (std::vector<std::string>{"/a", "/b", "/c"}));
    ASSERT_TRUE(first.value && *first.value && again.value && *again.value);
    EXPECT_EQ(**first.value, **again.value);
    EXPECT_TRUE(third.value && *third.value);
    expectViewReset();
    // A capture whose card went away before it began is dropped unrecorded.
    FixtureServer later;
    later.page("/gone", filled("#118833"));
    ASSERT_TRUE(later.start());
    const auto gone = siteAt(later.url("/gone"));
    auto* card = new QObject;
    bool called = false;
    service().preview(*gone, card, [&](std::optional<QImage>) { called = true; });
    delete card;
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !service().isCapturing(service().previewRequest(*gone).cacheKey); }, 10000));
    EXPECT_FALSE(called);
    EXPECT_EQ(later.hits("/gone"), 0);
    EXPECT_FALSE(service().metadata(service().previewRequest(*gone).cacheKey));
}

TEST(SitePreviewCaptureOnDisplay, APageAskingToUpgradeItsRequestsIsStillShownOverPlainHttp) {
    FixtureServer server;
    ASSERT_TRUE(server.start());
    // Without its style sheet, which the upgrade would send to https, the page is white.
    server.page("/",
                "<!doctype html><html><head><meta http-equiv=\"Content-Security-Policy\" "
                "content=\"upgrade-insecure-requests\"><link rel=stylesheet href=\"" +
                    server.url("/style.css").toStdString() + "\"></head><body><div class=block></div></body></html>");
    server.page("/style.css",
                "html,body{margin:0;height:100%;background:#fff}"
                ".block{position:absolute;left:0;top:0;width:70%;height:70%;background:#aa22aa}",
                "text/css");
    const auto site = siteAt(server.url("/"));
    const auto image = previewOf(*site);
    ASSERT_TRUE(image);
    image->save(shotsFolder() + "/csp-page.png");
    EXPECT_TRUE(near(blockColour(*image), QColor(0xaa, 0x22, 0xaa))) << blockColour(*image).name().toStdString();
    EXPECT_GE(server.hits("/style.css"), 1);
}

TEST(SitePreviewCaptureOnDisplay, ARedirectedPageLoadsItsRelativeFilesFromWhereItLandedAndRecordsThat) {
    FixtureServer server;
    server.redirect("/", "/landing/page");
    server.page("/landing/page",
                "<!doctype html><html><head><link rel=stylesheet href=\"look.css\"></head>"
                "<body><div class=block></div></body></html>");
    server.page("/landing/look.css",
                "html,body{margin:0;height:100%;background:#fff}"
                ".block{position:absolute;left:0;top:0;width:70%;height:70%;background:#dd7700}",
                "text/css");
    ASSERT_TRUE(server.start());
    const auto site = siteAt(server.url("/"));
    const auto image = previewOf(*site);
    ASSERT_TRUE(image);
    EXPECT_TRUE(near(blockColour(*image), QColor(0xdd, 0x77, 0))) << blockColour(*image).name().toStdString();
    const auto record = service().metadata(service().previewRequest(*site).cacheKey);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->finalURL, server.url("/landing/page"));
}

TEST(SitePreviewPagesOnDisplay, APageOverTwoMegabytesIsLoadedByItsAddress) {
    FixtureServer server;
    server.page("/", filled("#2255aa", "<!--" + std::string(2500 * 1024, 'x') + "-->"));
    ASSERT_TRUE(server.start());
    const auto image = previewOf(*siteAt(server.url("/")));
    ASSERT_TRUE(image);
    EXPECT_TRUE(near(blockColour(*image), QColor(0x22, 0x55, 0xaa))) << blockColour(*image).name().toStdString();
    // The fetch stopped at the bound; the web view asked for the page itself.
    EXPECT_EQ(server.hits("/"), 2);
}

TEST(SitePreviewPagesOnDisplay, AnimationsShowTheirEndAndASuccessAfterFailuresClearsTheCount) {
    FixtureServer server;
    // Without the frozen animation the block would still be white for a minute and the page blank.
    server.page("/",
                "<!doctype html><html><head><style>html,body{margin:0;height:100%;background:#fff}"
                "@keyframes come{from{background:#fff}to{background:#0088cc}}"
                ".block{position:absolute;left:0;top:0;width:70%;height:70%;animation:come 60s forwards}"
                "</style></head><body><div class=block></div></body></html>");
    ASSERT_TRUE(server.start());
    const auto site = siteAt(server.url("/"));
    const SitePreviewRequest request = service().previewRequest(*site);
    for (int i = 0; i < 3; ++i) service().recordFailure(request.kind, request.cacheKey);
    ASSERT_EQ(service().metadata(request.cacheKey)->failureCount, 3);
    Answer<std::optional<QImage>> answer;
    service().snapshot(request, true, nullptr, answer.callback());
    ASSERT_TRUE(answer.wait(90000));
    ASSERT_TRUE(answer.value && *answer.value);
    (*answer.value)->save(shotsFolder() + "/animation-end.png");
    EXPECT_TRUE(near(blockColour(**answer.value), QColor(0, 0x88, 0xcc)))
        << blockColour(**answer.value).name().toStdString();
    const auto record = service().metadata(request.cacheKey);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->failureCount, 0);
    EXPECT_FALSE(record->failedAt);
    EXPECT_TRUE(record->capturedAt);
}

TEST(SitePreviewBlankOnDisplay, APageThatStaysOneColourFailsWritesNoPictureAndHoldsBackTheNextTry) {
    FixtureServer server;
    server.page("/", uniformPage);
    ASSERT_TRUE(server.start());
    const auto site = siteAt(server.url("/"));
    const QString key = service().previewRequest(*site).cacheKey;
    EXPECT_FALSE(previewOf(*site));
    EXPECT_FALSE(QFileInfo::exists(service().pictureFile(key)));
    const auto record = service().metadata(key);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->failureCount, 1);
    EXPECT_TRUE(record->failedAt);
    // Within half an hour the failure holds back another capture.
    EXPECT_FALSE(previewOf(*site));
    EXPECT_EQ(server.hits("/"), 1);
    expectViewReset();
}

TEST(SitePreviewBlankOnDisplay, APageThatDrawsTwoSecondsLateIsCapturedOnceDrawn) {
    FixtureServer server;
    server.page("/",
                "<!doctype html><html><body style='margin:0;background:#fff'><script>"
                "setTimeout(function(){var d=document.createElement('div');d.style.cssText="
                "'position:absolute;left:0;top:0;width:70%;height:70%;background:#cc3300';"
                "document.body.appendChild(d);},2000);</script></body></html>");
    ASSERT_TRUE(server.start());
    const auto image = previewOf(*siteAt(server.url("/")));
    ASSERT_TRUE(image);
    image->save(shotsFolder() + "/late-page.png");
    EXPECT_TRUE(near(blockColour(*image), QColor(0xcc, 0x33, 0))) << blockColour(*image).name().toStdString();
}

TEST(SitePreviewBlankOnDisplay, ASiteWhoseServerIsDownIsRecordedAsFailedAndNotAskedAgain) {
    // Out of the kernel's own pool, and held against other tests: nobody else comes to listen there.
    const int port = plix::testing::freeLoopbackPort();
    const auto site = siteAt(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    QSignalSpy started(&service(), &SitePreviewSnapshotService::captureStarted);
    EXPECT_FALSE(previewOf(*site));
    EXPECT_EQ(started.count(), 1);
    const auto record = service().metadata(service().previewRequest(*site).cacheKey);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->failureCount, 1);
    EXPECT_FALSE(previewOf(*site));
    EXPECT_EQ(started.count(), 1);
    expectViewReset();
}

TEST(SitePreviewBlankOnDisplay, ASiteWhoseServerComesUpWhileItsPictureIsAskedForIsCaptured) {
    // At a launch the cards ask before the web server holds its port. A port the kernel once chose for a server
    // stays in its pool, where another test's connection took it before the late server came.
    const int port = plix::testing::freeLoopbackPort();
    FixtureServer late;
    late.page("/", filled("#2255aa"));
    QObject context;
    bool listening = false;
    QTimer::singleShot(1500, &context, [&] { listening = late.startOn(port); });
    const auto image = previewOf(*siteAt(QStringLiteral("http://127.0.0.1:%1/").arg(port)));
    ASSERT_TRUE(listening) << "port " << port << " was taken meanwhile";
    ASSERT_TRUE(image);
    EXPECT_TRUE(near(blockColour(*image), QColor(0x22, 0x55, 0xaa))) << blockColour(*image).name().toStdString();
    EXPECT_EQ(late.hits("/"), 1);
}

// The app-server manager as the tests set it.
struct FixedSessions : AppServerSessions {
    std::optional<Session> answer;
    std::optional<Session> session(const QString&) const override { return answer; }
};

TEST(SitePreviewAppServerOnDisplay, AnAppServerSiteIsCapturedOnlyWhileItsServerRuns) {
    FixtureServer server;
    server.page("/", filled("#557700"));
    ASSERT_TRUE(server.start());
    // A compiled application in a parked folder: its Go module requires the framework.
    const QString parked = sitetest::tempDir("parked") + "/";
    sitetest::write(parked + "api/go.mod", "module example.com/api\n\nrequire quandor.dev/framework v0.1.0\n");
    sitetest::writeConfig({parked});
    const auto site = siteAt(server.url("/"), "api", parked + "api/");
    const SitePreviewRequest request = service().previewRequest(*site);
    auto sessions = std::make_shared<FixedSessions>();
    AppServerSessions::setShared(sessions);

    // No manager answers, then a stopped server: never a capture.
    AppServerSessions::setShared(nullptr);
    EXPECT_FALSE(AppServerPreviewState(*site).canCapture);
    EXPECT_FALSE(previewOf(*site));
    AppServerSessions::setShared(sessions);
    sessions->answer = AppServerSessions::Session{AppServerSessions::State::stopped, std::nullopt};
    EXPECT_FALSE(previewOf(*site));
    EXPECT_EQ(server.hits("/"), 0);

    // A failure before the server became ready does not hold back the capture once it runs.
    service().recordFailure(request.kind, request.cacheKey);
    const QDateTime ready = QDateTime::currentDateTimeUtc().addSecs(5);
    sessions->answer = AppServerSessions::Session{AppServerSessions::State::running, ready};
    EXPECT_EQ(AppServerPreviewState(*site).runningSince, ready);
    const auto image = previewOf(*site);
    ASSERT_TRUE(image);
    EXPECT_EQ(server.hits("/"), 1);

    // A stale picture of a stopped server is shown and never refreshed.
    SitePreviewMetadata old = *service().metadata(request.cacheKey);
    old.capturedAt = QDateTime::currentDateTimeUtc().addDays(-3);
    service().writeMetadata(old, request.cacheKey);
    sessions->answer = AppServerSessions::Session{AppServerSessions::State::starting, std::nullopt};
    EXPECT_TRUE(previewOf(*site));
    EXPECT_FALSE(service().isCapturing(request.cacheKey));
    // Running again: the stale picture is shown at once and retaken behind it.
    sessions->answer = AppServerSessions::Session{AppServerSessions::State::running, std::nullopt};
    EXPECT_TRUE(previewOf(*site));
    EXPECT_TRUE(service().isCapturing(request.cacheKey));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !service().isCapturing(request.cacheKey); }, 60000));
    EXPECT_EQ(server.hits("/"), 2);
    AppServerSessions::setShared(nullptr);
}

}  // namespace
}  // namespace plix
