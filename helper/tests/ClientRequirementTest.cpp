#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <functional>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "helper/ClientRequirement.h"
#include "helper/HelperBuildInfo.h"
#include "tests/support/RootOnly.h"
#include "tests/support/RootOwnedCopy.h"
#include "tests/support/TempHome.h"

using namespace plix::helper;

namespace {

QString ownExecutable() { return QString::fromStdString(plix::testing::ownExecutable()); }
platform::xpc::PeerCredentials self() { return {getpid(), getuid(), getgid()}; }

ClientRequirement requirement(const QString& text) {
    auto parsed = ClientRequirement::parse(text);
    EXPECT_TRUE(parsed) << text.toStdString() << ": " << (parsed ? "" : parsed.error().toStdString());
    return *parsed;
}

QString writeRecord(const QString& executable, const QString& users, mode_t mode = 0644) {
    const QString path = QString::fromStdString(plix::testing::makeTempDir("rec")) + "/authorized-clients.plist";
    plix::testing::writeFile(path.toStdString(),
                             ("<plist><dict><key>ExecutablePath</key><string>" + executable +
                              "</string><key>UserIDs</key><array>" + users + "</array></dict></plist>")
                                 .toStdString());
    ::chmod(path.toLocal8Bit().constData(), mode);
    return path;
}

}  // namespace

TEST(ClientRequirement, ParsesItsClausesAndRefusesTheRest) {
    auto full =
        requirement(R"(anchor installed and identifier "de.tarvimox.plix" and info [CFBundleVersion] >= "1.6.0")");
    EXPECT_EQ(full.identifier(), "de.tarvimox.plix");
    EXPECT_EQ(full.minimumVersion()->minor, 6u);
    for (const char* bad :
         {R"(identifier "de.tarvimox.plix")",  // no anchor: anyone could copy the identity
          R"(anchor installed and identifier de.tarvimox.plix)",
          R"(anchor installed and info [CFBundleVersion] >= "1.x")", R"(anchor vendor generic and anchor installed)",
          R"(anchor installed or identifier "x")", ""}) {
        EXPECT_FALSE(ClientRequirement::parse(bad)) << bad;
    }
}

class ClientRequirementAsRoot : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            PLIX_SKIP_ROOT_ONLY() << "needs root: the client check relies on root-owned executables and records";
        auto chain = checkRootOwnedChain(ownExecutable());
        ASSERT_TRUE(chain) << "the tests run from a root-owned copy: " << chain.error().toStdString();
    }
};

TEST_F(ClientRequirementAsRoot, GenuineClientPassesAndEachDifferenceIsRefused) {
    const QString me = ownExecutable();
    const QString uid = QString("<integer>%1</integer>").arg(getuid());
    auto clients = *AuthorizedClients::load(writeRecord(me, uid));
    const QString standard = QString(R"(anchor installed and identifier "%1" and info [CFBundleVersion] >= "%2")")
                                 .arg(PLIX_BUNDLE_IDENTIFIER, PLIX_VERSION);
    EXPECT_TRUE(requirement(standard).check(self(), clients));

    struct Case {
        const char* what;
        QString requirementText;
        QString recordPath;
        QString users;
    };
    const QString copy = QString::fromStdString(plix::testing::makeTempDir("copy")) + "/Plix";
    ASSERT_TRUE(QFile::copy(me, copy));
    const Case cases[] = {
        {"another identifier", R"(anchor installed and identifier "de.tarvimox.other")", me, uid},
        {"a newer minimum version", R"(anchor installed and info [CFBundleVersion] >= "999.0")", me, uid},
        {"another recorded executable", standard, "/bin/sh", uid},
        {"a copy of the executable elsewhere", standard, copy, uid},
        {"a user not recorded", standard, me, QString("<integer>%1</integer>").arg(getuid() + 1)},
    };
    for (const auto& c : cases) {
        auto record = AuthorizedClients::load(writeRecord(c.recordPath, c.users));
        ASSERT_TRUE(record) << c.what;
        auto verdict = requirement(c.requirementText).check(self(), *record);
        EXPECT_FALSE(verdict) << c.what;
    }
}

