// The JavaScript page with the bundled nvm, a real login bash and the loopback mirror: installing a major by a
// click, a slow run's Stop and its copied output, the two full-size pages.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>

#include <cstdlib>
#include <memory>

#include "app/php/records/NodeVersionManager.h"
#include "app/php/records/NodeInstallation.h"
#include "app/process/ShellStartup.h"
#include "app/process/Shell.h"
#include "app/php/views/NvmScreen.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/integration/FakeNodeMirror.h"
#include "tests/support/TempHome.h"
#include "tests/support/XvfbChild.h"

namespace plix {
namespace {

using testing::FakeNodeMirror;

// Upper bound in milliseconds, not a delay: qWaitFor returns as soon as its condition holds, so
// only a failing wait costs the full minute.
constexpr int generous = 60000;

// The ASSERT inside ends only this helper, which is why it returns void; a caller carries on after
// a failed open. An empty text still creates the file, which is enough for a marker. The
// destructor of the local QFile closes it, so the bytes are written out by the time the caller
// continues.
void writeText(const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// The release list: 24 is not published, 22 and 20 are.
class NvmScreenTest : public ::testing::Test {
protected:
    // The shell path, the defaults and the shared manager outlive a single test, so each is set
    // anew here. The mirror has to be running before its address can go into the defaults, and the
    // defaults have to hold it before a screen is built.
    void SetUp() override {
        ::unsetenv("NVM_DIR");
        ::unsetenv("NVM_NODEJS_ORG_MIRROR");
        // Two tests replace this with fish; setting it again here keeps their choice from reaching
        // a later test.
        ShellStartup::userShellPath = [] { return QStringLiteral("/bin/bash"); };
        mirrorRoot = QString::fromStdString(testing::makeTempDir("mirror"));
        mirror = std::make_unique<FakeNodeMirror>(mirrorRoot.toStdString());
        platform::UserDefaults::standard().set(NodeInstallation::nodeMirrorDefaultsKey,
                                               QString::fromStdString(mirror->url()));
        // Two 22 releases are listed, so "the newest 22" has one right answer, 22.11.0. The list
        // has 23 but no 24, while the page's rows have 24 but no 23: the rows do not come from
        // this list.
        writeText(mirrorRoot + "/index.json",
                  "[\n{\"version\":\"v23.3.0\",\"lts\":false},\n{\"version\":\"v22.11.0\",\"lts\":\"Jod\"},\n"
                  "{\"version\":\"v22.10.0\",\"lts\":\"Jod\"},\n{\"version\":\"v20.18.1\",\"lts\":\"Iron\"}\n]\n");
        // Only the archives of 22.11.0 and 20.18.1 are published. The path returned for 20 is
        // kept, since the marker of the slow run is named after that archive.
        mirror->publish("v22.11.0", "10.9.0");
        slowArchive = QString::fromStdString(mirror->publish("v20.18.1", "10.8.2"));
        // This machine's own Node.js stays out of the rows unless a test puts one there.
        NodeVersionManager::shared().findSystemNode = [] { return std::optional<NodeInstallation::SystemNode>(); };
        // Nor does an earlier case's system Node.js, kept in the shared manager's records.
        NodeVersionManager::shared().mergeIntoCache({});
    }
    void TearDown() override {
        // Comes first so that nothing waited for below depends on the marker. Tests that never
        // made the file are unaffected: remove then just returns false.
        QFile::remove(slowArchive + ".hold");
        // The listing a finished run asks for goes on in the background: one queued behind it ends after it.
        bool listed = false;
        NodeVersionManager::shared().fetchInstalledVersions([&listed](const NodeVersions&) { listed = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return listed; }, generous));
        // The checks every run starts go on in the background: they end before the fixture goes.
        for (const auto& record : NodeVersionManager::shared().cachedInstalledNodeVersions())
            ASSERT_TRUE(QTest::qWaitFor([&] { return !record->checkingForUpdates() && !record->isBusy(); }, generous));
    }

    // Returns a shared pointer, so a test that keeps it goes on reading the same record whatever
    // becomes of the screen's list. Null when no row has that major.
    static std::shared_ptr<NodeVersion> shownRecord(NvmScreen& screen, const QString& major) {
        for (const auto& record : screen.nodeVersions().versions())
            if (record->shortVersion() == major) return record;
        return nullptr;
    }
    // Uses an index into the record list as the table's row, so the table must show its rows in
    // the order of that list. Gives -1 for a major that is not listed.
    static int rowOf(NvmScreen& screen, const QString& major) {
        const NodeVersions& versions = screen.nodeVersions().versions();
        for (int i = 0; i < versions.size(); ++i)
            if (versions[i]->shortVersion() == major) return i;
        return -1;
    }
    // Column 0 holds the version label and column 1 the status cell. For an unknown major the row
    // is -1, the table has no widget there, and the result is null. The cast is unchecked, so
    // column 1 must hold nothing but TableRow widgets.
    static NvmScreen::TableRow* statusCell(NvmScreen& screen, const QString& major) {
        return static_cast<NvmScreen::TableRow*>(screen.table()->cellWidget(rowOf(screen, major), 1));
    }
    // Matches the whole caption, so "Install" does not find "Copy Installer Output". Null covers
    // both a missing row and a missing button, which lets the tests use it to show that a button
    // is absent or to wait until it appears. It does not look at visibility.
    static QPushButton* button(NvmScreen& screen, const QString& major, const QString& text) {
        NvmScreen::TableRow* cell = statusCell(screen, major);
        if (!cell) return nullptr;
        for (auto* b : cell->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }
    // The rows are counted as well as the loading flag, because the callers index into the table
    // right afterwards. isVisible also needs the page around the table to be the one on show.
    static bool tableShown(NvmScreen& screen) {
        return !screen.loadingNodeVersions() && screen.table()->rowCount() >= 5 && screen.table()->isVisible();
    }

    QString mirrorRoot, slowArchive;
    // Owned by the fixture, so the mirror still answers while TearDown waits for the background
    // work and stops existing only after that.
    std::unique_ptr<FakeNodeMirror> mirror;
};

TEST_F(NvmScreenTest, InstallingAMajorShowsItsVersionAndTwoRunsAccumulate) {
    // nvm is put in place before the screen is built; without it the screen would turn to the
    // install page once its check has answered.
    NodeInstallation::installNvm(QStringLiteral("/bin/bash"));
    NvmScreen screen;
    screen.resize(1000, 700);
    screen.show();
    EXPECT_EQ(screen.face(), NvmScreen::Face::main);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tableShown(screen); }, generous));
    // The supported majors, highest first, none installed.
    QStringList labels;
    for (int i = 0; i < screen.table()->rowCount(); ++i)
        labels << static_cast<QLabel*>(screen.table()->cellWidget(i, 0))->text();
    EXPECT_EQ(labels, (QStringList{"24", "22", "20", "18", "16"}));

