// Settings → About: the version line, the click burst on the icon (on a clock the test moves), the developer
// sheet's switch, reset and tour buttons, and the links.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "app/foundation/AppState.h"
#include "app/settings/pages/AboutScreen.h"
#include "app/settings/pages/SettingsPageParts.h"
#include "app/settings/pages/tests/PagesFixture.h"
#include "app/settings/tests/ManualClock.h"
#include "app/onboarding/whatsnew/WhatsNewWindowManager.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using plix::testing::ManualClock;

// Both parts are needed for a version line, and an empty build counts as a missing one. The
// running build's own line is checked only by its start, since its numbers change.
TEST(AboutVersionLine, BothPartsOrUnknown) {
    struct Case {
        std::optional<QString> version, build;
        const char* line;
    };
    const Case cases[] = {
        {"1.0.0", "7", "Version: 1.0.0 (Build: 7)"},     {"1.0.0", std::nullopt, "Unknown Version"},
        {std::nullopt, "7", "Unknown Version"},          {"1.0.0", "", "Unknown Version"},
        {std::nullopt, std::nullopt, "Unknown Version"},
    };
    for (const Case& c : cases) EXPECT_EQ(aboutVersionLine(c.version, c.build), c.line);
    EXPECT_TRUE(buildVersionLine().startsWith("Version: ")) << buildVersionLine().toStdString();
}

// Gives each test a visible screen on a clock that moves only when told, with a defaults file in a
// temporary directory. AppState is shared by the whole process, so debug mode is switched off
// before and after each test to keep one from affecting the next.
class AboutPage : public ::testing::Test {
protected:
    AboutPage() : defaults(QString::fromStdString(plix::testing::makeTempDir("defaults")) + "/d.plist") {
        AppState::shared().setDebugModeEnabled(false);
        screen = std::make_unique<AboutScreen>(AppState::shared(), defaults, clock, tour,
                                               QStringLiteral("Version: 1 (Build: 2)"));
        screen->resize(800, 600);
        screen->show();
    }
    ~AboutPage() override {
        // The screen was given the clock, the tour and the defaults, so it is destroyed before any
        // of them is reset or goes away.
        screen.reset();
        AppState::shared().setDebugModeEnabled(false);
        tour.resetForTesting();
    }
    // The clock moves after each click, the last one included: when click(9) returns, 100 ms have
    // already passed since the ninth click.
    void click(int times, int apart = 100) {
        for (int i = 0; i < times; ++i) {
            QTest::mouseClick(screen->icon(), Qt::LeftButton);
            clock.advance(apart);
        }
    }

    ManualClock clock;
    // The factory returns a bare widget as the tour's content and the second callback does
    // nothing, so the tests deal with the window alone.
    WhatsNewWindowManager tour{{[](WhatsNewRelease, WhatsNewWindowManager&) { return new QWidget; }, [](bool) {}}};
    platform::UserDefaults defaults;
    std::unique_ptr<AboutScreen> screen;
};

// Follows the click counter through a broken burst, a complete one and the clicks after it, then
// closes the sheet.
TEST_F(AboutPage, TheTenthQuickClickOpensTheSheetAndAPauseStartsCountingAgain) {
    EXPECT_EQ(screen->versionLabel()->text(), "Version: 1 (Build: 2)");
    click(9);
    EXPECT_EQ(screen->iconClicks(), 9);
    EXPECT_EQ(screen->debugSheet(), nullptr);
    // 0.5 s of silence after the ninth ends the burst; this click is the first of a new one.
    clock.advance(400);
    // The 100 ms from click(9) and these 400 ms make exactly 500, so the limit itself already ends
    // the burst.
    EXPECT_EQ(screen->iconClicks(), 0);
    click(1);
    EXPECT_EQ(screen->iconClicks(), 1);
    EXPECT_EQ(screen->debugSheet(), nullptr);
    // Gaps of 499 ms stay just below the limit. With the click before them these eight make nine,
    // so the next one is the tenth.
    click(8, 499);
    EXPECT_EQ(screen->debugSheet(), nullptr);
    click(1);
    ASSERT_NE(screen->debugSheet(), nullptr);
    EXPECT_TRUE(screen->debugSheet()->isVisible());
    click(3);
    // Three more clicks while the sheet is open must not stack a second dialog.
    EXPECT_EQ(screen->findChildren<QDialog*>().size(), 1);
    screen->debugSheet()->findChild<QPushButton*>("debugSheetDone")->click();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // A deferred deletion waits for an event loop, and the test runs none, so it is delivered by
    // hand before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(screen->debugSheet(), nullptr);
}

