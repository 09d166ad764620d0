// The Go toolchain model: the search, the version probe against real programs, the release list, version order,
// and install and update checks against a loopback download site serving a real archive built here. (The
// helper's part runs in the integration tests under the real helper.)
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include "app/foundation/HelperInstallation.h"
#include "app/php/GoRuntime.h"
#include "app/php/RustToolchain.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/host/Host.h"
#include "platform/http/HttpServer.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

QString tempDir(const char* prefix) { return QString::fromStdString(testing::makeTempDir(prefix)); }

void writeExecutable(const QString& path, const QByteArray& script) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(script);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A go command that reports the version (and prints GOTOOLCHAIN on standard error, which the probe ignores).
void fakeGo(const QString& folder, const QString& version) {
    writeExecutable(folder + "/go", "#!/bin/sh\necho \"toolchain $GOTOOLCHAIN\" >&2\n[ \"$1\" = version ] && [ \"$GOTOOLCHAIN\" = local ] && "
                                    "echo 'go version go" + version.toUtf8() + " linux/amd64'\n");
}

void wait(const std::function<void(std::function<void()>)>& operation) {
    bool finished = false;
    operation([&] { finished = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 30000));
}

TEST(GoToolchain, FindTakesTheFirstExecutableInListOrder) {
    const QString a = tempDir("a"), b = tempDir("b"), c = tempDir("c");
    QFile notExecutable(a + "/go");
    ASSERT_TRUE(notExecutable.open(QIODevice::WriteOnly));
    notExecutable.close();
    fakeGo(b, "1.22.1");
    fakeGo(c, "1.23.0");
    EXPECT_EQ(GoToolchain::find({a, b + "/", c}), GoToolchain{b});
    EXPECT_EQ(GoToolchain::find({a}), std::nullopt);
    EXPECT_EQ(GoToolchain::find({c, b})->executable(), c + "/go");
}

TEST(RustToolchain, CargoHomeFirstThenTheExtraFolders) {
    const QString home = tempDir("home"), cargoHome = tempDir("cargo"), extra = tempDir("extra");
    writeExecutable(extra + "/cargo", "#!/bin/sh\n");
    writeExecutable(extra + "/rustup", "#!/bin/sh\n");
    auto found = RustToolchain::find(home, {}, {extra});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->cargoDirectory, extra);
    EXPECT_EQ(found->rustupPath, extra + "/rustup");
    writeExecutable(cargoHome + "/bin/cargo", "#!/bin/sh\n");
    found = RustToolchain::find(home, {{"CARGO_HOME", cargoHome}}, {extra});
    EXPECT_EQ(found->cargoDirectory, cargoHome + "/bin");
    EXPECT_EQ(found->rustupPath, std::nullopt);
    EXPECT_FALSE(RustToolchain::find(home, {}, {}));
}

TEST(GoRuntime, VersionOutputAndOrder) {
    EXPECT_EQ(GoRuntime::parseVersionOutput("go version go1.23.4 linux/amd64\n"), "1.23.4");
    EXPECT_EQ(GoRuntime::parseVersionOutput("warning: x\r\n\ngo  version   go1.22rc1 linux/arm64"), "1.22rc1");
    EXPECT_EQ(GoRuntime::parseVersionOutput("go version devel go1.24-abc\ngo version go1.21.0 x"), "1.21.0");
    for (const char* none : {"", "go version gox", "go version go", "go version", "gopher version go1.2"})
        EXPECT_EQ(GoRuntime::parseVersionOutput(none), std::nullopt) << none;

    EXPECT_EQ(GoRuntime::versionComponents("1.23rc1"), (QList<int>{1, 23}));
    EXPECT_EQ(GoRuntime::versionComponents("1..2"), (QList<int>{1, 2}));
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    for (const auto& c : {Case{"1.23.0", "1.23", false}, Case{"1.23", "1.23.0", false}, Case{"1.23", "1.22.10", true},
                          Case{"1.22.10", "1.23", false}, Case{"1.23rc1", "1.23", false}, Case{"1.10", "1.9", true}})
        EXPECT_EQ(GoRuntime::isNewer(c.a, c.b), c.newer) << c.a << " " << c.b;
}