    QPushButton* install = button(screen, "22", "Install");
    ASSERT_NE(install, nullptr);
    // Taken before the click, so the busy, finished and version checks below all concern the
    // record the button belongs to.
    const std::shared_ptr<NodeVersion> record = shownRecord(screen, "22");
    QTest::mouseClick(install, Qt::LeftButton);
    // Waiting for the start first matters: the record is idle before the click takes effect, so a
    // lone wait for "not busy" could succeed before the run has begun.
    ASSERT_TRUE(QTest::qWaitFor([&] { return record->isBusy(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !record->isBusy(); }, generous));
    // Only the major was asked for. The answer is the highest 22 in the list, without the leading
    // v of "v22.11.0".
    EXPECT_EQ(record->version(), "22.11.0");
    EXPECT_TRUE(record->isInstalled());
    EXPECT_TRUE(record->isFinished());
    EXPECT_EQ(static_cast<QLabel*>(screen.table()->cellWidget(rowOf(screen, "22"), 0))->text(), "22 (22.11.0)");
    // value(0) yields an empty string for an empty list, so a bare cell fails the comparison
    // instead of ending the program.
    EXPECT_EQ(statusCell(screen, "22")->shownItems().value(0), "Installed");
    EXPECT_TRUE(QFileInfo(NodeInstallation::nvmFolder() + "/versions/node/v22.11.0/bin/node").isExecutable());
    // The check every run starts finds the newest release installed: no Update.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return record->hasCheckedForUpdates() && !record->checkingForUpdates(); }, generous));
    EXPECT_FALSE(record->updateAvailable());
    EXPECT_EQ(button(screen, "22", "Update"), nullptr);

    // The row now says Installed, so the second run is started on the record itself.
    record->install();
    // Finished and idle may both still be true from the first run, so the wait also counts the
    // "Now using node" lines: one from the first run and one from the second make 2.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return record->isFinished() && !record->isBusy() && record->output().count("Now using node") == 2; },
        generous));
    EXPECT_TRUE(record->output().contains("v22.11.0 is already installed.")) << record->output().toStdString();
    // Counts the complete line, version and npm included. Two matches mean the second run's output
    // was added after the first one's and did not replace it.
    EXPECT_EQ(record->output().count("Now using node v22.11.0 (npm v10.9.0)"), 2) << record->output().toStdString();
}

