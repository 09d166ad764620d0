/*
 * Drives the settings window's parts as a user would and checks what they show: history buttons,
 * page views, disclosure rows, intro cards, and the window content that switches panes. The window
 * tests pass a table of plain pages, so a pane is recognised by its object name while the real
 * switching code runs. Control enters through the host window's "pane" property or select(), and
 * comes out as the current pane, the page and the window title. The page view test reads the
 * process-wide history, whereas the button test builds its own. Static assertions and death tests
 * cover tables that must not compile or must not start.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <type_traits>

#include "app/settings/SettingsNavigationHistory.h"
#include "app/settings/SettingsPageComponents.h"
#include "app/settings/SettingsPageView.h"
#include "app/settings/SettingsPanel.h"
#include "app/settings/SettingsSidebarSearch.h"
#include "app/settings/SettingsWindow.h"
#include "app/settings/tests/StandInSettingsPanes.h"

namespace plix {
namespace {

// Handed over where the window content requires a dictation check but the test does not depend on
// the answer.
const auto noDictation = [] { return false; };

TEST(SettingsHistoryControl, ButtonsFollowTheirStacks) {
    SettingsNavigationHistory history;
    SettingsHistoryControl control(history);
    EXPECT_FALSE(control.backButton()->isEnabled());
    // The button exposes its state as an opacity as well: about 0.35 while disabled and 0.7 while
    // enabled. The tolerance absorbs rounding.
    EXPECT_NEAR(control.backButton()->property("iconAlpha").toReal(), 0.35, 0.01);
    // The first place has nothing behind it, so it takes a second one before Back has somewhere to
    // go.
    history.navigate({"general", {}, {}, {}});
    history.navigate({"ai", {}, {}, {}});
    EXPECT_TRUE(control.backButton()->isEnabled());
    EXPECT_NEAR(control.backButton()->property("iconAlpha").toReal(), 0.7, 0.01);
    EXPECT_FALSE(control.forwardButton()->isEnabled());
    EXPECT_EQ(control.height(), 34);
    control.show();
    QTest::mouseClick(control.backButton(), Qt::LeftButton);
    EXPECT_EQ(history.current()->pane, "general");
    EXPECT_FALSE(control.backButton()->isEnabled());
    EXPECT_TRUE(control.forwardButton()->isEnabled());
    // A disabled button does nothing.
    QTest::mouseClick(control.backButton(), Qt::LeftButton);
    // After one step back from "ai", the current place is "general" and the forward stack holds
    // just "ai". A click that still got through would change one of the two.
    EXPECT_EQ(history.current()->pane, "general");
    EXPECT_EQ(history.forwardStack().size(), 1);
}

TEST(SettingsPageView, OnlyTheFirstPageShownSeedsTheHistory) {
    auto& history = SettingsNavigationHistory::shared();
    // The shared history may hold places from other tests of this process; seeding matters only when empty.
    const auto before = history.current();
    // The last argument is the place this page offers to the history, which takes it only while it
    // holds none.
    SettingsPageView about({}, nullptr, "About", "about", {"about", {}, {}, {}});
    about.show();
    // Stops here when nothing was seeded, because the next line dereferences the current place.
    ASSERT_TRUE(history.current());
    // Gives "about" when this test runs alone, or the earlier pane when another test has already
    // navigated. That keeps the result independent of test order.
    EXPECT_EQ(history.current()->pane, before ? before->pane : QString("about"));
    const auto seeded = history.current();
    SettingsPageViewWithoutPadding runtimes({}, nullptr, "runtimes");
    runtimes.show();
    EXPECT_EQ(history.current(), seeded);
    // "about" is the last row of the sidebar, and it is marked from the pane identifier given to
    // the page, not from the history.
    EXPECT_TRUE(about.sidebar()->rows().last()->isActive());
}

TEST(SettingsPageComponents, DisclosureRowsAndIntroCardIcons) {
    SettingsDisclosureRow row(new QLabel("More"), QString("Help"), nullptr, new QLabel("Inside"));
    row.show();
    EXPECT_FALSE(row.isExpanded());
    EXPECT_EQ(row.chevronSymbol(), "chevron.right");
    // Aims near the top left corner instead of the default centre.
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_TRUE(row.isExpanded());
    EXPECT_EQ(row.chevronSymbol(), "chevron.down");
    EXPECT_TRUE(row.findChild<QLabel*>(QString(), Qt::FindChildrenRecursively));
    // toggle() flips the state without a click, so after the opening click it closes the row
    // again.
    row.toggle();
    EXPECT_FALSE(row.isExpanded());

    const QList<QColor> grey{Qt::gray, Qt::darkGray};
    // The three cards walk the icon's fallback order: artwork found by name gives 26 by 26,
    // missing artwork with a symbol gives the symbol at 24 by 24, and neither gives a null icon,
    // not a placeholder.
    SettingsIntroCard asset("T", "D", QString("GeneralIcon"), std::nullopt, grey);
    SettingsIntroCard fallback("T", "D", QString("NoSuchArtwork"), QString("sparkles"), grey);
    SettingsIntroCard neither("T", "D", QString("NoSuchArtwork"), std::nullopt, grey);
    EXPECT_EQ(asset.icon().size(), QSize(26, 26));
    EXPECT_EQ(fallback.icon().size(), QSize(24, 24));
    EXPECT_TRUE(neither.icon().isNull());
}

TEST(SettingsWindowContent, ShowsTheAskedPaneAndMakesEachPageOnce) {
    QWidget window;
    // Set before the content is built, so this covers the starting pane; the later calls cover a
    // change while the content exists.
    window.setProperty("pane", "shortcuts");
    SettingsWindowContent content(&window, plix::testing::standInSettingsPanes(), noDictation);
    EXPECT_EQ(content.currentPane(), "shortcuts");
    ASSERT_NE(content.page("shortcuts"), nullptr);
    EXPECT_EQ(content.page("shortcuts")->objectName(), "StandIn-shortcuts");
    EXPECT_EQ(window.windowTitle(), "Shortcuts");
    // Pages are made on first showing, so a pane nobody has asked for has a null page. Callers of
    // page() must allow for that.
    EXPECT_EQ(content.page("general"), nullptr);
    window.setProperty("pane", "about");
    EXPECT_EQ(content.currentPane(), "about");
    // Keeps the pointer across a visit to another pane: coming back must show the same widget, not
    // a newly made one.
    QWidget* shortcuts = content.page("shortcuts");
    window.setProperty("pane", "shortcuts");
    EXPECT_EQ(content.page("shortcuts"), shortcuts);
    // An unknown name is ignored, and the pane shown before stays.
    window.setProperty("pane", "no-such-pane");
    EXPECT_EQ(content.currentPane(), "shortcuts");
    // The order matters as well as the names, since the next test pairs identifiers with titles by
    // position.
    EXPECT_EQ(settingsPaneIdentifiers(), (QStringList{"general", "runtimes", "ai", "ravlin", "mails", "dumps", "debug",
                                                      "services", "features", "shortcuts", "advanced", "about"}));
}

// Every slot of the table is the pane of its name: each is shown with its own page and title.
TEST(SettingsWindowContent, EveryPaneOfTheTableIsMadeFromItsOwnMaker) {
    QWidget window;
    SettingsWindowContent content(&window, plix::testing::standInSettingsPanes(), noDictation);
    // With no "pane" property on the window, the content starts at "general".
    EXPECT_EQ(content.currentPane(), "general");
    // Listed in the order of settingsPaneIdentifiers(). Titles can differ from identifiers: index
    // 3 is "ravlin" with the title "Sharing", and index 5 is "dumps" with "Insights".
    const QStringList titles{"General",  "Runtimes", "AI",       "Sharing",   "Mail",     "Insights",
                             "Debugger", "Services", "Features", "Shortcuts", "Advanced", "About"};
    const QStringList identifiers = settingsPaneIdentifiers();
    // Must hold before the loop, which indexes both lists with the same number.
    ASSERT_EQ(identifiers.size(), titles.size());
    for (qsizetype i = 0; i < identifiers.size(); ++i) {
        SCOPED_TRACE(identifiers[i].toStdString());
        content.select(identifiers[i]);
        EXPECT_EQ(content.currentPane(), identifiers[i]);
        ASSERT_NE(content.page(identifiers[i]), nullptr);
        EXPECT_EQ(content.page(identifiers[i])->objectName(), "StandIn-" + identifiers[i]);
        EXPECT_EQ(window.windowTitle(), titles[i]);
        EXPECT_EQ(knownSettingsPane(identifiers[i]).title, titles[i]);
    }
    EXPECT_FALSE(isSettingsPane("sites"));
    // Looking up an unknown pane returns one with an empty identifier, so callers can test for
    // that.
    EXPECT_TRUE(knownSettingsPane("sites").identifier.isEmpty());
}

// A sidebar's search offers the dictation entry where the settings window it is shown in says this system can
// dictate, asking it only for a query that finds the entry; a sidebar outside a settings window offers none.
TEST(SettingsWindowContent, ItsSidebarSearchesOfferDictationWhereTheWindowSaysSo) {
    for (const bool available : {true, false}) {
        SCOPED_TRACE(available);
        // Declared before the content, whose callback captures it by reference, so that it
        // outlives the callback.
        int asked = 0;
        QWidget window;
        SettingsWindowContent content(&window, plix::testing::standInSettingsPanes(), [&] {
            ++asked;
            return available;
        });
        QWidget paneList, outside;
        const auto studioOn = [] { return true; };
        content.select("general");
        // The parent widget decides the outcome: this search sits in a page of the settings window
        // and can reach its callback, while the one below has a parent outside it.
        auto* inPage = new SettingsSidebarSearch(&paneList, studioOn, SettingsSearchHighlighter::shared(),
                                                 content.page("general"));
        SettingsSidebarSearch alone(new QWidget, studioOn, SettingsSearchHighlighter::shared(), &outside);
        // "port" finds entries, but not the dictation one, so the window must not have been asked
        // yet.
        for (SettingsSidebarSearch* search : {inPage, &alone}) search->field()->setText("port");
        EXPECT_EQ(asked, 0);
        for (SettingsSidebarSearch* search : {inPage, &alone}) search->field()->setText("microphone");
        QStringList found;
        for (const SettingsSearchEntry& entry : inPage->results()) found << entry.id();
        EXPECT_EQ(found, available ? QStringList{"AI/Dictation Language"} : QStringList{});
        EXPECT_TRUE(alone.results().isEmpty());
        // Holds for both answers, which shows that the empty result in the false round came from
        // asking the window and not from skipping the question.
        EXPECT_GT(asked, 0);
    }
}

// A table that leaves a pane out, or a maker given as null, does not compile.
static_assert(!std::is_default_constructible_v<SettingsPaneMakers>);
// Because a single maker has no default, a slot left out of a designated initialiser cannot be
// filled in silently.
static_assert(!std::is_default_constructible_v<SettingsPaneMaker>);
static_assert(!std::is_constructible_v<SettingsPaneMaker, std::nullptr_t>);
// The counterpart of the refusals above: an ordinary function is still accepted, so the type does
// not simply reject everything.
static_assert(std::is_constructible_v<SettingsPaneMaker, SettingsPane (*)()>);

// A maker that fills the wrong slot, or gives no page, ends the start naming the pane.
TEST(SettingsWindowContentDeathTest, AMisfiledOrEmptyPaneEndsTheStart) {
    // In this style GoogleTest runs the test program afresh for the dying statement instead of
    // continuing in a bare fork, which matters once threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SettingsPaneMakers misfiled = plix::testing::standInSettingsPanes();
    // The slot is "debug" but the pane it makes calls itself "about"; the expected message names
    // both.
    misfiled.debug = plix::testing::standInSettingsPane("about");
    EXPECT_DEATH(SettingsWindowContent(nullptr, misfiled, noDictation),
                 "The settings pane debug was made as \"about\"");
    SettingsPaneMakers empty = plix::testing::standInSettingsPanes();
    // knownSettingsPane() fills in the identifier but no content, so this pane passes the name
    // check and fails on the missing page.
    empty.mails = [] { return knownSettingsPane("mails"); };
    EXPECT_DEATH(SettingsWindowContent(nullptr, empty, noDictation),
                 "The settings pane mails was made without its content");
}

// A page made of every block, for a look at its screenshot.
TEST(SettingsPageView, SamplePageScreenshot) {
    auto* trailing = new QPushButton("Docs");
    auto* toggle = new QCheckBox;
    auto* picker = new QComboBox;
    picker->addItems({"Auto", "Light", "Dark"});
    auto* panel = new SettingsSectionPanel({
        new SettingsHorizontalRow(new QLabel("Launch at Login"), std::nullopt, toggle),
        new SettingsDivider,
        new SettingsHorizontalRow(new QLabel("Theme"), QString("Choose between auto, light, or dark theme."), picker),
        new SettingsDivider,
        new SettingsDisclosureRow(new QLabel("Configuration Files"), QString("Open the configuration directory."),
                                  new QPushButton("Open"), new QLabel("~/.config/plix"), true),
    });
    // Without artwork the card draws the symbol. The colours are looked up by label, here
    // deliberately another pane's label than the card's title.
    auto* card = new SettingsIntroCard("Advanced", "Settings most setups never need to change.", std::nullopt,
                                       QString("wrench.and.screwdriver.fill"), gradientColors("General"));
    SettingsPageView page({card, panel}, trailing, "Advanced", "advanced", {"advanced", {}, {}, {}});
    page.resize(780, 600);
    page.show();
    // Lets the pending show and layout events run, since the positions compared next are
    // meaningful only after layout.
    QCoreApplication::processEvents();
    EXPECT_GT(trailing->x(), page.historyControl()->x());
    page.grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/settings-sample-page.png"));
}

}  // namespace
}  // namespace plix
