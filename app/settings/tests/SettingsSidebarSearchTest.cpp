/*
 * Tests the sidebar search box from typing to the opened page, and the highlighter that marks the
 * row a result leads to. Typing replaces the pane list with results. Opening one records its place
 * in the shared history, posts "ShowSettingsPanel", empties the box and highlights the anchor if
 * the entry has one. Highlights expire on a clock moved by hand, so the tests step to the exact
 * millisecond without waiting. The last test follows a highlight into a scroll area.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "app/base/DefaultNotificationCenter.h"
#include "app/settings/SettingsNavigationHistory.h"
#include "app/settings/SettingsSearchHighlighter.h"
#include "app/settings/SettingsSidebarSearch.h"
#include "app/settings/tests/ManualClock.h"
#include "tests/support/EventLoopWait.h"

namespace plix {
namespace {

// Gives each test a visible search box with its own highlighter and clock, and collects the panes
// posted while it runs.
class SidebarSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The callback reads the member when it is called, so a test can flip the switch after the
        // box has been built.
        search = std::make_unique<SettingsSidebarSearch>(
            new QLabel("panes"), [this] { return studio; }, highlighter);
        search->resize(180, 400);
        search->show();
        connection = QObject::connect(&DefaultNotificationCenter::shared(), &DefaultNotificationCenter::posted,
                                      [this](const QString& name, const QVariantMap& info, const QVariant&) {
                                          if (name == "ShowSettingsPanel") posted << info.value("panel").toString();
                                      });
    }
    // The notification centre outlives the fixture. A handler left connected would write into a
    // destroyed object on the next post.
    void TearDown() override { QObject::disconnect(connection); }
    // Replaces the text instead of adding to it, then types key by key, so the results also pass
    // through those of the shorter beginnings.
    void type(const QString& text) {
        search->field()->clear();
        QTest::keyClicks(search->field(), text);
    }
    void press(Qt::Key key, int times = 1) {
        for (int i = 0; i < times; ++i) QTest::keyClick(search->field(), key);
    }
    QStringList shownTitles() const {
        QStringList titles;
        for (auto* row : search->resultRows()) titles << row->entry().title;
        return titles;
    }

    // The order of these members matters: the highlighter is built on the clock, and the search is
    // given the highlighter. Members are destroyed in reverse, so the search goes first.
    testing::ManualClock clock;
    SettingsSearchHighlighter highlighter{clock};
    bool studio = false;
    std::unique_ptr<SettingsSidebarSearch> search;
    QMetaObject::Connection connection;
    QStringList posted;
};

TEST_F(SidebarSearchTest, ArrowsMoveWithinTheResultsAndTypingSelectsTheFirstAgain) {
    type("xdebug");
    ASSERT_EQ(search->resultRows().size(), 3);
    EXPECT_FALSE(search->showsPaneList());
    // Five presses on three results stop at index 2: the selection halts at the ends and does not
    // wrap as the pane list does.
    press(Qt::Key_Down, 5);
    EXPECT_EQ(search->selectedIndex(), 2);
    EXPECT_TRUE(search->resultRows()[2]->isSelected());
    EXPECT_FALSE(search->resultRows()[0]->isSelected());
    press(Qt::Key_Up, 5);
    EXPECT_EQ(search->selectedIndex(), 0);
    press(Qt::Key_Down);
    // The selection stood at index 1, so the 0 that follows comes from the typing.
    QTest::keyClick(search->field(), Qt::Key_P);  // "xdebugp" matches nothing
    EXPECT_EQ(search->selectedIndex(), 0);
    ASSERT_NE(search->noResultsLabel(), nullptr);
    EXPECT_EQ(search->noResultsLabel()->text(), "No Results");
    press(Qt::Key_Down, 2);
    // Without results the index is still 0, so an index alone does not prove that there is a row
    // to open.
    EXPECT_EQ(search->selectedIndex(), 0);
    // Return with nothing to open does nothing.
    const auto before = SettingsNavigationHistory::shared().current();
    press(Qt::Key_Return);
    EXPECT_EQ(SettingsNavigationHistory::shared().current(), before);
    EXPECT_TRUE(posted.isEmpty());
    // An unsuccessful Return leaves the query in place, unlike opening a result, which empties it.
    EXPECT_EQ(search->query(), "xdebugp");
}

TEST_F(SidebarSearchTest, SpacesKeepThePaneListAndEscapeEmptiesTheBox) {
    // White space alone counts as no query, although the field is not empty.
    type("   ");
    EXPECT_TRUE(search->showsPaneList());
    type("theme");
    EXPECT_EQ(shownTitles(), QStringList{"Theme"});
    press(Qt::Key_Escape);
    EXPECT_EQ(search->field()->text(), "");
    EXPECT_TRUE(search->showsPaneList());
    EXPECT_TRUE(search->resultRows().isEmpty());
}

TEST_F(SidebarSearchTest, TheStudioSwitchDecidesWhichEntriesAreOffered) {
    type("studio");
    EXPECT_EQ(shownTitles(), QStringList{"Plix Studio"});
    studio = true;
    // The switch is an ordinary flag that announces nothing, so the results shown are brought up
    // to date by asking.
    search->refresh();
    EXPECT_EQ(shownTitles(), (QStringList{"Plix Studio", "Show the Plix Studio badge on sites", "Free models"}));
}

TEST_F(SidebarSearchTest, OpeningAResultNavigatesShowsThePaneAndHighlightsItsRow) {
    auto& history = SettingsNavigationHistory::shared();
    // This number occurs in the mail port entry alone, so Return opens that one.
    type("2525");
    press(Qt::Key_Return);
    const SettingsNavigationLocation mail{featurePagesPane, {}, FeatureSettingsPage::mail, {}};
    EXPECT_EQ(history.current(), mail);
    EXPECT_EQ(posted, QStringList{featurePagesPane});
    EXPECT_TRUE(search->query().isEmpty());
    EXPECT_TRUE(search->showsPaneList());
    ASSERT_TRUE(highlighter.current());
    EXPECT_EQ(highlighter.current()->anchor, SettingsSearchAnchor::mailPort);

    // The same place again records nothing but is still shown and highlighted anew.
    const auto backStack = history.backStack();
    // A copy, since the next opened result replaces the highlighter's current value.
    const auto first = *highlighter.current();
    type("smtp status");
    ASSERT_EQ(shownTitles(), QStringList{"Mail Server Status"});
    search->resultRows()[0]->activated();
    EXPECT_EQ(history.backStack(), backStack);
    // The pane is posted again although the history did not grow: a repeated request must still
    // bring the page forward.
    EXPECT_EQ(posted.size(), 2);
    EXPECT_NE(*highlighter.current(), first);

    // A whole page has no anchor: it is navigated to without a highlight.
    clock.advance(SettingsSearchHighlighter::duration);
    ASSERT_FALSE(highlighter.current());
    type("credits");
    press(Qt::Key_Return);
    EXPECT_EQ(history.current()->pane, "about");
    // Going from the mail page to "about" puts the mail page on top of the back stack.
    EXPECT_EQ(history.backStack().last(), mail);
    EXPECT_FALSE(highlighter.current());
}

TEST(SettingsSearchHighlighter, ANewerHighlightKeepsItsFullPeriod) {
    testing::ManualClock clock;
    SettingsSearchHighlighter highlighter(clock);
    SettingsSearchAnchorModifier themeRow(SettingsSearchAnchor::generalTheme, new QLabel("Theme"), highlighter);
    SettingsSearchAnchorModifier idRow(SettingsSearchAnchor::generalIDE, new QLabel("IDE"), highlighter);
    highlighter.highlight(SettingsSearchAnchor::generalTheme);
    EXPECT_EQ(themeRow.targetOpacity(), 1);
    // The second highlight starts at 1000 and must last until 3000. At 2999 it is still there, so
    // the end of the first one's period did not clear it.
    clock.advance(1000);
    highlighter.highlight(SettingsSearchAnchor::generalIDE);
    // One row is highlighted at a time; the newer highlight fades the older row at once.
    EXPECT_EQ(themeRow.targetOpacity(), 0);
    EXPECT_EQ(idRow.targetOpacity(), 1);
    clock.advance(1999);
    EXPECT_TRUE(highlighter.isHighlighted(SettingsSearchAnchor::generalIDE));
    clock.advance(1);
    EXPECT_FALSE(highlighter.current());
    EXPECT_EQ(idRow.targetOpacity(), 0);
    // The wrapper is named after its anchor's raw value, so a row can be found by that name.
    EXPECT_EQ(idRow.objectName(), "generalIDE");
}

TEST(SettingsSearchHighlighter, APageScrollsItsHighlightedRowToTheMiddle) {
    testing::ManualClock clock;
    SettingsSearchHighlighter highlighter(clock);
    QScrollArea area;
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    // Forty rows above and forty below leave room to scroll the marked row to the middle without
    // hitting either end.
    for (int i = 0; i < 40; ++i) layout->addWidget(new QLabel(QString("Row %1").arg(i)));
    auto* marked = new SettingsSearchAnchorModifier(SettingsSearchAnchor::mailPort, new QLabel("Port"), highlighter);
    layout->addWidget(marked);
    for (int i = 0; i < 40; ++i) layout->addWidget(new QLabel(QString("Row %1").arg(i)));
    area.setWidget(content);
    area.setWidgetResizable(true);
    area.resize(300, 200);
    // Highlighted before the page subscribes: the page still scrolls once it does.
    highlighter.highlight(SettingsSearchAnchor::mailPort);
    area.show();
    QCoreApplication::processEvents();
    scrollToSearchHighlight(&area, highlighter);
    // The scroll starts 100 after the subscription on the manual clock, so at 99 the bar has not
    // moved.
    clock.advance(99);
    QCoreApplication::processEvents();
    EXPECT_EQ(area.verticalScrollBar()->value(), 0);
    clock.advance(1);
    // Measured in the content's coordinates, the same ones the scroll bar counts in. Taking off
    // half the viewport gives the top edge that centres the row: a centre at 1000 in a viewport
    // 200 high gives 900.
    const int centre = marked->mapTo(content, QPoint(0, marked->height() / 2)).y();
    const int expected = centre - area.viewport()->height() / 2;
    // The bar starts at 0, so an expected value of 0 would let the wait below succeed without a
    // scroll.
    ASSERT_GT(expected, 0);
    ASSERT_TRUE(plix::testing::waitUntil([&] { return area.verticalScrollBar()->value() == expected; }, 5000))
        << area.verticalScrollBar()->value();
    // Clearing the highlight scrolls nothing.
    area.verticalScrollBar()->setValue(0);
    clock.advance(SettingsSearchHighlighter::duration);
    // Goes past the 100 delay as well, so a scroll wrongly started by the clearing would have
    // begun by now.
    clock.advance(200);
    QCoreApplication::processEvents();
    EXPECT_EQ(area.verticalScrollBar()->value(), 0);
}

}  // namespace
}  // namespace plix