// A run that fails (the mirror publishes no 24) says so and offers it again with nvm's output; the system's
// Node.js of a major nvm lacks is that major installed, with nothing to install or update over it.
TEST_F(NvmScreenTest, AFailedRunSaysSoAndOffersTryAgainAndTheSystemsNodeIsInstalled) {
    NodeInstallation::installNvm(QStringLiteral("/bin/bash"));
    // Replaces the empty answer SetUp gave, before the screen is built and asks for its listing.
    // The next SetUp puts the empty answer back.
    NodeVersionManager::shared().findSystemNode = [] {
        return std::optional<NodeInstallation::SystemNode>({"/usr/bin/node", "v18.19.0"});
    };
    NvmScreen screen;
    screen.resize(1000, 700);
    screen.show();
    // The order of the two conditions matters: shownRecord gives null while 18 is not listed, so
    // the table is checked before the record is used.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return tableShown(screen) && shownRecord(screen, "18")->isInstalled(); }, generous));
    EXPECT_EQ(static_cast<QLabel*>(screen.table()->cellWidget(rowOf(screen, "18"), 0))->text(), "18 (18.19.0)");
    // The whole list is compared, so an extra Install or Update button in this row would fail the
    // test.
    EXPECT_EQ(statusCell(screen, "18")->shownItems(), (QStringList{"Installed", "system"}));

    const std::shared_ptr<NodeVersion> record = shownRecord(screen, "24");
    QPushButton* install = button(screen, "24", "Install");
    ASSERT_NE(install, nullptr);
    QTest::mouseClick(install, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return record->isBusy(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !record->isBusy(); }, generous));
    EXPECT_TRUE(record->installFailed()) << record->output().toStdString();
    EXPECT_FALSE(record->isInstalled());
    EXPECT_EQ(statusCell(screen, "24")->shownItems(), (QStringList{"Failed", "Try Again", "Copy Installer Output"}));
    // Lets pending layout and paint events run, so that the picture shows the failed row. The
    // result of saving it is not checked; the image is there to be looked at.
    QTest::qWait(100);
    screen.grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/NvmScreenFailedRun.png"));
    // Try Again runs it again, and the failure is forgotten while it runs.
    QTest::mouseClick(button(screen, "24", "Try Again"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return record->isBusy(); }, 5000));
    EXPECT_FALSE(record->installFailed());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !record->isBusy(); }, generous));
    EXPECT_TRUE(record->installFailed());
}

TEST_F(NvmScreenTest, ASlowRunGainsStopWhichEndsItsGroupAndOffersTheOutput) {
    NodeInstallation::installNvm(QStringLiteral("/bin/bash"));
    // Must exist before the click, so that the run for 20 is still going when Stop is due. It
    // stays until TearDown removes it.
    writeText(slowArchive + ".hold", "");
    NvmScreen screen;
    screen.resize(1000, 700);
    screen.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tableShown(screen); }, generous));
    const std::shared_ptr<NodeVersion> record = shownRecord(screen, "20");
    QPushButton* install = button(screen, "20", "Install");
    ASSERT_NE(install, nullptr);
    QTest::mouseClick(install, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return record->isBusy(); }, 5000));
    // The exact list shows that a run that has just begun has no Stop button yet.
    EXPECT_EQ(statusCell(screen, "20")->shownItems(), QStringList{"spinner"});
    // Stop comes only after more than 10 seconds, as the next check confirms, so the 5 seconds
    // used for the start of a run would be too short here.
    ASSERT_TRUE(QTest::qWaitFor([&] { return button(screen, "20", "Stop") != nullptr; }, 30000));
    EXPECT_GT(record->installTimeInSeconds(), 10);
    // Read while the run is going and kept as a number for the check after Stop. Using it as a
    // group id relies on the shell having been started as the leader of its own process group.
    const qint64 group = record->process().task->processIdentifier();
    ASSERT_GT(group, 1);
    // Shows that the group has members before Stop; without this, the zero counted afterwards
    // would prove nothing.
    EXPECT_GT(liveProcessGroupMembers(group), 0);

    QPushButton* stop = button(screen, "20", "Stop");
    ASSERT_NE(stop, nullptr);
    QTest::mouseClick(stop, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !record->isBusy(); }, generous));
    EXPECT_TRUE(record->wasStopped());
    EXPECT_FALSE(record->isInstalled());
    // Counted as soon as the record is idle: by then the shell's children must have ended too, not
    // just the shell.
    EXPECT_EQ(liveProcessGroupMembers(group), 0);
    // A stopped run is not a failed one: the row offers Install again, where a failure shows
    // Failed and Try Again.
    EXPECT_EQ(statusCell(screen, "20")->shownItems(), (QStringList{"Install", "Copy Installer Output"}));
    // Shows that the run had reached the download before Stop, and that the text compared with the
    // clipboard below is not empty.
    ASSERT_TRUE(record->output().contains("Downloading and installing node v20.18.1..."))
        << record->output().toStdString();

    QPushButton* copy = button(screen, "20", "Copy Installer Output");
    ASSERT_NE(copy, nullptr);
    QTest::mouseClick(copy, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::clipboard()->text() == record->output(); }, 5000));
}

