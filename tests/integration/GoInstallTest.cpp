// Go needs no root. The real helper (root, on a private system root) refuses the form that once had it unpack an
// archive of the requester's choosing into <root>/usr/local/go, checked only against the requester's own checksum;
// with that helper running, the model installs the release from a loopback download site into the base folder,
// checked against the release list, without asking the helper anything.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "app/helperclient/HelperInstallation.h"
#include "app/helperclient/HelperClient.h"
#include "app/php/GoRuntime.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/host/Host.h"
#include "platform/http/HttpServer.h"
#include "tests/integration/RealHelper.h"
#include "tests/support/TarArchive.h"

namespace plix {
namespace {

void writeExecutable(const QString& path, const QByteArray& script) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(script);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
}

QString sha256(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(); }

class GoInstall : public testing::RealHelperTest {
protected:
    void SetUp() override {
        RealHelperTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const QString tree = QString::fromStdString(testing::makeTempDir("tree"));
        writeExecutable(tree + "/go/bin/go", "#!/bin/sh\necho 'go version go1.23.4 linux/amd64'\n");
        archive = testing::packTarGz(tree, "go");
        filename = "go1.23.4.linux-" + QString::fromStdString(platform::host::goArchitecture()) + ".tar.gz";
        server.router().add("GET", "/dl/", [this](platform::http::Request&) {
            const QJsonObject file{{"os", "linux"},
                                   {"arch", platform::host::goArchitecture().c_str()},
                                   {"kind", "archive"},
                                   {"filename", filename},
                                   {"sha256", sha256(archive)}};
            platform::http::Response response;
            response.body = QJsonDocument(QJsonArray{QJsonObject{
                                              {"version", "go1.23.4"}, {"stable", true}, {"files", QJsonArray{file}}}})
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
        HelperInstallationCache::shared().probe = [] { return HelperInstallationCache::Status{true, true}; };
        HelperInstallationCache::shared().invalidate();
        base = QString::fromStdString(testing::makeTempDir("base"));
        runtime.officialInstallFolder = base + "/shared/go/";
        runtime.binFolder = base + "/bin";
        runtime.searchDirectories = {base + "/shared/go/bin", systemRoot + "/usr/local/go/bin"};
    }

    void TearDown() override {
        // The handlers read the archive and its name; a late request of the runtime waits for none of them.
        server.stop();
        // The probe is the process's: later cases ask the real one.
        HelperInstallationCache::shared().probe = probeHelperInstallation;
        HelperInstallationCache::shared().invalidate();
        RealHelperTest::TearDown();
    }

    platform::http::HttpServer server;
    QByteArray archive;
    QString filename, base;
    GoRuntime runtime;
};

TEST_F(GoInstall, TheHelperRefusesTheFormerInstallFormAndTheModelInstallsWithoutIt) {
    // A trojan toolchain: its gofmt a link to a script of the requester's, which root would once have owned and run.
    const QString folder = QString::fromStdString(testing::makeTempDir("request"));
    const QString tree = QString::fromStdString(testing::makeTempDir("trojan"));
    writeExecutable(tree + "/payload", "#!/bin/sh\nexit 0\n");
    writeExecutable(tree + "/go/bin/go", "#!/bin/sh\n");
    ASSERT_TRUE(QFile::link(tree + "/payload", tree + "/go/bin/gofmt"));
    const QByteArray trojan = testing::packTarGz(tree, "go");
    QFile placed(folder + "/go1.23.4.linux-amd64.tar.gz");
    ASSERT_TRUE(placed.open(QIODevice::WriteOnly));
    placed.write(trojan);
    placed.close();
    const QString former = "install-go --archive='" + placed.fileName() + "' --sha256=" + sha256(trojan) + " --log='" +
                           folder + "/installer.log' --status='" + folder + "/status'";
    auto reply = HelperClient::shared().sendAwaiting(appProcessRoute, processCommandMessage(former));
    reply.waitForFinished();
    ASSERT_FALSE(reply.result()) << "the helper ran: " << reply.result()->standardError.value_or("").toStdString();
    EXPECT_NE(reply.result().error().description.find("does not run this command"), std::string::npos)
        << reply.result().error().description;
    EXPECT_FALSE(QFileInfo::exists(systemRoot + "/usr/local/go"));
    EXPECT_FALSE(QFileInfo::exists(folder + "/status"));
    EXPECT_NE(helperLog().indexOf("Refused command (not a command form the helper runs): install-go"), -1)
        << helperLog().toStdString();

    // The model asks the helper nothing: the release lands in the base folder, checked by the list's checksum.
    const QString logBefore = helperLog();
    bool finished = false;
    runtime.install([&] { finished = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 120000));
    EXPECT_EQ(runtime.failure(), std::nullopt) << runtime.failure()->output.toStdString();
    EXPECT_EQ(runtime.installation(),
              GoRuntime::Installation::installed(GoToolchain{base + "/shared/go/bin"}, "1.23.4"));
    EXPECT_EQ(helperLog(), logBefore);
    EXPECT_FALSE(QFileInfo::exists(systemRoot + "/usr/local/go"));
}

}  // namespace
}  // namespace plix
