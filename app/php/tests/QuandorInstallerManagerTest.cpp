/*
 * Drives a command-line tool updater end to end against a small release server on loopback. A test
 * publishes a tag, an archive and a checksum file, then lets the manager follow the redirect,
 * download, verify, unpack and install a shell script that only prints a version. The server runs
 * its handler apart from the test, so one mutex guards its answers, its request log and the hold
 * on a path. The fixture points the release page setting and TMPDIR at per-test values, which lets
 * a test count leftover work folders. Both must be set before a run starts.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>

#include <condition_variable>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/base/Paths.h"
#include "app/process/tests/ShellTestSupport.h"
#include "app/php/QuandorInstallerManager.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/http/HttpServer.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using plix::testing::printed;
using plix::testing::waitUntil;

// An unreadable file and an empty one both give an empty array, so a comparison against this
// result says something only when the expected bytes are not empty.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes in place, truncating a file that is already there, so it keeps that file's inode. The
// failed ASSERT leaves only this helper: the calling test runs on with the file missing.
void writeExecutable(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    ::chmod(QFile::encodeName(path).constData(), 0755);
}

// Ignores its arguments, so whichever option the manager passes to ask for the version gets the
// same line: "0.5.0" gives "Quandor CLI 0.5.0".
QByteArray versionScript(const QString& version) { return "#!/bin/sh\necho 'Quandor CLI " + version.toUtf8() + "'\n"; }

// A release archive as the release page publishes it, built with tar: the folder and the executable in it.
QByteArray releaseArchive(const QString& version) {
    const QString folder = QString::fromStdString(plix::testing::makeTempDir("release"));
    writeExecutable(folder + "/" + QuandorInstallerManager::assetFolder() + "/quandor", versionScript(version));
    QProcess tar;
    // Running tar inside the folder keeps the archive's entries relative, starting at the asset
    // folder's name and not at the temporary path.
    tar.setWorkingDirectory(folder);
    tar.start("tar", {"-cJf", "release.tar.xz", QuandorInstallerManager::assetFolder()});
    EXPECT_TRUE(tar.waitForFinished(30000));
    EXPECT_EQ(tar.exitCode(), 0);
    return readAll(folder + "/release.tar.xz");
}

// The code host's release page on loopback: "latest" redirects to the tag's page, downloads are served by path.
class ReleaseHost {
public:
    ReleaseHost() {
        // No route is added to this router, so each request ends up here and is looked up by its
        // path alone, whatever its method.
        server.router().unmatched = [this](platform::http::Request& request) {
            std::unique_lock lock(mutex);
            // Logged before the hold, so a request that is still waiting already shows in
            // requests().
            requested.push_back(request.method + " " + request.path);
            // Waiting gives up the mutex, so other requests and the test's own calls to answer()
            // or release() go on while this one is held.
            if (request.path == holdPath) held.wait(lock, [this] { return released; });
            platform::http::Response response = platform::http::Response::empty(404);
            // A path without an answer stays a 404, so forgetting to publish a file looks to the
            // manager like a missing download.
            if (auto it = answers.find(request.path); it != answers.end()) response = it->second;
            if (request.method == "HEAD") response.body.clear();
            response.closeConnection = true;
            return response;
        };
        // Port 0 lets the system pick a free port, so the page address can be put together only
        // after the start.
        EXPECT_TRUE(server.start(0));
        page = QStringLiteral("http://127.0.0.1:%1/quandor/cli").arg(*server.boundPort());
    }
    // A held request ends first; the server stops (awaiting its handler) before the answers and the lock go.
    ~ReleaseHost() {
        release();
        server.stop();
    }

    // A second answer for the same path replaces the first. Tests use this to publish a good
    // release and then break one part of it.
    void answer(const std::string& path, unsigned status, std::string body = {}, platform::http::Pairs headers = {}) {
        std::lock_guard lock(mutex);
        platform::http::Response response;
        response.status = status;
        response.body = std::move(body);
        response.headers = std::move(headers);
        answers[path] = std::move(response);
    }
    // The latest release is this tag, with this archive and checksum file.
    void publish(const std::string& tag, const QByteArray& archive, const QByteArray& checksum) {
        // The tag is found only in the Location header here: "v0.5.0" redirects to
        // /quandor/cli/releases/tag/v0.5.0, and the download path below carries the same tag.
        answer("/quandor/cli/releases/latest", 302, {}, {{"Location", "/quandor/cli/releases/tag/" + tag}});
        answer("/quandor/cli/releases/tag/" + tag, 200, "release page");
        const std::string download =
            "/quandor/cli/releases/download/" + tag + "/" + QuandorInstallerManager::assetName().toStdString();
        answer(download, 200, archive.toStdString());
        answer(download + ".sha256", 200, checksum.toStdString());
    }
    static QByteArray checksumOf(const QByteArray& bytes) {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    }
    // One path can be held at a time, and it must be set before the request comes in. After
    // release() a hold has no effect, as the flag is not set back.
    void hold(const std::string& path) {
        std::lock_guard lock(mutex);
        holdPath = path;
    }
    void release() {
        {
            // Setting the flag under the mutex keeps a handler from testing it, finding it false
            // and then going to sleep just after the notify, which would leave it waiting for
            // good.
            std::lock_guard lock(mutex);
            released = true;
        }
        held.notify_all();
    }
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex);
        return requested;
    }

    // Members are destroyed in reverse order, so the server would outlive the mutex and the
    // answers its handler uses. That is why the destructor stops it explicitly.
    platform::http::HttpServer server;
    QString page;
    std::mutex mutex;
    std::condition_variable held;
    bool released = false;
    std::string holdPath;
    std::map<std::string, platform::http::Response> answers;
    std::vector<std::string> requested;
};

class QuandorUpdater : public ::testing::Test {
protected:
    void SetUp() override {
        platform::UserDefaults::standard().set(quandorReleasePageDefaultsKey, host.page);
        // A fresh TMPDIR for each test means that whatever leftovers() finds there was made during
        // this test.
        temporary = QString::fromStdString(plix::testing::makeTempDir("tmp"));
        ::setenv("TMPDIR", temporary.toUtf8().constData(), 1);
        // The tool path is the same for all tests of the process, so a tool installed by an
        // earlier one must go first.
        QFile::remove(QuandorInstallerManager::toolPath());
    }
    void TearDown() override { ::unsetenv("TMPDIR"); }

    // Turns the callback into a plain result. A timeout also returns false, but it fails the
    // expectation first, so it can't pass unnoticed as "no update".
    bool check(QuandorInstallerManager& manager) {
        std::optional<bool> answer;
        manager.checkForUpdates([&](bool available) { answer = available; });
        EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }, 30000));
        return answer.value_or(false);
    }
    bool update(QuandorInstallerManager& manager) {
        std::optional<bool> answer;
        manager.update([&](bool success) { answer = success; });
        // The run has to count as started by the time update() returns, and as over by the time
        // the answer is seen. A button bound to this state depends on both.
        EXPECT_TRUE(manager.downloading());
        EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }, 60000));
        EXPECT_FALSE(manager.downloading());
        return answer.value_or(false);
    }
    // What the temporary folder holds: no work folder may be left behind.
    QStringList leftovers() const {
        // Hidden entries are listed too, or a work folder with a leading dot would be missed.
        return QDir(temporary).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    ReleaseHost host;
    QString temporary;
};

TEST(QuandorVersions, ComparisonTable) {
    // Numbers compare part by part, so 0.10.0 is above 0.9.3 although it sorts lower as text. With
    // equal numbers a release beats a pre-release, but not the other way round: 0.4.0 replaces
    // 0.4.0-beta.2, while 0.4.0-beta.3 does not replace 0.4.0. With nothing installed, the latest
    // is newer.
    const QList<std::tuple<QString, std::optional<QString>, bool>> table{
        {"v0.5.0", QString("0.4.0"), true},
        {"v0.4.0", QString("0.4.0"), false},
        {"v0.4.0", QString("0.4.0-beta.2"), true},
        {"v0.4.0-beta.3", QString("0.4.0"), false},
        {"v0.10.0", QString("0.9.3"), true},
        {"v0.9.3", QString("0.10.0"), false},
        {"0.4.0", std::nullopt, true},
        {"v1.0.0-rc.1", QString("1.0.0-rc.1"), false},
    };
    for (const auto& [latest, installed, newer] : table)
        EXPECT_EQ(QuandorInstallerManager::isNewer(latest, installed), newer)
            << latest.toStdString() << " vs " << installed.value_or("none").toStdString();
    // The pair is the bare number and whether a pre-release suffix was cut off; the leading "v"
    // goes as well.
    EXPECT_EQ(QuandorInstallerManager::normalizedVersion("v0.4.0-beta.2"), std::make_pair(QString("0.4.0"), true));
    EXPECT_EQ(QuandorInstallerManager::normalizedVersion(""), std::make_pair(QString(), false));
}

TEST_F(QuandorUpdater, WithoutAToolTheNewerReleaseIsInstalled) {
    const QByteArray archive = releaseArchive("0.5.0");
    // The common checksum file: upper-case digest, two blanks, the file name.
    host.publish(
        "v0.5.0", archive,
        ReleaseHost::checksumOf(archive).toUpper() + "  " + QuandorInstallerManager::assetName().toUtf8() + "\n");
    QuandorInstallerManager manager;
    // Created before the check, so it would also count a signal sent there. The check finds no
    // tool and the version stays empty, which leaves exactly one change, from the update.
    QSignalSpy version(&manager, &QuandorInstallerManager::installedVersionChanged);
    EXPECT_TRUE(check(manager));
    EXPECT_FALSE(manager.installedVersion());
    EXPECT_TRUE(manager.updateAvailable());

    EXPECT_TRUE(update(manager));
    EXPECT_EQ(manager.installedVersion(), QString("0.5.0"));
    EXPECT_FALSE(manager.updateAvailable());
    EXPECT_EQ(version.size(), 1);
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(QuandorInstallerManager::toolPath()).constData(), &status), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so the mode has to be
    // 0755 and nothing more.
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
}

TEST_F(QuandorUpdater, TheSameVersionOffersNoUpdate) {
    writeExecutable(QuandorInstallerManager::toolPath(), versionScript("0.5.0"));
    const QByteArray archive = releaseArchive("0.5.0");
    host.publish("v0.5.0", archive, ReleaseHost::checksumOf(archive));
    QuandorInstallerManager manager;
    EXPECT_FALSE(check(manager));
    EXPECT_EQ(manager.installedVersion(), QString("0.5.0"));
    // A failed check answers false as well. Only the empty failure shows that the versions were
    // really compared.
    EXPECT_EQ(manager.checkFailure(), std::nullopt);
}

TEST_F(QuandorUpdater, ARunningToolKeepsItsFileWhileTheNewOneIsPutInPlace) {
    writeExecutable(QuandorInstallerManager::toolPath(), versionScript("0.4.0"));
    // An open descriptor keeps the old inode alive, as a running process would.
    const int old = ::open(QFile::encodeName(QuandorInstallerManager::toolPath()).constData(), O_RDONLY);
    ASSERT_GE(old, 0);
    struct stat before {};
    ASSERT_EQ(::fstat(old, &before), 0);
    const QByteArray archive = releaseArchive("0.5.0");
    host.publish("v0.5.0", archive, ReleaseHost::checksumOf(archive));
    QuandorInstallerManager manager;
    EXPECT_TRUE(update(manager));
    EXPECT_EQ(manager.installedVersion(), QString("0.5.0"));

    // The old file was never written: what an open copy reads is still the old tool.
    char buffer[256] = {};
    // The script is far shorter than 256 bytes, so one read from offset 0 gets all of it.
    const ssize_t n = ::pread(old, buffer, sizeof buffer, 0);
    ::close(old);
    EXPECT_EQ(QByteArray(buffer, static_cast<int>(n)), versionScript("0.4.0"));
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(QuandorInstallerManager::toolPath()).constData(), &after), 0);
    // A new inode shows that the path was switched to another file. The number can't be a reused
    // one, because the old file was still open when the new one was made.
    EXPECT_NE(after.st_ino, before.st_ino);
}

// Each failure leaves the installed tool exactly as it was and no work folder behind.
TEST_F(QuandorUpdater, FailuresLeaveTheInstalledToolUntouched) {
    struct Case {
        const char* name;
        QByteArray archive;
        std::optional<QByteArray> checksum;  // none: the archive's own
        std::string printedError;
    };
    const QByteArray good = releaseArchive("0.5.0");
    // The broken archive comes with its own matching checksum, so it gets past verification and
    // fails at unpacking. The other two use a good archive, so only the checksum can stop them.
    const QList<Case> cases{
        {"broken archive", "this is not an xz archive", std::nullopt, "extract"},
        {"checksum mismatch", good, ReleaseHost::checksumOf("other bytes"), "checksumMismatch"},
        {"unusable checksum file", good, QByteArray("not-a-digest  file"), "checksumMismatch"},
    };
    writeExecutable(QuandorInstallerManager::toolPath(), versionScript("0.4.0"));
    const QByteArray installed = readAll(QuandorInstallerManager::toolPath());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.publish("v0.5.0", c.archive, c.checksum.value_or(ReleaseHost::checksumOf(c.archive)));
        // A new manager for each case, so that no version or failure from the case before can
        // satisfy the expectations.
        QuandorInstallerManager manager;
        bool success = true;
        const std::string out = printed([&] { success = update(manager); });
        EXPECT_FALSE(success);
        EXPECT_NE(out.find("Failed to update the Quandor CLI: " + c.printedError), std::string::npos) << out;
        EXPECT_EQ(readAll(QuandorInstallerManager::toolPath()), installed);
        EXPECT_EQ(manager.installedVersion(), QString("0.4.0"));
        // The tag was read before the failure, so 0.5.0 is still on offer against the installed
        // 0.4.0.
        EXPECT_TRUE(manager.updateAvailable());
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
    }
}

TEST_F(QuandorUpdater, ALatestAnswerWithoutATagAddressIsADownloadFailure) {
    // A 200 has no Location to take a tag from, so even a successful status is reported as a
    // failed download, with its number.
    host.answer("/quandor/cli/releases/latest", 200, "no redirect");
    QuandorInstallerManager manager;
    bool available = true;
    const std::string out = printed([&] { available = check(manager); });
    EXPECT_FALSE(available);
    EXPECT_NE(out.find("Couldn't check for Quandor CLI updates: download(200)"), std::string::npos) << out;
    EXPECT_EQ(manager.checkFailure(), QString("download(200)"));

    host.answer("/quandor/cli/releases/latest", 503);
    const std::string failed = printed([&] { EXPECT_FALSE(update(manager)); });
    EXPECT_NE(failed.find("Failed to update the Quandor CLI: download(503)"), std::string::npos) << failed;
}

TEST_F(QuandorUpdater, AFailedArchiveCancelsTheChecksumDownload) {
    host.publish("v0.5.0", "", "");
    const std::string download =
        "/quandor/cli/releases/download/v0.5.0/" + QuandorInstallerManager::assetName().toStdString();
    // Replaces the archive answer just published, while the redirect to the tag stays.
    host.answer(download, 404);
    // Nothing releases this path before the host is destroyed, so an update that waited for the
    // checksum would run into the 60 second limit in update().
    host.hold(download + ".sha256");
    QuandorInstallerManager manager;
    const std::string out = printed([&] { EXPECT_FALSE(update(manager)); });
    EXPECT_NE(out.find("Failed to update the Quandor CLI: download(404)"), std::string::npos) << out;
    EXPECT_FALSE(QFileInfo::exists(QuandorInstallerManager::toolPath()));
}

TEST_F(QuandorUpdater, OnlyHttpsReleasePagesAreUsedOffLoopback) {
    platform::UserDefaults::standard().set(quandorReleasePageDefaultsKey, QString("http://example.com/quandor/cli"));
    QuandorInstallerManager manager;
    const std::string out = printed([&] { EXPECT_FALSE(check(manager)); });
    EXPECT_NE(out.find("only https addresses are used"), std::string::npos) << out;
    // The loopback host saw nothing either, so the refusal comes before the first request.
    EXPECT_TRUE(host.requests().empty());
}

TEST_F(QuandorUpdater, AStartDuringARunIsRefused) {
    const QByteArray archive = releaseArchive("0.5.0");
    host.publish("v0.5.0", archive, ReleaseHost::checksumOf(archive));
    QuandorInstallerManager manager;
    std::optional<bool> first, second;
    manager.update([&](bool ok) { first = ok; });
    manager.update([&](bool ok) { second = ok; });
    // Read without waiting: the refused start has to call back before update() returns, while the
    // first run goes on undisturbed.
    EXPECT_EQ(second, false);
    ASSERT_TRUE(waitUntil([&] { return first.has_value(); }, 60000));
    EXPECT_TRUE(*first);
}

}  // namespace
}  // namespace plix
