// Catalogue entries and their installs: ZIP archives built here and served by a loopback host, the secure
// extraction (zip-slip and link escapes refused with nothing written outside), broken and refused downloads that
// leave no installed folder, progress, the checksum, and the distribution's servers as a second source.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <sys/stat.h>

#include "app/base/Paths.h"
#include "app/process/tests/ShellTestSupport.h"
#include "app/services/AvailableService.h"
#include "app/services/DistributionServices.h"
#include "app/services/StoredService.h"
#include "app/services/tests/LoopbackCatalogue.h"
#include "app/services/tests/ZipArchive.h"
#include "tests/support/TempHome.h"

using namespace plix;
using plix::testing::makeZip;
using plix::testing::printed;
using plix::testing::ZipEntry;

namespace {

// One archive with the things an install has to cope with: a folder entry, a program packed
// without an execute bit (0644), a file private to its owner (0600), a relative link, and a larger
// file whose folder, share/, has no entry of its own.
const std::vector<ZipEntry> goodBuild{
    {.name = "bin/", .kind = ZipEntry::folder, .mode = 0755},
    {.name = "bin/redis-server", .data = "#!/bin/sh\necho server\n", .mode = 0644},
    {.name = "README", .data = "read me", .mode = 0600},
    {.name = "bin/redis", .kind = ZipEntry::symlink, .target = "redis-server"},
    {.name = "share/data.txt", .data = std::string(300000, 'x')},
};

// Every entry below the folder, relative, sorted.
QStringList listing(const QString& folder) {
    // Hidden brings in dot files and System brings in links whose target is missing, so leftovers
    // of either sort show up. Links to folders are listed but not entered.
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) entries << QDir(folder).relativeFilePath(it.next());
    // The iterator promises no order, and the tests compare whole lists.
    entries.sort();
    return entries;
}

// Gives each test an empty system root, a loopback host to download from and the folder that
// services are installed below. Several tests compare the whole content of that folder, so they
// rely on no other test's services lying in it.
class ServiceCatalogue : public ::testing::Test {
protected:
    void SetUp() override {
        // No distribution servers below this root unless a test puts them there.
        ::setenv("PLIX_SYSTEM_ROOT", plix::testing::makeTempDir("root").c_str(), 1);
        root = servicesDataRoot();
    }

    // The address isn't checked here, so a path the host doesn't serve makes an entry whose
    // download fails with HTTP 404. No checksum is set; a test that wants one checked adds it.
    std::unique_ptr<AvailableService> entry(const QString& type, const QString& version, const QString& path) {
        auto made = std::make_unique<AvailableService>();
        made->type = type;
        made->label = type;
        made->version = version;
        made->source = host.address() + path;
        return made;
    }

    // Installs and waits; the progress fractions reported land in progress.
    bool install(AvailableService& service, QList<double>* progress = nullptr) {
        // Keeps "no answer" apart from "refused": if no callback comes within 30 seconds the
        // expectation fails, and false is returned so that the test can go on.
        std::optional<bool> result;
        // The callback may come before install() returns, as it does for a refused second install,
        // or later from the event loop. The wait below copes with both.
        service.install([&](bool ok) { result = ok; },
                        [progress](double fraction) {
                            if (progress) progress->append(fraction);
                        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 30000));
        return result.value_or(false);
    }

    plix::testing::LoopbackCatalogue host;
    QString root;
};

}  // namespace

