/*
 * Follows crash reports from the built event to its delivery. The event builders are checked on
 * their own first; then a child that really dies and a written log line go through the monitor and
 * the shared reporter to a fake collector, whose received bodies are read back. Last, a report
 * made with no collector set must end up as a file. The reporter and the base folder are shared,
 * so reporting is started first and flushed before results are read.
 */
#include "app/process/CrashReporting.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/base/Paths.h"
#include "platform/crashreport/tests/FakeCollector.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/process/tests/ShellTask.h"
#include "tests/support/TempHome.h"

using namespace plix;
using namespace std::chrono_literals;

TEST(CrashReporting, EventsCarryMessageFingerprintTagsAndExtras) {
    ChildProcessMonitor::Report report{
        QStringLiteral("php84"), QStringLiteral("shell"), 11, QStringLiteral("SIGSEGV"), true, 42.7, 4242};
    auto crash = childProcessCrashEvent(report);
    EXPECT_EQ(crash.message, QStringLiteral("Child process php84 died with SIGSEGV"));
    EXPECT_EQ(crash.level, platform::crashreport::Level::warning);
    // Site, runtime and pid stay out of the fingerprint, so php84 dying on SIGSEGV at two sites
    // gives equal ones; the site goes into the tags instead.
    EXPECT_EQ(crash.fingerprint, (QStringList{"child-process-death", "php84", "SIGSEGV"}));
    EXPECT_EQ(crash.tags, (QMap<QString, QString>{
                              {"child.command", "php84"}, {"child.signal", "SIGSEGV"}, {"child.site", "shell"}}));
    EXPECT_EQ(crash.extra.value("child.from_exit_status"), QVariant(true));
    // The runtime went in as 42.7 and comes out as 42: the fraction is cut, not rounded up to 43.
    EXPECT_EQ(crash.extra.value("child.runtime_seconds").toLongLong(), 42);
    EXPECT_EQ(crash.extra.value("child.pid").toInt(), 4242);

    auto workers = workerDeathEvent(QStringLiteral("php-fpm.log"), {{"SIGSEGV", 2}}, {"line 1", "line 2"});
    EXPECT_EQ(workers.message, QStringLiteral("Workers in php-fpm.log exited on a crash signal"));
    EXPECT_EQ(workers.fingerprint, (QStringList{"worker-death", "php-fpm.log"}));
    EXPECT_EQ(workers.tags, (QMap<QString, QString>{{"child.log", "php-fpm.log"}}));
    EXPECT_EQ(workers.extra.value("child.signals").toMap().value("SIGSEGV").toInt(), 2);
    EXPECT_EQ(workers.extra.value("child.lines").toStringList(), (QStringList{"line 1", "line 2"}));
    EXPECT_EQ(workers.extra.size(), 2);
}

TEST(CrashReporting, CrashesAndWorkerDeathsReachTheCollector) {
    platform::testing::FakeCollector collector;
    // Static as the reporting's delayed scan keeps a reference; the scan below stores its "already reported" marker
    // in a defaults of this run alone, else a repeated run would find the line reported and send nothing.
    static platform::UserDefaults defaults(QString::fromStdString(plix::testing::makeTempDir("defaults") + "/d.plist"));
    defaults.set(crashReportCollectorKey, QString::fromStdString(collector.url()));
    // A day's delay keeps the delayed scan out of the test's run, so the scan called below is the
    // one that finds the log line.
    startCrashReporting(defaults, std::chrono::hours(24));
    platform::UserDefaults scanDefaults(QString::fromStdString(plix::testing::makeTempDir("scan") + "/d.plist"));

    auto task = platform::testing::shellTask(QStringLiteral("kill -SEGV $$"));
    // The command name in the report comes from the text given here, php84, not from the shell
    // that really runs. Tracking comes before the launch, as the shell kills itself at once.
    ChildProcessMonitor::track(task, QStringLiteral("shell"), QStringLiteral("php84 -r 'crash();'"));
    ASSERT_TRUE(task->launch().has_value());
    task->waitUntilExit();

    QString logFolder = Paths::ensuredFolder(QStringLiteral("Log"), Paths::shared().baseDir);
    plix::testing::writeFile((logFolder + QStringLiteral("nginx-error.log")).toStdString(),
                             "[alert] 1#1: worker process 7 exited on signal 6\n");
    ChildProcessMonitor::scanWorkerDeaths(logFolder, scanDefaults);
    // Bodies are counted only after this flush, which gets up to 20 seconds. The child died before
    // the scan, so its report is expected first.
    ASSERT_TRUE(platform::crashreport::CrashReporter::shared().flush(20s));

    auto bodies = collector.bodies();
    ASSERT_EQ(bodies.size(), 2u);
    auto first = QJsonDocument::fromJson(QByteArray::fromStdString(bodies[0])).object();
    auto second = QJsonDocument::fromJson(QByteArray::fromStdString(bodies[1])).object();
    EXPECT_EQ(first["message"].toString(), QStringLiteral("Child process php84 died with SIGSEGV"));
    EXPECT_EQ(first["tags"].toObject()["child.site"].toString(), QStringLiteral("shell"));
    EXPECT_EQ(first["extra"].toObject()["child.pid"].toInt(), task->processIdentifier());
    EXPECT_EQ(second["message"].toString(), QStringLiteral("Workers in nginx-error.log exited on a crash signal"));
    EXPECT_EQ(second["extra"].toObject()["child.signals"].toObject()["SIGABRT"].toInt(), 1);
    // Delivered reports leave no file in the folder where undelivered ones are kept.
    EXPECT_TRUE(QDir(Paths::shared().baseDir + QStringLiteral("/CrashReports")).isEmpty());
}

TEST(CrashReporting, WithoutCollectorReportsStayInTheBaseFolder) {
    static platform::UserDefaults defaults(QString::fromStdString(plix::testing::makeTempDir("defaults") + "/d.plist"));
    startCrashReporting(defaults, std::chrono::hours(24));
    reportChildProcessCrash({QStringLiteral("node"), QStringLiteral("lsp"), 6, QStringLiteral("SIGABRT"), false, 1, 1});
    ASSERT_TRUE(platform::crashreport::CrashReporter::shared().flush(10s));
    QDir spool(Paths::shared().baseDir + QStringLiteral("/CrashReports"));
    // The count is exact: a file left in this folder by an earlier test would fail it.
    EXPECT_EQ(spool.entryList({QStringLiteral("*.json")}, QDir::Files).size(), 1);
}
