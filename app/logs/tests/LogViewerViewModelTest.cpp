/*
 * Drives the log viewer model through its whole path: a chosen site is listed by a PHP reader
 * command, the first file's newest page is loaded, and the replies are applied on the main loop.
 * Since replies arrive later, tests use waitUntil() for a change they expect and settle() before
 * claiming that nothing changed. A generation number ties replies to the load that asked for them.
 * The reader's folder, set through PLIX_RESOURCES_DIR, and the user defaults are shared by the
 * whole process, so tests that replace the reader must put the variable back.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>

#include "app/logs/tests/ModelFixture.h"
#include "app/sites/tests/SiteFixtures.h"
#include "platform/defaults/UserDefaults.h"

using namespace plix;
using namespace plix::testing;

namespace {

QByteArray lines(int from, int count, const QByteArray& level = "INFO") {
    QByteArray text;
    for (int i = from; i < from + count; ++i) text += logLine(i, level, "line " + QByteArray::number(i));
    return text;
}

class LogViewerModelTest : public ::testing::Test {
protected:
    // The two files differ in size and level, so 3 entries mean app.log, 2 mean worker.log and 5
    // mean both. The worker entries start at 100 to be newer than those of app.log.
    void SetUp() override {
        linkDistributionPhp();
        site = makeSite("shop");
        writeBytes(site + "/storage/logs/app.log", lines(0, 3));
        writeBytes(site + "/storage/logs/worker.log", lines(100, 2, "ERROR"));
    }
    // The variable outlives a test, and a failed ASSERT leaves the body before its own qunsetenv,
    // so it is cleared here as well.
    void TearDown() override { qunsetenv("PLIX_RESOURCES_DIR"); }

    QString site;
    QString appLog() const { return site + "/storage/logs/app.log"; }
};

TEST_F(LogViewerModelTest, SelectingASiteListsItsFilesLoadsTheFirstAndWatchesItsFolder) {
    ModelFixture f;
    f.model.setSelectedSite(site);
    // The selection call returns before anything is read. This is an ASSERT because the lines
    // below dereference the selected file and entry.
    ASSERT_TRUE(f.waitUntil([&] { return f.model.fetchedLogs().size() == 3; }));
    EXPECT_EQ(f.model.logFiles().size(), 2);
    EXPECT_EQ(f.model.selectedLogFile()->id, "app.log");
    EXPECT_EQ(f.messages(), QStringList({"line 2", "line 1", "line 0"}));
    EXPECT_EQ(f.model.total(), 3);
    EXPECT_FALSE(f.model.isLoadingEntries());
    // A new file is selected with its first entry.
    ASSERT_TRUE(f.model.selectedLogEntry());
    EXPECT_EQ(f.model.selectedLogEntry()->message, "line 2");
    EXPECT_TRUE(f.model.isWatching());
    EXPECT_FALSE(f.model.isPolling());
    EXPECT_EQ(f.watchedFolder, site + "/storage/logs");

    // The same site again changes nothing.
    int generation = f.model.fetchGeneration();
    f.model.setSelectedSite(site);
    f.settle();
    // The generation is compared, not the entries, because a needless reload would bring the same
    // three entries and go unnoticed.
    EXPECT_EQ(f.model.fetchGeneration(), generation);

    // Another file: a new generation, its own entries and its first entry selected.
    f.model.setSelectedLogFile(f.model.logFiles()[1]);
    // Waiting on the messages, not on a count, makes sure that the entries of the second file have
    // replaced those of the first.
    ASSERT_TRUE(f.waitUntil([&] { return f.messages() == QStringList({"line 101", "line 100"}); }));
    EXPECT_EQ(f.model.selectedLogEntry()->message, "line 101");
    EXPECT_EQ(f.model.levelCounts(), (QList<LevelCount>{{"ERROR", 2}}));
}

TEST_F(LogViewerModelTest, ChangesInTheWatchedFolderReloadOrRefetchAsTheyRequire) {
    ModelFixture f;
    f.model.setSelectedSite(site);
    ASSERT_TRUE(f.waitUntil([&] { return f.model.fetchedLogs().size() == 3; }));
    // The fixture fills in this handler when the model asks for its folder watch; calling an empty
    // std::function would throw.
    ASSERT_TRUE(f.fire);

    // An append to the shown file reloads page 1, keeping the selection.
    QString selected = *f.model.selectedLogEntryId();
    writeBytes(appLog(), lines(3, 1), true);
    f.fire({appLog()});
    ASSERT_TRUE(f.waitUntil([&] { return f.model.fetchedLogs().size() == 4; }));
    EXPECT_EQ(f.messages().first(), "line 3");
    // The selected entry moved from the first row to the second, so the selection has to follow
    // the id and not the position.
    EXPECT_EQ(*f.model.selectedLogEntryId(), selected);

    // Only paths ending in ".log" count.
    writeBytes(appLog(), lines(4, 1), true);
    // The suffix is matched with its case, so "APP.LOG" is ignored just like the swap file. The
    // fifth line is already in app.log, so a reload would show up as 5 entries.
    f.fire({appLog() + ".swp", site + "/storage/logs/APP.LOG"});
    f.settle();
    EXPECT_EQ(f.model.fetchedLogs().size(), 4);

    // A file cut below half of its listed size refetches the list; one cut to more than half does not.
    float listed = f.model.logFiles()[0].size;
    // The size is read before writeBytes replaces the file, because arguments are evaluated before
    // the call.
    writeBytes(appLog(), QByteArray(QFileInfo(appLog()).size() * 6 / 10, '\n'));
    f.fire({appLog()});
    f.settle();
    EXPECT_EQ(f.model.logFiles()[0].size, listed);
    // One line is well under half of the listed size, which was taken when the file held at least
    // three lines.
    writeBytes(appLog(), lines(0, 1));
    f.fire({appLog()});
    ASSERT_TRUE(f.waitUntil([&] { return f.model.logFiles()[0].size < listed / 2; }));
    EXPECT_EQ(f.model.selectedLogFile()->id, "app.log") << "the same file stays selected";

    // A new log file joins the list.
    writeBytes(site + "/storage/logs/new.log", lines(0, 1));
    f.fire({site + "/storage/logs/new.log"});
    ASSERT_TRUE(f.waitUntil([&] { return f.model.logFiles().size() == 3; }));
}

TEST_F(LogViewerModelTest, PagingStopsFollowingAndAReloadReleasesAnOutstandingPage) {
    // With 100 entries a page, 250 lines give pages of 100, 100 and 50, so a third page is still
    // left to ask for after the second. The file is replaced before the model exists, so no change
    // has to be reported.
    writeBytes(appLog(), lines(0, 250));
    ModelFixture f;
    f.model.setSelectedSite(site);
    ASSERT_TRUE(f.waitUntil([&] { return f.model.fetchedLogs().size() == 100; }));
    EXPECT_TRUE(f.model.hasNextPage());
    EXPECT_EQ(f.model.total(), 250);

    // Only the last row asks for more.
    f.model.loadMoreIfNeeded(f.model.fetchedLogs().first().id);
    EXPECT_FALSE(f.model.isLoadingMore());
    f.model.loadMoreIfNeeded(f.model.fetchedLogs().last().id);
    // The flag is set within the call, before any reply, so a list that asks again while scrolling
    // can see that a page is on its way.
    EXPECT_TRUE(f.model.isLoadingMore());
    // Following stops because a reload of page 1 would throw away the further pages the user has
    // scrolled to.
    EXPECT_FALSE(f.model.isFollowing());
    ASSERT_TRUE(f.waitUntil([&] { return !f.model.isLoadingMore(); }));
    EXPECT_EQ(f.model.fetchedLogs().size(), 200);
    EXPECT_EQ(f.model.page(), 2);

    // While paging, a change of the file loads nothing.
    writeBytes(appLog(), lines(250, 1), true);
    f.fire({appLog()});
    f.settle();
    EXPECT_EQ(f.messages().first(), "line 249");

    // A reload supersedes a further page on its way: the flag is released and the stale page never lands.
    f.model.loadMoreIfNeeded(f.model.fetchedLogs().last().id);
    ASSERT_TRUE(f.model.isLoadingMore());
    f.model.reloadEntries(false, false);
    // The reload itself has to release the flag. The reply of the old page is dropped, so waiting
    // for it would block paging for good.
    EXPECT_FALSE(f.model.isLoadingMore());
    EXPECT_TRUE(f.model.isFollowing());
    f.settle();
    ASSERT_TRUE(f.waitUntil([&] { return f.messages().first() == "line 250"; }));
    // The reload replaces the 200 entries with page 1; a late third page would have made the count
    // larger.
    EXPECT_EQ(f.model.fetchedLogs().size(), 100);
    f.model.loadMoreIfNeeded(f.model.fetchedLogs().last().id);
    EXPECT_TRUE(f.model.isLoadingMore()) << "paging is not blocked after the reload";
    ASSERT_TRUE(f.waitUntil([&] { return !f.model.isLoadingMore(); }));
    EXPECT_EQ(f.model.fetchedLogs().size(), 200);
}

TEST_F(LogViewerModelTest, AReplyOfASupersededLoadIsDropped) {
    ModelFixture f;
    f.model.setSelectedSite(site);
    ASSERT_TRUE(f.waitUntil([&] { return f.model.fetchedLogs().size() == 3; }));
    writeBytes(appLog(), lines(3, 1), true);
    // One below the current generation is what a load would carry that was started before the
    // latest reload. The file already has a fourth line, so applying this reply would change the
    // count.
    int stale = f.model.fetchGeneration() - 1;
    f.model.loadEntries(1, stale, false, false);
    f.settle();
    EXPECT_EQ(f.model.fetchedLogs().size(), 3);
    f.model.loadEntries(1, f.model.fetchGeneration(), false, false);
    ASSERT_TRUE(f.waitUntil([&] { return f.model.fetchedLogs().size() == 4; }));

    // Switching files while the first file's reply is on its way shows only the second file.
    f.model.setSelectedLogFile(f.model.logFiles()[0]);
    // The read of app.log is queued and the file is switched before the main loop runs again, so
    // its reply can only arrive after the generation has moved on.
    f.model.reloadEntries(true, true);
    f.model.setSelectedLogFile(f.model.logFiles()[1]);
    f.settle();
    ASSERT_TRUE(f.waitUntil([&] { return f.messages() == QStringList({"line 101", "line 100"}); }));
}

TEST_F(LogViewerModelTest, SearchingTypedQuicklyReloadsOnceAcrossAllFiles) {
    ModelFixture f;
    f.model.setSelectedSite(site);
    ASSERT_TRUE(f.waitUntil([&] { return f.model.fetchedLogs().size() == 3; }));
    int generation = f.model.fetchGeneration();
    f.model.setSearchText("l");
    f.model.setSearchText("li");
    f.model.setSearchText("line");
    // Five is three entries of app.log and two of worker.log: a search reads across the files
    // although only app.log is selected.
    ASSERT_TRUE(f.waitUntil([&] { return f.model.fetchedLogs().size() == 5; }));
    // The generation rises by one and not by three, so the calls made in quick succession end in a
    // single load for the last text.
    EXPECT_EQ(f.model.fetchGeneration(), generation + 1);
    // An id begins with its file's name, which tells entries of different files apart in a joint
    // list. The worker entries come first because they are newer.
    EXPECT_EQ(f.model.fetchedLogs().first().id.left(11), "worker.log-");
    EXPECT_EQ(f.model.total(), 5);
    EXPECT_FALSE(f.model.hasNextPage());
    EXPECT_EQ(f.model.levelCounts(), (QList<LevelCount>{{"ERROR", 2}, {"INFO", 3}}));

    // A level filter reloads at once; the same set again does not.
    f.model.setSearchText("");
    // Without a search text the list goes back to the selected file alone.
    ASSERT_TRUE(f.waitUntil([&] { return f.model.fetchedLogs().size() == 3; }));
    f.model.setSelectedLevels({"DEBUG"});
    ASSERT_TRUE(f.waitUntil([&] { return f.model.fetchedLogs().isEmpty(); }));
    EXPECT_EQ(f.model.levelCounts(), (QList<LevelCount>{{"INFO", 3}})) << "a filtered empty page keeps its counts";
    generation = f.model.fetchGeneration();
    f.model.setSelectedLevels({"DEBUG"});
    // No settle() is needed: a level change raises the generation within the call, so a reload
    // would already be visible here.
    EXPECT_EQ(f.model.fetchGeneration(), generation);
}

TEST_F(LogViewerModelTest, AFailingReaderKeepsTheStateAndNamesTheCause) {
    ModelFixture f;
    f.model.setSelectedSite(site);
    ASSERT_TRUE(f.waitUntil([&] { return f.model.fetchedLogs().size() == 3; }));
    QString folder = QString::fromStdString(makeTempDir("resources"));
    writeBytes(folder + "/logs.phar", "PHP Warning: no memory\n");
    qputenv("PLIX_RESOURCES_DIR", folder.toUtf8());
    f.model.reloadEntries(false, true);
    EXPECT_TRUE(f.model.isLoadingEntries());
    ASSERT_TRUE(f.waitUntil([&] { return !f.model.errorMessage().isEmpty(); }));
    EXPECT_TRUE(f.model.errorMessage().contains("PHP Warning: no memory")) << f.model.errorMessage().toStdString();
    EXPECT_FALSE(f.model.isLoadingEntries()) << "no spinner waits for a reply that failed";
    f.model.refresh();
    f.settle();
    // A listing that is applied can lead to a load of entries, so a second round lets such a
    // follow-up finish before the files are counted.
    f.settle();
    EXPECT_EQ(f.model.logFiles().size(), 2) << "a failed listing keeps the files";

    // With the usual reader back, the next successful load must also clear the old error message.
    qunsetenv("PLIX_RESOURCES_DIR");
    f.model.reloadEntries(false, false);
    ASSERT_TRUE(f.waitUntil([&] { return f.model.fetchedLogs().size() == 3; }));
    EXPECT_TRUE(f.model.errorMessage().isEmpty());
}

// A plain TEST, because the fixture's SetUp would link a PHP binary and this case depends on there
// being none.
TEST(LogViewerModelWithoutPhp, TheErrorStateIsSetInsteadOfAnEmptyList) {
    QString site = makeSite("shop");
    writeBytes(site + "/storage/logs/app.log", logLine(1, "INFO", "x"));
    ModelFixture f;
    f.model.setSelectedSite(site);
    ASSERT_TRUE(f.waitUntil([&] { return !f.model.errorMessage().isEmpty(); }));
    EXPECT_EQ(f.model.errorMessage(), "Please install PHP version 8.5 and try again.");
    EXPECT_TRUE(f.model.logFiles().isEmpty());
    EXPECT_FALSE(f.model.isLoadingEntries());
}

TEST_F(LogViewerModelTest, WithoutAWatcherTheModelPollsAndDeletingAFileSelectsTheNext) {
    ModelFixture f;
    // This must be set before the site is selected, as the factory copies the value into the watch
    // at the moment the model asks for one.
    f.watcherStarts = false;
    f.model.setSelectedSite(site);
    ASSERT_TRUE(f.waitUntil([&] { return f.model.fetchedLogs().size() == 3; }));
    EXPECT_TRUE(f.model.isPolling());
    EXPECT_FALSE(f.model.isWatching());
    // With polling stopped, the changes below can come only from deleteLogFile().
    f.model.stopPolling();
    EXPECT_FALSE(f.model.isPolling());

    f.model.deleteLogFile(*f.model.selectedLogFile());
    // The file is gone as soon as the call returns; only the new listing has to be waited for.
    EXPECT_FALSE(QFileInfo::exists(appLog()));
    // The shorter list and the entries of worker.log come from separate replies, so both are
    // awaited before the selection is checked.
    ASSERT_TRUE(f.waitUntil([&] { return f.model.logFiles().size() == 1 && f.model.fetchedLogs().size() == 2; }));
    EXPECT_EQ(f.model.selectedLogFile()->id, "worker.log");

    // The last file gone: no selection, no entries.
    f.model.deleteLogFile(*f.model.selectedLogFile());
    ASSERT_TRUE(f.waitUntil([&] { return f.model.logFiles().isEmpty(); }));
    EXPECT_FALSE(f.model.selectedLogFile());
    EXPECT_TRUE(f.model.fetchedLogs().isEmpty());
    // The total must fall back to 0 too, or the view would count entries of a file that no longer
    // exists.
    EXPECT_EQ(f.model.total(), 0);
}

TEST(LogViewerModelPatterns, PatternsAreKeptPerSiteWhateverItsTrailingSlash) {
    auto& defaults = platform::UserDefaults::standard();
    // No fixture or real folder is needed: patterns go straight between the model and the user
    // defaults, so each check can follow its call at once.
    LogViewerViewModel model;
    model.setSelectedSite("/srv/shop/");
    model.addExcludePattern("noise");
    model.addExcludePattern("noise");
    model.addExcludePattern("more");
    // The patterns were saved under "/srv/shop/" and are found without the slash. The repeated
    // "noise" is stored once, and the order of adding is kept.
    EXPECT_EQ(LogViewerViewModel::loadExcludePatterns("/srv/shop"), QStringList({"noise", "more"}));
    model.removeExcludePattern("noise");
    EXPECT_EQ(LogViewerViewModel::loadExcludePatterns("/srv/shop/"), QStringList({"more"}));
    model.removeExcludePattern("more");
    // Removing the last pattern removes the site's key as well, so no empty lists pile up in the
    // defaults.
    EXPECT_FALSE(defaults.object(LogViewerViewModel::excludePatternsKey).toMap().contains("/srv/shop"));

    // A malformed value reads as empty, and the next save keeps only the current site's patterns.
    defaults.set(LogViewerViewModel::excludePatternsKey,
                 QVariantMap{{"/a", QVariantList{1}}, {"/srv/shop", QVariantList{"x"}}});
    // The number under "/a" spoils the whole map, so even the well-formed list of "/srv/shop"
    // reads as empty.
    EXPECT_TRUE(LogViewerViewModel::loadExcludePatterns("/srv/shop").isEmpty());
    // Adding "y" therefore starts from nothing: "x" and the entry of "/a" are both gone after the
    // save.
    model.addExcludePattern("y");
    EXPECT_EQ(defaults.object(LogViewerViewModel::excludePatternsKey).toMap(),
              (QVariantMap{{"/srv/shop", QVariantList{"y"}}}));
    EXPECT_TRUE(LogViewerViewModel::loadExcludePatterns("").isEmpty());

    // Grouping is remembered.
    model.setGroupDuplicates(false);
    EXPECT_FALSE(LogViewerViewModel().groupDuplicates());
    // A stored value that is no boolean is ignored and grouping falls back to on, although false
    // was saved just before.
    defaults.set(LogViewerViewModel::groupDuplicatesKey, "no");
    EXPECT_TRUE(LogViewerViewModel().groupDuplicates());
}

}  // namespace

namespace {

TEST(LogViewerModelSites, OnlySitesWithLogsAreOfferedOrderedByName) {
    linkDistributionPhp();
    platform::UserDefaults::standard().set("activeVersion", QString("8.2"));
    QString parked = sitetest::tempDir("parked") + "/";
    // Four site folders are made but only three get a log, so "alpha" has to be missing from the
    // result.
    for (const char* name : {"shop", "Blog", "alpha", "driven"}) QDir().mkpath(parked + name);
    for (const char* name : {"shop", "Blog", "driven"})
        writeBytes(parked + name + "/storage/logs/app.log", logLine(1, "INFO", "x"));
    writeBytes(parked + "driven/LocalTessikDriver.php", "<?php\n");
    sitetest::writeConfig({parked});

    ModelFixture f;
    f.model.loadSites();
    ASSERT_TRUE(f.waitUntil([&] { return !f.model.sites().isEmpty(); }));
    QStringList names;
    for (const auto& site : f.model.sites()) names << site->site();
    EXPECT_EQ(names, QStringList({"Blog", "driven", "shop"}));
    // A QObject gets its timers and queued slots in the thread it belongs to, so sites handed to
    // the view must belong to the main thread.
    EXPECT_EQ(f.model.sites()[0]->thread(), QThread::currentThread());
    EXPECT_TRUE(f.model.selectedSite().isEmpty()) << "listing sites selects nothing";

    // A site with its own driver is asked about on its own; the others together.
    QString folder = QString::fromStdString(makeTempDir("resources"));
    QString calls = folder + "/calls";
    // This reader notes its second argument, one line for each run, and answers with an empty
    // object, so no site counts as having logs.
    writeBytes(folder + "/logs.phar",
               "<?php file_put_contents('" + calls.toUtf8() + "', $argv[2] . \"\\n\", FILE_APPEND); echo '{}';");
    qputenv("PLIX_RESOURCES_DIR", folder.toUtf8());
    f.model.loadSites();
    // The earlier call left three sites in the list, so an empty one shows that the new replies
    // have been applied.
    ASSERT_TRUE(f.waitUntil([&] { return f.model.sites().isEmpty(); }));
    qunsetenv("PLIX_RESOURCES_DIR");
    // Trimming removes the last line break; otherwise split() would give an empty third run.
    QStringList runs = QString::fromUtf8(readFile(calls.toStdString())).trimmed().split('\n');
    // The ASSERT guards the two index accesses below.
    ASSERT_EQ(runs.size(), 2);
    EXPECT_TRUE(runs[0].contains("\"shop\"") && runs[0].contains("\"Blog\"") && !runs[0].contains("driven"))
        << runs[0].toStdString();
    EXPECT_TRUE(runs[1].contains("\"driven\"") && !runs[1].contains("shop")) << runs[1].toStdString();
}

}  // namespace

namespace {

// A reader whose replies the test writes: read-logs lists one file, read-log answers by page.
TEST(LogViewerModelReplies, TotalsOfAnEmptyFirstPageAndRepeatedEntriesOfAFurtherPage) {
    linkDistributionPhp();
    QString site = makeSite("shop");
    QString folder = QString::fromStdString(makeTempDir("resources"));
    // Page 1 gives entries 9 and 8, page 2 gives 8 and 7. Entry 8 comes twice, as happens when a
    // new line is written between two reads and pushes the rest down by one. The file "mode"
    // beside the script switches the reply while the test runs, so the reader itself need not be
    // replaced.
    writeBytes(folder + "/logs.phar", R"PHP(<?php
$page = 1; $query = '';
foreach ($argv as $a) { if (str_starts_with($a, 'page=')) $page = (int)substr($a, 5); if (str_starts_with($a, 'query=')) $query = substr($a, 6); }
$entry = fn($n) => ['level' => 'INFO', 'formattedDatetime' => "2024-01-01 10:00:0$n", 'message' => "m$n"];
if ($argv[1] === 'read-logs') { echo json_encode([['id' => 'a.log', 'name' => 'a.log', 'path' => '/x/a.log', 'size' => 1]]); exit; }
$mode = trim(@file_get_contents(__DIR__ . '/mode'));
if ($mode === 'empty') { echo json_encode(['logs' => [], 'total' => 7, 'hasNextPage' => true, 'levels' => ['INFO' => ['count' => 7]]]); exit; }
$logs = $page === 1 ? [$entry(9), $entry(8)] : [$entry(8), $entry(7)];
echo json_encode(['logs' => $logs, 'total' => 3, 'hasNextPage' => $page === 1, 'levels' => ['INFO' => ['count' => 3]]]);
)PHP");
    qputenv("PLIX_RESOURCES_DIR", folder.toUtf8());
    ModelFixture f;
    f.model.setSelectedSite(site);
    ASSERT_TRUE(f.waitUntil([&] { return f.model.fetchedLogs().size() == 2; }));
    f.model.loadMoreIfNeeded(f.model.fetchedLogs().last().id);
    ASSERT_TRUE(f.waitUntil([&] { return !f.model.isLoadingMore(); }));
    // Two pages of two entries leave three, which matches the total of 3 in the reply.
    EXPECT_EQ(f.messages(), QStringList({"m9", "m8", "m7"})) << "the repeated entry is added once";
    EXPECT_FALSE(f.model.hasNextPage());

    // An empty first page without search or level filter shows nothing, whatever the reply counts.
    writeBytes(folder + "/mode", "empty");
    // The reply now claims 7 entries and a next page while giving none, which without a filter
    // would leave an empty list that still offers paging.
    f.model.reloadEntries(false, false);
    ASSERT_TRUE(f.waitUntil([&] { return f.model.fetchedLogs().isEmpty(); }));
    EXPECT_EQ(f.model.total(), 0);
    EXPECT_FALSE(f.model.hasNextPage());
    EXPECT_TRUE(f.model.levelCounts().isEmpty());
    f.model.setSelectedLevels({"INFO"});
    // The same reply is taken at its word once a level is selected: a filter can empty the page
    // while the log still has entries, so the counts stay useful.
    ASSERT_TRUE(f.waitUntil([&] { return f.model.total() == 7; }));
    EXPECT_TRUE(f.model.hasNextPage());
    qunsetenv("PLIX_RESOURCES_DIR");
}

}  // namespace
