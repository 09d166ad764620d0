// Settings → Debugger: clearing the profiler's folder (run as an unprivileged user: links and a second user's
// folder are refused), the breakpoint switch and the documentation links.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "app/foundation/AppState.h"
#include "app/settings/pages/DebugSettingsScreen.h"
#include "app/settings/pages/tests/PagesFixture.h"
#include "tests/support/RootOwnedCopy.h"
#include "tests/support/UnprivilegedRun.h"

namespace plix {
namespace {

namespace fs = std::filesystem;
using plix::testing::writeFile;

// What is left in the folder, as relative paths, sorted.
QStringList leftIn(const QString& folder) {
    QStringList left;
    // The walk does not descend into linked directories, so a link that was left behind would show
    // up as one entry and not as the content of its target.
    for (const auto& entry : fs::recursive_directory_iterator(folder.toStdString()))
        left << QString::fromStdString(fs::relative(entry.path(), folder.toStdString()).string());
    // Directory iteration has no fixed order; sorting lets the tests compare with a literal list.
    left.sort();
    return left;
}

// A profiler folder with files, subfolders holding files, links and hidden entries.
QString filledFolder(const QString& root) {
    const QString spx = root + "/spx";
    // mkpath makes the missing parents too, so this one call also creates spx and report-1.
    QDir().mkpath(spx + "/report-1/deep");
    QDir().mkpath(spx + "/.cache");
    writeFile((spx + "/a.json").toStdString(), "{}");
    writeFile((spx + "/b.txt").toStdString(), "b");
    writeFile((spx + "/.keep").toStdString(), "");
    writeFile((spx + "/.cache/kept").toStdString(), "");
    // A hidden file below a visible folder: it is absent from what the first test expects to
    // remain, so only hidden entries directly in the profiler folder are spared.
    writeFile((spx + "/report-1/.hidden-inside").toStdString(), "");
    writeFile((spx + "/report-1/deep/trace").toStdString(), "t");
    return spx;
}

TEST(ProfilerFolder, ClearingLeavesTheFolderAndItsHiddenEntriesAndFollowsNoLink) {
    // As root the helper runs this test again under an unprivileged user and returns true, so the
    // first process has nothing left to check.
    if (plix::testing::rerunAsUnprivilegedUser()) return;
    const QString root = QString::fromStdString(plix::testing::makeTempDir("profiler"));
    // This folder lies beside spx, not in it, so a file missing here could only have been removed
    // through one of the links.
    const QString outside = root + "/outside";
    QDir().mkpath(outside + "/inner");
    writeFile((outside + "/precious").toStdString(), "p");
    writeFile((outside + "/inner/precious").toStdString(), "p");
    const QString spx = filledFolder(root);
    // Links inside go as links; what they point at stays.
    ASSERT_EQ(::symlink(outside.toLocal8Bit().constData(), (spx + "/linked-folder").toLocal8Bit().constData()), 0);
    ASSERT_EQ(
        ::symlink((outside + "/precious").toLocal8Bit().constData(), (spx + "/linked-file").toLocal8Bit().constData()),
        0);

    ASSERT_TRUE(clearProfilerFolder(spx));
    // Both links, the two visible files and the whole of report-1 are gone, while .cache keeps its
    // content because the hidden folder is not entered.
    EXPECT_EQ(leftIn(spx), (QStringList{".cache", ".cache/kept", ".keep"}));
    EXPECT_EQ(leftIn(outside), (QStringList{"inner", "inner/precious", "precious"}));

    // The folder itself as a link to another folder: refused, with nothing removed there.
    const QString linked = root + "/spx-link";
    // The target still holds its three entries, so a clearing that went through the link would
    // show in the list below.
    ASSERT_EQ(::symlink(outside.toLocal8Bit().constData(), linked.toLocal8Bit().constData()), 0);
    const auto refused = clearProfilerFolder(linked);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), QString("The profiler folder %1 is a link. Nothing was removed.").arg(linked));
    EXPECT_EQ(leftIn(outside), (QStringList{"inner", "inner/precious", "precious"}));

    // No folder there: nothing to do, nothing to say.
    EXPECT_TRUE(clearProfilerFolder(root + "/missing"));
}

TEST(ProfilerFolder, AnEntryThatWillNotGoEndsTheClearingSilently) {
    // Root is not held back by permission bits, so the locked folder below would be emptied if
    // this ran as root.
    if (plix::testing::rerunAsUnprivilegedUser()) return;
    const QString spx = QString::fromStdString(plix::testing::makeTempDir("stuck")) + "/spx";
    QDir().mkpath(spx + "/locked");
    writeFile((spx + "/locked/inside").toStdString(), "x");
    writeFile((spx + "/file").toStdString(), "x");
    // Mode 0500 allows reading and entering but not writing, and removing an entry needs write
    // permission on the folder that holds it.
    ASSERT_EQ(::chmod((spx + "/locked").toLocal8Bit().constData(), 0500), 0);
    // Success is reported although content stays behind, so a caller cannot take a true result as
    // proof that the folder is empty.
    EXPECT_TRUE(clearProfilerFolder(spx));
    ::chmod((spx + "/locked").toLocal8Bit().constData(), 0700);
    // The file went first; the folder whose content could not go stayed with it.
    EXPECT_EQ(leftIn(spx), (QStringList{"locked", "locked/inside"}));
}