TEST(AvailableServiceEntry, DisplayVersionsCategoriesAndTheirKeys) {
    // A leading "RELEASE." is dropped, a version of digits and dots gets a "v" in front, and other
    // texts are shown unchanged: 7.2-rc1 has a suffix, so it gets no "v".
    const std::pair<const char*, const char*> versions[] = {{"RELEASE.2025-01-02", "2025-01-02"},
                                                            {"8.0.36", "v8.0.36"},
                                                            {"latest", "latest"},
                                                            {"", ""},
                                                            {"7.2-rc1", "7.2-rc1"}};
    for (auto [version, shown] : versions) {
        AvailableService service;
        service.version = version;
        EXPECT_EQ(service.displayVersion(), shown) << version;
    }
    // Each category's raw value has to lead back to the same category. The names are gathered
    // along the way and compared in order, so a category that is added or moved shows up here.
    QStringList names;
    for (AvailableServiceCategory category : allAvailableServiceCategories()) {
        names << rawValue(category);
        EXPECT_EQ(availableServiceCategory(rawValue(category)), category);
    }
    EXPECT_EQ(names, (QStringList{"database", "cacheAndQueue", "broadcasting", "search", "storage"}));
    // The lookup minds upper and lower case, and an unknown name gives an empty result instead of
    // some default category.
    EXPECT_FALSE(availableServiceCategory("Database"));
    // The catalogue's keys are not the raw values: one category can gather several keys, as
    // cacheAndQueue does with cache and queue, and broadcasting goes by realtime.
    EXPECT_EQ(catalogueKeys(AvailableServiceCategory::cacheAndQueue), (QSet<QString>{"cache", "queue"}));
    EXPECT_EQ(catalogueKeys(AvailableServiceCategory::broadcasting), (QSet<QString>{"realtime"}));

    AvailableService placeholder;
    EXPECT_TRUE(placeholder.isAvailableForEveryone);
    EXPECT_TRUE(placeholder.type.isEmpty() && placeholder.categories.isEmpty() && !placeholder.downloading());
}

TEST_F(ServiceCatalogue, InstallsAZipBuiltHereWithProgressAndExecuteBits) {
    host.serve("/redis-7.2.zip", makeZip(goodBuild));
    auto redis = entry("redis", "7.2.4", "/redis-7.2.zip");
    // The question alone leaves the type's folder behind, so that folder's presence says nothing
    // about an install.
    EXPECT_FALSE(redis->isInstalled());
    EXPECT_TRUE(QFileInfo(root + "redis").isDir());  // made on the way
    QList<double> progress;
    QList<bool> downloading;
    // Connected before the install starts, so that the first change to true is caught.
    QObject::connect(redis.get(), &AvailableService::downloadingChanged, [&](bool value) { downloading << value; });
    ASSERT_TRUE(install(*redis, &progress));

    const QString folder = root + "redis/7.2.4";
    EXPECT_TRUE(redis->isInstalled());
    EXPECT_EQ(listing(folder),
              (QStringList{"README", "bin", "bin/redis", "bin/redis-server", "share", "share/data.txt"}));
    EXPECT_EQ(plix::testing::readFile((folder + "/bin/redis-server").toStdString()), "#!/bin/sh\necho server\n");
    // The archive holds the relative target "redis-server", but symLinkTarget() answers with an
    // absolute path, so the expected side has to be absolute too.
    EXPECT_EQ(QFileInfo(folder + "/bin/redis").symLinkTarget(),
              QFileInfo(folder + "/bin/redis-server").absoluteFilePath());
    // redis-server was packed as 0644 and README as 0600, so the execute bit comes from the
    // install and not from the archive.
    for (const QString file : {"/bin/redis-server", "/README", "/share/data.txt"}) {
        struct stat st {};
        ASSERT_EQ(::stat((folder + file).toLocal8Bit().constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0100, 0100u) << file.toStdString();  // executable for its owner
        // These are the setuid, setgid and sticky bits; none may be set on an installed file.
        EXPECT_EQ(st.st_mode & 07000, 0u);
    }
    EXPECT_FALSE(QFileInfo::exists(redis->archivePath()));
    // Nothing but the version folder is left beside it.
    EXPECT_EQ(QDir(root + "redis").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"7.2.4"});
    ASSERT_FALSE(progress.isEmpty());
    // Only the end is fixed: how many fractions are reported on the way depends on how the
    // download arrives.
    EXPECT_DOUBLE_EQ(progress.last(), 1.0);
    EXPECT_DOUBLE_EQ(redis->downloadProgress(), 1.0);
    EXPECT_FALSE(redis->downloading());
    EXPECT_EQ(downloading.first(), true);
    EXPECT_EQ(downloading.last(), false);

    // A build behind a redirect (as download hosts often answer) installs the same.
    host.handle("/moved.zip", [](platform::http::Request&) {
        platform::http::Response moved = plix::testing::answer("", 302);
        // The location has no host in it, so it must be resolved against the address that was
        // asked first.
        moved.headers.push_back({"Location", "/redis-7.2.zip"});
        return moved;
    });
    // Another version than before: with 7.2.4 the install would find its folder in place and
    // download nothing.
    auto behindRedirect = entry("redis", "7.2.5", "/moved.zip");
    EXPECT_TRUE(install(*behindRedirect));
    EXPECT_TRUE(QFileInfo(behindRedirect->versionFolder() + "/bin/redis-server").isFile());

    // Installed: a second install downloads nothing.
    const std::size_t requests = host.received().size();
    // The count of requests is the proof here, since the result alone would be true after a second
    // download as well.
    EXPECT_TRUE(install(*redis));
    EXPECT_EQ(host.received().size(), requests);
}