TEST_F(ClientRequirementAsRoot, RecordWritableByOthersIsRefused) {
    EXPECT_FALSE(AuthorizedClients::load(writeRecord(ownExecutable(), "<integer>0</integer>", 0666)));
}

TEST_F(ClientRequirementAsRoot, RecordMustBeWellFormed) {
    auto good = AuthorizedClients::load(writeRecord("/usr/bin/Plix", "<integer>1000</integer><integer>0</integer>"));
    ASSERT_TRUE(good) << good.error().toStdString();
    EXPECT_EQ(good->executablePath, "/usr/bin/Plix");
    EXPECT_EQ(good->userIds, (QList<uid_t>{1000, 0}));
    EXPECT_FALSE(AuthorizedClients::load(writeRecord("relative/Plix", "")));
    EXPECT_FALSE(AuthorizedClients::load(writeRecord("/usr/bin/Plix", "<string>1000</string>")));
    EXPECT_FALSE(AuthorizedClients::load("/nonexistent/authorized-clients.plist"));
}

namespace {

// A client process for the check: a probe started from `program`, connected to our own socket and waiting there
// for an answer that never comes, so that its executable can be looked at for as long as the test needs. It is
// taken once its request has arrived: a connection closed before the probe wrote would have it connect again, and
// that connection would be the next client's.
struct WaitingClient {
    WaitingClient(const QString& program, const std::string& socketPath, int listener) {
        process.start(program, {QString::fromStdString(socketPath), "exec /bin/true"});
        fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        peer = platform::xpc::peerCredentials(fd).value_or(platform::xpc::PeerCredentials{});
        pollfd request{fd, POLLIN, 0};
        while (::poll(&request, 1, 60000) < 0 && errno == EINTR) {}
        char byte;
        if (!(request.revents & POLLIN) || ::recv(fd, &byte, 1, MSG_PEEK) != 1) {
            ADD_FAILURE() << "the probe sent no request";
            ::close(fd);
            fd = -1;
        }
    }
    ~WaitingClient() {
        if (fd >= 0) ::close(fd);
        if (!process.waitForFinished(30000)) process.kill(), process.waitForFinished();
    }
    QProcess process;
    int fd = -1;
    platform::xpc::PeerCredentials peer;
};

void replaceAtomically(const QString& source, const QString& target) {
    const QString temporary = target + ".new";
    QFile::remove(temporary);
    ASSERT_TRUE(QFile::copy(source, temporary));
    ASSERT_EQ(::rename(temporary.toLocal8Bit().constData(), target.toLocal8Bit().constData()), 0);
}

// A root-owned folder with a record of authorized clients, our own socket and a check with a cache that keeps what
// it read from the first check on (nothing needs to settle).
struct CachedCheck {
    CachedCheck()
        : folder(plix::testing::makeRootOwnedFolder()),
          recordPath(QString::fromStdString(folder) + "/authorized-clients.plist") {
        ::chmod(folder.c_str(), 0755);
        listener = platform::xpc::listenOnPath(folder + "/s.sock").value_or(-1);
    }
    ~CachedCheck() {
        if (listener >= 0) ::close(listener);
        QDir(QString::fromStdString(folder)).removeRecursively();
    }
    std::expected<void, QString> verdict(const platform::xpc::PeerCredentials& peer) {
        auto clients = cache.record(recordPath);
        if (!clients) return std::unexpected(clients.error());
        return standard.check(peer, *clients, &cache);
    }
    std::string socketPath() const { return folder + "/s.sock"; }
    // The genuine client at "sub/Plix" in the folder; empty when it cannot be put there.
    QString genuineInSubfolder() const {
        const QString app = QString::fromStdString(subfolder()) + "/Plix";
        const std::string probe = plix::testing::rootOwnedCopy(PLIX_HELPER_PROBE, "bin/plix_helper_probe");
        if (::mkdir(subfolder().c_str(), 0755) != 0 || !QFile::copy(QString::fromStdString(probe), app)) return {};
        return app;
    }
    std::string subfolder() const { return folder + "/sub"; }