// A second user's folder: made by root, cleared by "nobody".
TEST(ProfilerFolder, AFolderOfAnotherUserIsRefusedAndKeepsItsFiles) {
    // This body plays two parts. The root process builds the folder and puts its path in this
    // variable; the unprivileged rerun finds the path there and makes the actual checks.
    const char* given = std::getenv("PLIX_TEST_FOREIGN_SPX");
    // Both conditions count: the variable alone does not tell the processes apart, because root
    // has it set as well while the rerun is going on.
    if (given != nullptr && ::geteuid() != 0) {
        const QString spx = QString::fromLocal8Bit(given);
        const auto refused = clearProfilerFolder(spx);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(),
                  QString("The profiler folder %1 belongs to another user. Nothing was removed.").arg(spx));
        EXPECT_TRUE(QFileInfo::exists(spx + "/trace.json"));
        return;
    }
    // Reached without root only when no folder was handed over, that is, in an ordinary
    // unprivileged run.
    if (::geteuid() != 0) GTEST_SKIP() << "a second user's folder needs root to make it";
    // Mode 0711, set next, lets another user pass through this parent to spx without being able to
    // list it.
    const QString root = QString::fromStdString(plix::testing::makeRootOwnedFolder());
    ::chmod(root.toLocal8Bit().constData(), 0711);
    const QString spx = root + "/spx";
    QDir().mkpath(spx);
    writeFile((spx + "/trace.json").toStdString(), "{}");
    // Open to everyone: only the owner check stands between "nobody" and the file.
    ::chmod(spx.toLocal8Bit().constData(), 0777);
    ::chmod((spx + "/trace.json").toLocal8Bit().constData(), 0666);
    // Must be set before the rerun, which learns the folder's path from nowhere else.
    setenv("PLIX_TEST_FOREIGN_SPX", spx.toLocal8Bit().constData(), 1);
    EXPECT_TRUE(plix::testing::rerunAsUnprivilegedUser());
    unsetenv("PLIX_TEST_FOREIGN_SPX");
    // Checked from root's side too, independently of what the rerun reported.
    EXPECT_TRUE(QFileInfo::exists(spx + "/trace.json"));
    fs::remove_all(root.toStdString());
}

TEST(DebuggerPage, TheSwitchStoresDetectionWithDebugOnAndClearShowsWhyItRefused) {
    plix::testing::RestoredConfig restored;
    const QString root = QString::fromStdString(plix::testing::makeTempDir("page"));
    QDir().mkpath(root + "/real");
    // Link and target are made by the same user, so the refusal further down comes from the link
    // and not from the owner check.
    ASSERT_EQ(::symlink((root + "/real").toLocal8Bit().constData(), (root + "/spx").toLocal8Bit().constData()), 0);
    AppState::shared().setDetectBreakpoints(true);
    // Debug starts off, so finding it on afterwards can only be the switch's doing.
    PlixConfig::update([](PlixConfig& c) { c.debug = false; });
    DebugSettingsContent content(AppState::shared(), root + "/spx");
    content.show();
    EXPECT_TRUE(content.breakpointsSwitch()->isChecked());
    // This click turns detection off, yet debug is stored as on: the switch writes both values
    // whichever way it goes.
    content.breakpointsSwitch()->click();
    EXPECT_FALSE(AppState::shared().detectBreakpoints());
    EXPECT_FALSE(PlixConfig::load().detectBreakpoints);
    EXPECT_TRUE(PlixConfig::load().debug);

    // isVisibleTo asks whether the label would show if the page did, so the answer does not depend
    // on the window really being on screen.
    EXPECT_FALSE(content.clearMessage()->isVisibleTo(&content));
    content.clearButton()->click();
    EXPECT_TRUE(content.clearMessage()->isVisibleTo(&content));
    EXPECT_TRUE(content.clearMessage()->text().contains("is a link"));

    // Has to exist before the two clicks whose addresses it collects.
    plix::testing::OpenedLinks links;
    content.xdebugButton()->click();
    content.profilerButton()->click();
    // Fatal, because both entries are read by index below.
    ASSERT_EQ(links.urls.size(), 2);
    EXPECT_EQ(links.urls[1].toString(), "https://plix.tarvimox.de/docs/1/advanced-usage/profiler?ref=plix");
    EXPECT_EQ(links.urls[0].path(), "/docs/1/advanced-usage/xdebug");
    // AppState is shared by the whole process, so detection is switched on again for whatever runs
    // next.
    AppState::shared().setDetectBreakpoints(true);
}

}  // namespace
}  // namespace plix
