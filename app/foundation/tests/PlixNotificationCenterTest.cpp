/*
 * Checks what a click on a desktop notification leads to, judged by the user info and button it
 * carries: a signal, an opened page, a browser brought forward or a stored setting. The fixture
 * sends clicks through a recording sink into a UserNotificationCenter, which passes them to the
 * PlixNotificationCenter under test. What that object does outwardly ends in the fixture's lists,
 * while the fixture's flags decide the answers it gets back. Some effects arrive later through the
 * event loop, so tests poll with waitUntil before checking them. The last test instead runs the
 * system's DesktopOpener against a fake browser.
 */
#include "app/foundation/PlixNotificationCenter.h"
#include "app/foundation/tests/SharedStateForTests.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QThread>

#include "app/foundation/Analytics.h"
#include "app/foundation/AppState.h"
#include "app/foundation/PlixConfig.h"
#include "app/foundation/StudioSessionFocus.h"
#include "platform/crashreport/tests/FakeCollector.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notify/DBusNotificationSink.h"
#include "app/process/tests/ShellTestSupport.h"
#include "tests/support/TempHome.h"

using namespace plix;
using namespace platform::notify;
using namespace std::chrono_literals;
using plix::testing::waitUntil;

namespace {

// The fixture is itself the Studio host it hands to the centre. Members are destroyed in reverse
// order, so plix goes before the center, state and analytics it was built on; keep it declared
// after them.
struct NotificationRouting : ::testing::Test, StudioSessionFocus {
    platform::UserDefaults defaults{QString::fromStdString(plix::testing::makeTempDir("d")) + "/d.plist"};
    // Not owned: the sink belongs to center and is valid as long as center lives.
    RecordingNotificationSink* sink = nullptr;
    std::unique_ptr<UserNotificationCenter> center;
    std::unique_ptr<AppState> state;
    platform::testing::FakeCollector collector;
    AnalyticsClient analytics;
    QList<QUrl> opened;
    QList<QUrl> activated;
    // The answer the fake activator gives; false plays a desktop where no application handles the
    // URL.
    bool applicationFound = true;
    std::unique_ptr<PlixNotificationCenter> plix;
    QStringList focusCalls;
    bool browserShowsSession = false;

    // Stands for the Studio host the centres here are given, but for one without it.
    void focusStudioSession(const QString& site, const std::optional<QString>& session,
                            std::function<void(bool)> done) override {
        // A missing session is written as "none", so a call with an empty site and no session
        // reads "/none".
        focusCalls << site + "/" + session.value_or("none");
        // Answers before returning, so the fallback to opening the page can be checked right after
        // a click.
        done(browserShowsSession);
    }
    QStringList showCalls;
    bool studioWindowOpen = false;
    void showStudioWindow(const QString& site, const QString& conversation, std::function<void(bool)> done) override {
        showCalls << site + "/" + conversation;
        done(studioWindowOpen);
    }

    void SetUp() override {
        auto recording = std::make_unique<RecordingNotificationSink>();
        // Taken before the move, since recording is null afterwards.
        sink = recording.get();
        center = std::make_unique<UserNotificationCenter>(std::move(recording));
        state = std::make_unique<AppState>(defaults, plix::testing::sharedStateLinks().links());
        AnalyticsClient::Options options;
        options.collector = QUrl(QString::fromStdString(collector.url()));
        // Long enough that no timed flush comes during a test: events stay queued until
        // sentEvents() flushes them.
        options.flushInterval = 1h;
        analytics.start(options);
        plix = madeWith(this);
    }
    std::unique_ptr<PlixNotificationCenter> madeWith(StudioSessionFocus* focus) {
        DesktopOpener opener{[this](const QUrl& url) { opened << url; },
                             [this](const QUrl& url, std::function<void(bool)> done) {
                                 // Recorded before the answer, so a failed activation also leaves
                                 // an entry here.
                                 activated << url;
                                 done(applicationFound);
                             }};
        return std::make_unique<PlixNotificationCenter>(*center, *state, analytics, opener, focus);
    }