    const std::string folder;
    const QString recordPath;
    int listener = -1;
    const ClientRequirement standard =
        requirement(QString(R"(anchor installed and identifier "%1")").arg(PLIX_BUNDLE_IDENTIFIER));
    ClientCheckCache cache{std::chrono::nanoseconds(0)};
};

}  // namespace

// The cache keeps what it read only while the files stay the same: a record or an executable put in place of the
// old one, or a folder above the executable opened to others, counts at the very next check. Nothing needs to
// settle here, so that the cache holds from the first check on.
TEST_F(ClientRequirementAsRoot, CachedRecordAndIdentityGiveWayToReplacedFiles) {
    CachedCheck check;
    ASSERT_GE(check.listener, 0);
    const QString app = QString::fromStdString(check.folder) + "/Plix";
    const QString genuine =
        QString::fromStdString(plix::testing::rootOwnedCopy(PLIX_HELPER_PROBE, "bin/plix_helper_probe"));
    const QString foreign = QString::fromStdString(
        plix::testing::rootOwnedCopy(PLIX_HELPER_PROBE_FOREIGN, "bin/plix_helper_probe_foreign"));
    replaceAtomically(genuine, app);
    const QString me = writeRecord(app, "<integer>0</integer>");
    const QString other = writeRecord(app, "<integer>4242</integer>");
    replaceAtomically(me, check.recordPath);

    WaitingClient first(app, check.socketPath(), check.listener);
    ASSERT_GE(first.fd, 0);
    ASSERT_TRUE(check.verdict(first.peer));
    ASSERT_TRUE(check.verdict(first.peer));  // from the cache

    replaceAtomically(other, check.recordPath);
    EXPECT_FALSE(check.verdict(first.peer)) << "a record naming another user";
    replaceAtomically(me, check.recordPath);
    ASSERT_TRUE(check.verdict(first.peer));

    // Another identity at the recorded path: its process is refused, and so is the one still running the old file.
    replaceAtomically(foreign, app);
    {
        WaitingClient impostor(app, check.socketPath(), check.listener);
        ASSERT_GE(impostor.fd, 0);
        auto refused = check.verdict(impostor.peer);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().contains("is not")) << refused.error().toStdString();
    }
    EXPECT_FALSE(check.verdict(first.peer)) << "the old executable, no longer the recorded one";

    replaceAtomically(genuine, app);
    WaitingClient again(app, check.socketPath(), check.listener);
    ASSERT_GE(again.fd, 0);
    ASSERT_TRUE(check.verdict(again.peer));
    ASSERT_TRUE(check.verdict(again.peer));
    ASSERT_EQ(::chmod(check.folder.c_str(), 0777), 0);
    EXPECT_FALSE(check.verdict(again.peer)) << "a folder above the executable that anyone may write to";
    ASSERT_EQ(::chmod(check.folder.c_str(), 0755), 0);
    EXPECT_TRUE(check.verdict(again.peer));
}

