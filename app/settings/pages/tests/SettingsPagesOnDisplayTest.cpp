// The five pages as the application's settings window shows them, on a real X display: each pane opens with its
// page, and a screenshot of each lands beside the build.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTest>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QVBoxLayout>

#include "app/base/TessikConfig.h"

#include "app/settings/SettingsWindow.h"
#include "app/settings/tests/StandInSettingsPanes.h"
#include "app/onboarding/whatsnew/WhatsNewWindowManager.h"
#include "app/settings/pages/AboutScreen.h"
#include "app/foundation/tests/StandInBootstrap.h"
#include "app/settings/pages/AdvancedScreen.h"
#include "app/settings/pages/DebugSettingsScreen.h"
#include "app/settings/pages/FeatureSettingsScreen.h"
#include "app/settings/pages/GeneralSettingsScreen.h"
#include "app/settings/pages/MailSettingsScreen.h"
#include "app/settings/pages/ShortcutScreen.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/shortcuts/GlobalShortcuts.h"
#include "tests/support/RecordingSettingsNavigator.h"
#include "tests/support/TempHome.h"
#include "tests/support/XvfbChild.h"
#include "app/api/InternalAPIServer.h"
#include "app/insights/tests/TestInsightsPipeline.h"

namespace plix {
namespace {

// Meant to run in the child process that the last test of this file starts, where Qt draws on an X
// server.
TEST(SettingsPagesOnDisplay, EachPaneOpensItsPage) {
    // On another platform plugin, such as offscreen, the test ends here before anything is built.
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    platform::UserDefaults defaults(QString::fromStdString(plix::testing::makeTempDir("defaults")) + "/d.plist");
    platform::shortcuts::GlobalShortcuts shortcuts(defaults);
    // Stored before the page is made, so the shortcuts screenshot has one row filled in.
    shortcuts.setShortcut("showSites", QKeySequence("Ctrl+Alt+S"));
    TessikConfig config = TessikConfig::defaults();
    config.paths = {QDir::homePath() + "/Plix/", "/srv/www/", TessikConfig::folder() + "Sites/"};
    // The configuration is written and closed before any pane is made; closing flushes it, so a
    // page that loads it finds the whole file.
    QFile file(TessikConfig::folder() + "config.json");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(config.encode());
    file.close();
    plix::testing::RecordingSettingsNavigator settings;
    SettingsPaneMakers panes = plix::testing::standInSettingsPanes();
    const Bootstrap bootstrap = plix::testing::standInBootstrap();
    InternalAPIServer api(plix::testing::unreadInsightsPipeline(), nullptr);
    // The makers hold references to locals of this test. Those locals are declared before the
    // window and so outlive it and the pages inside it.
    panes.advanced = [&api, &bootstrap] { return makeAdvancedSettingsPane(api, bootstrap); };
    panes.mails = makeMailSettingsPane;
    panes.debug = makeDebugSettingsPane;
    panes.shortcuts = [&shortcuts] { return makeShortcutsSettingsPane(shortcuts); };
    WhatsNewWindowManager whatsNew({[](WhatsNewRelease, WhatsNewWindowManager&) { return new QWidget; }, [](bool) {}});
    panes.about = [&whatsNew] { return makeAboutSettingsPane(whatsNew); };
    panes.general = [] {
        return makeGeneralSettingsPane({[] { return true; }, [](bool) {}}, [] {
            auto* integrations = new QLabel(QStringLiteral("Integrations"));
            // The check at the end finds the widget by this name.
            integrations->setObjectName(QStringLiteral("IntegrationsContent"));
            return integrations;
        });
    };
    panes.features = [&settings] { return makeFeatureSettingsPane(settings); };
    // Matched by index with the list below, so both must keep the same order and length: "mails"
    // at 1 goes with "MailSettingsScreen" at 1.
    const QStringList identifiers{"advanced", "mails", "debug", "shortcuts", "about", "general", "features"};
    const QStringList pages{"AdvancedScreen", "MailSettingsScreen",    "DebugSettingsScreen",  "ShortcutScreen",
                            "AboutScreen",    "GeneralSettingsScreen", "FeatureSettingsScreen"};
    QWidget window;
    window.resize(1000, 700);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* content = new SettingsWindowContent(&window, panes, [] { return false; });
    layout->addWidget(content);
    window.show();
    // Visibility and screenshots mean little until the X server has shown the window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (int i = 0; i < identifiers.size(); ++i) {
        SCOPED_TRACE(identifiers[i].toStdString());
        content->select(identifiers[i]);
        QWidget* page = content->page(identifiers[i]);
        // Stops before a missing page is dereferenced; the trace names the pane concerned.
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->objectName(), pages[i]);
        EXPECT_TRUE(page->isVisible());
        // Runs the event loop for a moment so that layout and painting settle before the grab.
        QTest::qWait(50);
        // The output folder is a string literal set by the build and joined at compile time; the
        // first picture is settings-advanced.png.
        window.grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/settings-") + identifiers[i] + QStringLiteral(".png"));
    }
    // The two sub-pages reached from the General and Features panes.
    content->select("features");
    // Goes through the free function rather than the page itself. The page it leads to carries the
    // object name "FeaturePage-dumps", although the destination is called insights.
    openFeatureDestination(FeatureSettingsPage::insights);
    QTest::qWait(50);
    EXPECT_EQ(content->page("features")->findChild<QWidget*>("FeaturePage-dumps")->isVisible(), true);
    window.grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/settings-features-insights.png"));
    content->select("general");
    // The cast relies on the general pane being the real screen, which the loop above has checked
    // by its object name.
    qobject_cast<GeneralSettingsScreen*>(content->page("general"))->openIntegrations();
    QTest::qWait(50);
    auto* integrations = content->page("general")->findChild<QWidget*>("IntegrationsContent");
    // Needed before the visibility check, since findChild returns null when the sub-page was not
    // built.
    ASSERT_NE(integrations, nullptr);
    EXPECT_TRUE(integrations->isVisible());
    window.grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/settings-general-integrations.png"));
}

// Starts the display test on its own X server. The filter names the suite SettingsPagesOnDisplay
// and does not match this suite, so the child cannot start itself again.
TEST(SettingsPages, UnderXvfb) { plix::testing::runOnXvfb("SettingsPagesOnDisplay.*"); }

}  // namespace
}  // namespace plix
