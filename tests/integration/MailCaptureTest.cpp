// Caught mail end to end: the mail-server companion on a free loopback port hands what Python's smtplib and PHP's
// mail() send to the running internal API server, which stores the mail records.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>

#include "app/api/InternalAPIServer.h"
#include "app/api/tests/ApiTestSupport.h"
#include "app/foundation/Paths.h"
#include "app/foundation/PersistenceController.h"
#include "app/foundation/PlixConfig.h"
#include "platform/notify/DBusNotificationSink.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TempHome.h"

using namespace plix;

namespace {

int runToEnd(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    while (!process.waitForFinished(5)) QCoreApplication::processEvents();
    if (output) *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

class MailCapture : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("PLIX_RESOURCES_DIR", QByteArray::fromStdString(plix::testing::makeTempDir("resources")));
        PlixConfig::update([](PlixConfig& config) { config.apiPort = 0; });
        platform::notify::UserNotificationCenter::current().setSink(std::make_unique<platform::notify::RecordingNotificationSink>());
        api = std::make_unique<InternalAPIServer>();
        api->sendPortToHelper = [](quint16) {};
        api->start();
        ASSERT_EQ(api->status(), ServiceStatus::active);
        smtpPort = plix::testing::freeLoopbackPort(SOCK_STREAM);
        attachments = Paths::shared().baseDir + "/Log/mail/";
        QDir().mkpath(attachments);
        companion.setProcessChannelMode(QProcess::MergedChannels);
        companion.start(qEnvironmentVariable("PLIX_BUILD_DIR") + "/bin/mailserver",
                        {"--port=" + QString::number(smtpPort), "--attachmentStorage=" + attachments,
                         "--websocketPort=" + QString::number(api->port())});
        ASSERT_TRUE(companion.waitForStarted(10000));
        ASSERT_TRUE(apitest::waitFor([&] {
            QTcpSocket probe;
            probe.connectToHost("127.0.0.1", quint16(smtpPort));
            return probe.waitForConnected(100);
        })) << companion.readAll().toStdString();
    }
    void TearDown() override {
        companion.kill();
        companion.waitForFinished(5000);
        if (api) api->stop();
    }
    QList<std::shared_ptr<CDMail>> mails() {
        auto fetched = PersistenceController::shared().container.viewContext().fetch<CDMail>(CDMail::fetchRequest());
        return fetched ? *fetched : QList<std::shared_ptr<CDMail>>();
    }
    std::shared_ptr<CDMail> mailWithSubject(const QString& subject) {
        for (const auto& mail : mails())
            if (mail->subject() == subject) return mail;
        return nullptr;
    }
    static QStringList addresses(const std::shared_ptr<CDMail>& mail, const QString& type) {
        QStringList out;
        for (const auto& address : mail->mail_addresses())
            if (address->type() == type) out << *address->address() + "|" + address->name().value_or("");
        out.sort();
        return out;
    }

    std::unique_ptr<InternalAPIServer> api;
    QProcess companion;
    int smtpPort = 0;
    QString attachments;
};

