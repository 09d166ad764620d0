/*
 * Drives real watchers over a temporary folder: the tests change files, pump the main thread's
 * events until an expected path is named, then check everything that was delivered. Batches reach
 * the handlers only while the main thread processes events, so each wait goes through spinUntil
 * and not through a plain sleep. To show that something is not reported, a test makes a later
 * change that must be reported and waits for that one first.
 */
#include "platform/fswatch/FolderWatch.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include "tests/support/TempHome.h"

using platform::fswatch::FolderWatch;
using namespace std::chrono_literals;

namespace {

// Tests the condition before the deadline, so it is evaluated at least once even with a limit of
// 0. Returns false when the time runs out; some callers want just that, as a way to keep events
// flowing for a fixed time.
template <class Condition>
bool spinUntil(Condition condition, int limitMs = 20000) {
    QDeadlineTimer deadline(limitMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Opens and closes the file on each call, so the bytes are written out by the time it returns, and
// a missing file is created. A failed ASSERT leaves only this helper; the calling test goes on.
void append(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append)) << path.toStdString();
    file.write(bytes);
}

// The batches one watcher delivered, each checked to arrive on the main thread.
struct Batches {
    QList<QStringList> list;
    bool offMain = false;
    // The handler keeps a bare pointer to this object, so a Batches has to outlive its watcher;
    // the tests declare it first. Once set, offMain stays set, so a single delivery on a wrong
    // thread is enough to fail.
    FolderWatch::Handler handler() {
        return [this](const QStringList& paths) {
            offMain |= QThread::currentThread() != QCoreApplication::instance()->thread();
            list.append(paths);
        };
    }
    QString describe() const {
        QStringList shown;
        for (const QStringList& batch : list) shown << batch.join(' ');
        return shown.join(" | ");
    }
    // Compares whole paths, in any batch: a file inside a folder does not count as naming the
    // folder.
    bool named(const QString& path) const {
        return std::any_of(list.begin(), list.end(), [&](const QStringList& batch) { return batch.contains(path); });
    }
};

class FolderWatchTest : public ::testing::Test {
protected:
    QString folder = QString::fromStdString(plix::testing::makeTempDir("watched"));
};

TEST_F(FolderWatchTest, QuickAppendsArriveInAFewBatchesOnTheMainThreadAndEarlierChangesAreNot) {
    const QString early = folder + "/early.log", busy = folder + "/busy.log";
    append(early, "before\n");
    Batches batches;
    FolderWatch watch(folder, batches.handler());
    ASSERT_TRUE(watch.start());
    EXPECT_TRUE(watch.isWatching());
    for (int i = 0; i < 1000; ++i) append(busy, QByteArray::number(i) + " a line of a busy log\n");
    ASSERT_TRUE(spinUntil([&] { return batches.named(busy); }));
    // The last write may land in a later batch; wait for the quiet after it.
    const qsizetype seen = batches.list.size();
    // The result is ignored because running out of time is the good case: 1500 ms, three times the
    // default latency of 500 ms, passed without another batch.
    spinUntil([&] { return batches.list.size() > seen; }, 1500);
    // A batch closes 500 ms after its first change, so the number follows the time the writing
    // takes, not the number of writes: 1.2 seconds of it makes about three batches.
    EXPECT_LE(batches.list.size(), 10) << "1,000 writes are gathered, not reported one by one";
    for (const QStringList& batch : batches.list) {
        // Repeated mentions in a row are folded into one, so hundreds of writes to the same file
        // leave a list with one path.
        EXPECT_EQ(batch, QStringList{busy});
    }
    EXPECT_FALSE(batches.named(early));
    EXPECT_FALSE(batches.offMain);
}

TEST_F(FolderWatchTest, ReportsNewSubfoldersAndWhatIsWrittenInThemRenamesAndRemovals) {
    append(folder + "/old.log", "x\n");
    append(folder + "/gone.log", "x\n");
    QDir().mkpath(folder + "/existing/deeper");
    Batches batches;
    FolderWatch watch(folder, batches.handler(), 100ms);
    ASSERT_TRUE(watch.start());

    // A file made at once in a new folder, before its watch can exist, is still named.
    ASSERT_TRUE(QDir().mkpath(folder + "/new/inner"));
    append(folder + "/new/inner/first.log", "one\n");
    append(folder + "/existing/deeper/site.log", "two\n");
    ASSERT_TRUE(QFile::rename(folder + "/old.log", folder + "/renamed.log"));
    ASSERT_TRUE(QFile::remove(folder + "/gone.log"));
    const QStringList expected{
        folder + "/new",     folder + "/new/inner/first.log", folder + "/existing/deeper/site.log",
        folder + "/old.log", folder + "/renamed.log",         folder + "/gone.log"};
    // Asks only that each path turns up in some batch; how the changes are spread over batches
    // depends on timing.
    EXPECT_TRUE(spinUntil([&] {
        return std::all_of(expected.begin(), expected.end(), [&](const QString& path) { return batches.named(path); });
    })) << batches.describe().toStdString();

    // A folder watched once it appeared keeps reporting; one moved away stops.
    batches.list.clear();
    append(folder + "/new/inner/first.log", "again\n");
    ASSERT_TRUE(spinUntil([&] { return batches.named(folder + "/new/inner/first.log"); }));
    const QString outside = QString::fromStdString(plix::testing::makeTempDir("outside")) + "/moved";
    ASSERT_TRUE(QDir().rename(folder + "/existing", outside));
    // The watcher drops the moved folder's watches in the same round that notes its path, before
    // the batch is handed over. Once this batch has arrived, those watches are gone.
    ASSERT_TRUE(spinUntil([&] { return batches.named(folder + "/existing"); }));
    batches.list.clear();
    append(outside + "/deeper/site.log", "away\n");
    append(folder + "/marker.log", "m\n");
    ASSERT_TRUE(spinUntil([&] { return batches.named(folder + "/marker.log"); }));
    for (const QStringList& batch : batches.list)
        for (const QString& path : batch) EXPECT_TRUE(path.startsWith(folder + "/")) << path.toStdString();
}

// Only the folder's own entries: what is made below an entry (a site's files in a parked folder) is not reported,
// nor watched once it appears.
TEST_F(FolderWatchTest, AWatchThatDoesNotDescendReportsOnlyTheFoldersOwnEntries) {
    QDir().mkpath(folder + "/existing");
    Batches batches;
    FolderWatch watch(folder, batches.handler(), 100ms, {.recursive = false});
    ASSERT_TRUE(watch.start());
    append(folder + "/existing/inside.log", "x\n");
    ASSERT_TRUE(QDir().mkpath(folder + "/new/inner"));
    append(folder + "/new/inner/deep.log", "x\n");
    // Comes last on purpose: inotify keeps events in order, so when the marker is named, anything
    // reported for the earlier changes has arrived too.
    append(folder + "/marker.log", "m\n");
    ASSERT_TRUE(spinUntil([&] { return batches.named(folder + "/marker.log"); })) << batches.describe().toStdString();
    // By now the watcher has handled the appearance of the new folder, so a watch wrongly put on
    // it would report this write.
    append(folder + "/new/inner/deep.log", "again\n");
    // The folder still holds inside.log, so rmdir fails and removeRecursively does the work. The
    // removal also serves as the marker for the write just before it.
    ASSERT_TRUE(QDir().rmdir(folder + "/existing") || QDir(folder + "/existing").removeRecursively());
    ASSERT_TRUE(spinUntil([&] { return batches.named(folder + "/existing"); })) << batches.describe().toStdString();
    EXPECT_TRUE(batches.named(folder + "/new"));
    for (const QStringList& batch : batches.list)
        for (const QString& path : batch)
            EXPECT_EQ(QFileInfo(path).absolutePath(), folder)
                << path.toStdString() << " in " << batches.describe().toStdString();
}

TEST_F(FolderWatchTest, StartsOnlyOnAnExistingFolderOnceAndStopsQuietly) {
    Batches batches;
    FolderWatch missing(folder + "/missing", batches.handler());
    EXPECT_FALSE(missing.start());
    EXPECT_FALSE(missing.isWatching());
    // After a failed start there is no thread to join and no descriptor left to close, so stop has
    // nothing to do.
    missing.stop();

    FolderWatch never(folder, batches.handler());
    never.stop();
    never.stop();
    // stop marks the watcher as used even if it never ran, and start refuses a used one.
    EXPECT_FALSE(never.start()) << "a stopped watcher is not started again";

    FolderWatch watch(folder, batches.handler(), 50ms);
    ASSERT_TRUE(watch.start());
    EXPECT_FALSE(watch.start());
    watch.stop();
    watch.stop();
    EXPECT_FALSE(watch.isWatching());
    append(folder + "/after.log", "x\n");
    // A live watcher on the same folder shows the change was reported to whoever still listens.
    Batches control;
    FolderWatch other(folder, control.handler(), 50ms);
    ASSERT_TRUE(other.start());
    // The control started after the first write and does not report it, so it needs a change of
    // its own.
    append(folder + "/after.log", "y\n");
    ASSERT_TRUE(spinUntil([&] { return control.named(folder + "/after.log"); }));
    EXPECT_TRUE(batches.list.isEmpty());
}

// Both watchers see the same write with the same latency, so which batch runs first varies; the
// rounds give both orders a chance. The case of interest is the control's handler destroying the
// target while the target's batch is already posted: that block still runs, but finds its shared
// delivery no longer live.
TEST_F(FolderWatchTest, AWatcherDestroyedWhileABatchIsDueIsNeverCalled) {
    for (int round = 0; round < 20; ++round) {
        bool calledAfterDeletion = false;
        bool deleted = false;
        auto target = std::make_unique<FolderWatch>(
            folder, [&](const QStringList&) { calledAfterDeletion |= deleted; }, 20ms);
        ASSERT_TRUE(target->start());
        Batches control;
        // The control's batch comes from the same writes; the target's is due or already posted when it runs.
        FolderWatch other(
            folder,
            [&](const QStringList& paths) {
                // One write can lead to more than one batch, and only the first may destroy the
                // target.
                if (!deleted) {
                    target.reset();
                    // Set after the destructor has returned, so only a call that comes later
                    // counts as an error.
                    deleted = true;
                }
                control.list.append(paths);
            },
            20ms);
        ASSERT_TRUE(other.start());
        append(folder + QStringLiteral("/round%1.log").arg(round), "x\n");
        ASSERT_TRUE(spinUntil([&] { return deleted; }));
        QCoreApplication::processEvents();
        // The condition never holds, so this pumps events for the full 100 ms, five times the
        // latency, in which a late batch would show.
        spinUntil([] { return false; }, 100);
        EXPECT_FALSE(calledAfterDeletion) << "round " << round;
    }
}

}  // namespace
