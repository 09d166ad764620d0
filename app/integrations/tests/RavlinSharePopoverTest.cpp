// The share popover on a controller driven by a stand-in client: each phase's content and what its buttons do.
// Each phase's picture is kept in the build folder (share-popover-<phase>.png).
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/base/DefaultNotificationCenter.h"
#include "app/integrations/CredentialStore.h"
#include "app/integrations/RavlinConfiguration.h"
#include "app/integrations/RavlinShare.h"
#include "app/integrations/views/RavlinSharePopover.h"
#include "app/sites/TessikSite.h"

namespace plix {
namespace {

using Phase = RavlinShareController::Phase;

// QDesktopServices calls a URL handler by slot name on a QObject, so this class needs Q_OBJECT,
// and the slot must keep the name "open" that SetUp passes as a string. Declaring it in a .cpp is
// why the .moc is included at the end.
class OpenedURLs : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

// Widgets added to a shown popover appear on the next turn of the event loop.
QPushButton* button(QWidget* popover, const QString& title) {
    QCoreApplication::processEvents();
    // findChildren also returns hidden widgets, so the visibility check keeps a button that is not
    // on show from counting. The null result lets a test assert that a button is absent.
    for (QPushButton* candidate : popover->findChildren<QPushButton*>())
        if (candidate->text() == title && candidate->isVisible()) return candidate;
    return nullptr;
}

QStringList shownTexts(QWidget* popover) {
    QCoreApplication::processEvents();
    QStringList texts;
    for (QLabel* label : popover->findChildren<QLabel*>())
        if (label->isVisible() && !label->text().isEmpty()) texts << label->text();
    return texts;
}

// PLIX_TEST_OUTPUT_DIR has to be a string literal, because it is joined to the file name at
// compile time. The widget is resized first so that the picture fits the content of the current
// phase.
void keepPicture(QWidget* widget, const QString& phase) {
    QCoreApplication::processEvents();
    widget->adjustSize();
    widget->grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/share-popover-%1.png").arg(phase));
}

class SharePopover : public ::testing::Test {
protected:
    void SetUp() override {
        // The in-memory store has to be in place before the configuration is cached below. The
        // cached token is what lets start() get past "No Ravlin account connected."
        CredentialStore::setShared(std::make_unique<MemoryCredentialStore>());
        RavlinConfiguration configuration;
        configuration.token = "tok";
        RavlinConfiguration::cache(configuration);
        const QString client = RavlinConfiguration::clientPath();
        QFile script(client);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\ntrap 'exit 0' TERM\nwhile :; do sleep 0.05; done\n");
        script.close();
        QFile::setPermissions(client, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Both schemes are caught because the public URL is https and the dashboard is http.
        // Otherwise a click would open a real browser.
        QDesktopServices::setUrlHandler("https", &opened, "open");
        QDesktopServices::setUrlHandler("http", &opened, "open");
    }
    void TearDown() override {
        // The handlers point at a member of this fixture, so they are removed before it is
        // destroyed.
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("http");
        CredentialStore::setShared(nullptr);
    }
    OpenedURLs opened;
};

TEST_F(SharePopover, EveryPhaseShowsItsContentAndItsButtonsActThroughTheController) {
    RavlinShareController controller(
        std::make_shared<TessikSite>(nullptr, "blog", "X", "https://blog.test", "/srv/blog/", "8.2"));
    // Counts calls of the popover's dismiss callback. The settings check at the end uses it to
    // tell whether the popover was closed before the notification arrived.
    int dismissed = 0;
    RavlinSharePopover popover(controller, [&] { ++dismissed; });
    popover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popover));
    EXPECT_EQ(popover.width(), 360);
    EXPECT_TRUE(shownTexts(&popover).contains("Share this site"));
    EXPECT_TRUE(shownTexts(&popover).contains("Plix creates a public Ravlin URL that tunnels to https://blog.test."));
    EXPECT_EQ(controller.phase(), Phase::idle) << "showing the popover starts nothing";
    keepPicture(&popover, "idle");