TEST_F(ServiceCatalogue, RefusesArchivesThatWouldWriteOutsideTheFolder) {
    // The place the escaping entries aim at. From a folder directly below redis, "../outside"
    // leads here, "bin/../../outside" comes to the same, and so does the target "../../outside" of
    // a link that lies in bin.
    const QString outside = root + "redis/outside";
    struct Case {
        const char* why;
        std::vector<ZipEntry> entries;
    };
    // The first archive has a harmless bin/ok before the bad entry, so a refusal midway must leave
    // nothing of that file either. The last one never points outside, as its link leads to ".",
    // yet writing through a link from the archive is refused all the same.
    const Case cases[] = {
        {"zip-slip", {{.name = "bin/ok", .data = "ok"}, {.name = "../outside", .data = "evil"}}},
        {"deeper zip-slip", {{.name = "bin/../../outside", .data = "evil"}}},
        {"absolute path", {{.name = outside.toStdString(), .data = "evil"}}},
        {"link escaping by ..", {{.name = "bin/escape", .kind = ZipEntry::symlink, .target = "../../outside"}}},
        {"absolute link", {{.name = "escape", .kind = ZipEntry::symlink, .target = outside.toStdString()}}},
        {"a file written through a link",
         {{.name = "dir", .kind = ZipEntry::symlink, .target = "."}, {.name = "dir/x", .data = "x"}}},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string path = "/evil-" + std::to_string(index) + ".zip";
        host.serve(path, makeZip(c.entries));
        // The path above was built before the index is raised here, so evil-0.zip goes with
        // version 7.0. A version for each case keeps one case's leftovers from being taken for
        // another's.
        auto redis = entry("redis", QString("7.%1").arg(index++), QString::fromStdString(path));
        std::string out;
        // Starts as true, so the check below fails unless the install really reported false.
        bool ok = true;
        out = printed([&] { ok = install(*redis); });
        EXPECT_FALSE(ok) << c.why;
        EXPECT_NE(out.find("Extraction of ZIP archive failed with error:"), std::string::npos) << c.why << out;
        EXPECT_FALSE(QFileInfo::exists(redis->versionFolder())) << c.why;
        EXPECT_FALSE(QFileInfo::exists(outside)) << c.why;
        EXPECT_FALSE(redis->downloading());
    }
    // Only the kept archives lie beside the version folders: no partial folder, nothing outside.
    for (const QString& name : QDir(root + "redis").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        EXPECT_TRUE(name.endsWith(".zip")) << name.toStdString();
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"redis"});
}