    // Shows a notification and clicks it (or one of its buttons); then lets the main-thread work run.
    void click(const QVariantMap& info, const QString& action = defaultActionIdentifier, const QString& category = {}) {
        // A failed ASSERT here leaves click() but not the calling test, which goes on to its own
        // checks.
        ASSERT_TRUE(center->add({QString(), {"Title", {}, "Body", category, info}}).has_value());
        // The notification just added is taken to be the one with the highest id.
        uint id = sink->shown.lastKey();
        sink->invoke(id, action);
        QCoreApplication::processEvents();
        // A second pass gives a turn to work that was posted during the first.
        QCoreApplication::processEvents();
    }

    // The events the collector received once the queued ones are sent.
    QStringList sentEvents() {
        QStringList events;
        // With nothing queued there is no batch to wait for, and the bodies received so far are
        // read at once.
        if (analytics.queuedCount() > 0) {
            // The spy has to exist before the flush, or a quickly finished batch would be missed.
            QSignalSpy finished(&analytics, &AnalyticsClient::batchFinished);
            analytics.flush();
            if (!finished.wait(10000)) {
                return {"<not sent>"};
            }
        }
        // Reads the collector's whole list of bodies, so a second call in one test would return
        // earlier events again.
        for (const auto& body : collector.bodies()) {
            for (const auto& event : QJsonDocument::fromJson(QByteArray::fromStdString(body))["events"].toArray()) {
                QJsonObject e = event.toObject();
                QStringList properties;
                const QJsonObject map = e["properties"].toObject();
                // QJsonObject iterates in key order, which makes the joined text predictable:
                // "mode=off" comes before "source=notification". A value that is not a string
                // shows up as empty text.
                for (auto it = map.begin(); it != map.end(); ++it) {
                    properties << it.key() + "=" + it.value().toString();
                }
                events << e["event"].toString() + " " + properties.join(",");
            }
        }
        return events;
    }
};

}  // namespace

TEST_F(NotificationRouting, RegisteringKeepsOtherCategoriesAndReplacesOursWithTheTurnOffAction) {
    const Category other{"mail.new", {{"open", "Open"}}};
    // Starts with a foreign category and an outdated one under our own identifier, so both keeping
    // and replacing are put to the test.
    center->setNotificationCategories({other, {"studio.badge-failed", {{"old", "Old"}}}});
    plix->registerCategories();
    // Registering takes effect later, so the test polls until the new button appears.
    ASSERT_TRUE(waitUntil(
        [&] {
            return center->shownForm({"x", {"t", {}, {}, "studio.badge-failed", {}}}, 0)
                .actions.contains("studio.badge-failed.turn-off");
        },
        10000));
    QList<Category> categories;
    bool answered = false;
    center->getNotificationCategories([&](QList<Category> c) {
        categories = c;
        answered = true;
    });
    ASSERT_TRUE(waitUntil([&] { return answered; }, 10000));
    // The order counts too: the foreign category stays first, and the old "Old" button is gone
    // instead of standing beside the new one.
    EXPECT_EQ(categories,
              (QList<Category>{other,
                               {"studio.badge-failed", {{"studio.badge-failed.turn-off", "Turn off for this site"}}},
                               {"studio.question", {{"studio.question.answer", "Answer in the Studio window"}}}}));
    // The actions are a flat list of identifier and label pairs; the body click comes first as
    // "default" with an empty label.
    EXPECT_EQ(center->shownForm({"x", {"t", {}, {}, "studio.badge-failed", {}}}, 0).actions,
              (QStringList{"default", "", "studio.badge-failed.turn-off", "Turn off for this site"}));
}

