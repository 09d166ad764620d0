/*
 * Checks three separate parts of the dev stack support. TolvaneDevSession.parseChunk turns raw
 * output, cut at arbitrary places, into DevEvents, and apply folds such events into a table of
 * processes and an output buffer for each label. The tests feed the two steps separately, so a
 * parsing fault does not hide a state fault. The last test builds a project folder piece by piece
 * and asks after each piece whether the dev command is available, counting how often its source
 * file is read.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <utime.h>

#include "app/studio/host/TolvaneDevSession.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using Json = platform::json::Value;

// The closing line feed matters: parseChunk gives out an event only once its line is complete.
std::string line(const Json& event) { return event.dump() + "\n"; }

TEST(DevEventLines, ChunksSplitAnywherePrefixesAndVersionsDecideWhatIsAnEvent) {
    TolvaneDevSession session;
    const std::string start =
        line({{"v", 1}, {"type", "start"}, {"label", "web"}, {"command", "php serve"}, {"pid", 42}});
    // Twenty characters end inside the JSON object, so nothing comes out yet and the piece has to
    // wait in parseRemainder.
    EXPECT_TRUE(session.parseChunk(start.substr(0, 20)).isEmpty());
    const QList<DevEvent> started{DevEvent{DevEvent::Start{"web", QString("php serve"), 42}}};
    EXPECT_EQ(session.parseChunk(start.substr(20)), started);
    EXPECT_TRUE(session.parseChunk("").isEmpty());
    EXPECT_TRUE(session.parseRemainder.isEmpty());

    // Text before the object is skipped, as in "[vite] 12:00 {...}". The version must be the
    // number 1, so 1.0 passes while 2, "1" and an absent version do not. An event lacking a
    // required member, such as output without text, yields nothing, but an optional member of the
    // wrong type falls back: message 5 becomes the default text and code 1.5 becomes no code.
    const struct {
        std::string text;
        QList<DevEvent> events;
    } cases[] = {
        {"[vite] 12:00 " + line({{"v", 1}, {"type", "output"}, {"label", "vite"}, {"text", "ready"}}),
         {DevEvent{DevEvent::Output{"vite", "stdout", "ready"}}}},
        {line({{"v", 1.0}, {"type", "done"}}) + "\r\n", {DevEvent{DevEvent::Done{}}}},
        {line({{"v", 2}, {"type", "done"}, {"code", 0}}), {}},
        {line({{"type", "done"}}), {}},
        {line({{"v", "1"}, {"type", "done"}}), {}},
        {"Starting the dev stack...\n", {}},
        {"{\"v\":1,\"type\":\"start\",\"label\":\n", {}},
        {line({{"v", 1}, {"type", "output"}, {"label", "q"}}), {}},
        {line({{"v", 1}, {"type", "start"}}), {}},
        {line({{"v", 1}, {"type", "reload"}, {"label", "x"}}), {}},
        {line({{"v", 1}, {"type", "error"}, {"label", "q"}, {"message", 5}}),
         {DevEvent{DevEvent::Error{"q", "Failed to spawn."}}}},
        {line({{"v", 1}, {"type", "exit"}, {"label", "q"}, {"code", 1.5}, {"signal", "SIGTERM"}}),
         {DevEvent{DevEvent::Exit{"q", std::nullopt, QString("SIGTERM")}}}},
        {"[1,2]\n" + line({{"v", 1}, {"type", "restarting"}, {"label", "q"}, {"attempt", 2}, {"max", 5}}) +
             line({{"v", 1}, {"type", "failed"}, {"label", "q"}, {"code", 3}, {"reason", "gave up"}}),
         {DevEvent{DevEvent::Restarting{"q", 2, 5}}, DevEvent{DevEvent::Failed{"q", 3, QString("gave up")}}}},
    };
    for (const auto& c : cases) {
        // Each case gets its own session, so a remainder left by one text cannot join the next.
        TolvaneDevSession fresh;
        EXPECT_EQ(fresh.parseChunk(c.text), c.events) << c.text;
    }
}

TEST(DevEventLines, AnOverlongUnterminatedLineIsDroppedUpToItsLineFeed) {
    TolvaneDevSession session;
    // An event hidden in the dropped tail must not surface.
    const std::string megabyte(TolvaneDevSession::remainderLimit, 'x');
    // Exactly remainderLimit characters without a line feed; the "y" that follows takes the line
    // one past the limit.
    EXPECT_TRUE(session.parseChunk(megabyte).isEmpty());
    EXPECT_TRUE(session.parseChunk("y").isEmpty());
    EXPECT_LE(session.parseRemainder.size(), TolvaneDevSession::remainderLimit);
    // Emptying the remainder alone would not do: this text would then look like a fresh line and
    // report code 9. The session has to remember that it is inside a dropped line until the line
    // feed arrives, and only the line after that, with code 0, counts.
    EXPECT_TRUE(session.parseChunk(line({{"v", 1}, {"type", "done"}, {"code", 9}})).isEmpty());
    EXPECT_TRUE(session.parseRemainder.isEmpty());
    const QList<DevEvent> done{DevEvent{DevEvent::Done{0}}};
    EXPECT_EQ(session.parseChunk(line({{"v", 1}, {"type", "done"}, {"code", 0}})), done);
}

TEST(DevProcessTable, EventsDriveEachLabelsStateRecordAndOutput) {
    TolvaneDevSession session;
    // The restart comes before any start, so it creates the entry for "queue" and puts that label
    // first in the snapshot, ahead of "web".
    EXPECT_TRUE(session.apply({DevEvent::Restarting{"queue", 2, 5}}));
    EXPECT_TRUE(session.apply({DevEvent::Start{"web", QString("php serve"), 7}}));
    EXPECT_TRUE(session.apply({DevEvent::Start{"queue", QString("queue:work"), 8}}));
    // A start without a command replaces the pid, 8 by 9, and keeps the command known from before.
    EXPECT_TRUE(session.apply({DevEvent::Start{"queue", std::nullopt, 9}}));
    EXPECT_TRUE(session.apply({DevEvent::Exit{"web", 143, QString("SIGTERM")}}));
    EXPECT_TRUE(session.apply({DevEvent::Error{"vite", "Failed to spawn."}}));
    // An empty reason adds no output line; the buffer of "mail" checked below holds only "gave
    // up", while the exit code moves from 1 to 2.
    EXPECT_TRUE(session.apply({DevEvent::Failed{"mail", 1, QString()}}));
    EXPECT_TRUE(session.apply({DevEvent::Failed{"mail", 2, QString("gave up")}}));
    // The return value tells whether the process table changed, so plain output answers false.
    EXPECT_FALSE(session.apply({DevEvent::Output{"logs", "stdout", "only output"}}));
    // Labels in the order of their first process event; output alone makes no process.
    EXPECT_EQ(session.processSnapshot(),
              Json::parse(R"([{"label":"queue","state":"running","command":"queue:work","pid":9},
                              {"label":"web","state":"exited","command":"php serve","exitCode":143},
                              {"label":"vite","state":"errored"},
                              {"label":"mail","state":"failed","exitCode":2}])"));
    EXPECT_EQ(session.buffers["vite"], (QList<Json>{{{"stream", "stderr"}, {"text", "Failed to spawn."}}}));
    EXPECT_EQ(session.buffers["mail"], (QList<Json>{{{"stream", "stderr"}, {"text", "gave up"}}}));

    // A done event without a code clears the earlier 4 rather than leaving it in place.
    session.lastExitCode = 4;
    EXPECT_TRUE(session.apply({DevEvent::Done{}}));
    EXPECT_EQ(session.lastExitCode, std::nullopt);

    // A buffer keeps its newest 300 lines: of 1 to 301 the first is pushed out, leaving 2 to 301.
    for (int i = 1; i <= 301; ++i) session.apply({DevEvent::Output{"web", "stdout", QString::number(i)}});
    ASSERT_EQ(session.buffers["web"].size(), 300);
    EXPECT_EQ(session.buffers["web"].first().value("text", ""), "2");
    EXPECT_EQ(session.buffers["web"].last().value("text", ""), "301");

    // reset clears what belongs to one run: labels, processes, buffers and the unfinished line,
    // for which "partial" provides something to clear. The two flags outlive it.
    session.ownsRunningInstance = session.autoStartSuppressed = true;
    session.parseChunk("partial");
    session.reset();
    EXPECT_TRUE(session.labelOrder.isEmpty() && session.processes.isEmpty() && session.buffers.isEmpty());
    EXPECT_TRUE(session.parseRemainder.isEmpty());
    EXPECT_TRUE(session.ownsRunningInstance && session.autoStartSuppressed);
    EXPECT_EQ(devProcessStateFromRawValue("restarting"), DevProcessState::restarting);
    // An unknown state name gives no value instead of some default state.
    EXPECT_EQ(devProcessStateFromRawValue("stopped"), std::nullopt);
}

TEST(DevCommandAvailability, NeedsTheToolAJsonDevCommandAndTheMultiplexerAndReadsEachVersionOnce) {
    const QString project = QString::fromStdString(testing::makeTempDir("devstack"));
    const QString source = project + "/vendor/quandor/framework/src/Corvantine/Foundation/Console/DevCommand.php";
    EXPECT_FALSE(tolvaneDevCommandAvailable(std::nullopt));
    EXPECT_FALSE(tolvaneDevCommandAvailable(project));
    testing::writeFile((project + "/tolvane").toStdString(), "#!/usr/bin/env php\n");
    // The tool file alone is not enough, because the framework's command source does not exist
    // yet.
    EXPECT_FALSE(tolvaneDevCommandAvailable(project));
    QDir().mkpath(QFileInfo(source).absolutePath());
    testing::writeFile(source.toStdString(), "protected $signature = 'dev {--json : events}';\n");
    // Sets the file time by hand. Writes that follow each other quickly could otherwise carry the
    // same time, and a new version would look like the old one.
    const auto setTime = [&](long seconds) {
        const utimbuf times{seconds, seconds};
        ASSERT_EQ(::utime(QFile::encodeName(source).constData(), &times), 0);
    };
    setTime(1'700'000'000);
    // Taken as a base, so the checks below count only the reads made from here on.
    const int reads = tolvaneDevCommandSourceReads();
    EXPECT_FALSE(tolvaneDevCommandAvailable(project));
    QDir().mkpath(project + "/node_modules/@quandor/multiplex");
    EXPECT_TRUE(tolvaneDevCommandAvailable(project));
    // Two questions, one read: the second call reuses what was learned from the unchanged source,
    // yet it does notice the multiplexer folder created in between.
    EXPECT_EQ(tolvaneDevCommandSourceReads(), reads + 1);

    // A new version without the option is read again; one that is not UTF-8 does not count.
    testing::writeFile(source.toStdString(), "protected $signature = 'dev';\n");
    setTime(1'700'000'100);
    EXPECT_FALSE(tolvaneDevCommandAvailable(project));
    // The option's text is there, but the two bytes after it are not valid UTF-8, so the answer
    // must be no.
    testing::writeFile(source.toStdString(), "'dev {--json' \xff\xfe\n");
    setTime(1'700'000'200);
    EXPECT_FALSE(tolvaneDevCommandAvailable(project));
    // Three versions of the source, each read once.
    EXPECT_EQ(tolvaneDevCommandSourceReads(), reads + 3);
}

}  // namespace
}  // namespace plix