// Works through the sheet's controls in one sitting: the debug switch, the reset button and the
// tour buttons.
TEST_F(AboutPage, TheSheetSwitchesDebugModeResetsTheTourAndOpensItOnce) {
    EXPECT_FALSE(screen->debugLabel()->isVisibleTo(screen.get()));
    click(10);
    QDialog* sheet = screen->debugSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->findChild<QCheckBox*>("debugModeSwitch")->click();
    EXPECT_TRUE(AppState::shared().debugModeEnabled());
    // The switch writes to the standard defaults, not to the file handed to the screen, so both
    // the state and the stored value are checked.
    EXPECT_TRUE(platform::UserDefaults::standard().boolean("debugModeEnabled"));
    EXPECT_TRUE(screen->debugLabel()->isVisibleTo(screen.get()));
    EXPECT_EQ(screen->debugLabel()->text(), "Debug Mode Enabled");
    sheet->findChild<QCheckBox*>("debugModeSwitch")->click();
    EXPECT_FALSE(screen->debugLabel()->isVisibleTo(screen.get()));

    // Reset with nothing stored is quiet; with a value it goes.
    sheet->findChild<QPushButton*>("whatsNewReset")->click();
    // The reset acts on the defaults handed to the screen, so the value is planted there.
    defaults.set("whats_new_last_seen_version", QStringLiteral("2.4"));
    sheet->findChild<QPushButton*>("whatsNewReset")->click();
    EXPECT_FALSE(defaults.contains("whats_new_last_seen_version"));

    sheet->findChild<QPushButton*>("whatsNew2.0")->click();
    ASSERT_NE(tour.window(), nullptr);
    WhatsNewWindow* first = tour.window();
    // 1280 × 760, or the size that fits a smaller screen (the test screen is 800 points wide).
    EXPECT_EQ(first->size(), QSize(1280, 760).boundedTo(QGuiApplication::primaryScreen()->availableGeometry().size()));
    EXPECT_EQ(first->release(), WhatsNewRelease::tour);
    // Open already: brought to the front, on the release it shows; neither path records a version.
    sheet->findChild<QPushButton*>("whatsNew2.1")->click();
    EXPECT_EQ(tour.window(), first);
    EXPECT_EQ(first->release(), WhatsNewRelease::tour);
    first->close();
    // Until the deletion is delivered the old window may still be found, and the next button would
    // raise it instead of opening its own release.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(tour.window(), nullptr);
    sheet->findChild<QPushButton*>("whatsNew2.4")->click();
    ASSERT_NE(tour.window(), nullptr);
    EXPECT_EQ(tour.window()->release(), WhatsNewRelease::runtimes);
    // Opening the tour by hand must leave no trace: no version is stored in the standard defaults
    // and this launch does not count as having shown it.
    EXPECT_FALSE(platform::UserDefaults::standard().contains("whats_new_last_seen_version"));
    EXPECT_FALSE(tour.didShowThisLaunch());
}

// Changes the stored address while the screen is open, which shows that the buttons read it at the
// click and not at construction.
TEST_F(AboutPage, TheLinksFollowTheSiteAddressAndOneThatDoesNotParseOpensNothing) {
    plix::testing::OpenedLinks links;
    platform::UserDefaults& standard = platform::UserDefaults::standard();
    standard.set(productWebsiteDefaultsKey, QStringLiteral("https://example.test/"));
    screen->acknowledgementsButton()->click();
    screen->websiteButton()->click();
    // The base ends in a slash, yet each link has just one slash before its path.
    EXPECT_EQ(links.urls,
              (QList<QUrl>{QUrl("https://example.test/acknowledgements"), QUrl("https://example.test/?ref=plix")}));
    // A space in the host fails strict parsing, and plain words carry neither scheme nor host.
    for (const char* broken : {"https://exa mple.test", "not an address", ""}) {
        standard.set(productWebsiteDefaultsKey, QString::fromLatin1(broken));
        screen->websiteButton()->click();
    }
    // Still the two links from before the loop, so none of the broken addresses was opened.
    EXPECT_EQ(links.urls.size(), 2);
    // The standard defaults outlive this test, so the key is removed for those that follow.
    standard.remove(productWebsiteDefaultsKey);
}

}  // namespace
}  // namespace plix