TEST_F(MailCapture, SmtplibAndPhpMailEndAsMailRecordsAndADroppedConnectionStoresNothing) {
    const QString script = QString::fromStdString(R"(
import smtplib, sys
from email.message import EmailMessage
m = EmailMessage()
m["From"] = "Shop <shop@example.test>"
m["To"] = "Ann <ann@example.test>, bob@example.test"
m["Cc"] = "carol@example.test"
m["Subject"] = "Grüße from smtplib"
m.set_content("Hallo Jürgen,\n.a line that starts with a dot\nbye\n")
m.add_alternative("<p>Hallo <b>Jürgen</b></p>", subtype="html")
m.add_attachment(bytes(range(256)) * 4, maintype="application", subtype="octet-stream", filename="data.bin")
with smtplib.SMTP("127.0.0.1", int(sys.argv[1])) as s:
    s.send_message(m)
)");
    QByteArray output;
    ASSERT_EQ(runToEnd("python3", {"-c", script, QString::number(smtpPort)}, &output), 0) << output.toStdString();

    // PHP's mail() hands the message to its sendmail program: here a tiny client that relays it over SMTP.
    const QString sendmail = QString::fromStdString(plix::testing::makeTempDir("sendmail")) + "/sendmail.py";
    plix::testing::writeFile(sendmail.toStdString(), R"(import smtplib, sys
from email import message_from_binary_file, policy
from email.utils import getaddresses
raw = sys.stdin.buffer.read()
m = message_from_binary_file(__import__("io").BytesIO(raw), policy=policy.SMTP)
to = [a for _, a in getaddresses(m.get_all("To", []) + m.get_all("Cc", []))]
with smtplib.SMTP("127.0.0.1", int(sys.argv[1])) as s:
    s.sendmail("php@example.test", to, raw)
)");
    ASSERT_EQ(runToEnd("php8.2", {"-n", "-d", "sendmail_path=python3 " + sendmail + " " + QString::number(smtpPort), "-r",
                                  "exit(mail('dev@example.test', 'From PHP', \"Line one\\nLine two\", "
                                  "'From: App <app@example.test>') ? 0 : 3);"},
                       &output),
              0)
        << output.toStdString();

    // A client that goes away in the middle of its message.
    {
        QTcpSocket smtp;
        smtp.connectToHost("127.0.0.1", quint16(smtpPort));
        ASSERT_TRUE(smtp.waitForConnected(5000));
        smtp.write("EHLO x\r\nMAIL FROM:<a@x.test>\r\nRCPT TO:<b@x.test>\r\nDATA\r\nSubject: half\r\n\r\npartial body\r\n");
        smtp.waitForBytesWritten(5000);
        while (smtp.waitForReadyRead(500) && !smtp.readAll().contains("354")) {
        }
        smtp.abort();
    }
    ASSERT_EQ(runToEnd("python3", {"-c", "import smtplib,sys\nwith smtplib.SMTP('127.0.0.1', int(sys.argv[1])) as s: "
                                         "s.sendmail('a@x.test', ['b@x.test'], 'Subject: last\\r\\n\\r\\nbody\\r\\n')",
                                   QString::number(smtpPort)},
                       &output),
              0)
        << output.toStdString();
    ASSERT_TRUE(apitest::waitFor([&] { return mails().size() >= 3; })) << companion.readAll().toStdString();
    EXPECT_EQ(mails().size(), 3);
    EXPECT_FALSE(mailWithSubject("half"));
    EXPECT_TRUE(mailWithSubject("last"));

    auto rich = mailWithSubject("Grüße from smtplib");
    ASSERT_TRUE(rich);
    EXPECT_TRUE(rich->id()->startsWith("id_"));
    EXPECT_EQ(rich->mailbox(), "Default");
    EXPECT_TRUE(rich->date());
    EXPECT_TRUE(rich->text()->contains("Hallo Jürgen,\n.a line that starts with a dot\n")) << rich->text()->toStdString();
    EXPECT_TRUE(rich->html()->contains("<b>Jürgen</b>"));
    EXPECT_EQ(addresses(rich, "to"), (QStringList{"ann@example.test|Ann", "bob@example.test|"}));
    EXPECT_EQ(addresses(rich, "toCC"), QStringList{"carol@example.test|"});
    EXPECT_EQ(addresses(rich, "from"), QStringList{"shop@example.test|Shop"});
    bool sawSubjectHeader = false;
    for (const auto& header : rich->headers_()) sawSubjectHeader |= header->key() == "Subject" && header->line() == "Grüße from smtplib";
    EXPECT_TRUE(sawSubjectHeader);
    ASSERT_EQ(rich->mail_attachments().size(), 1);
    auto attachment = rich->mail_attachments()[0];
    EXPECT_EQ(attachment->filename(), "data.bin");
    EXPECT_EQ(attachment->content_type(), "application/octet-stream");
    EXPECT_EQ(attachment->size(), "1024");
    // The file lies in the folder the mail routes remove with the mail: Log/mail/<id without "id_">/.
    const QString shown = rich->id()->mid(3);
    EXPECT_EQ(QFileInfo(*attachment->stored_filename()).absolutePath(), QDir::cleanPath(attachments + shown));
    QFile stored(*attachment->stored_filename());
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    QByteArray expected;
    for (int round = 0; round < 4; ++round)
        for (int i = 0; i < 256; ++i) expected += char(i);
    EXPECT_EQ(stored.readAll(), expected);

    auto php = mailWithSubject("From PHP");
    ASSERT_TRUE(php);
    EXPECT_EQ(addresses(php, "to"), QStringList{"dev@example.test|"});
    EXPECT_EQ(addresses(php, "from"), QStringList{"app@example.test|App"});
    EXPECT_TRUE(php->text()->startsWith("Line one\nLine two")) << php->text()->toStdString();
    EXPECT_TRUE(php->raw()->contains("Subject: From PHP"));
}

}  // namespace