TEST_F(NotificationRouting, TurnOffActionStoresTheBadgeOffAndReportsOnlyAnActualChange) {
    click({{"site", "shop.test"}}, studioBadgeTurnOffAction, studioBadgeFailedCategory);  // no studioBadgeFailedSite
    // QVariant would convert 42 to the text "42", so the type itself has to be checked for this
    // click to be ignored.
    click({{"studioBadgeFailedSite", 42}}, studioBadgeTurnOffAction, studioBadgeFailedCategory);  // not a text
    EXPECT_EQ(PlixConfig::load().aiAssistant.disabledSites, QStringList{});

    // "Shop" is stored as "shop", the form the later look-ups use. The mailId beside it does not
    // keep the turn-off action from working.
    click({{"studioBadgeFailedSite", "Shop"}, {"mailId", "m-1"}}, studioBadgeTurnOffAction, studioBadgeFailedCategory);
    ASSERT_TRUE(waitUntil([&] { return !state->studioBadgeDisabledSites().isEmpty(); }, 10000));
    EXPECT_EQ(PlixConfig::load().aiAssistant.disabledSites, QStringList{"shop"});
    EXPECT_FALSE(state->isStudioBadgeEnabled("shop"));

    // The site is already off, so this click must add no event. The single event expected below
    // comes from the "Shop" click; the two malformed clicks sent none either.
    click({{"studioBadgeFailedSite", "shop"}}, studioBadgeTurnOffAction, studioBadgeFailedCategory);
    EXPECT_EQ(sentEvents(), QStringList{"studio_badge_site_set mode=off,source=notification"});
}

TEST_F(NotificationRouting, MailWinsOverDeploymentAndCarriesTheWholeUserInfo) {
    QSignalSpy mail(plix.get(), &PlixNotificationCenter::mailNotificationClicked);
    QVariantMap info{{"mailId", "m-7"}, {"ostrelDeploymentUrl", "https://ostrel.example/deployments/3"}};
    click(info);
    ASSERT_EQ(mail.size(), 1);
    // The signal carries the full map, including the deployment URL that was not acted on.
    EXPECT_EQ(mail[0][0].toMap(), info);
    EXPECT_TRUE(opened.isEmpty());

    click({{"ostrelDeploymentUrl", "https://ostrel.example/deployments/3"}});
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://ostrel.example/deployments/3")});
    // A mailId alone is not enough: with a button other than the body click no signal is sent, so
    // the count stays at 1.
    click({{"mailId", "m-8"}}, "some.other.action");
    EXPECT_EQ(mail.size(), 1);
}

TEST_F(NotificationRouting, InvalidDeploymentUrlFallsThroughToStudioAndThenTheSitesWindow) {
    QSignalSpy sitesWindow(plix.get(), &PlixNotificationCenter::showSitesWindowRequested);
    click({{"ostrelDeploymentUrl", "not a url"}, {"studioUrl", "http://shop.test/_studio"}, {"createdSite", "shop"}});
    // The info has no site key and createdSite does not stand in for it, so the host is asked with
    // an empty site and no session.
    EXPECT_EQ(focusCalls, QStringList{"/none"});
    EXPECT_EQ(opened, QList<QUrl>{QUrl("http://shop.test/_studio")});  // no browser has it: opened
    EXPECT_TRUE(activated.isEmpty());
    // The Studio step does not end the handling: the same click also asks for the sites window,
    // because of createdSite.
    ASSERT_TRUE(waitUntil([&] { return sitesWindow.size() == 1; }, 10000));

    // A browser shows the session: its application is brought forward and the page is not opened again.
    browserShowsSession = true;
    opened.clear();
    click({{"studioUrl", "http://shop.test/_studio"}, {"site", "shop"}, {"sessionId", "s-1"}});
    EXPECT_EQ(focusCalls.last(), "shop/s-1");
    EXPECT_EQ(activated, QList<QUrl>{QUrl("http://shop.test/_studio")});
    EXPECT_TRUE(opened.isEmpty());

    // ...unless no application handles such URLs.
    applicationFound = false;
    click({{"studioUrl", "http://shop.test/_studio"}, {"site", "shop"}});
    // The host still says yes, but activation fails, so the page is opened after all. The list was
    // cleared above, so this entry is from the last click.
    EXPECT_EQ(opened, QList<QUrl>{QUrl("http://shop.test/_studio")});
}

