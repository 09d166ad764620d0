/*
 * Checks which changed paths count for a site, how bursts of writes are gathered into few calls,
 * and how links in a path are resolved. The relevance rules are tested by handing paths straight
 * to the watcher; the rest uses real files under the home folder. Changes are reported on a serial
 * queue while the test thread writes and polls, so what both touch is atomic or locked.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <atomic>

#include "app/studio/host/DevtoolsFileWatcher.h"
#include "app/studio/host/tests/SidecarFixture.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/fswatch/FolderWatch.h"

namespace plix {
namespace {

using sidecartest::waitFor;

// Appending creates a missing file and changes an existing one, so either way there is an event to
// see.
void touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append)) << path.toStdString();
    file.write("x");
}

TEST(DevtoolsFileWatcher, RelevanceComparesWholeComponentsBelowTheRoot) {
    platform::dispatch::SerialQueue queue("watch");
    const QString root = "/Users/dev/Sites/shop";
    DevtoolsFileWatcher watcher(root, queue, studioIgnoredFolderNames(), [] {});
    // The shopping folder begins with the same text as the root, and vendor-lib with the name of
    // an ignored folder. A plain prefix comparison would get both wrong.
    const std::pair<QString, bool> cases[] = {
        {root + "/", true},
        {root + "/app/Models", true},
        {root + "/node_modules/lodash", false},
        {root + "/.git/refs/heads", false},
        {root + "/src/vendor-lib", true},
        {"/Users/dev/Sites/shopping/app", false},
        {root + "/storage/logs", false},
    };
    for (const auto& [path, relevant] : cases) EXPECT_EQ(watcher.isRelevant(path), relevant) << path.toStdString();
    int changes = 0;
    DevtoolsFileWatcher counting(root, queue, studioIgnoredFolderNames(), [&] { ++changes; });
    counting.handleEvents({root + "/vendor/a", root + "/node_modules/b", root + "/.git/c", root + "/app"});
    counting.handleEvents({root + "/vendor/a"});
    counting.handleEvents({root});  // what a lost queue or a moved root reports
    // The first list counts once because app is in it, the second holds only an ignored folder,
    // and the root itself counts: two calls in all.
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(studioIgnoredFolderNames().size(), 14);
}

TEST(DevtoolsFileWatcher, AThousandWritesCoalesceIgnoredFoldersAreNotWatchedAndNewFoldersAre) {
    const QString root = resolvedRealPath(QDir::homePath()) + "/project";
    ASSERT_TRUE(QDir().mkpath(root + "/node_modules/lodash"));
    ASSERT_TRUE(QDir().mkpath(root + "/app"));
    platform::dispatch::SerialQueue queue("plix.devtools.orchestrator");
    std::atomic<int> changes{0};
    DevtoolsFileWatcher watcher(root, queue, studioIgnoredFolderNames(), [&] {
        EXPECT_TRUE(queue.isCurrent());
        ++changes;
    });
    watcher.start();
    // A second start must do no harm to the running watch.
    watcher.start();
    ASSERT_TRUE(watcher.isWatching());
    // The thousand writes go to ten files, a hundred each.
    for (int i = 0; i < 1000; ++i) touch(root + "/app/file" + QString::number(i % 10) + ".php");
    ASSERT_TRUE(waitFor([&] { return changes.load() >= 1; }));
    EXPECT_LT(changes.load(), 20) << "one call per half-second batch, not one per write";

    // Directly on the inotify watch: nothing below node_modules is reported, a new folder's files are.
    QStringList seen;
    std::mutex lock;
    platform::fswatch::FolderWatch::Options options;
    options.ignoredNames = studioIgnoredFolderNames();
    options.deliver = [&](std::function<void()> work) { queue.async(std::move(work)); };
    platform::fswatch::FolderWatch watch(
        root,
        [&](const QStringList& paths) {
            std::lock_guard guard(lock);
            seen += paths;
        },
        std::chrono::milliseconds(50), options);
    ASSERT_TRUE(watch.start());
    touch(root + "/node_modules/lodash/index.js");
    ASSERT_TRUE(QDir().mkpath(root + "/app/Http"));
    auto contains = [&](const QString& path) {
        std::lock_guard guard(lock);
        return seen.contains(path);
    };
    // The new folder has to be reported before a file is put in it, since the watch on it is added
    // only after it appears.
    ASSERT_TRUE(waitFor([&] { return contains(root + "/app/Http"); })) << seen.join(" ").toStdString();
    touch(root + "/app/Http/Kernel.php");
    ASSERT_TRUE(waitFor([&] { return contains(root + "/app/Http/Kernel.php"); }));
    // The write in node_modules came before the others, so its event would have arrived by now.
    EXPECT_FALSE(contains(root + "/node_modules/lodash/index.js"));
    watch.stop();
    // Work already queued refers to locals of this test and must finish before they go.
    queue.drain();
}

TEST(DevtoolsFileWatcher, ResolvedRealPathFollowsLinksAndKeepsAMissingPath) {
    const QString folder = resolvedRealPath(QDir::homePath()) + "/real";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString link = QDir::homePath() + "/link-to-real";
    // A link left by an earlier run would make creating it fail.
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(folder, link));
    EXPECT_EQ(resolvedRealPath(link), folder);
    EXPECT_EQ(resolvedRealPath("/no/such/place"), "/no/such/place");
}

}  // namespace
}  // namespace plix
