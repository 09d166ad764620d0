// Caught mail end to end: the mail-server companion on a free loopback port hands what Python's smtplib and PHP's
// mail() send to the running internal API server, which stores the mail records. Run as root, a throwaway second
// user tries to reach the API and the companion, and squats the port our clients talk to.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "app/api/InternalAPIServer.h"
#include "app/services/Mailservice.h"
#include "helper/tests/LocalUser.h"
#include "tests/support/RootOnly.h"
#include "app/api/tests/ApiTestSupport.h"
#include "app/base/Paths.h"
#include "app/mail/PersistenceController.h"
#include "app/foundation/PlixConfig.h"
#include "app/mail/MailModel.h"
#include "app/mail/MailSourceFiles.h"
#include "app/mail/MailViewModel.h"
#include "app/api/tests/DumpsPage.h"
#include "platform/notify/DBusNotificationSink.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TempHome.h"
#include "app/insights/tests/TestInsightsPipeline.h"

using namespace plix;

namespace {

int runToEnd(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
    const auto run = plix::testing::runSpinning(
        program, arguments, 120000, [](QProcess& process) { process.setProcessChannelMode(QProcess::MergedChannels); });
    if (output) *output = run.standardOutput;
    return run.code();
}

class MailCapture : public ::testing::Test {
protected:
    void SetUp() override {
        // The store is the process's, opened by its first case: each case counts only its own mails.
        PersistenceController::shared().deleteAllEntities(CDMail::entityName());
        qputenv("PLIX_RESOURCES_DIR", QByteArray::fromStdString(plix::testing::makeTempDir("resources")));
        PlixConfig::update([](PlixConfig& config) { config.apiPort = 0; });
        platform::notify::UserNotificationCenter::current().setSink(
            std::make_unique<platform::notify::RecordingNotificationSink>());
        api = std::make_unique<InternalAPIServer>(plix::testing::unreadInsightsPipeline(), nullptr);
        api->sendPortToHelper = [](quint16) {};
        api->start();
        ASSERT_EQ(api->status(), ServiceStatus::active);
        smtpPort = plix::testing::freeLoopbackPort(SOCK_STREAM);
        attachments = Paths::shared().baseDir + "/Log/mail/";
        QDir().mkpath(attachments);
        companion.setProcessChannelMode(QProcess::MergedChannels);
        // The usual umask, whatever the test's own: what the companion writes must not rely on a strict one.
        companion.setChildProcessModifier([] { ::umask(022); });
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
        for (QProcess* process : {&companion, &other}) {
            process->kill();
            process->waitForFinished(5000);
        }
        if (api) api->stop();
    }
    // A second companion with options of its own; its SMTP port.
    int startOther(const QStringList& options, int websocketPort) {
        const int port = plix::testing::freeLoopbackPort(SOCK_STREAM);
        other.setProcessChannelMode(QProcess::MergedChannels);
        other.start(qEnvironmentVariable("PLIX_BUILD_DIR") + "/bin/mailserver",
                    QStringList{"--port=" + QString::number(port), "--attachmentStorage=" + attachments,
                                "--websocketPort=" + QString::number(websocketPort)} +
                        options);
        EXPECT_TRUE(other.waitForStarted(10000));
        EXPECT_TRUE(apitest::waitFor([&] { return other.readAll().contains("Mail server listening"); }));
        return port;
    }
    // smtplib's sendmail; its exit status, with the server's refusal in the output.
    int sendMail(int port, const QString& subject, QByteArray* output) {
        return runToEnd("python3",
                        {"-c",
                         "import smtplib,sys\nwith smtplib.SMTP('127.0.0.1', int(sys.argv[1])) as s: "
                         "s.sendmail('a@x.test', ['b@x.test'], 'Subject: ' + sys.argv[2] + '\\r\\n\\r\\nbody\\r\\n')",
                         QString::number(port), subject},
                        output);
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
    QProcess companion, other;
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
    ASSERT_EQ(runToEnd("php8.2",
                       {"-n", "-d", "sendmail_path=python3 " + sendmail + " " + QString::number(smtpPort), "-r",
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
        smtp.write(
            "EHLO x\r\nMAIL FROM:<a@x.test>\r\nRCPT TO:<b@x.test>\r\nDATA\r\nSubject: half\r\n\r\npartial body\r\n");
        smtp.waitForBytesWritten(5000);
        while (smtp.waitForReadyRead(500) && !smtp.readAll().contains("354")) {}
        smtp.abort();
    }
    ASSERT_EQ(runToEnd("python3",
                       {"-c",
                        "import smtplib,sys\nwith smtplib.SMTP('127.0.0.1', int(sys.argv[1])) as s: "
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
    EXPECT_TRUE(rich->text()->contains("Hallo Jürgen,\n.a line that starts with a dot\n"))
        << rich->text()->toStdString();
    EXPECT_TRUE(rich->html()->contains("<b>Jürgen</b>"));
    EXPECT_EQ(addresses(rich, "to"), (QStringList{"ann@example.test|Ann", "bob@example.test|"}));
    EXPECT_EQ(addresses(rich, "toCC"), QStringList{"carol@example.test|"});
    EXPECT_EQ(addresses(rich, "from"), QStringList{"shop@example.test|Shop"});
    bool sawSubjectHeader = false;
    for (const auto& header : rich->headers_())
        sawSubjectHeader |= header->key() == "Subject" && header->line() == "Subject: Grüße from smtplib";
    EXPECT_TRUE(sawSubjectHeader);
    ASSERT_EQ(rich->mail_attachments().size(), 1);
    auto attachment = rich->mail_attachments()[0];
    EXPECT_EQ(attachment->filename(), "data.bin");
    EXPECT_EQ(attachment->content_type(), "application/octet-stream");
    EXPECT_EQ(attachment->size(), "1024");
    // The file lies in the folder the mail routes remove with the mail: Log/mail/<id without "id_">/.
    const QString shown = rich->id()->mid(3);
    EXPECT_EQ(QFileInfo(*attachment->stored_filename()).absolutePath(), QDir::cleanPath(attachments + shown));
    EXPECT_EQ(QFileInfo(*attachment->stored_filename()).permissions() &
                  ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
              QFile::Permissions())
        << "the user's alone";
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

// An application names its mailbox by its SMTP login (any password): PLAIN and LOGIN file the mail there, a session
// without login files it in "Default", and a cancelled or undecodable login leaves the session usable.
// The sender hears "250" only for a mail in the store: while Plix cannot commit it (another connection holds the
// store's write lock) the sender is told a temporary failure and nothing is stored; sent again once the store is
// free, the mail is stored once.
TEST_F(MailCapture, AMailPlixCouldNotCommitIsATemporaryFailureAndItsRetryIsStoredOnce) {
    sqlite3* holder = nullptr;
    const QByteArray store = PersistenceController::shared().container.storePath().toUtf8();
    ASSERT_EQ(sqlite3_open(store.constData(), &holder), SQLITE_OK);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closed(holder, sqlite3_close);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    QByteArray output;
    EXPECT_NE(sendMail(smtpPort, "held", &output), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("451")) << output.toStdString();
    ASSERT_EQ(sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_FALSE(mailWithSubject("held"));

    ASSERT_EQ(sendMail(smtpPort, "held", &output), 0) << output.toStdString();
    // Stored before the sender heard of it.
    int copies = 0;
    for (const auto& mail : mails()) copies += mail->subject() == "held";
    EXPECT_EQ(copies, 1);
}

TEST_F(MailCapture, TheSmtpLoginNamesTheMailboxAndABrokenLoginKeepsTheSessionUsable) {
    const QString script = QString::fromStdString(R"(
import smtplib, sys
port = int(sys.argv[1])
def send(subject, login=None, mechanism=None):
    with smtplib.SMTP("127.0.0.1", port) as s:
        if login:
            s.ehlo()
            assert "PLAIN" in s.esmtp_features["auth"] and "LOGIN" in s.esmtp_features["auth"]
            s.user, s.password = login, "secret"
            s.auth(mechanism, getattr(s, "auth_" + mechanism.lower()))
        s.sendmail("a@x.test", ["b@x.test"], "Subject: " + subject + "\r\n\r\nbody\r\n")
send("plain login", "Shop", "PLAIN")
send("login login", "Blog Two", "LOGIN")
send("no login")
with smtplib.SMTP("127.0.0.1", port) as s:
    s.ehlo()
    assert s.docmd("AUTH", "LOGIN")[0] == 334
    assert s.docmd("*")[0] == 501
    assert s.docmd("AUTH", "PLAIN not%base64")[0] == 501
    assert s.docmd("AUTH", "CRAM-MD5")[0] == 504
    s.sendmail("a@x.test", ["b@x.test"], "Subject: after broken logins\r\n\r\nbody\r\n")
)");
    QByteArray output;
    ASSERT_EQ(runToEnd("python3", {"-c", script, QString::number(smtpPort)}, &output), 0) << output.toStdString();
    ASSERT_TRUE(apitest::waitFor([&] { return mails().size() >= 4; })) << companion.readAll().toStdString();
    const std::pair<const char*, const char*> expected[] = {{"plain login", "Shop"},
                                                            {"login login", "Blog Two"},
                                                            {"no login", "Default"},
                                                            {"after broken logins", "Default"}};
    for (const auto& [subject, mailbox] : expected) {
        auto mail = mailWithSubject(subject);
        ASSERT_TRUE(mail) << subject;
        EXPECT_EQ(mail->mailbox(), QString::fromUtf8(mailbox)) << subject;
    }
}

// A mail larger than a socket message should carry reaches the application as its own folder of the mail folder:
// the store keeps the record, the source and the large text part stay in files only the user can read. A hand-over
// naming a folder that others may read stores nothing.
TEST_F(MailCapture, ALargeMailIsTakenOverAsItsFolderAndOnlyAFolderOfTheUserAloneIsTaken) {
    const QString script = QString::fromStdString(R"(
import smtplib, sys
from email.message import EmailMessage
m = EmailMessage()
m["From"] = "Shop <shop@example.test>"
m["To"] = "dev@example.test"
m["Subject"] = "Large"
m.set_content("line of the report\n" * 30000)
m.add_alternative("<p>short</p>", subtype="html")
m.add_attachment(bytes(range(256)) * 8192, maintype="application", subtype="octet-stream", filename="big.bin")
raw = m.as_bytes()
open(sys.argv[2], "wb").write(raw)
with smtplib.SMTP("127.0.0.1", int(sys.argv[1])) as s:
    s.sendmail("shop@example.test", ["dev@example.test"], raw)
)");
    const QString sentCopy = QString::fromStdString(plix::testing::makeTempDir("sent")) + "/sent.eml";
    QByteArray output;
    ASSERT_EQ(runToEnd("python3", {"-c", script, QString::number(smtpPort), sentCopy}, &output), 0)
        << output.toStdString();
    ASSERT_TRUE(apitest::waitFor([&] { return mailWithSubject("Large") != nullptr; }))
        << companion.readAll().toStdString();
    auto mail = mailWithSubject("Large");
    QFile sentFile(sentCopy);
    ASSERT_TRUE(sentFile.open(QIODevice::ReadOnly));
    const QByteArray sent = sentFile.readAll();
    ASSERT_GT(sent.size(), qsizetype(inlineMailLimit));

    // The store holds neither the source nor the large text; the folder does, for the user alone.
    EXPECT_TRUE(mail->raw().value_or(QString()).isEmpty());
    EXPECT_TRUE(mail->text().value_or(QString()).isEmpty());
    EXPECT_EQ(mail->html(), "<p>short</p>\n");
    const QString folder = mail->sourceFolder().value_or(QString());
    EXPECT_EQ(folder, QDir(attachments).canonicalPath() + "/" + mail->id()->mid(3));
    EXPECT_EQ(QFileInfo(folder).permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                  QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
              QFile::Permissions());
    EXPECT_EQ(QFileInfo(folder + "/message.eml").permissions() &
                  ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
              QFile::Permissions());
    // CR LF on the wire: the source as SMTP carried it, the text part with plain line feeds.
    QByteArray wire = sent;
    wire.replace("\r\n", "\n").replace("\n", "\r\n");
    const QByteArray source = mailPart(*mail, MailPart::raw).value_or(QString()).toUtf8();
    EXPECT_TRUE(source.startsWith(wire)) << source.size() << " bytes kept of " << wire.size();
    EXPECT_LE(source.size(), wire.size() + 2);
    EXPECT_TRUE(
        mailPart(*mail, MailPart::text).value_or(QString()).startsWith("line of the report\nline of the report\n"));
    ASSERT_EQ(mail->mail_attachments().size(), 1);
    EXPECT_EQ(mail->mail_attachments()[0]->size(), "2097152");
    EXPECT_EQ(QFileInfo(*mail->mail_attachments()[0]->stored_filename()).path(), folder);

    // A folder of the mail folder that others may read, as another program could leave it, is not taken.
    const QString open = attachments + "open-folder";
    QDir().mkpath(open);
    QFile::copy(folder + "/message.eml", open + "/message.eml");
    QFile(open).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                               QFile::ExeOther);
    CDMailModel record;
    record.id = "id_open";
    record.messageId = "<open@x>";
    record.subject = "Forged";
    apitest::DumpsPage page(api->port(), api->dumpsToken());
    const std::string forged =
        nlohmann::json{{"data", record.encoded()}, {"folder", open.toStdString()}, {"type", "mailFolder"}}.dump();
    page.ws.write(boost::asio::buffer(forged));
    // The same folder as the companion leaves it is taken; messages of one socket are read in order.
    const QString own = attachments + "own-folder";
    QDir().mkpath(own);
    QFile::copy(folder + "/message.eml", own + "/message.eml");
    QFile(own).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    record.subject = "Taken";
    record.id = "id_taken";
    record.messageId = "<taken@x>";
    page.ws.write(boost::asio::buffer(
        nlohmann::json{{"data", record.encoded()}, {"folder", own.toStdString()}, {"type", "mailFolder"}}.dump()));
    ASSERT_TRUE(apitest::waitFor([&] { return mailWithSubject("Taken") != nullptr; }));
    EXPECT_FALSE(mailWithSubject("Forged"));
}

// Debian's boto3 signs a real send_email request of the cloud-mail API; the relay hands it to the companion over
// SMTP, and the caught mail reaches the Mail window's model.
const char* sendEmailScript = R"(import sys, boto3, botocore.config, botocore.exceptions
client = boto3.client("sesv2", endpoint_url="http://127.0.0.1:" + sys.argv[1], region_name="us-east-1",
                      aws_access_key_id="plix", aws_secret_access_key="tinyguard",
                      config=botocore.config.Config(retries={"total_max_attempts": 1}))
raw = ("From: App <app@example.test>\nTo: dev@example.test\nSubject: " + sys.argv[2] +
       "\n\nFirst line\n.starts with a dot\n.\nlast\n").encode()
try:
    reply = client.send_email(FromEmailAddress="App <app@example.test>",
                              Destination={"ToAddresses": ["dev@example.test"], "BccAddresses": ["audit@example.test"]},
                              Content={"Raw": {"Data": raw}}, ConfigurationSetName="${APP_NAME}")
    print("sent", reply["MessageId"])
except botocore.exceptions.ClientError as error:
    print("refused", error.response["ResponseMetadata"]["HTTPStatusCode"], error.response["Error"]["Code"],
          error.response["Error"]["Message"])
)";

QByteArray sendWithBoto3(quint16 apiPort, const QString& subject) {
    QByteArray output;
    // Debian's interpreter and its packages alone, whatever else PATH and the environment offer.
    runToEnd("/usr/bin/python3", {"-I", "-c", sendEmailScript, QString::number(apiPort), subject}, &output);
    return output.trimmed();
}

TEST_F(MailCapture, Boto3SendEmailThroughTheRelayIsCaughtAndListedInItsMailbox) {
    if (!QFileInfo::exists("/usr/lib/python3/dist-packages/boto3"))
        PLIX_SKIP_MISSING_PROGRAM() << "Debian's python3-boto3 is needed (scripts/install-deps.sh)";
    PlixConfig::update([&](PlixConfig& config) { config.smtpPort = smtpPort; });
    MailViewModel model(PersistenceController::shared().container.viewContext());

    const QByteArray sent = sendWithBoto3(api->port(), "Sent through the relay");
    ASSERT_TRUE(sent.startsWith("sent ")) << sent.toStdString() << companion.readAll().toStdString();
    EXPECT_EQ(sent.size(), 5 + 36) << sent.toStdString();
    ASSERT_TRUE(apitest::waitFor([&] {
        const auto newest = model.fetchedMail(0);
        return !model.reloadPending() && newest && newest->subject() == "Sent through the relay";
    })) << companion.readAll().toStdString();
    auto mail = model.fetchedMail(0);
    ASSERT_TRUE(mail->mailbox());
    EXPECT_TRUE(model.uniqueMailboxes().contains(*mail->mailbox()));
    model.setSelectedMailbox(*mail->mailbox());
    ASSERT_GT(model.filteredMailCount(), 0);
    EXPECT_EQ(model.filteredMail(0), mail);
    EXPECT_EQ(model.filteredPosition(mail), 0);
    for (int i = 0; i < model.filteredMailCount(); ++i) EXPECT_EQ(model.filteredMail(i)->mailbox(), mail->mailbox());
    // The dots and line ends came through the stuffing and back, and the mail's own headers are untouched.
    EXPECT_TRUE(mail->text()->startsWith("First line\n.starts with a dot\n.\nlast")) << mail->text()->toStdString();
    EXPECT_TRUE(mail->raw()->contains("Subject: Sent through the relay\r\n")) << mail->raw()->toStdString();
    EXPECT_FALSE(mail->raw()->contains("audit@example.test"));
    EXPECT_EQ(addresses(mail, "to"), QStringList{"dev@example.test|"});
    EXPECT_EQ(addresses(mail, "from"), QStringList{"app@example.test|App"});

    // Web pages cannot drive the route: a browser's Origin and a form's media type are refused before the relay.
    const QString route = "http://127.0.0.1:" + QString::number(api->port()) + "/v2/email/outbound-emails";
    const QStringList signedRequest{"-H", "Authorization: AWS4-HMAC-SHA256 Credential=plix/x", "-d", "{}"};
    EXPECT_EQ(
        apitest::curl(QStringList{"-H", "Content-Type: application/json", "-H", "Origin: http://shop.test", route} +
                      signedRequest)
            .status,
        403);
    EXPECT_EQ(apitest::curl(QStringList{"-H", "Content-Type: text/plain", route} + signedRequest).status, 415);
    EXPECT_EQ(apitest::curl(QStringList{"-H", "Content-Type: application/json", route} + signedRequest).status, 400);

    // With the mail server stopped, the SDK reads the relay's error reply as the API's own.
    companion.kill();
    companion.waitForFinished(5000);
    EXPECT_EQ(
        sendWithBoto3(api->port(), "Nobody takes this"),
        "refused 503 ServiceUnavailableException Plix's mail server didn't take the email: nothing listens on port " +
            QByteArray::number(smtpPort));
}

}  // namespace

namespace {

using plix::helper::testing::LocalUser;

QString plixTool() { return qEnvironmentVariable("PLIX_BUILD_DIR") + "/bin/plix"; }

// PHP's mail() with the sendmail program Plix writes into php.ini reaches the mail list of the plix tool.
TEST_F(MailCapture, MailFromPhpThroughTheSendmailModeIsListedByThePlixTool) {
    PlixConfig::update([&](PlixConfig& config) { config.apiPort = api->port(); });
    const QString sendmail = "'" + qEnvironmentVariable("PLIX_BUILD_DIR") +
                             "/bin/mailserver' --sendmail '--attachmentStorage=" + attachments + "' -t -i";
    EXPECT_TRUE(Mailservice::sendmailCommand().endsWith(
        " --sendmail '--attachmentStorage=" + Mailservice::attachmentFolder() + "' -t -i"));
    QByteArray output;
    ASSERT_EQ(
        runToEnd(
            "php8.2",
            {"-n", "-d", "sendmail_path=" + sendmail, "-r",
             "exit(mail('dev@example.test', 'Sent by mail()', \"One\\n.\\nTwo\", 'From: App <app@example.test>') ? 0 : 3);"},
            &output),
        0)
        << output.toStdString();
    ASSERT_TRUE(apitest::waitFor([&] { return mailWithSubject("Sent by mail()") != nullptr; }));
    auto mail = mailWithSubject("Sent by mail()");
    // -i: a lone dot is text; line ends are CRLF as over SMTP.
    EXPECT_TRUE(mail->text()->startsWith("One\n.\nTwo")) << mail->text()->toStdString();
    EXPECT_TRUE(mail->raw()->contains("Subject: Sent by mail()\r\n"));
    EXPECT_EQ(addresses(mail, "from"), QStringList{"app@example.test|App"});

    ASSERT_EQ(runToEnd(plixTool(), {"mail:list"}, &output), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("Sent by mail()")) << output.toStdString();

    // A script's mail() without a From line is from the login at this host, as a local sendmail says.
    ASSERT_EQ(runToEnd("php8.2",
                       {"-n", "-d", "sendmail_path=" + sendmail, "-r",
                        "exit(mail('dev@example.test', 'No sender', 'x') ? 0 : 3);"},
                       &output),
              0)
        << output.toStdString();
    ASSERT_TRUE(apitest::waitFor([&] { return mailWithSubject("No sender") != nullptr; }));
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(addresses(mailWithSubject("No sender"), "from"),
              QStringList{QString::fromLocal8Bit(::getpwuid(::getuid())->pw_name) + "@" + QString::fromLocal8Bit(host) +
                          "|"});

    // Without the application, mail() fails instead of losing the message.
    api->stop();
    EXPECT_EQ(runToEnd("php8.2",
                       {"-n", "-d", "sendmail_path=" + sendmail, "-r",
                        "exit(mail('dev@example.test', 'Lost', 'x') ? 0 : 3);"},
                       &output),
              3)
        << output.toStdString();
}

TEST_F(MailCapture, AnIdleClientIsCutOffAndConnectionsBeyondTheCapAreTurnedAway) {
    int port = startOther({"--idleTimeout=1"}, api->port());
    QTcpSocket idle;
    idle.connectToHost("127.0.0.1", quint16(port));
    ASSERT_TRUE(idle.waitForConnected(5000));
    QByteArray heard;
    while (idle.state() == QAbstractSocket::ConnectedState && idle.waitForReadyRead(10000)) heard += idle.readAll();
    EXPECT_TRUE(heard.startsWith("220 ")) << heard.toStdString();
    EXPECT_TRUE(heard.contains("\r\n421 localhost Idle for too long")) << heard.toStdString();

    // 1,200 sockets of our own user, held open: three are served, the rest told to come back, and the companion
    // holds no more descriptors than its cap allows.
    other.kill();
    other.waitForFinished(5000);
    port = startOther({"--maxConnections=3"}, api->port());
    QByteArray output;
    ASSERT_EQ(runToEnd("python3",
                       {"-c", R"(import os, resource, socket, sys
hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
held = [socket.create_connection(("127.0.0.1", int(sys.argv[1]))) for _ in range(1200)]
greeted = busy = 0
for s in held:
    s.settimeout(20)
    line = s.recv(200)
    greeted += line.startswith(b"220 ")
    busy += line.startswith(b"421 ")
print(greeted, busy, len(os.listdir("/proc/%s/fd" % sys.argv[2])))
)",
                        QString::number(port), QString::number(other.processId())},
                       &output),
              0)
        << output.toStdString();
    const QList<QByteArray> counts = output.trimmed().split(' ');
    ASSERT_EQ(counts.size(), 3) << output.toStdString();
    EXPECT_EQ(counts[0].toInt(), 3) << output.toStdString();
    EXPECT_EQ(counts[1].toInt(), 1197) << output.toStdString();
    EXPECT_LT(counts[2].toInt(), 20) << "descriptors of the companion: " << output.toStdString();
    ASSERT_EQ(sendMail(port, "after the crowd", &output), 0) << output.toStdString();
    EXPECT_TRUE(apitest::waitFor([&] { return mailWithSubject("after the crowd") != nullptr; }));
}

TEST_F(MailCapture, MailsAreRefusedWhileTheMailFolderIsFull) {
    const int port = startOther({"--storageLimit=1"}, api->port());
    QDir().mkpath(attachments + "kept");
    plix::testing::writeFile((attachments + "kept/old.bin").toStdString(), std::string(1 << 20, 'x'));
    QByteArray output;
    EXPECT_NE(sendMail(port, "no room", &output), 0);
    EXPECT_TRUE(output.contains("is full (1 MiB); delete mails in Plix to make room")) << output.toStdString();
    QFile::remove(attachments + "kept/old.bin");
    ASSERT_EQ(sendMail(port, "room again", &output), 0) << output.toStdString();
    EXPECT_TRUE(apitest::waitFor([&] { return mailWithSubject("room again") != nullptr; }));
    EXPECT_FALSE(mailWithSubject("no room"));
}

// Root only: a throwaway second user, and the test process standing for the Plix user.
class OtherUser : public MailCapture {
protected:
    void SetUp() override {
        if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "a second local user needs root";
        MailCapture::SetUp();
        if (HasFatalFailure()) return;
        user = LocalUser::create("o", userPrefix);
        ASSERT_TRUE(user) << "could not create a throwaway user";
    }
    void TearDown() override {
        if (squatter.state() != QProcess::NotRunning) {
            squatter.kill();
            squatter.waitForFinished(5000);
        }
        MailCapture::TearDown();
    }
    // The other user listens on a free port and reports each connection with the bytes it was sent.
    int squat() {
        const int port = plix::testing::freeLoopbackPort(SOCK_STREAM);
        user->startByteCountingListener(squatter, port);
        EXPECT_TRUE(squatter.waitForStarted(10000));
        EXPECT_TRUE(apitest::waitFor([&] { return (heard += squatter.readAll()).contains("ready\n"); }));
        return port;
    }
    QList<int> connectionsHeard() {
        heard += squatter.readAll();
        QList<int> sizes;
        for (const QByteArray& line : heard.split('\n'))
            if (line.startsWith("connection ")) sizes << line.mid(11).toInt();
        return sizes;
    }
    QString userPrefix = QStringLiteral("secapi");
    std::unique_ptr<LocalUser> user;
    QProcess squatter;
    QByteArray heard;
};

TEST_F(OtherUser, GetsNoAnswerFromTheApiAndReadsNoMail) {
    ASSERT_EQ(sendMail(smtpPort, "reset code 123456", nullptr), 0);
    ASSERT_TRUE(apitest::waitFor([&] { return mailWithSubject("reset code 123456") != nullptr; }));
    const QString base = "http://127.0.0.1:" + QString::number(api->port());
    // Our own curl is answered.
    EXPECT_EQ(apitest::curl({base + "/cli/mail", "-A", "plix"}).status, 200);
    for (const QStringList& request :
         {QStringList{base + "/cli/mail", "-A", "plix"},
          QStringList{"-X", "POST", "-H", "Content-Type: application/json", "-d", "{\"all\":true}",
                      base + "/cli/mail/delete", "-A", "plix"},
          QStringList{"-g", "http://[::1]:" + QString::number(api->port()) + "/cli/mail"}}) {
        auto answer = user->run("curl", QStringList{"-sS", "-i", "--max-time", "10"} + request);
        EXPECT_TRUE(answer.exitCode == 52 || answer.exitCode == 56 || (answer.exitCode == 7 && !api->servesIPv6()))
            << answer.exitCode << " " << answer.output.toStdString();
        EXPECT_TRUE(answer.output.isEmpty()) << answer.output.toStdString();
    }
    EXPECT_TRUE(mailWithSubject("reset code 123456")) << "the other user's delete reached the store";

    // Nor from the mail companion: its 1,200 sockets are closed at once, and our own mail still goes through.
    auto crowd = user->run("/usr/bin/python3", {"-c", R"(import resource, socket, sys
hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
held = [socket.create_connection(("127.0.0.1", int(sys.argv[1]))) for _ in range(1200)]
closed = 0
for s in held:
    s.settimeout(20)
    try:
        closed += s.recv(100) == b""
    except OSError:
        pass
print(closed)
)",
                                                QString::number(smtpPort)});
    EXPECT_EQ(crowd.exitCode, 0) << crowd.output.toStdString();
    EXPECT_EQ(crowd.output, "1200");
    QByteArray output;
    ASSERT_EQ(sendMail(smtpPort, "still served", &output), 0) << output.toStdString();
    EXPECT_TRUE(apitest::waitFor([&] { return mailWithSubject("still served") != nullptr; }));
}

TEST_F(OtherUser, ASquatterOnTheApiPortHearsNothingFromOurClients) {
    const int squatted = squat();
    // The mail companion: neither the socket's token nor the mail.
    const int smtp = startOther({}, squatted);
    QByteArray output;
    EXPECT_NE(sendMail(smtp, "for the squatter", &output), 0);
    EXPECT_TRUE(output.contains("451")) << output.toStdString();
    EXPECT_TRUE(apitest::waitFor([&] { return connectionsHeard().size() >= 1; }));

    // The plix tool.
    PlixConfig::update([&](PlixConfig& config) { config.apiPort = squatted; });
    EXPECT_NE(runToEnd(plixTool(), {"mail:list"}, &output), 0);
    EXPECT_TRUE(output.contains("belongs to another user")) << output.toStdString();
    EXPECT_TRUE(apitest::waitFor([&] { return connectionsHeard().size() >= 2; }));

    // The dump loader, which posts to our own server as before: with the extension, and without it.
    const QString ini = Paths::shared().baseDir + "/config/php/82/php.ini";
    QDir().mkpath(QFileInfo(ini).path());
    auto dumpWith = [&](int port, const QString& text) {
        PlixConfig::update([&](PlixConfig& config) {
            config.apiPort = port;
            config.dumps = true;
            config.watchViaCLI = true;
        });
        // auto_prepend_file runs before script files, not before -r code.
        const std::string script = plix::testing::makeTempDir("dump") + "/dump.php";
        plix::testing::writeFile(script, "<?php dump('" + text.toStdString() + "');");
        return runToEnd("php8.2", {"-c", ini, QString::fromStdString(script)});
    };
    auto received = [&](const QString& text) {
        for (const StoredPayload& payload : api->payloads().storedPayloads())
            if (payload.json.contains(text)) return true;
        return false;
    };
    const std::string prepend = "auto_prepend_file = \"" + qEnvironmentVariable("PLIX_SOURCE_DIR").toStdString() +
                                "/resources/tessik/dump-loader.php\"\n";
    for (const std::string& extension : {std::string("extension=" PLIX_PHPEXT_MODULE "\n"), std::string()}) {
        plix::testing::writeFile(ini.toStdString(), prepend + extension);
        const QString tag = extension.empty() ? "without the extension" : "with the extension";
        EXPECT_EQ(dumpWith(api->port(), "dumped for us " + tag), 0);
        EXPECT_TRUE(apitest::waitFor([&] { return received("dumped for us " + tag); })) << tag.toStdString();
        const qsizetype before = connectionsHeard().size();
        EXPECT_EQ(dumpWith(squatted, "dumped for the squatter"), 0);
        EXPECT_TRUE(apitest::waitFor([&] { return connectionsHeard().size() > before; })) << tag.toStdString();
    }
    EXPECT_FALSE(received("dumped for the squatter"));

    // Each client connected, looked at who listens, and sent nothing.
    EXPECT_EQ(connectionsHeard(), QList<int>(connectionsHeard().size(), 0)) << heard.toStdString();
}

// The relay is a client of ours too: a listener of another user on the configured SMTP port gets not a byte.
class RelayOtherUser : public OtherUser {
protected:
    RelayOtherUser() { userPrefix = QStringLiteral("mail-core"); }
};

TEST_F(RelayOtherUser, ASquatterOnTheSmtpPortGetsNoMailFromTheRelay) {
    const int squatted = squat();
    PlixConfig::update([&](PlixConfig& config) { config.smtpPort = squatted; });
    const QString raw = QString::fromLatin1(QByteArray("Subject: secret\r\n\r\nreset code 654321\r\n").toBase64());
    auto reply = apitest::curl(
        {"-H", "Content-Type: application/json", "-H", "Authorization: AWS4-HMAC-SHA256 Credential=plix/x", "-d",
         R"({"Destination":{"ToAddresses":["b@x.test"]},"Content":{"Raw":{"Data":")" + raw + R"("}}})",
         "http://127.0.0.1:" + QString::number(api->port()) + "/v2/email/outbound-emails"});
    EXPECT_EQ(reply.status, 503);
    EXPECT_TRUE(reply.headers.contains("x-amzn-errortype: serviceunavailableexception")) << reply.headers.toStdString();
    EXPECT_EQ(reply.body, "{\"message\":\"Plix's mail server didn't take the email: the server listening on port " +
                              QByteArray::number(squatted) + " belongs to another user\"}");
    EXPECT_TRUE(apitest::waitFor([&] { return connectionsHeard().size() >= 1; }));
    EXPECT_EQ(connectionsHeard(), QList<int>{0}) << heard.toStdString();
}

}  // namespace
