// The shell's script actions: closing a dump-capture session restores exactly the switches it turned on and
// returns its payloads; opening the Mail window from a script reuses the one window.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include "app/api/InternalAPIServer.h"
#include "app/foundation/ServiceRestarter.h"
#include "app/foundation/AppState.h"
#include "app/foundation/tests/SharedStateForTests.h"
#include "app/base/Paths.h"
#include "app/foundation/PlixConfig.h"
#include "app/process/tests/ShellTestSupport.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/tests/StandInWindowContents.h"
#include "app/shell/ScriptActions.h"
#include "platform/defaults/UserDefaults.h"
#include "app/insights/tests/TestInsightsPipeline.h"

namespace plix {
namespace {

// Runs performStopDumpSession and performOpenMails against the process-wide AppState and the saved
// config. The StopDumpSession tests start a session through startSession, sometimes change a
// switch or append payloads, then stop it and compare the JSON result, both switches, the config
// and the recorded restarts. configBytes supplies the raw config text, empty if the file can't be
// opened, so that two reads show whether a stop wrote anything. The mail test drives an
// AppDelegate through the event loop instead.
QByteArray configBytes() {
    QFile file(PlixConfig::filePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The fixture is itself the restarter, so a restart that a switch change asks for ends up in
// restarted and no real service is touched.
class StopDumpSession : public ::testing::Test, public ServiceRestarter {
protected:
    // Stands for the services: records the restarts asked for.
    bool restartServiceForcibly(const QString& name) override {
        restarted << name;
        return true;
    }
    void SetUp() override {
        // One installed PHP version, whose pool a capture change restarts.
        const QString bin = Paths::ensuredFolder("bin", Paths::shared().baseDir);
        // Opening for writing creates each file, and the temporary QFile closes it at once; the
        // empty files are enough to give the "FPM-8.4" restart the cases expect.
        for (const QString name : {"php84", "php84-fpm"}) QFile(bin + name).open(QIODevice::WriteOnly);
        plix::testing::sharedStateLinks().restarter = this;
        api.payloads().debugSession.reset();
    }
    void TearDown() override {
        // The shared links hold a plain pointer to this fixture, so it must be cleared before the
        // fixture is destroyed. Clearing it first also keeps the switch resets below from being
        // recorded here.
        plix::testing::sharedStateLinks().restarter = nullptr;
        api.payloads().debugSession.reset();
        AppState::shared().setInterceptDumps(false);
        AppState::shared().setWatchViaCLI(false);
    }

    // What the start command does: record the switches, then turn both on.
    void startSession(bool intercepting, bool watchingCLI) {
        AppState& state = AppState::shared();
        state.setInterceptDumps(intercepting);
        state.setWatchViaCLI(watchingCLI);
        api.payloads().startDebugSession();
        state.setInterceptDumps(true);
        state.setWatchViaCLI(true);
        restarted.clear();
    }

    // Names in the order asked for. Emptied after the setup steps, so that a check sees the
    // restarts of the stop alone.
    QStringList restarted;
    InternalAPIServer api{plix::testing::unreadInsightsPipeline(), nullptr};
};

TEST_F(StopDumpSession, TurnsOffOnlyWhatTheSessionTurnedOn) {
    // Only interception going from on to off restarts the pool. In the row true, false the CLI
    // switch alone goes off, so no restart is expected; in the last row interception is already
    // off when the stop comes.
    struct Case {
        bool interceptBefore, cliBefore;
        bool interceptOffByHand;
        bool interceptAfter, cliAfter;
        QStringList restarts;
    } cases[] = {
        {false, false, false, false, false, {"FPM-8.4"}},
        {true, true, false, true, true, {}},
        {true, false, false, true, false, {}},
        {false, true, false, false, true, {"FPM-8.4"}},
        {false, false, true, false, false, {}},
    };
    for (const Case& c : cases) {
        const std::string name =
            std::to_string(c.interceptBefore) + std::to_string(c.cliBefore) + std::to_string(c.interceptOffByHand);
        startSession(c.interceptBefore, c.cliBefore);
        if (c.interceptOffByHand) AppState::shared().setInterceptDumps(false);
        // Switching interception off by hand may ask for a restart of its own, which must not
        // count as the stop's.
        restarted.clear();
        const QByteArray before = configBytes();
        EXPECT_EQ(QJsonDocument::fromJson(performStopDumpSession(api).toUtf8()), QJsonDocument(QJsonArray{})) << name;
        EXPECT_FALSE(api.payloads().debugSession) << name;
        EXPECT_EQ(AppState::shared().interceptDumps(), c.interceptAfter) << name;
        EXPECT_EQ(AppState::shared().watchViaCLI(), c.cliAfter) << name;
        EXPECT_EQ(restarted, c.restarts) << name;
        // Loaded afresh, to show that the restored switches were saved as well as set in memory.
        const PlixConfig saved = PlixConfig::load();
        EXPECT_EQ(saved.dumps, c.interceptAfter) << name;
        EXPECT_EQ(saved.watchViaCLI, c.cliAfter) << name;
        // Nothing to turn off writes nothing.
        if (c.interceptBefore && c.cliBefore) {
            EXPECT_EQ(configBytes(), before) << name;
        }
    }
}

TEST_F(StopDumpSession, WithoutASessionOrASecondTimeNothingIsTouched) {
    // On without a session: nothing recorded that a session turned it on, so the stop must leave
    // it on.
    AppState::shared().setInterceptDumps(true);
    restarted.clear();
    const QByteArray before = configBytes();
    EXPECT_EQ(performStopDumpSession(api), "[]");
    EXPECT_TRUE(AppState::shared().interceptDumps());
    EXPECT_EQ(configBytes(), before);

    startSession(false, false);
    performStopDumpSession(api);
    EXPECT_FALSE(AppState::shared().interceptDumps());
    const QByteArray afterFirst = configBytes();
    restarted.clear();
    EXPECT_EQ(performStopDumpSession(api), "[]");
    EXPECT_EQ(configBytes(), afterFirst);
    EXPECT_TRUE(restarted.isEmpty());
}

TEST_F(StopDumpSession, ReturnsTheNewestThousandTextsAsStringsInTheirOrder) {
    startSession(true, true);
    // With the 1200 below this makes 1203 texts, so the oldest 203 drop out and the result begins
    // at sent[203], "payload 200".
    QStringList sent{R"({"type":"dump","content":{"a":1}})", "quote \" and \\ and ☕", ""};
    for (int i = 0; i < 1200; ++i) sent << QString("payload %1").arg(i);
    // Two batches of 700 and 503, each under the limit alone: the limit has to hold across
    // appends, keeping the last 497 of the first batch.
    api.payloads().debugSession->append(sent.mid(0, 700));
    api.payloads().debugSession->append(sent.mid(700));
    const QString result = performStopDumpSession(api);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(result.toUtf8(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << result.toStdString();
    ASSERT_TRUE(document.isArray());
    const QJsonArray array = document.array();
    ASSERT_EQ(array.size(), 1000);
    for (qsizetype i = 0; i < 1000; ++i) {
        ASSERT_TRUE(array[i].isString()) << i;
        EXPECT_EQ(array[i].toString(), sent[sent.size() - 1000 + i]) << i;
    }

    // An object text comes back as a string element, and a session that got nothing as an empty array.
    startSession(true, true);
    api.payloads().debugSession->append({sent[0]});
    EXPECT_EQ(QJsonDocument::fromJson(performStopDumpSession(api).toUtf8()).array(), QJsonArray{sent[0]});
    startSession(true, true);
    EXPECT_EQ(QJsonDocument::fromJson(performStopDumpSession(api).toUtf8()).array(), QJsonArray{});
}

TEST(OpenMails, ARepliedScriptGetsTheOneMailWindowOnALaterTurn) {
    // Declared before the delegate, so it is destroyed after it.
    plix::testing::StandInCollaborators collaborators;
    AppDelegate delegate(platform::UserDefaults::standard(), {}, plix::testing::standInWindowContents(),
                         collaborators.collaborators());
    performOpenMails(delegate);
    EXPECT_EQ(delegate.mailWindow(), nullptr) << "the window waits for the next turn";
    ASSERT_TRUE(plix::testing::waitUntil([&] { return delegate.mailWindow() != nullptr; }, 10000));
    ShellWindow* window = delegate.mailWindow();
    EXPECT_TRUE(window->isVisible());
    performOpenMails(delegate);
    // Lets a queued opening run, so that a second window would show as a different pointer.
    QCoreApplication::processEvents();
    EXPECT_EQ(delegate.mailWindow(), window);
}

}  // namespace
}  // namespace plix
