// The Go toolchain model: the search, the version probe against real programs, the release list, version order,
// and install and update checks against a loopback download site serving a real archive built here; archives
// crafted to reach outside the toolchain's folder are refused.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include "app/php/GoRuntime.h"
#include "app/php/RustToolchain.h"
#include "app/php/tests/ToolchainFixtures.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/host/Host.h"
#include "platform/http/HttpServer.h"
#include "tests/support/TarArchive.h"
#include "tests/support/TempHome.h"
#include "tests/support/UnprivilegedRun.h"

namespace plix {
namespace {

using testing::tempDir;
using testing::wait;
using testing::writeExecutable;

// A go command that reports the version (and prints GOTOOLCHAIN on standard error, which the probe ignores).
void fakeGo(const QString& folder, const QString& version) {
    // The script answers only when called as `version` with GOTOOLCHAIN=local; otherwise one of
    // the two tests fails, nothing reaches standard output and the exit status is non-zero. So
    // each version read through this fake also proves that the probe sets the variable.
    writeExecutable(
        folder + "/go",
        "#!/bin/sh\necho \"toolchain $GOTOOLCHAIN\" >&2\n[ \"$1\" = version ] && [ \"$GOTOOLCHAIN\" = local ] && "
        "echo 'go version go" +
            version.toUtf8() + " linux/amd64'\n");
}

TEST(GoToolchain, FindTakesTheFirstExecutableInListOrder) {
    const QString a = tempDir("a"), b = tempDir("b"), c = tempDir("c");
    // Written without execute permission, so the file named go in the first folder has to be
    // passed over.
    QFile notExecutable(a + "/go");
    ASSERT_TRUE(notExecutable.open(QIODevice::WriteOnly));
    notExecutable.close();
    fakeGo(b, "1.22.1");
    fakeGo(c, "1.23.0");
    // The trailing slash on b is gone from the result, and b's 1.22.1 wins over the newer 1.23.0
    // in c: position in the list decides, not version.
    EXPECT_EQ(GoToolchain::find({a, b + "/", c}), GoToolchain{b});
    EXPECT_EQ(GoToolchain::find({a}), std::nullopt);
    EXPECT_EQ(GoToolchain::find({c, b})->executable(), c + "/go");
}

TEST(RustToolchain, CargoHomeFirstThenTheExtraFolders) {
    const QString home = tempDir("home"), cargoHome = tempDir("cargo"), extra = tempDir("extra");
    writeExecutable(extra + "/cargo", "#!/bin/sh\n");
    writeExecutable(extra + "/rustup", "#!/bin/sh\n");
    // With no CARGO_HOME in the environment and nothing below home, the search falls through to
    // the extra folder.
    auto found = RustToolchain::find(home, {}, {extra});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->cargoDirectory, extra);
    EXPECT_EQ(found->rustupPath, extra + "/rustup");
    writeExecutable(cargoHome + "/bin/cargo", "#!/bin/sh\n");
    found = RustToolchain::find(home, {{"CARGO_HOME", cargoHome}}, {extra});
    EXPECT_EQ(found->cargoDirectory, cargoHome + "/bin");
    // Only cargo exists in the CARGO_HOME folder. The rustup in the extra folder is not borrowed,
    // so both paths come from the same folder or rustup is empty.
    EXPECT_EQ(found->rustupPath, std::nullopt);
    EXPECT_FALSE(RustToolchain::find(home, {}, {}));
}

TEST(GoRuntime, VersionOutputAndOrder) {
    EXPECT_EQ(GoRuntime::parseVersionOutput("go version go1.23.4 linux/amd64\n"), "1.23.4");
    // Lines before the answer are skipped, carriage returns and blank lines included, and runs of
    // spaces count as one separator.
    EXPECT_EQ(GoRuntime::parseVersionOutput("warning: x\r\n\ngo  version   go1.22rc1 linux/arm64"), "1.22rc1");
    // A development build has the word devel where the version belongs, so that line gives nothing
    // and the next one is used.
    EXPECT_EQ(GoRuntime::parseVersionOutput("go version devel go1.24-abc\ngo version go1.21.0 x"), "1.21.0");
    // A version needs a digit right after its go prefix, and the line has to start with the whole
    // word go; "gopher version go1.2" fails on the second rule.
    for (const char* none : {"", "go version gox", "go version go", "go version", "gopher version go1.2"})
        EXPECT_EQ(GoRuntime::parseVersionOutput(none), std::nullopt) << none;

    // Reading stops at the first suffix, so 1.23rc1 yields the same numbers as 1.23; the empty
    // part in 1..2 is dropped and does not become a zero.
    EXPECT_EQ(GoRuntime::versionComponents("1.23rc1"), (QList<int>{1, 23}));
    EXPECT_EQ(GoRuntime::versionComponents("1..2"), (QList<int>{1, 2}));
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    // Parts compare as numbers, so 1.10 is above 1.9, and an absent part counts as zero, so 1.23
    // and 1.23.0 are equal in both directions. A release candidate is not newer than its release
    // because both reduce to {1, 23}.
    for (const auto& c : {Case{"1.23.0", "1.23", false}, Case{"1.23", "1.23.0", false}, Case{"1.23", "1.22.10", true},
                          Case{"1.22.10", "1.23", false}, Case{"1.23rc1", "1.23", false}, Case{"1.10", "1.9", true}})
        EXPECT_EQ(GoRuntime::isNewer(c.a, c.b), c.newer) << c.a << " " << c.b;
}

TEST(GoRuntime, VersionProbeRunsTheToolchainLocally) {
    const QString folder = tempDir("go");
    fakeGo(folder, "1.23.4");
    EXPECT_EQ(GoRuntime::version(GoToolchain{folder}), "1.23.4");
    writeExecutable(folder + "/go", "#!/bin/sh\necho hello\n");
    // The program runs and exits with success but prints no version line, which gives the same
    // empty result as a folder without a go command.
    EXPECT_EQ(GoRuntime::version(GoToolchain{folder}), std::nullopt);
    EXPECT_EQ(GoRuntime::version(GoToolchain{tempDir("none")}), std::nullopt);
}

// Builds one entry of a release's "files" array, with the keys the parser and the download site
// below share.
QJsonObject file(const char* os, const char* arch, const char* kind, const QString& name, const QString& sha) {
    return {{"os", os}, {"arch", arch}, {"kind", kind}, {"filename", name}, {"sha256", sha}};
}

TEST(GoRuntime, ReleaseListGivesTheNewestStableArchiveForThisMachine) {
    // Sixty-four characters make a well-formed SHA-256 in hex; upper case is used so that the
    // lower-casing in the result can be seen.
    const QString sha(64, 'A');
    // Newest first, and for amd64 each release above 1.23.4 has its own reason to be skipped: not
    // stable, no Linux archive (only an installer and a darwin file), "stable" given as a string
    // and not a boolean, a file name with a path in it, and a checksum that is not hex.
    const QJsonArray releases{
        QJsonObject{{"version", "go1.25rc1"},
                    {"stable", false},
                    {"files", QJsonArray{file("linux", "amd64", "archive", "go1.25rc1.linux-amd64.tar.gz", sha)}}},
        QJsonObject{{"version", "go1.24.1"},
                    {"stable", true},
                    {"files", QJsonArray{file("linux", "amd64", "installer", "go1.24.1.linux-amd64.pkg", sha),
                                         file("darwin", "amd64", "archive", "go1.24.1.darwin-amd64.tar.gz", sha)}}},
        QJsonObject{{"version", "go1.24.0"},
                    {"stable", "true"},
                    {"files", QJsonArray{file("linux", "amd64", "archive", "go1.24.0.linux-amd64.tar.gz", sha)}}},
        QJsonObject{{"version", "go1.23.9"},
                    {"stable", true},
                    {"files", QJsonArray{file("linux", "amd64", "archive", "../go1.23.9.linux-amd64.tar.gz", sha)}}},
        QJsonObject{{"version", "go1.23.8"},
                    {"stable", true},
                    {"files", QJsonArray{file("linux", "amd64", "archive", "go1.23.8.linux-amd64.tar.gz", "nothex")}}},
        QJsonObject{{"version", "go1.23.4"},
                    {"stable", true},
                    {"files", QJsonArray{file("linux", "arm64", "archive", "go1.23.4.linux-arm64.tar.gz", sha),
                                         file("linux", "amd64", "archive", "go1.23.4.linux-amd64.tar.gz", sha)}}},
    };
    const QByteArray json = QJsonDocument(releases).toJson();
    EXPECT_EQ(GoRuntime::parseReleaseList(json, "linux", "amd64"),
              (GoRelease{"1.23.4", "go1.23.4.linux-amd64.tar.gz", sha.toLower()}));
    // The same release serves both machines: arm64 picks the first file of 1.23.4, amd64 the
    // second.
    EXPECT_EQ(GoRuntime::parseReleaseList(json, "linux", "arm64")->filename, "go1.23.4.linux-arm64.tar.gz");
    EXPECT_EQ(GoRuntime::parseReleaseList(json, "linux", "riscv64"), std::nullopt);
    // A valid JSON document that is an object and not an array is treated like text that is no
    // JSON at all.
    EXPECT_EQ(GoRuntime::parseReleaseList("{\"version\": \"go1\"}", "linux", "amd64"), std::nullopt);
    EXPECT_EQ(GoRuntime::parseReleaseList("not json", "linux", "amd64"), std::nullopt);
}

// A Go-like release archive: go/bin/go reporting the version, and go/VERSION.
QByteArray goArchive(const QString& version) {
    const QString tree = tempDir("tree");
    fakeGo(tree + "/go/bin", version);
    QFile stamp(tree + "/go/VERSION");
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot be
    // used in a function that returns one.
    EXPECT_TRUE(stamp.open(QIODevice::WriteOnly));
    stamp.write("go" + version.toUtf8() + "\n");
    stamp.close();
    return testing::packTarGz(tree, "go");
}

// A file that cannot be opened reads as empty, so a comparison with expected text fails in the
// ordinary way.
QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Everything below the folder, links not followed.
QStringList entriesBelow(const QString& folder) {
    QStringList found;
    // Hidden and System bring in dot files, dangling links and special files such as fifos;
    // without them a leftover of that sort would escape the checks for an empty or unchanged
    // folder.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) found << it.next().mid(folder.size() + 1);
    // The iterator promises no order, and callers compare whole lists.
    found.sort();
    return found;
}

// A download site on loopback with one release whose archive is a real tar.gz holding go/bin/go.
class GoDownloadSite : public ::testing::Test {
protected:
    void SetUp() override {
        // Tells TearDown that there is something to undo; it stays false when a derived fixture
        // skips this set-up.
        prepared = true;
        archive = goArchive("1.23.4");
        // The name carries this machine's architecture, as does the list entry below, so the
        // release matches wherever the test runs.
        filename = "go1.23.4.linux-" + QString::fromStdString(platform::host::goArchitecture()) + ".tar.gz";
        publishedSha = QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex();
        // Counts each request before looking at the status, so failed lookups are counted too. The
        // members are read when the request arrives, which lets a test change the status, archive
        // or checksum between runs without registering the route again.
        server.router().add("GET", "/dl/", [this](platform::http::Request& request) {
            ++listRequests;
            if (listStatus != 200) return platform::http::Response::empty(listStatus);
            platform::http::Response response;
            // A request without mode=json gets status 400, so a lookup that leaves the parameter
            // out fails.
            if (!request.queryValue("mode") || *request.queryValue("mode") != "json")
                return platform::http::Response::empty(400);
            const QJsonArray list{
                QJsonObject{{"version", "go1.23.4"},
                            {"stable", true},
                            {"files", QJsonArray{file("linux", platform::host::goArchitecture().c_str(), "archive",
                                                      filename, publishedSha)}}}};
            response.body = QJsonDocument(list).toJson().toStdString();
            return response;
        });
        // Only the listed file name is served; a download address built in another way ends in
        // 404.
        server.router().add("GET", "/dl/:file", [this](platform::http::Request& request) {
            if (request.params["file"] != filename.toStdString()) return platform::http::Response::empty(404);
            platform::http::Response response;
            response.body = archive.toStdString();
            return response;
        });
        // A second site under the /empty prefix whose list is valid but holds no release. A test
        // reaches it by changing the download site setting alone.
        server.router().add("GET", "/empty/dl/", [](platform::http::Request&) {
            platform::http::Response response;
            response.body = "[]";
            return response;
        });
        // Port 0 lets the system pick a free port, so the address can be stored only after the
        // start has succeeded.
        ASSERT_TRUE(server.start(0));
        platform::UserDefaults::standard().set(GoRuntime::downloadSiteDefaultsKey,
                                               QStringLiteral("http://127.0.0.1:%1").arg(*server.boundPort()));
        searchFolder = tempDir("search");
        base = tempDir("base");
        // The trailing slash is deliberate input: the tests expect paths built from this folder to
        // come back without a doubled slash.
        runtime.officialInstallFolder = base + "/shared/go/";
        runtime.binFolder = base + "/bin";
        // The search folder comes first, so a go command there hides the official one.
        runtime.searchDirectories = {searchFolder, runtime.officialInstallFolder + "bin"};
        // A temporary folder of this test alone, so that what the download leaves behind can be seen.
        temporary = tempDir("tmp");
        // Kept as an optional so that TearDown can tell a variable that was unset from one that
        // was set but empty.
        if (const char* previous = std::getenv("TMPDIR")) savedTemporary = previous;
        ::setenv("TMPDIR", temporary.toLocal8Bit().constData(), 1);
    }
    // The handlers read the fixture's archive and counters: the server stops (awaiting them) before those go.
    void TearDown() override {
        // As root, GoDownloadSiteAsUser never runs the set-up; going on would unset a TMPDIR that
        // this fixture never replaced.
        if (!prepared) return;
        server.stop();
        if (savedTemporary)
            ::setenv("TMPDIR", savedTemporary->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    // Swaps archive and checksum together, so the new bytes still pass verification. The listed
    // version and file name stay at 1.23.4. Call it between runs, since the handlers read both
    // members.
    void serve(const QByteArray& bytes) {
        archive = bytes;
        publishedSha = QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex();
    }

    // Declared first and therefore destroyed last, after the data its handlers use; member order
    // alone would not protect them, which is why TearDown stops it explicitly.
    platform::http::HttpServer server;
    QByteArray archive;
    QString filename, publishedSha, searchFolder, base, temporary;
    std::optional<std::string> savedTemporary;
    bool prepared = false;
    // Atomic because the handlers and the test body both use these two while the server is
    // running.
    std::atomic<int> listRequests{0};
    std::atomic<unsigned> listStatus{200};
    GoRuntime runtime;
};

// Run by a plain user, so that whose files these are means something: as root the fixture is set up in the
// plain user's run only.
class GoDownloadSiteAsUser : public GoDownloadSite {
protected:
    void SetUp() override {
        // Root gets no fixture: the test body must return before it touches the runtime or the
        // server.
        if (::geteuid() != 0) GoDownloadSite::SetUp();
    }
};

TEST_F(GoDownloadSiteAsUser, InstallsTheCheckedArchiveForTheUserAndReplacesItOnUpdate) {
    if (testing::rerunAsUnprivilegedUser()) return;
    // The model works asynchronously: wait hands it a completion callback and comes back once that
    // has been called.
    wait([&](auto done) { runtime.refresh(done); });
    EXPECT_EQ(runtime.installation(), GoRuntime::Installation::missing());
    QList<QString> phases;
    // An empty phase is recorded as "none", so the end of the run shows up in the list. The
    // connection also lives through the second install, which is why the list is compared before
    // that starts.
    QObject::connect(&runtime, &GoRuntime::phaseChanged, [&] { phases << runtime.phase().value_or("none"); });
    wait([&](auto done) { runtime.install(done); });
    // The streamed part is evaluated only when the expectation fails, and then a failure is
    // present, so the dereference is valid.
    EXPECT_EQ(runtime.failure(), std::nullopt) << runtime.failure()->output.toStdString();
    EXPECT_EQ(phases, (QList<QString>{"Looking up the latest version", "Downloading Go 1.23.4", "Installing Go 1.23.4",
                                      "none"}));
    const QString official = base + "/shared/go";
    EXPECT_EQ(runtime.installation(), GoRuntime::Installation::installed(GoToolchain{official + "/bin"}, "1.23.4"));
    // No check was asked for here: an install ends with its own update check.
    EXPECT_EQ(runtime.updateCheck().kind, GoRuntime::UpdateCheck::Kind::upToDate);
    EXPECT_EQ(runtime.openedInstaller(), std::nullopt);
    // The shells' PATH line names the bin folder: go is reached through its link there.
    EXPECT_EQ(QFileInfo(base + "/bin/go").symLinkTarget(), official + "/bin/go");
    // Probing through the bin folder shows that the link leads to a program that runs, not only
    // that its target text is right.
    EXPECT_EQ(GoRuntime::version(GoToolchain{base + "/bin"}), "1.23.4");
    for (const QString& entry : entriesBelow(base)) {
        struct stat info {};
        // lstat looks at a link itself; stat would report the owner and mode of what it points to.
        ASSERT_EQ(::lstat(QFile::encodeName(base + "/" + entry).constData(), &info), 0) << entry.toStdString();
        EXPECT_EQ(info.st_uid, ::getuid()) << entry.toStdString();
        // Links are left out because Linux reports them with mode 0777, which would trip the
        // world-writable test each time.
        if (!S_ISLNK(info.st_mode)) {
            EXPECT_EQ(info.st_mode & (S_ISUID | S_ISGID | S_IWOTH), 0u) << entry.toStdString();
        }
    }
    EXPECT_NE(::getuid(), 0u);
    // The test has TMPDIR to itself, so an empty folder means that the downloaded archive was
    // removed after the install.
    EXPECT_EQ(entriesBelow(temporary), QStringList());

    // An update replaces the folder as a whole; the link stays.
    QFile stale(official + "/stale");
    // This file belongs to neither archive; it survives if an update unpacks over the old folder
    // instead of replacing it.
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    serve(goArchive("1.24.0"));
    wait([&](auto done) { runtime.install(done); });
    EXPECT_EQ(runtime.failure(), std::nullopt) << runtime.failure()->output.toStdString();
    // The site still lists 1.23.4, so 1.24.0 can only come from running the newly installed
    // program.
    EXPECT_EQ(runtime.installation().version, "1.24.0");
    EXPECT_FALSE(QFile::exists(official + "/stale"));
    // Hidden entries are included, so neither a set-aside old folder nor a staging folder may
    // remain next to go.
    EXPECT_EQ(QDir(base + "/shared").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"go"});
    EXPECT_EQ(entriesBelow(temporary), QStringList());
}

TEST_F(GoDownloadSite, FailuresAreRecordedAndLeaveTheModelIdle) {
    const QString host = "127.0.0.1";
    listStatus = 500;
    wait([&](auto done) { runtime.install(done); });
    EXPECT_EQ(runtime.failure(),
              (GoRuntime::Failure{"Plix could not download the Go installer.", host + " answered with status 500."}));
    EXPECT_EQ(runtime.activity(), GoRuntime::Activity::idle);
    EXPECT_EQ(runtime.phase(), std::nullopt);

    listStatus = 200;
    // Well-formed hex of the right length, so the release list accepts it and the mismatch appears
    // only once the archive has been downloaded.
    publishedSha = QString(64, 'e');
    wait([&](auto done) { runtime.install(done); });
    EXPECT_EQ(runtime.failure(),
              (GoRuntime::Failure{"Plix could not download the Go installer.",
                                  "The downloaded installer does not match its published checksum."}));
    // The checksum comes from the release list: a mismatch leaves nothing, neither the download nor a toolchain.
    EXPECT_EQ(entriesBelow(base), QStringList());
    EXPECT_EQ(entriesBelow(temporary), QStringList());

    // The same runtime object goes on being used, so the setting has to be read afresh for each
    // install.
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
    // Returns with the run still under way. The callbacks capture locals by reference, so the test
    // must not end before the first has been called.
    runtime.install([&] { first = true; });
    runtime.install([&] { second = true; });
    // True without any event loop in between: the refused call reports completion before it
    // returns.
    EXPECT_TRUE(second);
    EXPECT_EQ(runtime.activity(), GoRuntime::Activity::installing);
    // Runs the event loop for up to 30 seconds, which the first install needs to make progress.
    ASSERT_TRUE(QTest::qWaitFor([&] { return first; }, 30000));
    // The one run's lookup and the update check that ends it; the second call asked nothing.
    EXPECT_EQ(listRequests, 2);
}

TEST_F(GoDownloadSite, OnlyTheOfficialToolchainIsCheckedForUpdates) {
    // A toolchain elsewhere (a package manager's) is never looked up.
    fakeGo(searchFolder, "1.22.10");
    wait([&](auto done) { runtime.refresh(done); });
    wait([&](auto done) { runtime.checkForUpdates(done); });
    // Completion is still reported although nothing was looked up, so callers waiting on the
    // callback do not hang.
    EXPECT_EQ(runtime.updateCheck().kind, GoRuntime::UpdateCheck::Kind::notChecked);
    EXPECT_EQ(listRequests, 0);

    // A link into the official folder is eligible.
    fakeGo(runtime.officialInstallFolder + "bin", "1.22.10");
    // QFile::link does not overwrite, so the program written earlier has to go first.
    QFile::remove(searchFolder + "/go");
    ASSERT_TRUE(QFile::link(runtime.officialInstallFolder + "bin/go", searchFolder + "/go"));
    wait([&](auto done) { runtime.refresh(done); });
    wait([&](auto done) { runtime.checkForUpdates(done); });
    // The toolchain is found in the search folder, yet its link target makes it count as official.
    // 1.23.4 is newer than 1.22.10 because 23 against 22 decides before the last part is compared.
    EXPECT_EQ(runtime.updateCheck(), (GoRuntime::UpdateCheck{GoRuntime::UpdateCheck::Kind::available, "1.23.4"}));

    // Once that version is there, a refresh turns it into up to date.
    fakeGo(runtime.officialInstallFolder + "bin", "1.23.4");
    // The link still points to the rewritten file. The refresh reads 1.23.4 from it and settles
    // the earlier "available" answer without a new check being asked for.
    wait([&](auto done) { runtime.refresh(done); });
    EXPECT_EQ(runtime.updateCheck().kind, GoRuntime::UpdateCheck::Kind::upToDate);

    // A failed lookup records nothing.
    fakeGo(runtime.officialInstallFolder + "bin", "1.22.0");
    wait([&](auto done) { runtime.refresh(done); });
    listStatus = 503;
    wait([&](auto done) { runtime.checkForUpdates(done); });
    // The state is notChecked even though 1.22.0 is older than the 1.23.4 seen before, and a
    // failed check is not reported as a failed install either.
    EXPECT_EQ(runtime.updateCheck().kind, GoRuntime::UpdateCheck::Kind::notChecked);
    EXPECT_EQ(runtime.failure(), std::nullopt);
}

}  // namespace
}  // namespace plix