TEST(GoRuntime, VersionProbeRunsTheToolchainLocally) {
    const QString folder = tempDir("go");
    fakeGo(folder, "1.23.4");
    EXPECT_EQ(GoRuntime::version(GoToolchain{folder}), "1.23.4");
    writeExecutable(folder + "/go", "#!/bin/sh\necho hello\n");
    EXPECT_EQ(GoRuntime::version(GoToolchain{folder}), std::nullopt);
    EXPECT_EQ(GoRuntime::version(GoToolchain{tempDir("none")}), std::nullopt);
}

QJsonObject file(const char* os, const char* arch, const char* kind, const QString& name, const QString& sha) {
    return {{"os", os}, {"arch", arch}, {"kind", kind}, {"filename", name}, {"sha256", sha}};
}

TEST(GoRuntime, ReleaseListGivesTheNewestStableArchiveForThisMachine) {
    const QString sha(64, 'A');
    const QJsonArray releases{
        QJsonObject{{"version", "go1.25rc1"}, {"stable", false},
                    {"files", QJsonArray{file("linux", "amd64", "archive", "go1.25rc1.linux-amd64.tar.gz", sha)}}},
        QJsonObject{{"version", "go1.24.1"}, {"stable", true},
                    {"files", QJsonArray{file("linux", "amd64", "installer", "go1.24.1.linux-amd64.pkg", sha),
                                         file("darwin", "amd64", "archive", "go1.24.1.darwin-amd64.tar.gz", sha)}}},
        QJsonObject{{"version", "go1.24.0"}, {"stable", "true"},
                    {"files", QJsonArray{file("linux", "amd64", "archive", "go1.24.0.linux-amd64.tar.gz", sha)}}},
        QJsonObject{{"version", "go1.23.9"}, {"stable", true},
                    {"files", QJsonArray{file("linux", "amd64", "archive", "../go1.23.9.linux-amd64.tar.gz", sha)}}},
        QJsonObject{{"version", "go1.23.8"}, {"stable", true},
                    {"files", QJsonArray{file("linux", "amd64", "archive", "go1.23.8.linux-amd64.tar.gz", "nothex")}}},
        QJsonObject{{"version", "go1.23.4"}, {"stable", true},
                    {"files", QJsonArray{file("linux", "arm64", "archive", "go1.23.4.linux-arm64.tar.gz", sha),
                                         file("linux", "amd64", "archive", "go1.23.4.linux-amd64.tar.gz", sha)}}},
    };
    const QByteArray json = QJsonDocument(releases).toJson();
    EXPECT_EQ(GoRuntime::parseReleaseList(json, "linux", "amd64"),
              (GoRelease{"1.23.4", "go1.23.4.linux-amd64.tar.gz", sha.toLower()}));
    EXPECT_EQ(GoRuntime::parseReleaseList(json, "linux", "arm64")->filename, "go1.23.4.linux-arm64.tar.gz");
    EXPECT_EQ(GoRuntime::parseReleaseList(json, "linux", "riscv64"), std::nullopt);
    EXPECT_EQ(GoRuntime::parseReleaseList("{\"version\": \"go1\"}", "linux", "amd64"), std::nullopt);
    EXPECT_EQ(GoRuntime::parseReleaseList("not json", "linux", "amd64"), std::nullopt);
}