// A waiting question's click or answer button brings the site's open Studio window, one the user opened, to it;
// where the site has none (a page's frame of the Studio or a window a page opened does not count: the host asks only
// the windows with powers), the window opens through the desktop, as an address the user typed.
TEST_F(NotificationRouting, AWaitingQuestionsClickRaisesTheSitesOpenStudioWindowOrOpensOneThroughTheDesktop) {
    // Set so that asking for the session would succeed; the empty focusCalls at the end then shows
    // that question clicks do not take that route.
    browserShowsSession = true;
    const QString window = "http://studio.plix.localhost/?site=shop.test&tab=chat&conversation=c1";
    const QVariantMap question{{"studioWindowUrl", window}, {"site", "shop.test"}, {"sessionId", "c1"}};
    click(question);
    // The sessionId of the info is passed on as the conversation.
    EXPECT_EQ(showCalls, QStringList{"shop.test/c1"});
    EXPECT_EQ(opened, QList<QUrl>{QUrl(window)}) << "no Studio window open: one opens";
    EXPECT_TRUE(activated.isEmpty());

    studioWindowOpen = true;
    click(question, "studio.question.answer", "studio.question");
    EXPECT_EQ(showCalls, (QStringList{"shop.test/c1", "shop.test/c1"}));
    EXPECT_EQ(activated, QList<QUrl>{QUrl(window)}) << "the browser showing it is brought forward";
    EXPECT_EQ(opened.size(), 1) << "no second window";
    applicationFound = false;
    click({{"studioWindowUrl", window}, {"site", "blog.test"}});
    // Without a sessionId the conversation is empty, hence nothing after the slash.
    EXPECT_EQ(showCalls.last(), "blog.test/");
    EXPECT_EQ(opened, (QList<QUrl>{QUrl(window), QUrl(window)})) << "no browser to bring forward";

    // Naming no site, it opens as it is; another button, or no address, does nothing.
    const qsizetype asked = showCalls.size();
    // The studioUrl beside it is ignored: the window address alone is opened, which takes opened
    // from 2 to 3 while showCalls stays as it was.
    click({{"studioWindowUrl", window}, {"studioUrl", "http://shop.test/plix-studio"}});
    click(question, "some.other.action", "studio.question");
    click({{"studioWindowUrl", "not a url"}, {"site", "shop.test"}}, "studio.question.answer", "studio.question");
    EXPECT_EQ(showCalls.size(), asked);
    EXPECT_EQ(opened.size(), 3);
    EXPECT_TRUE(focusCalls.isEmpty()) << "a browser merely showing the site's Studio is not asked";
}

TEST_F(NotificationRouting, WithoutAStudioHostAStudioOrQuestionClickOpensThePage) {
    // Assigning alone would build the new centre while the old one still existed on the same
    // center and destroy the old one afterwards.
    plix.reset();
    plix = madeWith(nullptr);
    // Both answers would be yes, so the opened pages below can only come from the host being
    // absent.
    browserShowsSession = true;
    studioWindowOpen = true;
    click({{"studioUrl", "http://shop.test/_studio"}, {"site", "shop"}, {"sessionId", "s-1"}});
    ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }, 10000));
    EXPECT_EQ(opened, QList<QUrl>{QUrl("http://shop.test/_studio")});
    const QString window = "http://studio.plix.localhost/?site=shop.test&tab=chat";
    click({{"studioWindowUrl", window}, {"site", "shop.test"}});
    EXPECT_EQ(opened, (QList<QUrl>{QUrl("http://shop.test/_studio"), QUrl(window)}));
    EXPECT_TRUE(focusCalls.isEmpty());
    EXPECT_TRUE(showCalls.isEmpty());
    EXPECT_TRUE(activated.isEmpty());
}

