// Settings → Mail: the port field's checks, one write and one restart of the real mail server after a burst of
// edits, the status row, and a list without a "Mails" service.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTcpSocket>
#include <QTest>

#include "app/base/DefaultNotificationCenter.h"
#include "app/base/Paths.h"
#include "app/services/Mailservice.h"
#include "app/settings/SettingsPageView.h"
#include "app/settings/pages/MailSettingsScreen.h"
#include "app/settings/pages/SettingsPortField.h"
#include "app/settings/pages/tests/PagesFixture.h"
#include "app/settings/tests/ManualClock.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/VirtualDisplay.h"

namespace plix {
namespace {

using plix::testing::ManualClock;
using plix::testing::spinEventsUntil;

// The mail server as the application runs it; it counts the restarts asked of it.
class CountedMailservice : public Mailservice {
public:
    // Started without an API server.
    CountedMailservice() : Mailservice([] { return QString(); }) {}
    // Counts before handing on, so the number covers each request whether or not the server comes
    // up again.
    void restart(bool force) override {
        ++restarts;
        Mailservice::restart(force);
    }
    int restarts = 0;
};

// The greeting and the answer to HELO of an SMTP server on the port.
QByteArray heloReply(int port) {
    // An empty result means that nothing accepted the connection, which is how the tests tell a
    // closed port from a served one. Each wait has a limit, so a silent server cannot hang the
    // test.
    QTcpSocket smtp;
    smtp.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    if (!smtp.waitForConnected(2000)) return {};
    // The greeting may arrive in pieces, so reading goes on until a line end, a timeout or a
    // closed connection.
    QByteArray got;
    while (!got.contains("\n") && smtp.waitForReadyRead(5000)) got += smtp.readAll();
    smtp.write("HELO test.local\r\n");
    QByteArray reply;
    while (!reply.contains("\n") && smtp.waitForReadyRead(5000)) reply += smtp.readAll();
    smtp.write("QUIT\r\n");
    // No event loop runs here and the socket buffers its writes, so without this wait QUIT could
    // still be unsent when the destructor drops the connection.
    smtp.waitForBytesWritten(1000);
    // Joined, a good exchange reads "220 ...", a line end, then "250 ..."; callers test for "220"
    // at the start and "\n250" further on.
    return got + reply;
}

class MailPage : public ::testing::Test {
protected:
    void type(SettingsPortField& field, const QString& keys) { QTest::keyClicks(&field, keys); }