TEST_F(NvmScreenTest, AnotherLoginShellShowsTheUnsupportedShellPage) {
    // nvm is present, so the page that appears can only be due to the shell.
    NodeInstallation::installNvm(QStringLiteral("/bin/bash"));
    ShellStartup::userShellPath = [] { return QStringLiteral("/usr/bin/fish"); };
    NvmScreen screen;
    screen.show();
    // Read straight after show, with no wait: the shell is judged at once, unlike a missing nvm,
    // which the screen learns of later.
    EXPECT_EQ(screen.face(), NvmScreen::Face::unsupportedShell);
    auto* page = screen.findChild<QWidget*>("NvmUnsupportedShellPage");
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isVisible());
    bool documentation = false;
    for (auto* b : page->findChildren<QPushButton*>()) documentation = documentation || b->text() == "Documentation";
    EXPECT_TRUE(documentation);
    // Compares the path alone, so the test does not depend on the host of the address.
    EXPECT_EQ(NvmScreen::documentationURL().path(), "/docs/1/advanced-usage/node-versions");
}

TEST_F(NvmScreenTest, MissingNvmShowsTheInstallPageWhoseButtonInstallsIt) {
    NvmScreen screen;
    screen.show();
    // The main page with its spinner first, then the install page once the check has answered.
    EXPECT_EQ(screen.face(), NvmScreen::Face::main);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen.face() == NvmScreen::Face::install; }, generous));
    auto* page = screen.findChild<QWidget*>("NvmInstallPage");
    ASSERT_TRUE(page->isVisible());
    QPushButton* install = nullptr;
    for (auto* b : page->findChildren<QPushButton*>())
        if (b->text() == "Install NVM") install = b;
    ASSERT_NE(install, nullptr);
    QTest::mouseClick(install, Qt::LeftButton);
    // The face returns to main once the installation is over; the table is a second wait because
    // its rows are listed after that.
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen.face() == NvmScreen::Face::main; }, generous));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tableShown(screen); }, generous));
    // nvm went into the bundled folder and the lines into ~/.bashrc; nothing wrote ~/.bash_profile.
    EXPECT_TRUE(QFileInfo::exists(NodeInstallation::nvmFolder() + "/nvm.sh"));
    EXPECT_TRUE(QFileInfo::exists(QDir::homePath() + "/.bashrc"));
    EXPECT_FALSE(QFileInfo::exists(QDir::homePath() + "/.bash_profile"));
}

// Under Xvfb: the three faces as a person sees them.
TEST_F(NvmScreenTest, OnDisplay) {
    // Ends the test at once when Qt runs on another platform plugin. UnderXvfb is the test that
    // starts this one on a display.
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    // Built before installNvm is called below, because the install page appears only while nvm is
    // missing.
    NvmScreen missing;
    missing.resize(1000, 640);
    missing.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return missing.face() == NvmScreen::Face::install; }, generous));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&missing));
    missing.grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/NvmInstallPage.png"));

    NodeInstallation::installNvm(QStringLiteral("/bin/bash"));
    NvmScreen screen;
    screen.resize(1000, 640);
    screen.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tableShown(screen); }, generous));
    const std::shared_ptr<NodeVersion> record = shownRecord(screen, "22");
    QPushButton* install = button(screen, "22", "Install");
    ASSERT_NE(install, nullptr);
    QTest::mouseClick(install, Qt::LeftButton);
    // Idle alone would also hold before the click took effect, so the finished flag is part of the
    // condition.
    ASSERT_TRUE(QTest::qWaitFor([&] { return record->isFinished() && !record->isBusy(); }, generous));
    // The update check could still change the row, so the picture waits for it to end.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return record->hasCheckedForUpdates() && !record->checkingForUpdates(); }, generous));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    const QList<QLabel*> installed = statusCell(screen, "22")->findChildren<QLabel*>();
    // Exactly one label in the cell: a leftover or doubled status text would show up here.
    ASSERT_EQ(installed.size(), 1);
    EXPECT_EQ(installed[0]->text(), "Installed");
    EXPECT_TRUE(installed[0]->isVisible());
    screen.grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/NvmMainPage.png"));

    ShellStartup::userShellPath = [] { return QStringLiteral("/usr/bin/fish"); };
    NvmScreen fish;
    fish.resize(1000, 640);
    fish.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fish));
    fish.grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/NvmUnsupportedShellPage.png"));
    EXPECT_EQ(fish.face(), NvmScreen::Face::unsupportedShell);
}

// The text must match the suite and test name above; renaming either means changing it here. The
// suite is called NvmScreen because googletest does not let TEST and TEST_F share a suite name.
TEST(NvmScreen, UnderXvfb) { testing::runOnXvfb("NvmScreenTest.OnDisplay"); }

}  // namespace
}  // namespace plix