TEST_F(ServiceCatalogue, FailedDownloadsLeaveNothingInstalled) {
    host.serve("/not-a-zip.zip", "this is no archive");
    host.serve("/empty.zip", "");
    // A complete, good archive sent with status 418: the status alone has to make the install
    // fail.
    host.serve("/teapot.zip", makeZip(goodBuild), 418);
    // The limit is static and so holds for every entry. It is put back at the end of the test; the
    // checks in between are EXPECTs, which don't leave the test early, so a failed one can't keep
    // the low limit for later tests.
    AvailableService::maximumDownloadBytes = 100000;
    host.serve("/huge.zip", std::string(400000, 'z'));
    struct Case {
        const char* path;
        const char* message;
        bool archiveKept;
    };
    const Case cases[] = {
        {"/missing.zip", "HTTP 404", false},
        {"/teapot.zip", "HTTP 418", false},
        {"/empty.zip", "no archive", false},
        {"/huge.zip", "larger than 100000 bytes", false},
        // A body that is not a ZIP archive is downloaded, then fails extraction; the archive stays for a look.
        {"/not-a-zip.zip", "Extraction of ZIP archive failed with error:", true},
    };
    int index = 0;
    for (const Case& c : cases) {
        auto mysql = entry("mysql", QString("8.%1").arg(index++), c.path);
        bool ok = true;
        const std::string out = printed([&] { ok = install(*mysql); });
        EXPECT_FALSE(ok) << c.path;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.path << ": " << out;
        EXPECT_FALSE(QFileInfo::exists(mysql->versionFolder())) << c.path;
        // Only the body that got as far as the extraction keeps its archive; a refused or
        // oversized answer leaves none.
        EXPECT_EQ(QFileInfo::exists(mysql->archivePath()), c.archiveKept) << c.path;
        EXPECT_FALSE(mysql->downloading());
        if (c.archiveKept) {
            EXPECT_EQ(QFileInfo(mysql->archivePath()).permissions() & QFile::ExeOwner, QFile::ExeOwner);
        }
    }
    // 4 shifted by 30 bits is 4294967296 bytes, or 4 GiB. The cast comes first because that number
    // doesn't fit into a 32-bit int.
    AvailableService::maximumDownloadBytes = std::int64_t(4) << 30;
    // No temporary download is left behind.
    for (const QString& name : QDir(root + "mysql").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        EXPECT_EQ(name, "8.4.zip");
}

TEST_F(ServiceCatalogue, ABodyCutShortIsNoInstall) {
    // Announces more than it sends, then hangs up.
    QTcpServer cutter;
    ASSERT_TRUE(cutter.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&cutter, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = cutter.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            socket->readAll();
            // Status and headers are those of a good answer. Only the 99000 bytes that never come
            // show that the download failed, so the length has to be compared with what arrived.
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
            socket->write(QByteArray(1000, 'P'));
            socket->flush();
            socket->disconnectFromHost();
        });
    });
    AvailableService redis;
    redis.type = "redis";
    redis.version = "7.0";
    redis.source = QStringLiteral("http://127.0.0.1:%1/redis.zip").arg(cutter.serverPort());
    std::optional<bool> result;
    const std::string out = printed([&] {
        redis.install([&](bool ok) { result = ok; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 30000));
    });
    EXPECT_FALSE(*result);
    EXPECT_NE(out.find("Request error: "), std::string::npos) << out;
    // Neither the 1000 bytes that did arrive nor an archive may stay in the type's folder.
    EXPECT_EQ(QDir(root + "redis").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});
}

TEST_F(ServiceCatalogue, TheCatalogueChecksumIsCheckedBeforeAnythingIsUnpacked) {
    const std::string zip = makeZip(goodBuild);
    host.serve("/redis.zip", zip);
    auto wrong = entry("redis", "7.2.4", "/redis.zip");
    // 64 hexadecimal digits, the right length for a SHA-256, so the refusal comes from the
    // comparison and not from a malformed value.
    wrong->sha256 = QByteArray(64, 'a');
    const std::string out = printed([&] { EXPECT_FALSE(install(*wrong)); });
    EXPECT_NE(out.find("does not match the SHA-256"), std::string::npos) << out;
    EXPECT_FALSE(QFileInfo::exists(wrong->versionFolder()));
    // An archive with the wrong checksum is removed, unlike one that fails to unpack, which is
    // kept.
    EXPECT_FALSE(QFileInfo::exists(wrong->archivePath()));

    // The same type and version as the refused entry: the failure must leave nothing behind that
    // blocks a later install.
    auto right = entry("redis", "7.2.4", "/redis.zip");
    // The field takes the hash as hexadecimal text, not as its 32 raw bytes.
    right->sha256 = QCryptographicHash::hash(QByteArray::fromStdString(zip), QCryptographicHash::Sha256).toHex();
    EXPECT_TRUE(install(*right));
    EXPECT_TRUE(right->isInstalled());
}

