// Settings → Shortcuts: the eight rows in their order, recording on the page with the keys then typed on a virtual
// X display while another program has the focus, clearing, and the combinations after a restart.
#include <gtest/gtest.h>

#include <QScrollBar>

#include <QApplication>
#include <QHeaderView>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include "app/settings/pages/ShortcutScreen.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/tests/StandInWindowContents.h"
#include "app/shell/ShellShortcuts.h"
#include "app/shell/ShellWindows.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/shortcuts/GlobalShortcuts.h"
#include "tests/support/TempHome.h"
#include "tests/support/VirtualDisplay.h"

namespace plix {
namespace {

using platform::shortcuts::GlobalShortcuts;
using plix::testing::spinEventsUntil;

TEST(ShortcutsPage, EightEmptyRowsInOrderAndWithoutAFacilityTheyAreOffWithANote) {
    platform::UserDefaults defaults(QString::fromStdString(plix::testing::makeTempDir("defaults")) + "/d.plist");
    GlobalShortcuts none(defaults, nullptr);
    ShortcutScreen screen(none);
    screen.resize(800, 600);
    screen.show();
    const QStringList names{"openLastSiteInMarrowby",
                            "openLastSiteInTerminal",
                            "showSites",
                            "openDumps",
                            "toggleDumps",
                            "clearDumps",
                            "openMails",
                            "createSite"};
    QTableWidget* table = screen.table();
    ASSERT_EQ(table->rowCount(), 8);
    EXPECT_EQ(table->horizontalHeaderItem(0)->text(), "Type");
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(), "Shortcut");
    EXPECT_GE(table->columnWidth(0), 250);
    // At the pane's minimum width the table fits: each recorder is whole, and the table does not scroll sideways.
    QTest::qWait(50);
    int widest = 0;
    for (int row = 0; row < 8; ++row) widest = std::max(widest, table->cellWidget(row, 1)->sizeHint().width());
    EXPECT_GE(table->columnWidth(1), widest);
    EXPECT_LE(table->columnWidth(0) + table->columnWidth(1), table->viewport()->width());
    EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
    EXPECT_EQ(table->item(2, 0)->text(), "Open Sites List:");
    EXPECT_EQ(table->item(3, 0)->text(), "Open Insights:");
    for (int row = 0; row < 8; ++row) {
        auto* recorder = qobject_cast<ShortcutRecorder*>(table->cellWidget(row, 1));
        ASSERT_NE(recorder, nullptr);
        EXPECT_EQ(recorder->objectName(), names[row]);
        EXPECT_TRUE(recorder->editor()->keySequence().isEmpty()) << names[row].toStdString();
    }
    // Every name has its action in the shell.
    QStringList registered;
    for (const ShellShortcut& shortcut : shellShortcuts()) registered << shortcut.name;
    registered.sort();
    QStringList listed = names;
    listed.sort();
    EXPECT_EQ(listed, registered);
    ASSERT_NE(screen.note(), nullptr);
    EXPECT_EQ(screen.note()->objectName(), "shortcutsUnavailable");
    EXPECT_FALSE(table->isEnabled());
}

TEST(ShortcutsPage, APlainKeyIsRefusedWithAReasonAndKeepsTheStoredCombination) {
    platform::UserDefaults defaults(QString::fromStdString(plix::testing::makeTempDir("defaults")) + "/d.plist");
    GlobalShortcuts none(defaults, nullptr);
    ShortcutRecorder recorder(none, "createSite");
    recorder.editor()->setKeySequence(QKeySequence("Ctrl+Shift+N"));
    EXPECT_EQ(none.shortcut("createSite"), QKeySequence("Ctrl+Shift+N"));
    recorder.editor()->setKeySequence(QKeySequence("N"));
    EXPECT_EQ(none.shortcut("createSite"), QKeySequence("Ctrl+Shift+N"));
    EXPECT_EQ(recorder.editor()->keySequence(), QKeySequence("Ctrl+Shift+N"));
    EXPECT_TRUE(recorder.note()->isVisibleTo(&recorder));
    EXPECT_EQ(recorder.note()->text(), "Add Ctrl, Alt or Super");
}

class ShortcutsOnDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        if (const QString missing = plix::testing::VirtualDisplay::missingProgram(); !missing.isEmpty())
            GTEST_SKIP() << missing.toStdString() << " is needed (scripts/install-deps.sh)";
        if (QStandardPaths::findExecutable("xmessage").isEmpty()) GTEST_SKIP() << "xmessage is needed (x11-utils)";
        ASSERT_FALSE(screen.start().isEmpty()) << screen.errors().toStdString();
        launch();
    }
    void TearDown() override { plix::testing::endProcess(other); }

    // The application as at a start: the facility reads the stored combinations, the delegate attaches its actions.
    void launch() {
        page.reset();
        delegate.reset();
        shortcuts.reset();
        shortcuts = std::make_unique<GlobalShortcuts>(defaults, platform::shortcuts::makeX11Backend(screen.display()));
        delegate = std::make_unique<AppDelegate>(defaults, QStringList{}, plix::testing::standInWindowContents(),
                                                 collaborators.collaborators());
        registerShellShortcuts(*shortcuts, *delegate, plix::testing::standInInternalApi());
        page = std::make_unique<ShortcutScreen>(*shortcuts);
        page->show();
        QCoreApplication::processEvents();
    }
    void record(const QString& name, int key) {
        QKeySequenceEdit* editor = page->recorder(name)->editor();
        // The recorder takes keys while it has the focus, as after a click into it.
        QApplication::setActiveWindow(page.get());
        editor->setFocus();
        QTest::keyClick(editor, key, Qt::ControlModifier | Qt::AltModifier);
        // The recorder hands the combination over when the recording ends, a moment after the keys.
        ASSERT_TRUE(spinEventsUntil([&] { return shortcuts->shortcut(name).has_value(); }));
        // The keys are bound again on the next turn.
        QCoreApplication::processEvents();
    }
    void press(const QString& keys) { ASSERT_TRUE(screen.press(keys)) << keys.toStdString(); }
    // Another program's window on the display, holding the keyboard focus.
    void focusAnotherProgram() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", screen.display());
        other.setProcessEnvironment(environment);
        other.start("xmessage", {"-name", "plixOther", "another program"});
        ASSERT_TRUE(other.waitForStarted(10000));
        QProcess focus;
        focus.setProcessEnvironment(environment);
        ASSERT_TRUE(spinEventsUntil([&] {
            focus.start("xdotool", {"search", "--sync", "--classname", "plixOther", "windowfocus", "--sync"});
            focus.waitForFinished(10000);
            return focus.exitStatus() == QProcess::NormalExit && focus.exitCode() == 0;
        }));
    }

    plix::testing::VirtualDisplay screen;
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    QProcess other;
    std::unique_ptr<GlobalShortcuts> shortcuts;
    plix::testing::StandInCollaborators collaborators;
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<ShortcutScreen> page;
};

