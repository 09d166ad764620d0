/*
 * Runs CrashReporter against temporary spool folders and, where sending matters, a local HTTP
 * server. The path under test is start(), then capture(), which puts the event in the spool folder
 * as a JSON file, then flush(), after which the folder and the server's recorded requests show
 * what became of it. The order matters: capture() before start() is an error, and results are read
 * after flush() has returned true. That return does not mean events were delivered, since it is
 * also expected with no collector and with one that refuses.
 */
#include "platform/crashreport/CrashReporter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/crashreport/tests/FakeCollector.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempHome.h"

using namespace platform::crashreport;
using namespace std::chrono_literals;
using platform::testing::FakeCollector;

namespace {

// The extras mix a bool, an integer and a string list on purpose, so the first test can check that
// each keeps its own JSON type in the spooled file. Only the message varies between events.
Event sampleEvent(const QString& message) {
    Event event;
    event.message = message;
    event.level = Level::warning;
    event.fingerprint = {QStringLiteral("child-process-death"), QStringLiteral("php84"), QStringLiteral("SIGSEGV")};
    event.tags = {{QStringLiteral("child.signal"), QStringLiteral("SIGSEGV")}};
    event.extra = {{QStringLiteral("child.from_exit_status"), true},
                   {QStringLiteral("child.pid"), 4242},
                   {QStringLiteral("child.lines"), QStringList{QStringLiteral("a"), QStringLiteral("b")}}};
    return event;
}

// Returns bare file names in name order, so a caller that opens one has to put the folder in
// front. Files with other endings are not counted.
QStringList spooled(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
}

QString spoolFolder() { return QString::fromStdString(plix::testing::makeTempDir("spool")); }

}  // namespace

TEST(CrashReporter, WithoutCollectorEventsStayOnDiskAndNothingIsSent) {
    FakeCollector collector;
    QString folder = spoolFolder();
    CrashReporter reporter;
    // Capturing before start() has to fail with its own error. The single file counted further
    // down shows that this early event was not stored later either.
    EXPECT_EQ(reporter.capture(sampleEvent(QStringLiteral("lost?"))).error(), CaptureError::notStarted);

    // The empty QUrl means no collector: events are still accepted and flush() still returns true,
    // but they stay in the folder.
    reporter.start({folder, QUrl(), QStringLiteral("1.0.0")});
    auto id = reporter.capture(sampleEvent(QStringLiteral("Child process php84 died with SIGSEGV")));
    ASSERT_TRUE(id.has_value());
    ASSERT_TRUE(reporter.flush(10s));
    QStringList files = spooled(folder);
    ASSERT_EQ(files.size(), 1);
    // The id handed to the caller is part of the file name, so a reported id can be traced to its
    // spooled file.
    EXPECT_TRUE(files[0].contains(*id));

    auto document = QJsonDocument::fromJson(
        QByteArray::fromStdString(plix::testing::readFile((folder + u'/' + files[0]).toStdString())));
    // Text that is not valid JSON would give an empty object here, and the id comparison below
    // would then fail.
    QJsonObject event = document.object();
    EXPECT_EQ(event[QStringLiteral("event_id")].toString(), *id);
    EXPECT_EQ(event[QStringLiteral("level")].toString(), QStringLiteral("warning"));
    EXPECT_EQ(event[QStringLiteral("message")].toString(), QStringLiteral("Child process php84 died with SIGSEGV"));
    // toArray() gives an empty array for a missing or differently typed member, so the count of 3
    // also proves that the fingerprint is an array.
    EXPECT_EQ(event[QStringLiteral("fingerprint")].toArray().size(), 3);
    EXPECT_EQ(event[QStringLiteral("tags")].toObject()[QStringLiteral("child.signal")].toString(),
              QStringLiteral("SIGSEGV"));
    QJsonObject extra = event[QStringLiteral("extra")].toObject();
    // Comparing with a QJsonValue checks the type too: 1 or "true" in the file would not be equal.
    EXPECT_EQ(extra[QStringLiteral("child.from_exit_status")], QJsonValue(true));
    EXPECT_EQ(extra[QStringLiteral("child.pid")].toInt(), 4242);
    EXPECT_EQ(extra[QStringLiteral("child.lines")].toArray().size(), 2);
    EXPECT_EQ(event[QStringLiteral("release")].toString(), QStringLiteral("1.0.0"));
    EXPECT_TRUE(collector.bodies().empty());
}