    // Start, then cancel while starting: "Stopping share…" until the client has ended, then the idle content.
    QTest::mouseClick(button(&popover, "Start Sharing"), Qt::LeftButton);
    ASSERT_EQ(controller.phase(), Phase::starting);
    EXPECT_TRUE(shownTexts(&popover).contains(QString::fromUtf8("Starting share…")));
    keepPicture(&popover, "starting");
    // Cancel must find a running client here. A stop before the launch goes straight to idle, and
    // the stopping content would never be shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.processRunning(); }, 30000));
    QTest::mouseClick(button(&popover, "Cancel"), Qt::LeftButton);
    ASSERT_EQ(controller.phase(), Phase::stopping);
    EXPECT_TRUE(shownTexts(&popover).contains(QString::fromUtf8("Stopping share…")));
    QCoreApplication::processEvents();
    for (QPushButton* any : popover.findChildren<QPushButton*>())
        EXPECT_FALSE(any->isVisible()) << any->text().toStdString();
    keepPicture(&popover, "stopping");
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.phase() == Phase::idle; }, 30000));
    ASSERT_NE(button(&popover, "Start Sharing"), nullptr);

    // Running: the URL row, and "Open Dashboard" only once the dashboard is known.
    controller.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.processRunning(); }, 30000));
    // The text goes straight into the controller as if the client had printed it, tagged with the
    // current generation so that it belongs to this run.
    controller.ingestOutput(0, "Public URL  https://blog-k2.share.test\n", controller.generation());
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.phase() == Phase::running; }, 30000));
    EXPECT_TRUE(shownTexts(&popover).contains("Site shared"));
    EXPECT_TRUE(shownTexts(&popover).contains("https://blog.test is publicly reachable at:"));
    EXPECT_EQ(popover.shownURL(), "https://blog-k2.share.test");
    EXPECT_EQ(button(&popover, "Open Dashboard"), nullptr);
    auto* url = popover.findChild<QPushButton*>("RavlinPublicURL");
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(url->toolTip(), "Open https://blog-k2.share.test in your browser");
    QTest::mouseClick(url, Qt::LeftButton);
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl("https://blog-k2.share.test")});
    // A known text is put on the clipboard first, so the check below passes only if the click
    // replaced it.
    QGuiApplication::clipboard()->setText("before");
    auto* copy = popover.findChild<QToolButton*>("RavlinCopyURL");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->toolTip(), "Copy URL");
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://blog-k2.share.test");
    keepPicture(&popover, "running");
    // The dashboard line arrives when the phase is already running, so the popover has to add the
    // button without a change of phase.
    controller.ingestOutput(0, "Dashboard   http://127.0.0.1:4040\n", controller.generation());
    ASSERT_TRUE(QTest::qWaitFor([&] { return button(&popover, "Open Dashboard") != nullptr; }, 30000));
    EXPECT_EQ(button(&popover, "Open Dashboard")->toolTip(), "View incoming requests in the local Ravlin dashboard");
    QTest::mouseClick(button(&popover, "Open Dashboard"), Qt::LeftButton);
    EXPECT_EQ(opened.urls.last(), QUrl("http://127.0.0.1:4040"));
    keepPicture(&popover, "running-dashboard");
    QTest::mouseClick(button(&popover, "Stop Sharing"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.phase() == Phase::idle; }, 30000));

    // Failed: the message, "Retry" (the same failure while no token is cached) and the settings.
    RavlinConfiguration::removeCached();
    QTest::mouseClick(button(&popover, "Start Sharing"), Qt::LeftButton);
    ASSERT_EQ(controller.phase(), Phase::failed);
    EXPECT_TRUE(shownTexts(&popover).contains("Sharing failed"));
    EXPECT_TRUE(shownTexts(&popover).contains("No Ravlin account connected."));
    keepPicture(&popover, "failed");
    QTest::mouseClick(button(&popover, "Retry"), Qt::LeftButton);
    EXPECT_EQ(controller.phaseText(), "No Ravlin account connected.");
    QStringList events;
    QObject watcher;
    QObject::connect(&DefaultNotificationCenter::shared(), &DefaultNotificationCenter::posted, &watcher,
                     [&](const QString& name, const QVariantMap& info) {
                         // Each event records the value of dismissed at the moment of posting.
                         // "ShowSettingsPanel:ravlin:1" therefore proves the order: the popover
                         // was closed first, then the panel was requested.
                         events << name + ":" + info.value("panel").toString() + ":" + QString::number(dismissed);
                     });
    QTest::mouseClick(button(&popover, "Open Ravlin Settings"), Qt::LeftButton);
    EXPECT_EQ(dismissed, 1);
    EXPECT_TRUE(events.isEmpty()) << "posted on a later turn";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !events.isEmpty(); }, 5000));
    EXPECT_EQ(events, QStringList{"ShowSettingsPanel:ravlin:1"}) << "after the popover was closed";

    // Neither string may reach the URL handler. The count stays at 2: the public URL and the
    // dashboard opened above.
    openURLString("not a url at all");
    openURLString("");
    EXPECT_EQ(opened.urls.size(), 2);
}

}  // namespace
}  // namespace plix

#include "RavlinSharePopoverTest.moc"