TEST_F(ShortcutsOnDisplay, ARecordedCombinationOpensTheSitesWindowFromAnotherProgramUntilClearedAndAfterARestart) {
    focusAnotherProgram();
    record("showSites", Qt::Key_S);
    EXPECT_EQ(shortcuts->shortcut("showSites"), QKeySequence("Ctrl+Alt+S"));
    EXPECT_EQ(page->recorder("showSites")->editor()->keySequence(), QKeySequence("Ctrl+Alt+S"));
    press("ctrl+alt+s");
    ASSERT_TRUE(spinEventsUntil([&] { return delegate->sitesWindow() && delegate->sitesWindow()->isVisible(); }));
    delegate->sitesWindow()->close();

    // Cleared, the keys do nothing: the mail shortcut pressed after them acts, the sites window stays shut.
    record("openMails", Qt::Key_M);
    page->recorder("showSites")->clearButton()->click();
    EXPECT_FALSE(shortcuts->shortcut("showSites"));
    QCoreApplication::processEvents();
    press("ctrl+alt+s");
    press("ctrl+alt+m");
    ASSERT_TRUE(spinEventsUntil([&] { return delegate->mailWindow() && delegate->mailWindow()->isVisible(); }));
    // (A closed Applications window is gone until it is asked for again.)
    EXPECT_TRUE(!delegate->sitesWindow() || !delegate->sitesWindow()->isVisible());

    // A new start finds the combination stored under its name, on the page and on the keys.
    record("showSites", Qt::Key_S);
    launch();
    EXPECT_EQ(page->recorder("showSites")->editor()->keySequence(), QKeySequence("Ctrl+Alt+S"));
    EXPECT_EQ(page->recorder("openMails")->editor()->keySequence(), QKeySequence("Ctrl+Alt+M"));
    EXPECT_TRUE(page->recorder("createSite")->editor()->keySequence().isEmpty());
    press("ctrl+alt+s");
    ASSERT_TRUE(spinEventsUntil([&] { return delegate->sitesWindow() && delegate->sitesWindow()->isVisible(); }));
}

}  // namespace
}  // namespace plix
