/*
 * Checks how the model turns loaded entries into list rows: which part of a message is shown, how
 * repeats join into one row, and how the selection moves between rows. Loaded writes the given
 * entries to a real log file, lets the model read them and clears the selection. Tests then change
 * patterns, grouping or selection and compare rows() and selected() at once, as those changes need
 * no further read.
 */
#include <gtest/gtest.h>

#include "app/logs/tests/ModelFixture.h"

using namespace plix;
using namespace plix::testing;

namespace {

// The log's lines are written oldest first; the model loads them newest first.
struct Loaded {
    ModelFixture f;
    explicit Loaded(const QList<std::pair<QByteArray, QByteArray>>& levelAndMessage) {
        linkDistributionPhp();
        QString site = makeSite("shop");
        QByteArray text;
        // The counter is the entry's index and its time in seconds, so "since 05" in rows() points
        // at the sixth line written.
        int second = 0;
        for (const auto& [level, message] : levelAndMessage) text += logLine(second++, level, message);
        writeBytes(site + "/storage/logs/app.log", text);
        f.model.setSelectedSite(site);
        // A constructor cannot use ASSERT, which returns from the function, so a load that fails
        // is reported here and the test goes on.
        EXPECT_TRUE(f.waitUntil([&] { return f.model.fetchedLogs().size() == levelAndMessage.size(); }));
        // Loading selects the newest entry; clearing that lets the navigation tests begin with
        // nothing selected.
        f.model.setSelectedLogEntryId(std::nullopt);
    }
    QStringList rows() const {
        QStringList shown;
        for (const LogRow& row : f.model.rows())
            shown << row.entry.level + " " + displayMessage(row.entry.message) + " x" + QString::number(row.count) +
                         (row.firstSeen ? " since " + row.firstSeen->right(2) : QString());
        return shown;
    }
    QString selected() const { return f.model.selectedLogEntry() ? f.model.selectedLogEntry()->message : QString(); }
};

TEST(LogRows, DisplayMessageDropsAnAppendedContextOnly) {
    // Several contexts in a row are dropped together, but a message that is nothing but context
    // stays whole. Trimming happens only when a context is cut off, so "  untrimmed  " keeps its
    // spaces.
    const std::pair<QString, QString> cases[] = {
        {"Order failed {\"id\":1}", "Order failed"},
        {"  Order failed   {\"id\":1} {\"b\":2}", "Order failed"},
        {"{\"only\":\"context\"}", "{\"only\":\"context\"}"},
        {" {\"x\":1}", " {\"x\":1}"},
        {"  untrimmed  ", "  untrimmed  "},
        {"brace {not json", "brace {not json"},
        {"", ""},
    };
    for (const auto& [message, shown] : cases) EXPECT_EQ(displayMessage(message), shown) << message.toStdString();
}

TEST(LogRows, RepeatsGroupByLevelAndShownMessageAndHiddenOnesAreCounted) {
    // The context-like tails are no valid JSON, so they stay in the message the reader gives.
    Loaded l({{"ERROR", "boom {\"a\": broken"},
              {"INFO", "hello"},
              {"ERROR", "boom"},
              {"error", "boom"},
              {"ERROR", "boom {\"b\": broken"},
              {"INFO", "noise"},
              {"INFO", "noise"}});
    // Rows are ordered by their newest entry. "ERROR boom" joins entries 0, 2 and 4, so it stands
    // at 4 and dates from 00; "error" differs in case and stays apart.
    EXPECT_EQ(l.rows(),
              QStringList({"INFO noise x2 since 05", "ERROR boom x3 since 00", "error boom x1", "INFO hello x1"}));
    EXPECT_EQ(l.f.model.rows()[1].entry.message, "boom {\"b\": broken") << "a group shows its newest entry";
    EXPECT_EQ(l.f.model.hiddenEntryCount(), 0);

    l.f.model.addExcludePattern("noise");
    l.f.model.addExcludePattern("boom");
    EXPECT_EQ(l.rows(), QStringList({"INFO hello x1"}));
    // Two "noise", three "ERROR boom" and one "error boom" make 6, though they filled only three
    // rows.
    EXPECT_EQ(l.f.model.hiddenEntryCount(), 6) << "every hidden entry counts, not its row";

    l.f.model.setExcludePatterns({});
    l.f.model.setGroupDuplicates(false);
    EXPECT_EQ(l.f.model.rows().size(), 7);
    for (const LogRow& row : l.f.model.rows()) {
        EXPECT_EQ(row.count, 1);
        EXPECT_FALSE(row.firstSeen);
    }
}

TEST(LogRows, NavigationMovesByRowAndFindsTheNextError) {
    Loaded l({{"ERROR", "e1"}, {"WARNING", "w"}, {"INFO", "i"}, {"critical", "c"}, {"DEBUG", "d"}});
    // Rows, newest first: d, c(critical), i, w, e1.
    struct Step {
        const char* action;
        QString expected;
    };
    // With nothing selected a move lands on the first row, and moves stop at both ends. The search
    // for errors skips i and w, then wraps from e1 back to c.
    const Step steps[] = {
        {"prev", "d"}, {"prev", "d"}, {"next", "c"}, {"error", "e1"}, {"next", "e1"}, {"error", "c"}, {"error", "e1"},
    };
    for (const Step& step : steps) {
        QString action = step.action;
        if (action == "next")
            l.f.model.selectAdjacentEntry(1);
        else if (action == "prev")
            l.f.model.selectAdjacentEntry(-1);
        else
            l.f.model.selectNextError();
        EXPECT_EQ(l.selected(), step.expected) << step.action;
    }

    // Hiding the selected entry leaves it selected; moving starts again from the first row.
    l.f.model.addExcludePattern("e1");
    EXPECT_EQ(l.selected(), "e1");
    // The step of 3 is not added to the first row, which would give "w"; it only brings the
    // selection back into the list.
    l.f.model.selectAdjacentEntry(3);
    EXPECT_EQ(l.selected(), "d");

    Loaded quiet({{"WARNING", "w"}, {"INFO", "i"}});
    quiet.f.model.selectNextError();
    EXPECT_FALSE(quiet.f.model.selectedLogEntryId());
    // With a single error the search wraps round to the entry it started from.
    Loaded single({{"INFO", "i"}, {"ERROR", "only"}});
    single.f.model.selectNextError();
    single.f.model.selectNextError();
    EXPECT_EQ(single.selected(), "only");
}

}  // namespace