// A download site on loopback with one release whose archive is a real tar.gz holding go/bin/go.
class GoDownloadSite : public ::testing::Test {
protected:
    void SetUp() override {
        const QString tree = tempDir("tree");
        fakeGo(tree + "/go/bin", "1.23.4");
        const QString path = tempDir("archive") + "/go.tar.gz";
        QProcess tar;
        tar.start("tar", {"-czf", path, "-C", tree, "go"});
        ASSERT_TRUE(tar.waitForFinished());
        QFile packed(path);
        ASSERT_TRUE(packed.open(QIODevice::ReadOnly));
        archive = packed.readAll();
        filename = "go1.23.4.linux-" + QString::fromStdString(platform::host::goArchitecture()) + ".tar.gz";
        publishedSha = QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex();
        server.router().add("GET", "/dl/", [this](platform::http::Request& request) {
            ++listRequests;
            if (listStatus != 200) return platform::http::Response::empty(listStatus);
            platform::http::Response response;
            if (!request.queryValue("mode") || *request.queryValue("mode") != "json") return platform::http::Response::empty(400);
            const QJsonArray list{QJsonObject{{"version", "go1.23.4"}, {"stable", true},
                                              {"files", QJsonArray{file("linux", platform::host::goArchitecture().c_str(), "archive",
                                                                        filename, publishedSha)}}}};
            response.body = QJsonDocument(list).toJson().toStdString();
            return response;
        });
        server.router().add("GET", "/dl/:file", [this](platform::http::Request& request) {
            if (request.params["file"] != filename.toStdString()) return platform::http::Response::empty(404);
            platform::http::Response response;
            response.body = archive.toStdString();
            return response;
        });
        server.router().add("GET", "/empty/dl/", [](platform::http::Request&) {
            platform::http::Response response;
            response.body = "[]";
            return response;
        });
        ASSERT_TRUE(server.start(0));
        platform::UserDefaults::standard().set(GoRuntime::downloadSiteDefaultsKey,
                                               QStringLiteral("http://127.0.0.1:%1").arg(*server.boundPort()));
        HelperInstallationCache::shared().probe = [] { return HelperInstallationCache::Status{false, false}; };
        HelperInstallationCache::shared().invalidate();
        searchFolder = tempDir("search");
        runtime.searchDirectories = {searchFolder};
        runtime.officialInstallFolder = tempDir("official") + "/";
        runtime.showDownload = [this](const QString& folder) { shownFolder = folder; };
    }
    // The handlers read the fixture's archive and counters: the server stops (awaiting them) before those go.
    void TearDown() override { server.stop(); }

    platform::http::HttpServer server;
    QByteArray archive;
    QString filename, publishedSha, searchFolder, shownFolder;
    std::atomic<int> listRequests{0};
    std::atomic<unsigned> listStatus{200};
    GoRuntime runtime;
};

TEST_F(GoDownloadSite, WithoutTheHelperTheCheckedArchiveIsShownUntilThatVersionIsInstalled) {
    wait([&](auto done) { runtime.refresh(done); });
    EXPECT_EQ(runtime.installation(), GoRuntime::Installation::missing());
    QList<QString> phases;
    QObject::connect(&runtime, &GoRuntime::phaseChanged, [&] { phases << runtime.phase().value_or("none"); });
    wait([&](auto done) { runtime.install(done); });
    EXPECT_EQ(phases, (QList<QString>{"Looking up the latest version", "Downloading Go 1.23.4", "none"}));
    EXPECT_EQ(runtime.failure(), std::nullopt);
    EXPECT_EQ(runtime.openedInstaller(), "1.23.4");
    EXPECT_EQ(runtime.activity(), GoRuntime::Activity::idle);
    // The download lies in a private folder of its own, never a fixed name.
    ASSERT_FALSE(shownFolder.isEmpty());
    EXPECT_NE(QFileInfo(shownFolder).fileName(), "plix-go");
    EXPECT_EQ(QFile(shownFolder).permissions() & (QFile::ReadOther | QFile::ReadGroup | QFile::ExeOther), QFile::Permissions());
    QFile downloaded(shownFolder + "/" + filename);
    ASSERT_TRUE(downloaded.open(QIODevice::ReadOnly));
    EXPECT_EQ(downloaded.readAll(), archive);

    fakeGo(searchFolder, "1.23.4");
    wait([&](auto done) { runtime.refresh(done); });
    EXPECT_EQ(runtime.installation(), GoRuntime::Installation::installed(GoToolchain{searchFolder}, "1.23.4"));
    EXPECT_EQ(runtime.openedInstaller(), std::nullopt);
    QDir(shownFolder).removeRecursively();
}