    // Declared first and so destroyed last: the settings file is put back only after the services
    // are gone.
    plix::testing::RestoredConfig restored;
    ManualClock clock;
    plix::testing::OwnServices services;
};

TEST_F(MailPage, ABurstOfEditsWritesOnceAndRestartsTheMailServerOnceOnTheNewPort) {
    const QString tools = Paths::ensuredFolder("bin/tools", Paths::shared().baseDir);
    // QFile::link does not replace an existing name, so a link left by an earlier run has to go
    // first.
    QFile::remove(tools + "mailserver");
    ASSERT_TRUE(QFile::link(qEnvironmentVariable("PLIX_BUILD_DIR") + "/bin/mailserver", tools + "mailserver"));
    const int old = plix::testing::freeLoopbackPort();
    PlixConfig::update([&](PlixConfig& c) {
        c.smtpPort = old;
        c.apiPort = plix::testing::freeLoopbackPort();
    });
    auto* mail = new CountedMailservice;
    services.appendService(mail);
    // A failed ASSERT returns from the test at once, so stopping the server is left to a guard. It
    // is declared after the service is added and before the page, so it runs once the page is gone
    // and while the service list still exists.
    auto stopMail = qScopeGuard([mail] {
        mail->stop();
        spinEventsUntil([mail] { return mail->status() != ServiceStatus::active; });
    });
    mail->start();
    // The server needs time to listen; until then heloReply returns empty and the attempt is
    // repeated.
    ASSERT_TRUE(spinEventsUntil([&] { return heloReply(old).startsWith("220"); })) << mail->logs().toStdString();

    MailSettingsContent content(services, clock, false);
    content.show();
    ASSERT_TRUE(spinEventsUntil([&] { return content.showsRunning(); }));
    EXPECT_FALSE(content.notRunningText()->isVisibleTo(&content));

    // Typed key by key, 0.3 s apart: only the last text is taken.
    const int port = plix::testing::freeLoopbackPort();
    const QString digits = QString::number(port);
    // Made after the ports were stored, so that write is not counted.
    plix::testing::ConfigWrites writes;
    content.field()->clear();
    for (const QChar digit : digits) {
        // Each key comes well within the 1500 ms wait and must start it anew. With a five-digit
        // port the keys fall at 300 to 1500 ms; a wait counted from the first would end at 1800,
        // before the 2999 reached below.
        clock.advance(300);
        type(*content.field(), digit);
    }
    // Together with the single millisecond further down this pins the wait at exactly 1500 ms
    // after the last key.
    clock.advance(1499);
    EXPECT_EQ(writes.take(), 0);
    EXPECT_EQ(mail->restarts, 0);
    EXPECT_EQ(PlixConfig::load().smtpPort, old);
    clock.advance(1);
    EXPECT_EQ(content.field()->alert(), nullptr);
    EXPECT_EQ(writes.take(), 1);
    EXPECT_EQ(PlixConfig::load().smtpPort, port);
    EXPECT_EQ(mail->restarts, 1);
    QByteArray reply;
    // The restart takes real time, so the new port is tried until the answer to HELO follows the
    // greeting's line end.
    ASSERT_TRUE(spinEventsUntil([&] { return (reply = heloReply(port)).contains("\n250"); }))
        << mail->logs().toStdString();
    EXPECT_TRUE(reply.startsWith("220")) << reply.toStdString();
    // The server has moved: nothing is left listening on the old port.
    EXPECT_TRUE(heloReply(old).isEmpty());
    // Long enough to bring out any work still scheduled from the earlier keys.
    clock.advance(10000);
    EXPECT_EQ(mail->restarts, 1);
    EXPECT_EQ(writes.take(), 0);
}

TEST_F(MailPage, OutOfRangeTextsAlertAndChangeNothingAndTheStoredPortIsNoChange) {
    PlixConfig::update([](PlixConfig& c) { c.smtpPort = 2525; });
    auto* mail = new plix::testing::CountingService("Mails");
    services.appendService(mail);
    MailSettingsContent content(services, clock, false);
    plix::testing::ConfigWrites writes;
    SettingsPortField& field = *content.field();
    // `shown` differs from `typed` where the field refuses a character: the "a" of "25a" never
    // appears, and the 25 that stays is out of range.
    struct Case {
        const char* typed;
        const char* shown;
        bool alert;
    };
    // 1024 is itself refused, so the accepted range starts above it. "02525" reads as 2525, the
    // stored port, and so brings neither an alert nor a write.
    const Case cases[] = {{"25a", "25", true},
                          {"70000", "70000", true},
                          {"", "", true},
                          {"1024", "1024", true},
                          {"02525", "02525", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        field.clear();
        type(field, QString::fromLatin1(c.typed));
        EXPECT_EQ(field.text(), QString::fromLatin1(c.shown));
        clock.advance(1500);
        // An ASSERT, because the next line uses the alert: a mismatch has to end the test before a
        // null pointer is followed.
        ASSERT_EQ(field.alert() != nullptr, c.alert);
        // Closed before the next text, so that the box for "1024" cannot be taken for an alert on
        // "02525".
        if (c.alert) field.alert()->button(QMessageBox::Ok)->click();
        QCoreApplication::processEvents();
    }
    // Taken once after the loop, so it covers all five texts.
    EXPECT_EQ(writes.take(), 0);
    EXPECT_EQ(PlixConfig::load().smtpPort, 2525);
    EXPECT_EQ(mail->restarts, 0);
}

TEST_F(MailPage, WithoutAMailsServiceTheStatusIsNotRunningAndAnEditStillSaves) {
    PlixConfig::update([](PlixConfig& c) { c.smtpPort = 2525; });
    services.appendService(new plix::testing::CountingService("Nginx"));
    MailSettingsContent content(services, clock, true);
    content.show();
    EXPECT_FALSE(content.showsRunning());
    EXPECT_EQ(content.statusSymbol(), "x.circle");
    EXPECT_TRUE(content.notRunningText()->isVisibleTo(&content));
    content.field()->clear();
    type(*content.field(), "2626");
    clock.advance(1500);
    EXPECT_EQ(PlixConfig::load().smtpPort, 2626);

    // A "Mails" service that comes later is followed as its status changes.
    auto* mail = new plix::testing::CountingService("Mails");
    services.appendService(mail);
    // Sent before the status changes, so the page can find the new service first and then has to
    // follow it.
    emit services.servicesChanged();
    mail->setStatus(ServiceStatus::active);
    EXPECT_TRUE(content.showsRunning());
    EXPECT_EQ(content.statusSymbol(), "checkmark.circle");
    EXPECT_FALSE(content.notRunningText()->isVisibleTo(&content));
}

TEST_F(MailPage, TheButtonsOpenTheDocumentationAndTheMailWindow) {
    // Takes over http and https before the click, so no browser starts.
    plix::testing::OpenedLinks links;
    QStringList posted;
    QObject::connect(&DefaultNotificationCenter::shared(), &DefaultNotificationCenter::posted, &links,
                     [&](const QString& name) { posted << name; });
    MailSettingsContent content(services, clock, false);
    content.learnButton()->click();
    content.showMailsButton()->click();
    ASSERT_TRUE(spinEventsUntil([&] { return posted.contains("openMails"); }));
    // Exactly one address: the mail button posts its notification and opens no link.
    ASSERT_EQ(links.urls.size(), 1);
    EXPECT_EQ(links.urls[0].toString(), "https://plix.tarvimox.de/docs/1/mail-server?ref=plix");
}

}  // namespace
}  // namespace plix
