/*
 * Tests the workspace registry against a real file at WorkspaceRegistry::filePath(): decoding and
 * encoding, lookups, removal under a lock, failed replacement and change watching. The last tests
 * cover the parser of the tool's output and the choice of a database mode. JSON text built by
 * record() and registryOf() goes to disk through writeRegistry() or moveIntoPlace(), and the
 * results are checked through the registry's own calls or as raw bytes from readRegistry(). The
 * registry tests share that one path, and the first of them expects no file there when it starts.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "app/process/tests/ShellTestSupport.h"
#include "app/workspaces/WorkspaceRegistry.h"
#include "app/workspaces/RegistryWorkspaceSource.h"
#include "platform/json/JsonEncoder.h"

namespace plix {
namespace {

// Rewrites the file in place, without the lock and without a rename. QFile flushes and closes in
// its destructor, so the text can be read back as soon as this returns. A failed ASSERT leaves
// only this helper: the calling test is marked as failed but runs on.
void writeRegistry(const QByteArray& text) {
    QFile file(WorkspaceRegistry::filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// The ten keys every record has, as the tool writes them.
QByteArray record(const char* site, const char* parent = "shop", const char* extra = "") {
    // The site also ends the path, so record("a") gets "/w/a". `extra` is pasted in just before
    // the closing brace, so unless empty it must begin with its own comma.
    return QByteArray(R"({"name": "n", "site": ")") + site + R"(", "url": "http://x.test", "path": "/w/)" + site +
           R"(", "parent_site": ")" + parent + R"(", "parent_path": "/s/shop", "branch": "b", "secured": false,
           "full_clone": false, "created_by": "cli")" +
           extra + "}";
}

// Joins the records as text without parsing them, so a malformed one reaches the code under test
// as it is.
QByteArray registryOf(std::initializer_list<QByteArray> records) {
    QByteArrayList list(records);
    return "{\"workspaces\": [" + list.join(",\n") + "]}";
}

// Gives the raw bytes, so a comparison also notices a rewrite that keeps the meaning but changes
// spacing or drops a key. A file that cannot be opened looks the same as an empty one.
QByteArray readRegistry() {
    QFile file(WorkspaceRegistry::filePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets the optional fields too. baseCommit is present but empty and provisioningPid is negative,
// two values that a careless round trip would turn into absent ones.
SiteWorkspace full() {
    SiteWorkspace w;
    w.name = "feature";
    w.site = "shop-feature";
    w.url = "https://shop-feature.test";
    w.path = "/w/shop-feature";
    w.parentSite = "shop";
    w.parentPath = "/s/shop";
    w.branch = "feature";
    w.baseBranch = "main";
    w.baseCommit = "";
    w.secured = true;
    w.phpVersion = "8.3";
    w.fullClone = true;
    w.createdBy = "mcp";
    w.devtoolsWorktreeId = "wt1";
    w.devtoolsRepoId = "r1";
    w.createdAt = "2026-12-27T10:00:00Z";
    w.kind = "clone";
    w.databaseMode = "clone";
    w.databaseName = "shop_feature";
    w.databaseDriver = "mysql";
    w.status = "provisioning";
    w.provisioningPid = -1;
    return w;
}

TEST(WorkspaceRegistryFile, RecordsRoundTripWithSnakeCaseKeys) {
    // load() returns an optional list: a missing file is a valid empty registry, while a file that
    // does not decode gives no value at all.
    EXPECT_EQ(WorkspaceRegistry::load(), QList<SiteWorkspace>{});  // no file: no workspaces
    EXPECT_FALSE(WorkspaceRegistry::workspace("shop-feature"));
    EXPECT_TRUE(WorkspaceRegistry::allSites().isEmpty());

    // Keeps just the ten fields every record must have, so that encoding it shows what happens to
    // absent ones.
    SiteWorkspace bare = full();
    bare.baseBranch = bare.baseCommit = bare.phpVersion = bare.devtoolsWorktreeId = bare.devtoolsRepoId = std::nullopt;
    bare.createdAt = bare.kind = bare.databaseMode = bare.databaseName = bare.databaseDriver = bare.status =
        std::nullopt;
    bare.provisioningPid.reset();
    const auto document = platform::json::parse(WorkspaceRegistry::encode({bare}).toStdString());
    ASSERT_TRUE(document);
    std::vector<std::string> keys;
    // The keys are collected in written order and compared as a vector, so both their order and
    // the absence of the optional ones count. An absent field must be left out, not written as
    // null.
    for (const auto& [key, value] : (*document)["workspaces"][0].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "site", "url", "path", "parent_site", "parent_path", "branch",
                                              "secured", "full_clone", "created_by"}));
    EXPECT_FALSE(WorkspaceRegistry::encode({full()}).contains("\\/")) << "slashes unescaped";

    // Both records have the site "shop-feature", so this also shows that saving and loading
    // neither merge nor reorder duplicates.
    WorkspaceRegistry::save({full(), bare});
    EXPECT_EQ(WorkspaceRegistry::load(), (QList<SiteWorkspace>{full(), bare}));
    SiteWorkspace absentCommit = full();
    absentCommit.baseCommit.reset();
    EXPECT_NE(absentCommit, full()) << "absent differs from empty";
    // A save goes through a temporary file named after the process id. Once it has succeeded, that
    // name must be gone.
    EXPECT_FALSE(QFile::exists(WorkspaceRegistry::filePath() + "." +
                               QString::number(QCoreApplication::applicationPid()) + ".tmp"));
}

TEST(WorkspaceRegistryFile, OneBadRecordMakesTheWholeFileGiveNone) {
    // Unknown keys such as "note" are ignored and a null optional counts as absent, but a missing,
    // renamed or wrongly typed required key is refused. The pid must be a 32-bit integer:
    // 2147483647 is the largest accepted, -2147483649 is one below the smallest, and 1.0 fails
    // although its value is whole.
    const struct {
        QByteArray text;
        bool decodes;
    } cases[] = {
        {record("a", "shop", R"(, "kind": null, "provisioning_pid": -1, "note": "x")"), true},
        {record("a", "shop", R"(, "provisioning_pid": 2147483647)"), true},
        {record("a", "shop", R"(, "provisioning_pid": 3000000000)"), false},
        {record("a", "shop", R"(, "provisioning_pid": -2147483649)"), false},
        {record("a", "shop", R"(, "provisioning_pid": 1.0)"), false},
        {record("a", "shop", R"(, "status": 1)"), false},
        {QByteArray(record("a")).replace(R"(, "created_by": "cli")", ""), false},
        {QByteArray(record("a")).replace(R"("secured": false)", R"("secured": "yes")"), false},
        {QByteArray(record("a")).replace("parent_site", "parentSite"), false},
    };
    for (const auto& c : cases) {
        // A valid record stands before the one under test, so a refusal here means that the good
        // record was given up along with the bad one.
        const auto records = WorkspaceRegistry::decode(registryOf({record("first"), c.text}));
        EXPECT_EQ(records.has_value(), c.decodes) << c.text.constData();
    }
    // Decoding is not enough for the first case: its null kind has to come out as absent and its
    // pid of -1 as a real value.
    const auto kept = WorkspaceRegistry::decode(registryOf({cases[0].text}));
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->first().kind);
    EXPECT_EQ(kept->first().provisioningPid, -1);
    // In turn: broken JSON, a list at the top, no "workspaces" key, "workspaces" not a list, and
    // an entry that is not an object.
    for (const QByteArray& text : {QByteArray("{"), QByteArray("[]"), QByteArray("{}"),
                                   QByteArray(R"({"workspaces": {}})"), QByteArray(R"({"workspaces": [1]})")})
        EXPECT_FALSE(WorkspaceRegistry::decode(text)) << text.constData();
    writeRegistry("{}");
    // load() reports the unreadable file by giving no value, but workspaces() flattens that into
    // an empty list. Code that must tell the two apart has to use load().
    EXPECT_FALSE(WorkspaceRegistry::load());
    EXPECT_TRUE(WorkspaceRegistry::workspaces("shop").isEmpty());
}

TEST(WorkspaceRegistryFile, QueriesMatchSitesExactlyInFileOrder) {
    // "shop-a" occurs twice under different parents. The four records therefore hold three
    // distinct sites, and two of them belong to "shop".
    writeRegistry(
        registryOf({record("shop-a"), record("blog-b", "blog"), record("shop-a", "other"), record("shop-c")}));
    EXPECT_EQ(WorkspaceRegistry::workspace("shop-a")->parentSite, "shop") << "the first of two";
    EXPECT_FALSE(WorkspaceRegistry::workspace("Shop-A"));
    EXPECT_EQ(WorkspaceRegistry::allSites(), (QSet<QString>{"shop-a", "blog-b", "shop-c"}));
    const QList<SiteWorkspace> shop = WorkspaceRegistry::workspaces("shop");
    // The first and fourth records match; the second "shop-a" has the parent "other" and stays
    // out. File order then puts "shop-c" at index 1.
    ASSERT_EQ(shop.size(), 2);
    EXPECT_EQ(shop[1].site, "shop-c");
    EXPECT_TRUE(WorkspaceRegistry::workspaces("Shop").isEmpty());
}

TEST(WorkspaceRegistryFile, TheBadgeRulesReadEachWorkspaceWithItsParentSite) {
    // One source object serves both halves of the test, so loadWorkspaces() has to read the file
    // on each call instead of keeping its first result.
    RegistryWorkspaceSource source;
    writeRegistry(registryOf({record("shop-a"), record("blog-b", "blog")}));
    const auto sites = source.loadWorkspaces();
    ASSERT_TRUE(sites);
    ASSERT_EQ(sites->size(), 2);
    EXPECT_EQ((*sites)[0].site, "shop-a");
    EXPECT_EQ((*sites)[0].parentSite, "shop");
    EXPECT_EQ((*sites)[1].site, "blog-b");
    EXPECT_EQ((*sites)[1].parentSite, "blog");
    writeRegistry("{");
    EXPECT_FALSE(source.loadWorkspaces()) << "an unreadable registry gives none, not an empty list";
}

TEST(WorkspaceRegistryFile, RemovalWritesOnlyWhatItCouldReadAndChanged) {
    // Valid JSON with a matching site, but the other nine required keys are missing, so the file
    // does not decode.
    const QByteArray undecodable = R"({"workspaces": [{"site": "shop-a"}]})";
    writeRegistry(undecodable);
    EXPECT_FALSE(WorkspaceRegistry::removeWorkspace("shop-a"));
    EXPECT_EQ(readRegistry(), undecodable) << "records it could not read are never overwritten";

    // An unknown key would vanish with any write of ours.
    const QByteArray kept = registryOf({record("shop-a", "shop", R"(, "note": "x")")});
    writeRegistry(kept);
    // No record matches, so the result is false and nothing is written. The byte comparison would
    // notice the lost "note" if the file had been saved again.
    EXPECT_FALSE(WorkspaceRegistry::removeWorkspace("shop-b"));
    EXPECT_EQ(readRegistry(), kept);

    // Both "shop-a" records must go in one call, leaving one of three. This time the file is
    // rewritten from decoded records, which is why the note on "shop-b" disappears.
    writeRegistry(registryOf({record("shop-a"), record("shop-b", "shop", R"(, "note": "x")"), record("shop-a")}));
    EXPECT_TRUE(WorkspaceRegistry::removeWorkspace("shop-a"));
    const auto left = WorkspaceRegistry::load();
    ASSERT_TRUE(left);
    ASSERT_EQ(left->size(), 1);
    EXPECT_EQ(left->first().site, "shop-b");
    EXPECT_FALSE(readRegistry().contains("note")) << "unknown keys are not written back";
}

// The tool writes under its lock; a removal waiting for the lock reads what the tool wrote meanwhile.
TEST(WorkspaceRegistryFile, ARecordTheToolAddsDuringARemovalSurvives) {
    writeRegistry(registryOf({record("shop-a"), record("shop-b")}));
    const QByteArray lockPath =
        QFile::encodeName(QFileInfo(WorkspaceRegistry::filePath()).absolutePath() + "/.plix.lock");
    // flock() locks belong to the open file description, so this separate open() shuts out the
    // registry even though both run in one process. The lock file lies beside the registry file,
    // not on it, because a rename would swap the locked file for another.
    const int tool = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(tool, 0);
    // The lock must be held before the thread starts. Both ASSERTs also stand before it because
    // returning from the test with an unjoined std::thread would end the process.
    ASSERT_EQ(::flock(tool, LOCK_EX), 0);
    std::atomic<bool> removed{false};
    std::thread removal([&] { removed = WorkspaceRegistry::removeWorkspace("shop-a"); });
    // Written while the lock is still held. Whenever the thread got going, it can read the
    // registry only after close() below, so it must find "shop-new" and keep it.
    writeRegistry(registryOf({record("shop-a"), record("shop-b"), record("shop-new")}));
    ::close(tool);
    removal.join();
    EXPECT_TRUE(removed);
    const auto left = WorkspaceRegistry::load();
    ASSERT_TRUE(left);
    QStringList sites;
    for (const SiteWorkspace& w : *left) sites << w.site;
    // The removal took out "shop-a" from the newer text and kept the order of the rest.
    EXPECT_EQ(sites, QStringList({"shop-b", "shop-new"}));
}

TEST(WorkspaceRegistryFile, AFailedReplacementLeavesTheOldFileAndNoTemporaryOne) {
    const QString path = WorkspaceRegistry::filePath();
    const QString temporary = path + "." + QString::number(QCoreApplication::applicationPid()) + ".tmp";
    // A folder in the file's place: no rename can replace it, not even root's.
    ASSERT_TRUE(QDir().mkpath(path + "/inside"));
    // Starts as true, so a false afterwards can only have come from save().
    bool saved = true;
    const std::string out = plix::testing::printed([&] { saved = WorkspaceRegistry::save({full()}); });
    EXPECT_FALSE(saved);
    EXPECT_NE(out.find("[PlixDevtools] failed to write workspace registry: "), std::string::npos) << out;
    EXPECT_FALSE(QFile::exists(temporary));
    EXPECT_TRUE(QFileInfo(path + "/inside").isDir());
    // The folder has to go before writeRegistry() can open a plain file at the same path.
    ASSERT_TRUE(QDir(path).removeRecursively());

    if (::geteuid() == 0) return;  // root writes into read-only folders
    writeRegistry(registryOf({record("shop-a")}));
    const QByteArray before = readRegistry();
    const QString folder = QFileInfo(path).absolutePath();
    // In a read-only folder, with the tool's lock file there (the lock is had, the replacement fails) and without
    // it (the lock cannot be made): neither removal counts as done.
    for (const bool lockFile : {true, false}) {
        // The same path the registry locks. In the first round it exists before the folder becomes
        // read-only; in the second it is removed while the folder can still be written.
        QFile lock(folder + "/.plix.lock");
        if (lockFile) {
            ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
            lock.close();
        } else {
            ASSERT_TRUE(!lock.exists() || lock.remove());
        }
        // Read and execute without write: files inside can still be opened, but none can be
        // created, renamed or removed.
        ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        bool removed = true;
        const std::string readOnly =
            plix::testing::printed([&] { removed = WorkspaceRegistry::removeWorkspace("shop-a"); });
        // Given back before the checks and before the next round, whose lock.remove() needs a
        // writable folder.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        EXPECT_FALSE(removed) << lockFile;
        EXPECT_NE(readOnly.find("failed to write workspace registry"), std::string::npos) << readOnly;
        // The old registry must survive byte for byte, whichever step failed.
        EXPECT_EQ(readRegistry(), before);
        EXPECT_FALSE(QFile::exists(temporary));
    }
}

// Stages the bytes in the registry's own folder, so mv is a plain rename within one file system
// and no reader meets a half-written file. The file is closed first, since buffered bytes would
// otherwise be missing from what is moved.
void moveIntoPlace(const QByteArray& bytes) {
    const QString staged = WorkspaceRegistry::filePath() + ".staged";
    QFile file(staged);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    // Another process replaces the file, as the tool does.
    ASSERT_EQ(QProcess::execute("/bin/mv", {staged, WorkspaceRegistry::filePath()}), 0);
}

TEST(WorkspaceRegistryFile, TheWatchReportsByteChangesOnly) {
    writeRegistry(registryOf({record("shop-a")}));
    WorkspaceRegistry registry;
    int changes = 0;
    registry.onChange = [&] { ++changes; };
    // Watching starts after the first write, so the "shop-a" text is the state later contents are
    // compared with.
    ASSERT_TRUE(registry.startWatching());
    // qWaitFor() runs the event loop while it waits, which lets the watcher deliver its events.
    // The test is "at least", so a surplus change does not hang here; the exact counts are checked
    // separately.
    auto waitForChanges = [&](int count) { return QTest::qWaitFor([&] { return changes >= count; }, 20000); };

    // Another entry of the folder, and the same bytes moved in again: events, but no change.
    QFile config(QFileInfo(WorkspaceRegistry::filePath()).absolutePath() + "/config.json");
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("{}");
    config.close();
    moveIntoPlace(registryOf({record("shop-a")}));
    moveIntoPlace(registryOf({record("shop-b")}));
    ASSERT_TRUE(waitForChanges(1));
    moveIntoPlace(registryOf({record("shop-c")}));
    ASSERT_TRUE(waitForChanges(2));
    // The moves to "shop-b" and "shop-c" make two. A higher count would mean that config.json or
    // the identical "shop-a" bytes had been reported.
    EXPECT_EQ(changes, 2) << "one change for each mv";
    // A file that disappears counts as a change. The same "shop-c" bytes coming back count as
    // another, since they are compared with the missing file and not with the last contents seen.
    ASSERT_TRUE(QFile::remove(WorkspaceRegistry::filePath()));
    ASSERT_TRUE(waitForChanges(3));
    moveIntoPlace(registryOf({record("shop-c")}));
    ASSERT_TRUE(waitForChanges(4));
    EXPECT_EQ(changes, 4);
}

TEST(WorkspaceInfo, ParsesTheJsonTailOfTheToolsOutput) {
    // The JSON starts on an indented line after a progress message and runs over several lines to
    // the end, so the parser has to take the whole tail and not a single line.
    const WorkspaceInfo info = WorkspaceInfo::parse(
        "Checking worktrees...\n  {\"defaults\": {\"database\": \"clone\"},\n"
        " \"unserved\": [{\"path\": \"/w/a\", \"branch\": \"topic\", \"name\": \"a\", \"host\": \"a.test\","
        " \"url\": \"http://a.test\", \"serve_url\": \"https://a.test\", \"detached\": false},\n"
        " {\"path\": \"/w/b\", \"branch\": \"\", \"name\": \"b\", \"head\": \"1a2b3c4\", \"host\": \"b.test\","
        " \"url\": \"u\", \"serve_url\": \"https://b.test\", \"detached\": true},\n"
        " {\"path\": \"/w/c\", \"name\": \"c\", \"host\": \"c.test\", \"url\": \"u\", \"serve_url\": \"https://c.test\", \"detached\": true}]}\n");
    EXPECT_EQ(info.databaseDefault, "clone");
    ASSERT_EQ(info.unserved.size(), 3);
    EXPECT_EQ(info.unserved[0].path, "/w/a");
    EXPECT_EQ(info.unserved[0].serveUrl, "https://a.test");
    // The title is the branch if there is one. The second worktree has an empty branch and shows
    // its head, the third has neither and falls back to its name; both are marked as detached.
    EXPECT_EQ(info.unserved[0].title(), "topic");
    EXPECT_EQ(info.unserved[1].title(), "1a2b3c4 (detached)");
    EXPECT_EQ(info.unserved[2].title(), "c (detached)");

    // One undecodable worktree empties the list but keeps the default.
    const WorkspaceInfo partial = WorkspaceInfo::parse(
        R"({"defaults": {"database": "empty"}, "unserved": [{"path": "/w/a", "name": "a", "host": "a.test", "url": "u", "serve_url": "u", "detached": false}, {"path": 3}]})");
    EXPECT_EQ(partial.databaseDefault, "empty");
    EXPECT_TRUE(partial.unserved.isEmpty());

    // Output without a usable tail gives a default WorkspaceInfo, not an error. In the last case
    // "done" follows the JSON, so the text from "{" to the end is no single document and its
    // "clone" is not picked up.
    for (const QString& output : {QString(), QString("ERROR no repository"), QString("{ not json"), QString("[1, 2]"),
                                  QString("noise {\"defaults\": {}}"),
                                  QString("{\"defaults\": {\"database\": \"clone\"},\n\"unserved\": []}\ndone")})
        EXPECT_EQ(WorkspaceInfo::parse(output), WorkspaceInfo{}) << output.toStdString();
    // A "{" line whose tail does not parse gives way to a later one.
    const WorkspaceInfo later =
        WorkspaceInfo::parse("{ broken\n{\"defaults\": {\"database\": \"clone\"}, \"unserved\": []}");
    EXPECT_EQ(later.databaseDefault, "clone");
    EXPECT_EQ(later.defaultsObject(), (QJsonObject{{"database", "clone"}}));
    // An unset default stays in the object as null; the key is not left out.
    EXPECT_EQ(WorkspaceInfo{}.defaultsObject(), (QJsonObject{{"database", QJsonValue()}}));
}

TEST(WorkspaceDatabaseMode, PreferredThenFallbackThenShared) {
    // An absent or empty preference passes the choice to the fallback. Any other preference
    // decides alone: "bogus" with the fallback "clone" gives "shared", not "clone". Case counts,
    // so "Clone" is unknown too.
    const struct {
        std::optional<QString> preferred, fallback;
        QString mode;
    } cases[] = {
        {std::nullopt, "empty", "empty"},  {"clone", "empty", "clone"},
        {"", std::nullopt, "shared"},      {"", "", "shared"},
        {"Clone", std::nullopt, "shared"}, {"bogus", "clone", "shared"},
        {"", "bogus", "shared"},           {std::nullopt, std::nullopt, "shared"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolveDatabaseMode(c.preferred, c.fallback), c.mode) << c.preferred.value_or("-").toStdString();

    SiteWorkspace workspace = full();
    EXPECT_EQ(workspace.databaseDescription(),
              (QJsonObject{{"mode", "clone"}, {"name", "shop_feature"}, {"driver", "mysql"}}));
    // With no mode recorded the description says "shared", and the name and driver become null.
    workspace.databaseMode.reset();
    workspace.databaseName.reset();
    workspace.databaseDriver.reset();
    EXPECT_EQ(workspace.databaseDescription(),
              (QJsonObject{{"mode", "shared"}, {"name", QJsonValue()}, {"driver", QJsonValue()}}));
    // The default replaces an absent mode only; an empty one is passed on as it is.
    workspace.databaseMode = "";
    EXPECT_EQ(workspace.databaseDescription().value("mode"), "");
}

}  // namespace
}  // namespace plix