TEST_F(GoDownloadSite, FailuresAreRecordedAndLeaveTheModelIdle) {
    const QString host = "127.0.0.1";
    listStatus = 500;
    wait([&](auto done) { runtime.install(done); });
    EXPECT_EQ(runtime.failure(), (GoRuntime::Failure{"Plix could not download the Go installer.", host + " answered with status 500."}));
    EXPECT_EQ(runtime.activity(), GoRuntime::Activity::idle);
    EXPECT_EQ(runtime.phase(), std::nullopt);

    listStatus = 200;
    publishedSha = QString(64, 'e');
    wait([&](auto done) { runtime.install(done); });
    EXPECT_EQ(runtime.failure(), (GoRuntime::Failure{"Plix could not download the Go installer.",
                                                     "The downloaded installer does not match its published checksum."}));
    EXPECT_TRUE(shownFolder.isEmpty());

    platform::UserDefaults::standard().set(GoRuntime::downloadSiteDefaultsKey,
                                           QStringLiteral("http://127.0.0.1:%1/empty").arg(*server.boundPort()));
    wait([&](auto done) { runtime.install(done); });
    EXPECT_EQ(runtime.failure()->output, host + " lists no stable release with an archive for Linux on " +
                                             QString::fromStdString(platform::host::goArchitecture()) + ".");

    // A plain http site that is not loopback is not used.
    platform::UserDefaults::standard().set(GoRuntime::downloadSiteDefaultsKey, QStringLiteral("http://example.com"));
    wait([&](auto done) { runtime.install(done); });
    EXPECT_NE(runtime.failure()->output.indexOf("only https"), -1) << runtime.failure()->output.toStdString();
}

TEST_F(GoDownloadSite, InstallWhileARunIsUnderWayChangesNothing) {
    bool first = false, second = false;
    runtime.install([&] { first = true; });
    const int before = listRequests;
    runtime.install([&] { second = true; });
    EXPECT_TRUE(second);
    EXPECT_EQ(runtime.activity(), GoRuntime::Activity::installing);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first; }, 30000));
    EXPECT_EQ(listRequests, before + 1);
    QDir(shownFolder).removeRecursively();
}

TEST_F(GoDownloadSite, OnlyTheOfficialToolchainIsCheckedForUpdates) {
    // A toolchain elsewhere (a package manager's) is never looked up.
    fakeGo(searchFolder, "1.22.10");
    wait([&](auto done) { runtime.refresh(done); });
    wait([&](auto done) { runtime.checkForUpdates(done); });
    EXPECT_EQ(runtime.updateCheck().kind, GoRuntime::UpdateCheck::Kind::notChecked);
    EXPECT_EQ(listRequests, 0);

    // A link into the official folder is eligible.
    fakeGo(runtime.officialInstallFolder + "bin", "1.22.10");
    QFile::remove(searchFolder + "/go");
    ASSERT_TRUE(QFile::link(runtime.officialInstallFolder + "bin/go", searchFolder + "/go"));
    wait([&](auto done) { runtime.refresh(done); });
    wait([&](auto done) { runtime.checkForUpdates(done); });
    EXPECT_EQ(runtime.updateCheck(), (GoRuntime::UpdateCheck{GoRuntime::UpdateCheck::Kind::available, "1.23.4"}));

    // Once that version is there, a refresh turns it into up to date.
    fakeGo(runtime.officialInstallFolder + "bin", "1.23.4");
    wait([&](auto done) { runtime.refresh(done); });
    EXPECT_EQ(runtime.updateCheck().kind, GoRuntime::UpdateCheck::Kind::upToDate);

    // A failed lookup records nothing.
    fakeGo(runtime.officialInstallFolder + "bin", "1.22.0");
    wait([&](auto done) { runtime.refresh(done); });
    listStatus = 503;
    wait([&](auto done) { runtime.checkForUpdates(done); });
    EXPECT_EQ(runtime.updateCheck().kind, GoRuntime::UpdateCheck::Kind::notChecked);
    EXPECT_EQ(runtime.failure(), std::nullopt);
}

}  // namespace
}  // namespace plix