// A folder above the executable that changed costs the full check once: that check holds the folders anew, and the
// next connections pass on the status of the files alone again.
TEST_F(ClientRequirementAsRoot, CachedFoldersAreHeldAnewAfterOneOfThemChanged) {
    CachedCheck check;
    ASSERT_GE(check.listener, 0);
    const QString app = QString::fromStdString(check.folder) + "/Plix";
    const std::string probe = plix::testing::rootOwnedCopy(PLIX_HELPER_PROBE, "bin/plix_helper_probe");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(probe), app));
    replaceAtomically(writeRecord(app, "<integer>0</integer>"), check.recordPath);

    WaitingClient client(app, check.socketPath(), check.listener);
    ASSERT_GE(client.fd, 0);
    const std::string exe = "/proc/" + std::to_string(client.peer.pid) + "/exe";
    struct stat running {};
    ASSERT_EQ(::stat(exe.c_str(), &running), 0);
    ASSERT_TRUE(check.verdict(client.peer));
    EXPECT_TRUE(check.cache.acceptedUnchanged(app, running));

    ASSERT_EQ(::chmod(check.folder.c_str(), 0750), 0);
    EXPECT_FALSE(check.cache.acceptedUnchanged(app, running)) << "the folder's status changed";
    ASSERT_TRUE(check.verdict(client.peer));
    EXPECT_TRUE(check.cache.acceptedUnchanged(app, running)) << "held anew by the full check";
}

// A folder above the executable put in place of the accepted one is looked at afresh even when it holds the very
// same executable: here one that anyone may write to, which the check refuses.
TEST_F(ClientRequirementAsRoot, CachedIdentityGivesWayToReplacedFolder) {
    CachedCheck check;
    ASSERT_GE(check.listener, 0);
    const std::string sub = check.subfolder(), old = check.folder + "/old";
    const QString app = check.genuineInSubfolder();
    ASSERT_FALSE(app.isEmpty());
    replaceAtomically(writeRecord(app, "<integer>0</integer>"), check.recordPath);

    WaitingClient client(app, check.socketPath(), check.listener);
    ASSERT_GE(client.fd, 0);
    ASSERT_TRUE(check.verdict(client.peer));
    ASSERT_TRUE(check.verdict(client.peer));  // from the cache

    ASSERT_EQ(::rename(sub.c_str(), old.c_str()), 0);
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(sub.c_str(), 0777), 0);
    ASSERT_EQ(::link((old + "/Plix").c_str(), app.toLocal8Bit().constData()), 0);
    auto refused = check.verdict(client.peer);
    ASSERT_FALSE(refused) << "the replaced folder is writable by anyone";
    EXPECT_TRUE(refused.error().contains("writable")) << refused.error().toStdString();
    ASSERT_EQ(::chmod(sub.c_str(), 0755), 0);
    EXPECT_TRUE(check.verdict(client.peer));
    EXPECT_TRUE(check.verdict(client.peer));
}