TEST_F(ServiceCatalogue, UnsafeNamesPlainHttpAndASecondInstallAreRefused) {
    host.serve("/ok.zip", makeZip(goodBuild));
    // Joined to the services folder, these names would miss a version folder of their own:
    // redis/.. is the services folder itself, redis/7/../../x comes to x beside redis, and an
    // empty version is the type's folder. A name like -rf could be read as an option by a command.
    for (auto [type, version] :
         {std::pair{"redis", ".."}, {"redis", "7/../../x"}, {"..", "1"}, {"redis", ""}, {"redis", "-rf"}}) {
        auto bad = entry(type, version, "/ok.zip");
        // An empty path is the sign of a refused name, so code that builds on versionFolder() has
        // to check for it before adding to it.
        EXPECT_TRUE(bad->versionFolder().isEmpty()) << version;
        const std::string out = printed([&] { EXPECT_FALSE(install(*bad)); });
        EXPECT_NE(out.find("Refusing to install"), std::string::npos) << out;
    }
    // The refusal comes before any request, and the next check shows that it comes before even the
    // type's folder is made.
    EXPECT_TRUE(host.received().empty());
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});

    AvailableService remote;
    remote.type = "redis";
    remote.version = "7.2";
    // An address from a range reserved for documentation, so no real server is meant. The other
    // tests install over plain http from loopback, so it is the host that makes the difference
    // here.
    remote.source = "http://192.0.2.1/redis.zip";
    const std::string out = printed([&] { EXPECT_FALSE(install(remote)); });
    EXPECT_NE(out.find("only https addresses are downloaded"), std::string::npos) << out;

    // One install per type and version at a time.
    auto first = entry("redis", "7.2.4", "/ok.zip");
    // A separate object for the same type and version: the bar against two installs at once can't
    // be a flag of one entry but has to be shared between them.
    auto second = entry("redis", "7.2.4", "/ok.zip");
    std::optional<bool> firstResult, secondResult;
    first->install([&](bool ok) { firstResult = ok; });
    // Called with no wait after the first, which is therefore still under way. The refusal is
    // checked without a wait too, so it must arrive before install() returns.
    const std::string busy = printed([&] { second->install([&](bool ok) { secondResult = ok; }); });
    EXPECT_EQ(secondResult, false);
    EXPECT_NE(busy.find("is being installed already"), std::string::npos) << busy;
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstResult.has_value(); }, 30000));
    EXPECT_TRUE(*firstResult);
}

