// The five pages as the application's settings window shows them, on a real X display: each pane opens with its
// page, and a screenshot of each lands beside the build.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTest>
#include <QVBoxLayout>

#include "app/settings/SettingsWindow.h"
#include "app/settings/pages/AboutScreen.h"
#include "app/settings/pages/AdvancedScreen.h"
#include "app/settings/pages/DebugSettingsScreen.h"
#include "app/settings/pages/MailSettingsScreen.h"
#include "app/settings/pages/ShortcutScreen.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/shortcuts/GlobalShortcuts.h"
#include "tests/support/TempHome.h"
#include "tests/support/XvfbChild.h"

namespace plix {
namespace {

TEST(SettingsPagesOnDisplay, EachPaneOpensItsPage) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    platform::UserDefaults defaults(QString::fromStdString(plix::testing::makeTempDir("defaults")) + "/d.plist");
    platform::shortcuts::GlobalShortcuts shortcuts(defaults);
    shortcuts.setShortcut("showSites", QKeySequence("Ctrl+Alt+S"));
    const QList<SettingsPane> made{makeAdvancedSettingsPane(), makeMailSettingsPane(), makeDebugSettingsPane(),
                                   makeShortcutsSettingsPane(shortcuts), makeAboutSettingsPane()};
    const QStringList identifiers{"advanced", "mails", "debug", "shortcuts", "about"};
    const QStringList pages{"AdvancedScreen", "MailSettingsScreen", "DebugSettingsScreen", "ShortcutScreen", "AboutScreen"};
    QList<SettingsPane> panes = settingsPanes();
    for (SettingsPane& pane : panes)
        for (const SettingsPane& mine : made)
            if (pane.identifier == mine.identifier) pane = mine;
    QWidget window;
    window.resize(1000, 700);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* content = new SettingsWindowContent(&window, panes);
    layout->addWidget(content);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (int i = 0; i < identifiers.size(); ++i) {
        SCOPED_TRACE(identifiers[i].toStdString());
        EXPECT_EQ(made[i].identifier, identifiers[i]);
        content->select(identifiers[i]);
        QWidget* page = content->page(identifiers[i]);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->objectName(), pages[i]);
        EXPECT_TRUE(page->isVisible());
        QTest::qWait(50);
        window.grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/settings-") + identifiers[i] + QStringLiteral(".png"));
    }
}

TEST(SettingsPages, UnderXvfb) { plix::testing::runOnXvfb("SettingsPagesOnDisplay.*"); }

}  // namespace
}  // namespace plix