// Once a full check has passed under the watch, a check takes no status of the files; every change that bears on
// the record, the executable or a folder above either still counts at the very next check, and one that bears on
// none of them (another entry of a watched folder) keeps the watch.
TEST_F(ClientRequirementAsRoot, WatchedFilesCountAtTheNextCheckAfterAnyChange) {
    CachedCheck check;
    ASSERT_GE(check.listener, 0);
    const std::string sub = check.subfolder(), old = check.folder + "/old";
    const QString app = check.genuineInSubfolder();
    ASSERT_FALSE(app.isEmpty());
    const QString foreign = QString::fromStdString(
        plix::testing::rootOwnedCopy(PLIX_HELPER_PROBE_FOREIGN, "bin/plix_helper_probe_foreign"));
    const std::string record = check.recordPath.toStdString();
    auto recordNaming = [&](const char* user) {
        return "<plist><dict><key>ExecutablePath</key><string>" + app.toStdString() +
               "</string><key>UserIDs</key><array><integer>" + user + "</integer></array></dict></plist>";
    };
    plix::testing::writeFile(record, recordNaming("0"));
    ::chmod(record.c_str(), 0644);

    WaitingClient client(app, check.socketPath(), check.listener);
    ASSERT_GE(client.fd, 0);
    auto watchSet = [&] {
        for (int i = 0; i < 3 && !check.cache.watching(); ++i) {
            if (!check.verdict(client.peer)) return false;
        }
        return check.cache.watching();
    };
    ASSERT_TRUE(watchSet());
    ASSERT_TRUE(check.verdict(client.peer));
    plix::testing::writeFile(check.folder + "/unrelated", "x");
    ASSERT_EQ(::mkdir((sub + "/unrelated").c_str(), 0755), 0);
    EXPECT_TRUE(check.cache.watching()) << "another entry of a watched folder";

    struct Change {
        const char* what;
        std::function<void()> make, undo;
    };
    const std::string appPath = app.toStdString();
    const std::vector<Change> changes{
        // Same size, written within the same second as the record it replaces.
        {"the record rewritten in place, naming another user",
         [&] { plix::testing::writeFile(record, recordNaming("7")); },
         [&] { plix::testing::writeFile(record, recordNaming("0")); }},
        {"the record made writable by others", [&] { ::chmod(record.c_str(), 0666); },
         [&] { ::chmod(record.c_str(), 0644); }},
        {"the folder above the executable made writable by others", [&] { ::chmod(sub.c_str(), 0777); },
         [&] { ::chmod(sub.c_str(), 0755); }},
        {"another executable at the recorded path",
         [&] {
             ::rename(appPath.c_str(), (appPath + ".old").c_str());
             QFile::copy(foreign, app);
         },
         [&] { ::rename((appPath + ".old").c_str(), appPath.c_str()); }},
        {"the folder above the executable replaced by one anyone may write to",
         [&] {
             ::rename(sub.c_str(), old.c_str());
             ::mkdir(sub.c_str(), 0777);
             ::chmod(sub.c_str(), 0777);
             ::link((old + "/Plix").c_str(), appPath.c_str());
         },
         [&] {
             ::unlink(appPath.c_str());
             ::rmdir(sub.c_str());
             ::rename(old.c_str(), sub.c_str());
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        ASSERT_TRUE(watchSet());
        change.make();
        EXPECT_FALSE(check.verdict(client.peer));
        change.undo();
        EXPECT_TRUE(check.verdict(client.peer));
    }
    EXPECT_TRUE(watchSet()) << "set again once the files are as accepted";
}

// A record or an executable reached through a link cannot be watched: every check then looks at the files in full,
// and still sees a change at once.
TEST_F(ClientRequirementAsRoot, PathsThroughALinkAreCheckedInFullEveryTime) {
    for (const bool linkedExecutable : {false, true}) {
        SCOPED_TRACE(linkedExecutable ? "the executable's path is a link" : "the record lies in a linked folder");
        CachedCheck check;
        ASSERT_GE(check.listener, 0);
        const QString app = check.genuineInSubfolder();
        ASSERT_FALSE(app.isEmpty());
        const std::string linked = check.folder + "/linked";
        ASSERT_EQ(linkedExecutable ? ::symlink(app.toLocal8Bit().constData(), linked.c_str())
                                   : ::symlink(check.subfolder().c_str(), linked.c_str()),
                  0);
        const QString recorded = linkedExecutable ? QString::fromStdString(linked) : app;
        const QString record =
            linkedExecutable ? check.recordPath : QString::fromStdString(linked) + "/authorized-clients.plist";
        replaceAtomically(writeRecord(recorded, "<integer>0</integer>"), record);
        WaitingClient client(app, check.socketPath(), check.listener);
        ASSERT_GE(client.fd, 0);
        auto verdict = [&] {
            auto clients = check.cache.record(record);
            return clients && check.standard.check(client.peer, *clients, &check.cache);
        };
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(verdict());
        EXPECT_FALSE(check.cache.watching());
        ASSERT_EQ(::chmod(check.subfolder().c_str(), 0777), 0);
        EXPECT_FALSE(verdict()) << "the folder above the executable made writable by others";
        ASSERT_EQ(::chmod(check.subfolder().c_str(), 0755), 0);
        EXPECT_TRUE(verdict());
    }
}