namespace plix {
namespace {

// A tar.gz of the given entries, each "kind:name[:detail]": file (detail the mode, octal), dir, link and hard
// (detail the target), fifo, char. Python's tarfile writes any name, so entries can reach where tar would not.
QString craftArchive(const QStringList& entries) {
    const QString path = tempDir("crafted") + "/go.tar.gz";
    // The split stops after two colons, so a detail may contain colons itself. Each file entry
    // holds the same script reporting 1.99.0, a version used nowhere else here. Entries are built
    // in memory from header fields, so link targets such as /etc/shadow are only text and are not
    // opened.
    static const char* script = R"(
import io, sys, tarfile
with tarfile.open(sys.argv[1], 'w:gz') as out:
    for spec in sys.argv[2:]:
        kind, name, *rest = spec.split(':', 2)
        info = tarfile.TarInfo(name)
        data = None
        if kind == 'file':
            info.mode = int(rest[0], 8) if rest else 0o644
            data = b'#!/bin/sh\necho go version go1.99.0 linux/amd64\n'
            info.size = len(data)
        elif kind == 'dir':
            info.type, info.mode = tarfile.DIRTYPE, 0o755
        elif kind == 'link':
            info.type, info.linkname = tarfile.SYMTYPE, rest[0]
        elif kind == 'hard':
            info.type, info.linkname = tarfile.LNKTYPE, rest[0]
        elif kind == 'fifo':
            info.type = tarfile.FIFOTYPE
        elif kind == 'char':
            info.type, info.devmajor, info.devminor = tarfile.CHRTYPE, 1, 3
        out.addfile(info, io.BytesIO(data) if data is not None else None)
)";
    QProcess python;
    // Puts Python's traceback into the same stream as its output, so the failure message below
    // shows it.
    python.setProcessChannelMode(QProcess::MergedChannels);
    // With -c, the path becomes sys.argv[1] and the entries follow from sys.argv[2].
    python.start("python3", QStringList{"-c", script, path} + entries);
    EXPECT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAll().toStdString();
    return path;
}

// Archives that try to put something outside the toolchain's folder, or something no toolchain holds: each is
// refused whole, the installed toolchain stays, and nothing appears outside (or inside) its place.
TEST(GoArchive, WhatReachesOutsideGoOrIsNoToolchainIsRefusedAndLeavesNothing) {
    if (testing::rerunAsUnprivilegedUser()) return;
    const QString base = tempDir("base");
    const QString official = base + "/shared/go", bin = base + "/bin";
    const QString good = tempDir("good") + "/go.tar.gz";
    {
        // The inner scope closes the file, which flushes the archive to disk before the install
        // reads it.
        QFile file(good);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(goArchive("1.23.4"));
    }
    ASSERT_TRUE(GoRuntime::installArchive(good, official + "/", bin));
    // The state that each refusal has to leave untouched, links in the bin folder included.
    const QStringList installed = entriesBelow(base);
    const QString outside = tempDir("outside");
    // A proper go command, put into most of the cases so that the added entry is the only ground
    // for refusal.
    const QString go = "file:go/bin/go:755";
    struct Case {
        QStringList entries;
        const char* refusal;
    };
    // Link targets are judged from where the link lies: go/up pointing to ".." already names the
    // parent of go, so one step is enough to be refused. The last two cases leave the command out,
    // because there the fault is go itself being a link, or a go folder with no program in it.
    for (const Case& c : {
             Case{{go, "link:go/lib:../../outside"}, "is a symbolic link pointing outside the folder"},
             Case{{go, "link:go/up:.."}, "is a symbolic link pointing outside the folder"},
             Case{{go, "link:go/passwd:/etc/passwd"}, "is a symbolic link pointing outside the folder"},
             Case{{go, "file:evil.sh"}, "lies outside the folder go"},
             Case{{go, "file:go/../../escape"}, "contains \"..\""},
             Case{{go, "file:" + outside + "/absolute"}, "has an absolute or empty path"},
             Case{{go, "hard:go/shadow:/etc/shadow"}, "links to a file outside the folder"},
             Case{{go, "hard:go/sibling:other/file"}, "links to a file outside the folder"},
             Case{{go, "fifo:go/pipe"}, "is neither a file, a folder nor a link"},
             Case{{go, "char:go/null"}, "is neither a file, a folder nor a link"},
             Case{{"link:go:" + outside}, "is not a folder"},
             Case{{"dir:go", "file:go/VERSION"}, "does not hold a Go toolchain in a folder named go"},
         }) {
        // Installs over the good toolchain, so a partial unpack or an early removal of the old one
        // would show in the comparisons below.
        const auto refused = GoRuntime::installArchive(craftArchive(c.entries), official + "/", bin);
        // Fatal, because the lines after it read the error, which exists only when the install was
        // refused.
        ASSERT_FALSE(refused) << c.entries.join(' ').toStdString();
        EXPECT_NE(refused.error().indexOf(c.refusal), -1) << refused.error().toStdString();
        EXPECT_EQ(entriesBelow(base), installed) << c.entries.join(' ').toStdString();
        EXPECT_EQ(entriesBelow(outside), QStringList()) << c.entries.join(' ').toStdString();
        // The listing compares names only; reading the stamp shows that the content is still that
        // of the first install.
        EXPECT_EQ(read(official + "/VERSION"), "go1.23.4\n");
    }
    // Unpacked in base/shared, go/../../escape would climb out of go and shared and land exactly
    // here.
    EXPECT_FALSE(QFileInfo::exists(base + "/escape"));

    // Set-id bits never arrive; a link that stays inside the toolchain does.
    ASSERT_TRUE(GoRuntime::installArchive(craftArchive({"file:go/bin/go:6755", "link:go/bin/gofmt:go", "dir:go/pkg"}),
                                          official + "/", bin));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(official + "/bin/go").constData(), &info), 0);
    // The mask covers the set-id and sticky bits as well as the permissions: 6755 in the archive
    // arrives as 0755.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(info.st_uid, ::getuid());
    // The stored target is the relative "go"; symLinkTarget gives it as an absolute path, resolved
    // from the link's own folder.
    EXPECT_EQ(QFileInfo(official + "/bin/gofmt").symLinkTarget(), official + "/bin/go");
    // The bin folder gets a link for gofmt as well as for go, and it points to the toolchain's own
    // entry, not to what that entry links to.
    EXPECT_EQ(QFileInfo(bin + "/gofmt").symLinkTarget(), official + "/bin/gofmt");
}

}  // namespace
}  // namespace plix
