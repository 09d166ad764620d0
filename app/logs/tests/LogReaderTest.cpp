/*
 * Runs the log reader against real log files in temporary sites and checks what comes back: file
 * lists, pages of entries, merged files, level counts and error texts. Most tests go through a PHP
 * script started as a separate process, and some swap that script for a few lines of their own to
 * see the arguments it gets or to feed back a broken reply. The last tests need no PHP and check
 * how single records are decoded and ordered.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/logs/LogReader.h"
#include "app/logs/tests/LogFixtures.h"

using namespace plix;
using namespace plix::testing;

namespace {

// An exception entry as the framework writes it: the context's trace breaks over real lines.
QByteArray exceptionEntry(const QString& site) {
    // The context opens as JSON on the first line and closes after the trace. Raw line breaks
    // inside a JSON string are not valid JSON, so this entry is expected back through
    // stringContext and not as decoded members.
    return "[2024-01-01 09:00:01] local.ERROR: Order failed {\"exception\":\"[object] (RuntimeException(code: 0): "
           "Order failed at " +
           site.toUtf8() + "/app/Models/Order.php:42)\n[stacktrace]\n#0 " + site.toUtf8() +
           "/vendor/x/y.php(3): f()\n#1 {main}\n\"} \n";
}

// A reader of our own in place of the archive: prints what it was given, or what a test wants it to print.
void useStandInReader(const QByteArray& script) {
    // The variable holds for the whole process and so for each later read, until the fixture's
    // TearDown removes it. Text outside the PHP tags of the script is printed as it stands.
    QString folder = QString::fromStdString(makeTempDir("resources"));
    writeBytes(folder + "/logs.phar", script);
    qputenv("PLIX_RESOURCES_DIR", folder.toUtf8());
}

class LogReaderTest : public ::testing::Test {
protected:
    void SetUp() override { linkDistributionPhp(); }
    void TearDown() override { qunsetenv("PLIX_RESOURCES_DIR"); }
};

TEST_F(LogReaderTest, FilesAreListedAndPagedNewestFirstWithTheirEntriesDecoded) {
    QString site = makeSite("shop");
    QString log = site + "/storage/logs/app.log";
    // The entries stand in the file as first (10:00:00), exception (09:00:01), debug (11:01:40)
    // and warning (11:01:41). The exception's time is out of step on purpose of the order: pages
    // run backwards through the file, so it still comes before "first".
    writeBytes(log, logLine(0, "INFO", "first") + exceptionEntry(site) +
                        logLine(3700, "debug", "two\nlines {\"user\":1}") +
                        logLine(3701, "WARNING", "bad \xff\xfe bytes"));
    writeBytes(site + "/storage/logs/worker.log", logLine(5, "INFO", "w"));
    writeBytes(site + "/storage/logs/notes.txt", "not a log");
    // A link out of the site's folder is never followed.
    QString outside = QString::fromStdString(makeTempDir("outside")) + "/secret.log";
    writeBytes(outside, logLine(1, "INFO", "secret"));
    ASSERT_TRUE(QFile::link(outside, site + "/storage/logs/escape.log"));

    auto files = readLogFiles(site);
    ASSERT_TRUE(files);
    // Of the four names in the folder two are left: the text file lacks the log suffix and the
    // link points outside the site.
    ASSERT_EQ(files->size(), 2);
    EXPECT_EQ((*files)[0].id, "app.log");
    EXPECT_EQ((*files)[0].path, log);
    // The size is in units of 1048576 bytes and kept as a float, so the expected value is narrowed
    // the same way.
    EXPECT_FLOAT_EQ((*files)[0].size, float(QFileInfo(log).size() / 1048576.0));
    EXPECT_EQ((*files)[1].name, "worker.log");

    auto first = readLogEntries(site, "app.log", 1, 2, "", "");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->total, 4);
    EXPECT_TRUE(first->hasNextPage);
    ASSERT_EQ(first->entries.size(), 2);
    // Each of the two bytes that are not UTF-8 becomes one replacement character; the entry is
    // kept and the reply stays readable.
    EXPECT_EQ(first->entries[0].message, "bad \uFFFD\uFFFD bytes");
    // 3701 seconds after 10:00:00 are 1 hour, 1 minute and 41 seconds.
    EXPECT_EQ(first->entries[0].datetime, "2024-01-01 11:01:41");
    // The JSON object at the end of the last line is cut off the message, together with the space
    // before it, and decoded as context. Since it is valid JSON, stringContext stays empty.
    const LogEntry& multiLine = first->entries[1];
    EXPECT_EQ(multiLine.message, "two\nlines");
    EXPECT_EQ(multiLine.context, "{\"user\":1}");
    EXPECT_EQ(multiLine.contextData.value("user").toInt(), 1);
    EXPECT_EQ(multiLine.stringContext, "");

    auto second = readLogEntries(site, "app.log", 2, 2, "", "");
    ASSERT_TRUE(second);
    // With 4 entries at 2 a page, page 2 is full and still the last, so a full page alone does not
    // mean that more follow.
    EXPECT_FALSE(second->hasNextPage);
    ASSERT_EQ(second->entries.size(), 2);
    const LogEntry& exception = second->entries[0];
    EXPECT_EQ(exception.level, "ERROR");
    EXPECT_EQ(exception.message, "Order failed");
    EXPECT_TRUE(exception.stringContext.contains("Order.php:42)\n[stacktrace]\n#0 "))
        << exception.stringContext.toStdString();
    // The quote and brace that close the context are gone, while the trace keeps its own line
    // breaks up to the last.
    EXPECT_TRUE(exception.stringContext.endsWith("#1 {main}\n"));
    EXPECT_EQ(second->entries[1].message, "first");

    // Level counts cover every level of the search; the level list filters the entries and the total.
    auto errors = readLogEntries(site, "app.log", 1, 10, "", "ERROR,debug");
    ASSERT_TRUE(errors);
    // Two levels are asked for and the total falls to 2, but the counts still list all four. They
    // are sorted by severity, with each level spelled as the log has it.
    EXPECT_EQ(errors->total, 2);
    EXPECT_EQ(errors->levelCounts, (QList<LevelCount>{{"ERROR", 1}, {"WARNING", 1}, {"INFO", 1}, {"debug", 1}}));
    // Found in the trace and in a different case: the search covers the context as well as the
    // message.
    auto searched = readLogEntries(site, "app.log", 1, 10, "ORDER.php", "");
    ASSERT_TRUE(searched);
    ASSERT_EQ(searched->entries.size(), 1);
    EXPECT_EQ(searched->entries[0].level, "ERROR");

    // A file the listing does not hold is no file.
    for (const QString& id : {QString("escape.log"), QString("../../../secret.log"), QString("notes.txt")}) {
        auto none = readLogEntries(site, id, 1, 10, "", "");
        // The result is present but empty: an unknown file counts as a log without entries, not as
        // a failed read.
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->entries.isEmpty()) << id.toStdString();
    }
}

TEST_F(LogReaderTest, AcrossFourFilesTheNewest300RemainWithSummedTotals) {
    QString site = makeSite("shop");
    for (int file = 0; file < 4; ++file) {
        QByteArray text;
        // Interleaved times: file f holds the seconds f, f+4, f+8, …
        for (int i = 0; i < 120; ++i) text += logLine(file + 4 * i, i % 3 ? "INFO" : "error", "same line");
        writeBytes(site + QString("/storage/logs/f%1.log").arg(file), text);
    }
    auto files = readLogFiles(site);
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 4);
    auto merged = readLogEntriesAcrossFiles(site, *files, 100, "same", "");
    ASSERT_TRUE(merged);
    // The total and the level counts cover all 4 * 120 = 480 matches, not just the 300 entries
    // that are returned.
    EXPECT_EQ(merged->total, 480);
    EXPECT_FALSE(merged->hasNextPage);
    ASSERT_EQ(merged->entries.size(), 300);
    EXPECT_EQ(merged->levelCounts, (QList<LevelCount>{{"error", 160}, {"INFO", 320}}));
    // Each file gave its newest 100 (its seconds from 4*20 on); the merge keeps the newest 300 of those 400.
    EXPECT_EQ(merged->entries.first().datetime, logLine(3 + 4 * 119, "", "").mid(1, 19));
    // The times have a fixed width with the largest unit first, so comparing them as text compares
    // them in time.
    for (int i = 1; i < merged->entries.size(); ++i)
        EXPECT_GE(merged->entries[i - 1].datetime, merged->entries[i].datetime);
    // The four files hand over seconds 80 to 479. The newest 300 of them start at 180, well past
    // second 83, the oldest line that f3.log gives.
    EXPECT_GT(merged->entries.last().datetime, logLine(4 * 20 + 3, "", "").mid(1, 19));
    // The same line in two files keeps two ids, each with its file's name.
    EXPECT_TRUE(merged->entries[0].id.startsWith("f3.log-2024-01-01"));
    EXPECT_TRUE(merged->entries[1].id.startsWith("f2.log-2024-01-01"));
    EXPECT_EQ(merged->entries[0].fileName, "f3.log");
}

TEST_F(LogReaderTest, AFiftyMegabyteLogIsPagedFromItsEnd) {
    QString site = makeSite("big");
    QByteArray text;
    text.reserve(52 << 20);
    QByteArray filler(480, 'x');
    int count = 0;
    // The remainder keeps the hour between 10 and 19, so the times start over after 36000 lines.
    // Position in the file, not time, must therefore decide what is newest.
    for (; text.size() < (50 << 20); ++count) text += logLine(count % 36000, count % 10 ? "INFO" : "ERROR", filler);
    text += logLine(35999, "CRITICAL", "the last one");
    writeBytes(site + "/storage/logs/app.log", text);
    auto page = readLogEntries(site, "app.log", 1, 100, "", "");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->total, count + 1);
    ASSERT_EQ(page->entries.size(), 100);
    EXPECT_EQ(page->entries[0].message, "the last one");
    EXPECT_EQ(page->entries[1].message, filler);
    // Adding 99 before dividing rounds up to the last page: 101 entries would give (101 + 99) /
    // 100 = 2. Its last entry is the first line of the file, written with second 0.
    auto last = readLogEntries(site, "app.log", (count + 1 + 99) / 100, 100, "", "");
    ASSERT_TRUE(last);
    EXPECT_FALSE(last->hasNextPage);
    EXPECT_EQ(last->entries.last().datetime, "2024-01-01 10:00:00");
}

TEST_F(LogReaderTest, ASearchTextArrivesAsOneArgumentCharacterForCharacter) {
    // Quotes, a variable, backticks, a semicolon, a backslash and double spaces would each be
    // changed or split by a shell, so any detour through one would show.
    const QString query = "it's \"quoted\" $HOME `id`; a\\b  two  spaces";
    QString site = makeSite("shop");
    writeBytes(site + "/storage/logs/app.log",
               logLine(1, "INFO", "other") + logLine(2, "INFO", "said " + query.toUtf8() + " here"));
    auto found = readLogEntries(site, "app.log", 1, 10, query, "");
    ASSERT_TRUE(found);
    ASSERT_EQ(found->entries.size(), 1);
    EXPECT_EQ(found->entries[0].message, "said " + query + " here");

    // Prints the arguments after the script's own path, packed as JSON into the message of a
    // single entry, so that they come back through the normal decoding.
    useStandInReader("<?php echo json_encode(['logs' => [['message' => json_encode(array_slice($argv, 1))]]]);");
    auto echoed = readLogEntries(site, "app.log", 3, 25, query, "DEBUG,ERROR");
    ASSERT_TRUE(echoed);
    ASSERT_EQ(echoed->entries.size(), 1);
    QJsonArray argv = QJsonDocument::fromJson(echoed->entries[0].message.toUtf8()).array();
    // The order and the names before the equals signs are what the PHP side is handed; the query
    // keeps its spaces within one argument.
    EXPECT_EQ(argv.toVariantList(), QVariantList({"read-log", "sitePath=" + site, "logFile=app.log", "page=3",
                                                  "perPage=25", "query=" + query, "levels=DEBUG,ERROR"}));
}

TEST_F(LogReaderTest, SitesWithLogsAreNamed) {
    QString withLogs = makeSite("a");
    writeBytes(withLogs + "/storage/logs/app.log", logLine(1, "INFO", "x"));
    QString empty = makeSite("b");
    QString php = Paths::shared().baseDir + "/bin/php82";
    EXPECT_EQ(checkForLogs({{"a", withLogs}, {"b", empty}, {"gone", "/nonexistent"}}, php), QSet<QString>{"a"});
    // The second "a" points to the site without logs, so the name is not reported even though the
    // first path has some.
    EXPECT_EQ(checkForLogs({{"a", withLogs}, {"a", empty}}, php), QSet<QString>{})
        << "a repeated name keeps its last path";
    EXPECT_EQ(checkForLogs({}, php), QSet<QString>{});
}

TEST_F(LogReaderTest, AFailingReaderNamesItsCause) {
    QString site = makeSite("shop");
    // The first line stands before the PHP tag and is printed too, so the reply begins with plain
    // text and cannot be parsed, though the "[]" after it could be.
    useStandInReader("Warning: something broke\n<?php echo '[]';");
    QString error;
    EXPECT_FALSE(readLogFiles(site, &error));
    EXPECT_TRUE(error.startsWith("The log reader gave no valid JSON")) << error.toStdString();
    EXPECT_TRUE(error.contains("Warning: something broke"));
    error.clear();
    auto entries = readLogEntries(site, "x.log", 1, 10, "", "", &error);
    ASSERT_TRUE(entries) << "invalid JSON reads as an empty reply";
    EXPECT_TRUE(entries->entries.isEmpty());
    EXPECT_FALSE(error.isEmpty());
    // A reply that breaks off, or is valid JSON of the wrong kind as in the next case, names no
    // sites instead of naming some of them.
    useStandInReader("<?php echo '{\"a\":1';");
    EXPECT_EQ(checkForLogs({{"a", site}}, Paths::shared().baseDir + "/bin/php82"), QSet<QString>{});
    useStandInReader("<?php echo '[1]';");
    EXPECT_EQ(checkForLogs({{"a", site}}, Paths::shared().baseDir + "/bin/php82"), QSet<QString>{}) << "not an object";
}

// Does not use the fixture, so nothing here links a PHP binary. Unlike an unparsable reply, which
// reads as empty entries, a missing binary gives no result at all.
TEST(LogReaderWithoutPhp, NothingRunsAndTheCauseIsGiven) {
    QString error;
    EXPECT_FALSE(logReaderPhpBinary(&error));
    EXPECT_EQ(error, "Please install PHP version 8.5 and try again.");
    error.clear();
    EXPECT_FALSE(readLogFiles("/tmp", &error));
    EXPECT_FALSE(readLogEntries("/tmp", "a.log", 1, 10, "", "", &error));
    EXPECT_FALSE(readLogEntriesAcrossFiles("/tmp", {{"a", "a", "/tmp/a", 1}}, 10, "", ""));
    EXPECT_EQ(error, "Please install PHP version 8.5 and try again.");
}

TEST(LogRecords, EntriesDecodeLeniently) {
    struct Case {
        const char* json;
        QString context, prettyContext, stringContext;
        int contextMembers;
    };
    // The third case has backslashes doubled in JSON, so the decoded string still holds \/ pairs:
    // context keeps them, the other two forms turn them into plain slashes. Numbers and booleans
    // become their text, and null or a missing context leaves stringContext empty.
    const Case cases[] = {
        {R"({"message":"m"})", "null", "null", "", 0},
        {R"({"message":"m","context":null})", "null", "null", "", 0},
        {R"({"message":"m","context":"at \\/var\\/x.php"})", "at \\/var\\/x.php", "at /var/x.php", "at /var/x.php", 0},
        {R"({"message":"m","context":42})", "42", "42", "42", 0},
        {R"({"message":"m","context":true})", "true", "true", "true", 0},
        {R"({"message":"m","context":{"a":"x\ny","b":[1]}})", R"({"a":"x\ny","b":[1]})", "", "", 2},
    };
    for (const Case& c : cases) {
        LogEntry entry = LogEntry::fromJson(QJsonDocument::fromJson(c.json).object());
        EXPECT_EQ(entry.context, c.context) << c.json;
        // An empty pretty form in the table means it is not compared; the one for objects is
        // checked after the loop.
        if (!c.prettyContext.isEmpty()) {
            EXPECT_EQ(entry.prettyContext, c.prettyContext) << c.json;
        }
        EXPECT_EQ(entry.stringContext, c.stringContext) << c.json;
        EXPECT_EQ(entry.contextData.size(), c.contextMembers) << c.json;
    }
    LogEntry pretty = LogEntry::fromJson(QJsonDocument::fromJson(R"({"context":{"a":"x\ny\/z"}})").object());
    // The pretty form is for reading and no longer valid JSON: the escaped line break inside the
    // value has become a real one and the slash has lost its backslash.
    EXPECT_TRUE(pretty.prettyContext.contains("\"x\ny/z\"")) << pretty.prettyContext.toStdString();
    EXPECT_TRUE(pretty.prettyContext.contains("\n    \"a\""));

    // Identity: date, level and the message's SHA-1; a file name before it when read across files.
    QJsonObject line{{"level", "ERROR"}, {"formattedDatetime", "2024-01-01 10:00:00"}, {"message", "abc"}};
    EXPECT_EQ(LogEntry::fromJson(line).id, "2024-01-01 10:00:00ERRORa9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(LogEntry::fromJson(line), LogEntry::fromJson(line));
    EXPECT_EQ(LogEntry::fromJson(line, QString("b.log")).id, "b.log-" + LogEntry::fromJson(line).id);
    // Values of the wrong type do not reject the entry: numbers turn into text and an array into
    // an empty string.
    QJsonObject typed{{"level", 3}, {"formattedDatetime", QJsonArray{}}, {"message", 1.5}};
    LogEntry numbers = LogEntry::fromJson(typed);
    EXPECT_EQ(numbers.level, "3");
    EXPECT_EQ(numbers.datetime, "");
    EXPECT_EQ(numbers.message, "1.5");
}

TEST(LogRecords, LevelCountsFollowSeverityThenText) {
    QList<LevelCount> counts{{"debug", 1}, {"custom", 2}, {"error", 3}, {"ERROR", 4}, {"Emergency", 5}, {"", 6}};
    sortLevelCounts(counts);
    QStringList order;
    for (const LevelCount& c : counts) order << c.level;
    // ERROR and error share rank 3, so their text decides, and capitals sort first. The empty
    // level and "custom" are both unknown and follow debug, again in text order.
    EXPECT_EQ(order, QStringList({"Emergency", "ERROR", "error", "debug", "", "custom"}));
    // Case is ignored but the name must match exactly: "WARN" and " ERROR" with its leading space
    // get 8, one past the last known level.
    const std::pair<QString, int> ranks[] = {{"emergency", 0}, {"ALERT", 1},  {"Critical", 2}, {"error", 3},
                                             {"warning", 4},   {"NOTICE", 5}, {"info", 6},     {"DEBUG", 7},
                                             {"WARN", 8},      {" ERROR", 8}, {"", 8}};
    for (const auto& [level, rank] : ranks) EXPECT_EQ(levelSeverityRank(level), rank) << level.toStdString();
}

}  // namespace