// Needs the real servers, found below the system root that the environment names, and then
// installs each build that was found.
TEST(DistributionServices, ListsTheDebianServersAtTheirInstalledVersions) {
    const QList<DistributionBuild> builds = findDistributionBuilds(helper::SystemRoot::fromEnvironment());
    // Holds one version for each type; if a type were found twice, the later build would replace
    // the earlier one here.
    QMap<QString, QString> versions;
    for (const DistributionBuild& build : builds) versions.insert(build.type, build.version);
    for (const char* type : {"mariadb", "postgresql", "redis"}) {
        if (!versions.contains(type)) {
            // Under CI a missing server is a failure, so the test can't drop out unnoticed there;
            // elsewhere the first missing one skips it.
            if (qEnvironmentVariable("CI") == "true")
                ADD_FAILURE() << type << " is not installed (scripts/install-deps.sh)";
            else
                GTEST_SKIP() << type << " is needed (scripts/install-deps.sh)";
        }
    }
    // The versions the servers report, as three or two numbers.
    EXPECT_TRUE(QRegularExpression("^10\\.[0-9]+\\.[0-9]+$").match(versions["mariadb"]).hasMatch())
        << versions["mariadb"].toStdString();
    EXPECT_TRUE(QRegularExpression("^[0-9]+\\.[0-9]+$").match(versions["postgresql"]).hasMatch())
        << versions["postgresql"].toStdString();
    EXPECT_TRUE(QRegularExpression("^[0-9]+\\.[0-9]+\\.[0-9]+$").match(versions["redis"]).hasMatch())
        << versions["redis"].toStdString();

    // A distribution build installs by linking its programs, and nothing is downloaded.
    for (const DistributionBuild& build : builds) {
        std::unique_ptr<AvailableService> service(makeAvailableService(build));
        EXPECT_TRUE(service->isDistributionBuild());
        std::optional<bool> result;
        service->install([&](bool ok) { result = ok; });
        // Not waited for: making the links is finished when install() returns. It is fatal because
        // the checks below look at those links.
        ASSERT_EQ(result, true) << build.type.toStdString();
        for (const auto& [relative, target] : build.links) {
            const QFileInfo link(service->versionFolder() + "/" + relative);
            EXPECT_TRUE(link.isSymLink()) << relative.toStdString();
            // symLinkTarget() gives an absolute path, so the targets listed in a build have to be
            // absolute as well.
            EXPECT_EQ(link.symLinkTarget(), target);
        }
    }
    // A stored service is a separate object that knows just the type and the version. Its
    // installPath() has to lead to the folder the install above filled, so both classes must
    // derive that folder alike.
    StoredService redis{.id = QUuid::createUuid(), .type = {"redis"}, .name = "Redis", .version = versions["redis"]};
    EXPECT_TRUE(QFileInfo(redis.installPath() + "/bin/redis-server").isExecutable());
    StoredService postgres{
        .id = QUuid::createUuid(), .type = {"postgresql"}, .name = "PG", .version = versions["postgresql"]};
    EXPECT_TRUE(QFileInfo(postgres.installPath() + "/bin/initdb").isExecutable());
}

TEST(DistributionServices, AProgramThatIsNotThereOrPrintsNoVersionIsNotOffered) {
    const std::string root = plix::testing::makeTempDir("root");
    ::setenv("PLIX_SYSTEM_ROOT", root.c_str(), 1);
    // The root holds nothing but this folder, so only the programs written by the test can be
    // found, whatever the machine has installed.
    QDir().mkpath(QString::fromStdString(root + "/usr/bin"));
    // A redis-server that prints no version, and no MariaDB or PostgreSQL at all.
    plix::testing::writeFile(root + "/usr/bin/redis-server", "#!/bin/sh\necho nothing here\n");
    ::chmod((root + "/usr/bin/redis-server").c_str(), 0755);
    // The program is there and runs, but without a version there is no folder name to install it
    // under, so it is left out like a missing one.
    EXPECT_TRUE(findDistributionBuilds(helper::SystemRoot::fromEnvironment()).isEmpty());
    // The version is cut out of the printed line: "Redis server v=7.0.15 sha=0" gives 7.0.15,
    // without the "v=" and what follows the number.
    plix::testing::writeFile(root + "/usr/bin/redis-server", "#!/bin/sh\necho 'Redis server v=7.0.15 sha=0'\n");
    const QList<DistributionBuild> builds = findDistributionBuilds(helper::SystemRoot::fromEnvironment());
    // Fatal, because the lines below read the first build. One build also means that the absent
    // MariaDB and PostgreSQL add no empty entries.
    ASSERT_EQ(builds.size(), 1);
    EXPECT_EQ(builds[0].version, "7.0.15");
    EXPECT_EQ(builds[0].links.size(), 1);  // no redis-cli below this root
}
