/*
 * Ties level names to their colours, then tests the filter bar on a model that reads a log file
 * written by the test. Clicks on chips go to the model, and the tests check both the model's
 * selection and what the chips show. Loading is asynchronous, so a test waits for the number of
 * fetched entries before it relies on them. The last case lays the bar out at several widths and
 * checks the chips' places.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "app/logs/views/LevelFilterBar.h"
#include "app/logs/views/LogViewStyle.h"
#include "app/logs/views/tests/ViewFixtures.h"
#include "platform/ui/NamedColor.h"

using namespace plix;
using namespace plix::testing;

namespace {

QColor named(const char* name) { return platform::ui::systemColor(name)->color; }

// "Title count active colour" per level chip, in the bar's order.
QStringList chips(const LevelFilterBar& bar) {
    QStringList shown;
    for (auto* chip : bar.levelChips()) {
        // Stays "none" for a chip without a colour, such as the All chip.
        QString colour = "none";
        for (const char* name : {"red", "orange", "blue", "gray"})
            if (chip->color() && *chip->color() == named(name)) colour = name;
        shown << QString("%1 %2 %3 %4")
                     .arg(chip->title())
                     .arg(chip->count())
                     .arg(chip->isActive() ? "on" : "off", colour);
    }
    return shown;
}

TEST(LevelColours, EveryMarkOfALevelTakesTheColourOfItsName) {
    struct Case {
        const char* level;
        const char* colour;
    };
    // Upper and lower case are alike, but the name must otherwise match whole: " ERROR" with its
    // space and the short "WARN" fall back to gray.
    for (const Case& c : {Case{"error", "red"}, Case{"EMERGENCY", "red"}, Case{"warning", "orange"},
                          Case{"Info", "blue"}, Case{"NOTICE", "blue"}, Case{"DEBUG", "gray"}, Case{"", "gray"},
                          Case{" ERROR", "gray"}, Case{"WARN", "gray"}})
        EXPECT_EQ(logstyle::levelQColor(c.level), named(c.colour)) << c.level;
    EXPECT_EQ(totalCount({}), 0);
}

class LevelFilterBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        linkDistributionPhp();
        site = makeSite("shop");
        // Two ERROR, three INFO and one debug entry, 6 in all; the chip counts below rest on these
        // numbers.
        writeBytes(site + "/storage/logs/app.log", logLine(1, "ERROR", "e1") + logLine(2, "INFO", "i1") +
                                                       logLine(3, "ERROR", "e2") + logLine(4, "debug", "d") +
                                                       logLine(5, "INFO", "i2") +
                                                       logLine(6, "INFO", "Undefined index: id {\"user\":1}"));
        // Cleared first, so that patterns set earlier cannot change the rows a test counts.
        f.model.setExcludePatterns({});
        f.model.setSelectedSite(site);
        ASSERT_TRUE(f.waitUntil([&] { return f.model.fetchedLogs().size() == 6; }));
    }
    ModelFixture f;
    QString site;
};

TEST_F(LevelFilterBarTest, LevelChipsSelectAndReturnToAllAndCountTheSumThroughout) {
    LevelFilterBar bar(f.model);
    EXPECT_EQ(chips(bar), QStringList({"All 6 on none", "Error 2 off red", "Info 3 off blue", "Debug 1 off gray"}));

    bar.levelChips()[1]->click();
    EXPECT_EQ(f.model.selectedLevels(), QSet<QString>({"ERROR"}));
    ASSERT_TRUE(f.waitUntil([&] { return f.model.fetchedLogs().size() == 2; }));
    // Only 2 entries are loaded now, yet the counts still cover the whole file: 2 + 3 + 1 = 6.
    EXPECT_EQ(chips(bar), QStringList({"All 6 off none", "Error 2 on red", "Info 3 off blue", "Debug 1 off gray"}));
    bar.levelChips()[3]->click();
    // The level keeps the file's spelling, "debug", though the chip's title reads "Debug".
    EXPECT_EQ(f.model.selectedLevels(), QSet<QString>({"ERROR", "debug"}));
    bar.levelChips()[1]->click();
    EXPECT_EQ(f.model.selectedLevels(), QSet<QString>({"debug"}));
    bar.levelChips()[0]->click();
    EXPECT_TRUE(f.model.selectedLevels().isEmpty());
    ASSERT_TRUE(f.waitUntil([&] { return f.model.fetchedLogs().size() == 6; }));
    EXPECT_EQ(chips(bar)[0], "All 6 on none");
}

TEST_F(LevelFilterBarTest, AnExcludeChipPerPatternShowsItsEntriesAgainAndGroupFlips) {
    LevelFilterBar bar(f.model);
    EXPECT_TRUE(bar.excludeChips().isEmpty());
    f.model.addExcludePattern("i1");
    f.model.addExcludePattern("Undefined index: id");
    ASSERT_EQ(bar.excludeChips().size(), 2);
    // Each pattern hides one of the 6 entries, so 4 rows remain. The second matches the message
    // without the context that follows it in the line.
    EXPECT_EQ(f.model.rows().size(), 4);
    auto* chip = bar.excludeChips()[1];
    EXPECT_EQ(chip->pattern(), "Undefined index: id");
    EXPECT_EQ(chip->toolTip(), "Hidden: “Undefined index: id” — click to show these entries again");
    chip->click();
    EXPECT_EQ(f.model.excludePatterns(), QStringList({"i1"}));
    EXPECT_EQ(f.model.rows().size(), 5);
    // Runs pending deleteLater() calls, so a chip dropped that way no longer counts.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(bar.excludeChips().size(), 1);

    // Read rather than assumed, so the test holds for either starting value.
    const bool grouping = f.model.groupDuplicates();
    EXPECT_EQ(bar.groupToggle()->isOn(), grouping);
    EXPECT_EQ(bar.groupToggle()->toolTip(), "Collapse identical entries into one row with a count");
    bar.groupToggle()->click();
    EXPECT_EQ(f.model.groupDuplicates(), !grouping);
    EXPECT_EQ(bar.groupToggle()->isOn(), !grouping);
    f.model.setExcludePatterns({});
}

// Every chip shows whole at its own size, inside the bar and clear of the Group toggle and of the other chips: in
// one line when the bar is wide, in more when it is narrow, and no wider than the widest chip asks.
TEST_F(LevelFilterBarTest, EveryChipShowsWholeAtAnyWidthOfTheBar) {
    QByteArray lines;
    int second = 10;
    for (const char* level : {"EMERGENCY", "ALERT", "CRITICAL", "ERROR", "WARNING", "NOTICE", "INFO", "DEBUG"})
        lines += logLine(second++, level, "m");
    writeBytes(site + "/storage/logs/app.log", lines);
    // SetUp() has already selected this site; dropping and choosing it again makes the model load
    // the rewritten file.
    f.model.setSelectedSite({});
    f.model.setSelectedSite(site);
    ASSERT_TRUE(f.waitUntil([&] { return f.model.fetchedLogs().size() == 8; }));
    f.model.addExcludePattern("Undefined index: id");
    LevelFilterBar bar(f.model);
    // The 8 levels and the All chip.
    ASSERT_EQ(bar.levelChips().size(), 9);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    // 1600 must fit every chip in one line, while 560 and the bar's minimum width must wrap.
    const struct {
        int width;
        bool oneLine;
    } cases[] = {{1600, true}, {560, false}, {bar.minimumSizeHint().width(), false}};
    for (const auto& c : cases) {
        const QSize size(c.width, bar.heightForWidth(c.width));
        bar.resize(size);
        // The window system may apply a resize later, so the wait comes before the places are
        // read.
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar.size() == size; })) << c.width;
        // Delivers layout requests still in the queue.
        QCoreApplication::sendPostedEvents();
        // Starts with the toggle and grows by each chip, so that a chip is compared with the
        // toggle and with all chips before it; each pair is thereby checked once.
        QList<QRect> taken{bar.groupToggle()->geometry()};
        QList<CapsuleButton*> all;
        for (auto* chip : bar.levelChips()) all << chip;
        for (auto* chip : bar.excludeChips()) all << chip;
        // Holds the distinct top edges of the chips; one entry means a single line.
        QSet<int> lines;
        for (CapsuleButton* chip : all) {
            const QRect place(chip->mapTo(&bar, QPoint(0, 0)), chip->size());
            EXPECT_EQ(chip->size(), chip->sizeHint()) << c.width << " " << chip->accessibleName().toStdString();
            EXPECT_TRUE(bar.rect().contains(place)) << c.width << " " << chip->accessibleName().toStdString();
            for (const QRect& other : taken)
                EXPECT_FALSE(other.intersects(place)) << c.width << " " << chip->accessibleName().toStdString();
            taken << place;
            lines << place.top();
        }
        EXPECT_EQ(lines.size() == 1, c.oneLine) << c.width;
        EXPECT_EQ(bar.groupToggle()->geometry().top(), all[0]->mapTo(&bar, QPoint(0, 0)).y()) << c.width;
    }
    int widest = 0;
    for (auto* chip : bar.levelChips()) widest = std::max(widest, chip->sizeHint().width());
    for (auto* chip : bar.excludeChips()) widest = std::max(widest, chip->sizeHint().width());
    // With a widest chip of 150 and a toggle of 90 the bar may ask for at most 280.
    EXPECT_LE(bar.minimumSizeHint().width(), widest + bar.groupToggle()->sizeHint().width() + 40)
        << "no wider than the widest chip and the toggle ask";
    f.model.setExcludePatterns({});
}

}  // namespace