TEST_F(NotificationRouting, CreatedSiteShowsTheSitesWindowOnlyForTheBodyClickAndCompletionRunsOnce) {
    QSignalSpy sitesWindow(plix.get(), &PlixNotificationCenter::showSitesWindowRequested);
    click({{"createdSite", "shop"}}, "other.button");
    // A number is not accepted as a site name, even for a body click.
    click({{"createdSite", QVariant(7)}});
    QCoreApplication::processEvents();
    EXPECT_EQ(sitesWindow.size(), 0);
    click({{"createdSite", "shop"}});
    ASSERT_TRUE(waitUntil([&] { return sitesWindow.size() == 1; }, 10000));

    // The completion runs before the work scheduled on the main thread, for every kind of response.
    for (const auto& [action, info] :
         QList<std::pair<QString, QVariantMap>>{{studioBadgeTurnOffAction, {}},
                                                {studioBadgeTurnOffAction, {{"studioBadgeFailedSite", "blog"}}},
                                                {defaultActionIdentifier, {{"createdSite", "blog"}}},
                                                {"unknown", {}}}) {
        // Calls didReceive directly, without the sink or event processing, so the count shows what
        // has happened by the time it returns.
        int completions = 0;
        plix->didReceive({action, {"", {"t", {}, {}, {}, info}}}, [&] { ++completions; });
        EXPECT_EQ(completions, 1) << action.toStdString();
    }
    // Still 1 although the list held a body click with createdSite "blog": its signal waits for
    // the event loop, which has not run since.
    EXPECT_EQ(sitesWindow.size(), 1);
}

TEST(DesktopOpener, LaunchesTheSchemesDefaultHandlerWithoutTheUrl) {
    const QString home = QString::fromStdString(plix::testing::tempHome());
    const QString marker = QString::fromStdString(plix::testing::makeTempDir("opened")) + "/arguments";
    const QString script = home + "/fake-browser";
    // Writes down its arguments, so that a URL passed along by mistake would show after "args:".
    plix::testing::writeFile(script.toStdString(), "#!/bin/sh\necho \"args:$*\" > '" + marker.toStdString() + "'\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // gio looks for desktop entries under the data folder and for default handlers under the
    // config folder, so both variables must be set for this process.
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    QDir().mkpath(data + "/applications");
    QDir().mkpath(config);
    // The %u expands to nothing when no URL is given. The second Exec belongs to another group; if
    // it were run, the marker would not appear.
    plix::testing::writeFile((data + "/applications/plix-fake-browser.desktop").toStdString(),
                             "[Desktop Entry]\nType=Application\nName=Fake\nExec=" + script.toStdString() +
                                 " %u\nMimeType=x-scheme-handler/plixtest;\n[Desktop Action New]\nExec=false\n");
    plix::testing::writeFile((config + "/mimeapps.list").toStdString(),
                             "[Default Applications]\nx-scheme-handler/plixtest=plix-fake-browser.desktop\n");

    // The look-up runs gio, so it answers later, on the main thread.
    DesktopOpener opener = DesktopOpener::system();
    auto activate = [&](const QUrl& url) {
        std::optional<bool> launched;
        QThread* answeredOn = nullptr;
        opener.activateApplicationForUrl(url, [&](bool found) {
            launched = found;
            answeredOn = QThread::currentThread();
        });
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a lambda that returns a
        // value.
        EXPECT_FALSE(launched.has_value()) << "answered before the look-up could run";
        EXPECT_TRUE(waitUntil([&] { return launched.has_value(); }, 10000));
        EXPECT_EQ(answeredOn, QCoreApplication::instance()->thread());
        return launched.value_or(false);
    };
    ASSERT_TRUE(activate(QUrl("plixtest://shop.test/_studio")));
    // The shell creates the file before echo writes to it, so existence alone could lead to
    // reading it empty.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(marker) && QFileInfo(marker).size() > 0; }, 10000));
    EXPECT_EQ(plix::testing::readFile(marker.toStdString()), "args:\n");

    EXPECT_FALSE(activate(QUrl("plixnohandler://x")));
}
