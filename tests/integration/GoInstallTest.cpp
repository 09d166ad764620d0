// Installing Go for real: the model looks the release up on a loopback download site, downloads a real archive
// built here, and the real helper (root, on a private system root) unpacks it into <root>/usr/local/go, where
// the next refresh finds it; and what the model records when the helper never answers.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include "app/foundation/HelperInstallation.h"
#include "app/php/GoRuntime.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/host/Host.h"
#include "platform/http/HttpServer.h"
#include "tests/integration/RealHelper.h"

namespace plix {
namespace {

class GoInstall : public testing::RealHelperTest {
protected:
    void SetUp() override {
        RealHelperTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        archive = buildArchive("1.23.4");
        filename = "go1.23.4.linux-" + QString::fromStdString(platform::host::goArchitecture()) + ".tar.gz";
        server.router().add("GET", "/dl/", [this](platform::http::Request&) {
            const QJsonObject file{{"os", "linux"}, {"arch", platform::host::goArchitecture().c_str()}, {"kind", "archive"},
                                   {"filename", filename},
                                   {"sha256", QString(QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex())}};
            platform::http::Response response;
            response.body = QJsonDocument(QJsonArray{QJsonObject{{"version", "go1.23.4"}, {"stable", true}, {"files", QJsonArray{file}}}})
                                .toJson()
                                .toStdString();
            return response;
        });
        server.router().add("GET", "/dl/:file", [this](platform::http::Request&) {
            platform::http::Response response;
            response.body = archive.toStdString();
            return response;
        });
        ASSERT_TRUE(server.start(0));
        platform::UserDefaults::standard().set(GoRuntime::downloadSiteDefaultsKey,
                                               QStringLiteral("http://127.0.0.1:%1").arg(*server.boundPort()));
        // A temporary folder of this test alone, so that what the download leaves behind can be seen.
        temporary = QString::fromStdString(testing::makeTempDir("tmp"));
        if (const char* previous = std::getenv("TMPDIR")) savedTemporary = previous;
        ::setenv("TMPDIR", temporary.toLocal8Bit().constData(), 1);
        HelperInstallationCache::shared().probe = [] { return HelperInstallationCache::Status{true, true}; };
        HelperInstallationCache::shared().invalidate();
        runtime.searchDirectories = {systemRoot + "/usr/local/go/bin"};
        runtime.officialInstallFolder = systemRoot + "/usr/local/go/";
        runtime.showDownload = [](const QString& folder) { ADD_FAILURE() << "shown instead of installed: " << folder.toStdString(); };
    }

    void TearDown() override {
        // The handlers read the archive and its name; a late request of the runtime waits for none of them.
        server.stop();
        if (savedTemporary) ::setenv("TMPDIR", savedTemporary->c_str(), 1);
        else ::unsetenv("TMPDIR");
        RealHelperTest::TearDown();
    }

    QByteArray buildArchive(const QString& version) {
        const QString tree = QString::fromStdString(testing::makeTempDir("tree"));
        QDir().mkpath(tree + "/go/bin");
        QFile go(tree + "/go/bin/go");
        EXPECT_TRUE(go.open(QIODevice::WriteOnly));
        go.write("#!/bin/sh\necho 'go version go" + version.toUtf8() + " linux/amd64'\n");
        go.close();
        go.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        const QString path = QString::fromStdString(testing::makeTempDir("archive")) + "/go.tar.gz";
        QProcess tar;
        tar.start("tar", {"-czf", path, "-C", tree, "go"});
        tar.waitForFinished();
        QFile packed(path);
        EXPECT_TRUE(packed.open(QIODevice::ReadOnly));
        return packed.readAll();
    }

    void install() {
        bool finished = false;
        runtime.install([&] { finished = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 120000));
    }

    QStringList downloadFolders() const { return QDir(temporary).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); }

    platform::http::HttpServer server;
    QByteArray archive;
    QString filename, temporary;
    std::optional<std::string> savedTemporary;
    GoRuntime runtime;
};

TEST_F(GoInstall, TheHelperUnpacksTheCheckedArchiveIntoUsrLocalGo) {
    QList<QString> phases;
    QObject::connect(&runtime, &GoRuntime::phaseChanged, [&] { phases << runtime.phase().value_or("none"); });
    install();
    EXPECT_EQ(runtime.failure(), std::nullopt) << runtime.failure()->output.toStdString();
    EXPECT_EQ(phases, (QList<QString>{"Looking up the latest version", "Downloading Go 1.23.4", "Installing Go 1.23.4", "none"}));
    EXPECT_EQ(runtime.installation(), GoRuntime::Installation::installed(GoToolchain{systemRoot + "/usr/local/go/bin"}, "1.23.4"));
    EXPECT_EQ(runtime.updateCheck().kind, GoRuntime::UpdateCheck::Kind::upToDate);
    EXPECT_EQ(downloadFolders(), QStringList());

    // An update: the old folder is replaced as a whole.
    QFile stale(systemRoot + "/usr/local/go/stale");
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    archive = buildArchive("1.24.0");
    install();
    EXPECT_EQ(runtime.installation().version, "1.24.0");
    EXPECT_FALSE(QFile::exists(systemRoot + "/usr/local/go/stale"));
    EXPECT_NE(helperLog().indexOf("Installing Go from "), -1);
}

TEST_F(GoInstall, AHelperThatNeverAnswersEndsInATimeOut) {
    ::kill(helperPid, SIGTERM);
    ::waitpid(helperPid, nullptr, 0);
    helperPid = -1;
    runtime.installerTimeLimit = std::chrono::milliseconds(1500);
    runtime.statusPollInterval = std::chrono::milliseconds(100);
    install();
    ASSERT_TRUE(runtime.failure());
    EXPECT_EQ(runtime.failure()->message, "Go could not be installed.");
    EXPECT_TRUE(runtime.failure()->output.startsWith("Plix stopped waiting for the installer after ")) << runtime.failure()->output.toStdString();
    EXPECT_EQ(runtime.installation(), GoRuntime::Installation::missing());
    EXPECT_EQ(runtime.activity(), GoRuntime::Activity::idle);
    EXPECT_EQ(downloadFolders(), QStringList());
}

}  // namespace
}  // namespace plix