// An event the disk takes only part of is not kept: a cut-off file would be sent as no event at all.
TEST(CrashReporter, AnEventTheDiskTakesOnlyPartOfIsReportedAsNotWritten) {
    const QString folder = spoolFolder();
    CrashReporter reporter;
    reporter.start({folder, QUrl(), QStringLiteral("1.0.0")});
    // Declared outside the block so that the result outlives the limit. It starts out holding an
    // empty QString, which counts as a value, so the error checked below can come only from
    // capture().
    std::expected<QString, CaptureError> id;
    {
        // The limit lives only inside these braces, because the last capture of the test has to
        // succeed again with the same reporter.
        const plix::testing::FileSizeLimit full(8);
        ASSERT_TRUE(full.holds());
        id = reporter.capture(sampleEvent(QStringLiteral("lost to a full disk")));
    }
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error(), CaptureError::notWritten);
    // Looks at hidden files and at every file ending, not just *.json, so a half-written temporary
    // file left behind would be noticed as well.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{});
    EXPECT_TRUE(reporter.capture(sampleEvent(QStringLiteral("kept"))).has_value());
    EXPECT_EQ(spooled(folder).size(), 1);
}

// With a collector that answers 200, the three events arrive oldest first, one request each, and
// their files are gone after the flush.
TEST(CrashReporter, CollectorReceivesEventsInOrderAndTheSpoolEmpties) {
    FakeCollector collector;
    QString folder = spoolFolder();
    CrashReporter reporter;
    reporter.start({folder, QUrl(QString::fromStdString(collector.url())), QString()});
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(reporter.capture(sampleEvent(QStringLiteral("event %1").arg(i))).has_value());
    }
    ASSERT_TRUE(reporter.flush(20s));
    auto bodies = collector.bodies();
    // Has to be an ASSERT: the loop below indexes bodies by position and would read past the end
    // if a request were missing.
    ASSERT_EQ(bodies.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        auto event = QJsonDocument::fromJson(QByteArray::fromStdString(bodies[i])).object();
        EXPECT_EQ(event[QStringLiteral("message")].toString(), QStringLiteral("event %1").arg(i));
    }
    // The path comes from the collector's url(), so the reporter is expected to post to the
    // address exactly as given.
    EXPECT_EQ(collector.targets()[0], "POST /api/events HTTP/1.1");
    EXPECT_TRUE(spooled(folder).isEmpty());
}

// The spool folder carries the event from one reporter to the next: a 503 must leave the file in
// place, and a second reporter started on the same folder must deliver it without a new capture().
TEST(CrashReporter, RefusedEventsAreKeptAndSentAtTheNextStart) {
    FakeCollector collector;
    collector.setStatus(503);
    QString folder = spoolFolder();
    QUrl url(QString::fromStdString(collector.url()));
    {
        // This block destroys the first reporter before the second one opens the same folder, so
        // the two never work on it at once.
        CrashReporter reporter;
        reporter.start({folder, url, QString()});
        // The start's own pass over the (empty) spool ends first, so the event is offered exactly once.
        ASSERT_TRUE(reporter.flush(20s));
        ASSERT_TRUE(reporter.capture(sampleEvent(QStringLiteral("first"))).has_value());
        ASSERT_TRUE(reporter.flush(20s));
        EXPECT_EQ(spooled(folder).size(), 1);
        // The server records a request before answering, so the refused attempt counts as one body
        // although the event is still in the spool.
        EXPECT_EQ(collector.bodies().size(), 1u);
    }
    collector.setStatus(200);
    CrashReporter restarted;
    restarted.start({folder, url, QString()});
    ASSERT_TRUE(restarted.flush(20s));
    EXPECT_TRUE(spooled(folder).isEmpty());
    // One refused attempt plus one accepted at the restart makes two. A third body would mean the
    // event had been sent again after its 200.
    ASSERT_EQ(collector.bodies().size(), 2u);
    // The retry has to carry the same bytes as the first attempt, not an event built anew.
    EXPECT_EQ(collector.bodies()[0], collector.bodies()[1]);
}

// A URL of another scheme is reported on stderr and then treated like no collector at all:
// capture() still works and the event stays on disk.
TEST(CrashReporter, OnlyHttpCollectorsAreUsed) {
    QString folder = spoolFolder();
    CrashReporter reporter;
    ::testing::internal::CaptureStderr();
    reporter.start({folder, QUrl(QStringLiteral("file:///etc/passwd")), QString()});
    // Ends the capture that was begun before start(), so the output of the assertions below goes
    // to the real stderr again.
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Not an http or https collector address"), std::string::npos);
    ASSERT_TRUE(reporter.capture(sampleEvent(QStringLiteral("kept"))).has_value());
    ASSERT_TRUE(reporter.flush(10s));
    EXPECT_EQ(spooled(folder).size(), 1);
}
