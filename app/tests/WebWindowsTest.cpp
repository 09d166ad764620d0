// The Mail and Insights windows' own process: its life as the application drives it (with a stand-in of the
// process), the real process's refusal of anything but its parent's socket, and the real process showing both
// windows and taking the site pictures while the application itself never loads the web engine, and ending with
// every process of that engine.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/WebWindows.h"
#include "app/api/InternalAPIServer.h"
#include "app/dumps/views/InsightsServerLink.h"
#include "app/base/Paths.h"
#include "app/foundation/AppState.h"
#include "app/mail/PersistenceController.h"
#include "app/mail/StoreOpening.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/WebWindowsProcess.h"
#include "app/shell/tests/StandInWindowContents.h"
#include "app/sites/previews/SitePreviewSnapshotService.h"
#include "platform/http/HttpServer.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/RootOnly.h"
#include "tests/support/RootOwnedCopy.h"
#include "tests/support/TempHome.h"
#include "tests/support/ThrowawayAccount.h"
#include "tests/support/UnprivilegedRun.h"

namespace plix {
namespace {

using testing::waitUntil;

// PLIX_BUILD_DIR must be set by whoever runs the tests. Left unset, the path becomes /bin/ plus
// the name, which is not the build's program.
QString buildProgram(const char* name) { return QString::fromLocal8Bit(qgetenv("PLIX_BUILD_DIR")) + "/bin/" + name; }

// Signal 0 delivers nothing and just asks whether the pid exists. ESRCH is required because EPERM
// also fails the call, yet means the process lives. An ended child that has not been waited for
// still exists, so true also tells that it was reaped. The pid must be positive: 0 would address
// the test's own process group.
bool processGone(qint64 pid) { return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH; }

struct StandInProcess {
    WebWindowsProcess process;
    StandInProcess() {
        process.program = buildProgram("web_windows_standin");
        process.arguments = {};
        process.endTimer().setInterval(100);
        process.killAfterMs = 200;
    }
    // The pid is read before stop(), after which the process no longer counts as running. A pid of
    // 0 means none was started and there is nothing to wait for. Otherwise the event loop runs
    // until the ending is over and the child is reaped, so no case leaves its process to the next.
    ~StandInProcess() {
        const qint64 pid = process.processId();
        process.stop();
        if (pid) waitUntil([&] { return !process.isEnding() && processGone(pid); }, 5000);
    }
    void close(const QString& window) {
        process.send({{"type", "test.close"}, {"window", window}});
        ASSERT_TRUE(waitUntil([&] { return !process.isShown(window); }, 5000)) << window.toStdString();
    }
};

// Follows one process through its life: two windows share it, the end timer starts when the last
// one closes, an open within the wait stops the timer, and an open after the end starts another
// process.
TEST(WebWindowsProcessLife, OneProcessForBothWindowsThatEndsAfterTheLastClosedAndStartsAnewOnTheNextOpen) {
    StandInProcess f;
    // Made before the first open, so that the counts below cover the starts and ends from the
    // beginning.
    QSignalSpy started(&f.process, &WebWindowsProcess::started), ended(&f.process, &WebWindowsProcess::ended);
    EXPECT_FALSE(f.process.isRunning()) << "nothing runs before a window is asked for";

    f.process.open(webWindows::mail, true);
    ASSERT_TRUE(waitUntil([&] { return f.process.isShown(webWindows::mail); }, 10000));
    const qint64 first = f.process.processId();
    ASSERT_GT(first, 0);
    f.process.open(webWindows::insights, false);
    ASSERT_TRUE(waitUntil([&] { return f.process.isShown(webWindows::insights); }, 10000));
    EXPECT_EQ(f.process.processId(), first) << "both windows live in one process";
    EXPECT_EQ(started.count(), 1);

    f.close(webWindows::mail);
    EXPECT_FALSE(f.process.endTimer().isActive()) << "Insights is still open";
    // Three times the 100 ms interval: a timer wrongly started by closing Mail would have fired by
    // now and changed the pid.
    QTest::qWait(300);
    EXPECT_EQ(f.process.processId(), first);

    // Closed and opened again within the wait: the process stays.
    f.close(webWindows::insights);
    EXPECT_TRUE(f.process.endTimer().isActive());
    // The check on the next line runs no event loop in between, so open() itself has to stop the
    // timer, not the "shown" that comes back later. Otherwise the timer could fire while the
    // window is being opened.
    f.process.open(webWindows::insights, true);
    EXPECT_FALSE(f.process.endTimer().isActive());
    ASSERT_TRUE(waitUntil([&] { return f.process.isShown(webWindows::insights); }, 5000));
    QTest::qWait(300);
    EXPECT_EQ(f.process.processId(), first);

    f.close(webWindows::insights);
    ASSERT_TRUE(waitUntil([&] { return ended.count() == 1; }, 10000)) << "the process ends after the wait";
    EXPECT_FALSE(f.process.isRunning());
    // The signal and the reaping of the child are separate matters, so the pid is waited for on
    // its own.
    EXPECT_TRUE(waitUntil([&] { return processGone(first); }, 5000));

    f.process.open(webWindows::mail, true);
    ASSERT_TRUE(waitUntil([&] { return f.process.isShown(webWindows::mail); }, 10000));
    EXPECT_NE(f.process.processId(), first) << "a new process after the last ended";
    EXPECT_EQ(started.count(), 2);
}

// Two ways of losing the process: it is killed from outside, and it closes its end of the channel
// but goes on running. In both the application must forget it at once and be able to start
// another.
TEST(WebWindowsProcessLife, AProcessThatDiesOrHangsIsForgottenAndItsWindowsReportedClosed) {
    StandInProcess f;
    QSignalSpy closed(&f.process, &WebWindowsProcess::windowClosed);
    f.process.open(webWindows::mail, true);
    ASSERT_TRUE(waitUntil([&] { return f.process.isShown(webWindows::mail); }, 10000));
    // Kept now, because once the process is forgotten its pid can no longer be asked for.
    const qint64 killed = f.process.processId();
    ::kill(pid_t(killed), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return !f.process.isRunning(); }, 10000));
    // One window was shown, so one report: a death has to reach listeners in the same way as a
    // window closed by the user.
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(f.process.isShown(webWindows::mail));

    // One that drops its channel but keeps running is killed with its group.
    f.process.open(webWindows::insights, true);
    ASSERT_TRUE(waitUntil([&] { return f.process.isShown(webWindows::insights); }, 10000));
    const qint64 hanging = f.process.processId();
    EXPECT_NE(hanging, killed);
    f.process.send({{"type", "test.hang"}});
    ASSERT_TRUE(waitUntil([&] { return !f.process.isRunning(); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return !f.process.isEnding() && processGone(hanging); }, 10000));
}

TEST(WebWindowsProcessLife, TheProcessEndsWithTheApplicationsEndOfTheChannel) {
    qint64 pid = 0;
    {
        StandInProcess f;
        f.process.open(webWindows::mail, true);
        ASSERT_TRUE(waitUntil([&] { return f.process.isShown(webWindows::mail); }, 10000));
        pid = f.process.processId();
        f.process.stop();
        // Checked without running the event loop: stop() gives up the process immediately, though
        // its exit comes later.
        EXPECT_FALSE(f.process.isRunning());
        EXPECT_TRUE(waitUntil([&] { return processGone(pid); }, 10000));
    }
}

// Covers quitting the application while a process is still in its time to end: kill() must cut
// that time short.
TEST(WebWindowsProcessLife, AtTheApplicationsExitAProcessThatHasNotEndedIsKilledWithoutWaitingItsTime) {
    StandInProcess f;
    // Ten minutes, far beyond the 10 s waited at the end, so the timed kill cannot be what makes
    // this case pass.
    f.process.killAfterMs = 600000;
    f.process.open(webWindows::mail, true);
    ASSERT_TRUE(waitUntil([&] { return f.process.isShown(webWindows::mail); }, 10000));
    const qint64 hanging = f.process.processId();
    f.process.send({{"type", "test.hang"}});
    ASSERT_TRUE(waitUntil([&] { return !f.process.isRunning(); }, 10000));
    // The precondition of the case: the channel is gone, the process is not, and its kill is still
    // far off.
    ASSERT_TRUE(f.process.isEnding());
    f.process.kill();
    EXPECT_TRUE(waitUntil([&] { return !f.process.isEnding() && processGone(hanging); }, 10000));
}

// The application's end, connected to a stand-in process that returns what it was sent.
struct ApplicationEnd {
    // Declared first, since members are built in order: the api reference is taken from it and the
    // delegate is constructed with it.
    testing::StandInCollaborators collaborators;
    InternalAPIServer& api = *collaborators.internalApi;
    // Made when first asked, as the application makes it: the store opens then.
    std::optional<ServerInsightsLink> link;
    AppDelegate delegate{
        platform::UserDefaults::standard(), {}, testing::standInWindowContents(), collaborators.collaborators()};
    StandInProcess standIn;
    QList<QJsonObject> sent;

    // Wires the application as it would be at work. The link is handed over as a function, not an
    // object, because making it calls PersistenceController::shared(), which opens the store; the
    // first call makes it and later calls return the same one. Both lambdas hold this, so the
    // object must stay where it was built.
    ApplicationEnd() {
        connectWebWindowsProcess(standIn.process, delegate, api, [this]() -> InsightsServerLink& {
            if (!link) link.emplace(api, PersistenceController::shared());
            return *link;
        });
        QObject::connect(&standIn.process, &WebWindowsProcess::received, [this](const QJsonObject& message) {
            if (message.value("type") == "test.received") sent << message.value("message").toObject();
        });
    }
    // Keeps the order of arrival, so first() of the result is the earliest message of that type.
    QList<QJsonObject> sentOfType(const QString& type) const {
        QList<QJsonObject> found;
        for (const QJsonObject& message : sent)
            if (message.value("type") == type) found << message;
        return found;
    }
    // Compares whole objects: a message with one more field or another value does not match.
    bool wasSent(const QJsonObject& message) const { return sent.contains(message); }
    // As the windows' process would send it.
    void fromProcess(const QJsonObject& message) {
        standIn.process.send({{"type", "test.send"}, {"message", message}});
    }
};

// What the application tells the process without being asked: the shared settings and counts ahead
// of the open, then a changed setting, a changed store and a selected mail.
TEST(WebWindowsApplicationEnd, TheProcessHearsOfTheSettingsCountsStoreAndSelectionsAtItsStartAndAfter) {
    ApplicationEnd f;
    f.delegate.showMails();
    ASSERT_TRUE(waitUntil([&] { return f.standIn.process.isShown(webWindows::mail); }, 10000));
    ASSERT_TRUE(waitUntil([&] { return !f.sentOfType("open").isEmpty(); }, 5000));
    // Before the open: every shared setting and the Insights counts with the page's token.
    QStringList told;
    for (const QJsonObject& message : f.sentOfType("state")) told << message.value("field").toString();
    for (const QString& field : AppState::sharedFieldNames()) EXPECT_TRUE(told.contains(field)) << field.toStdString();
    // An ASSERT, because first() below must not be called on an empty list.
    ASSERT_FALSE(f.sentOfType("insightsState").isEmpty());
    EXPECT_EQ(f.sentOfType("insightsState").first().value("state").toObject().value("dumpsToken").toString(),
              f.api.dumpsToken());
    // Positions in the list are the order in which the process got the messages. The page needs
    // its token and counts by the time its window opens.
    EXPECT_LT(f.sent.indexOf(f.sentOfType("insightsState").first()), f.sent.indexOf(f.sentOfType("open").first()));

    AppState& state = AppState::shared();
    // The setting is flipped from whatever it is now, so that a change really happens, and put
    // back afterwards because AppState is shared by the cases of this program.
    const bool onTop = state.keepDumpsOnTop();
    state.setKeepDumpsOnTop(!onTop);
    EXPECT_TRUE(waitUntil(
        [&] {
            return f.wasSent({{"type", "state"}, {"field", "keepDumpsOnTop"}, {"value", !onTop}});
        },
        5000));
    state.setKeepDumpsOnTop(onTop);

    platform::store::Context& store = PersistenceController::shared().container.viewContext();
    auto mail = store.insert<CDMail>();
    mail->setId(QStringLiteral("id_web_windows_1"));
    mail->setMailbox(QStringLiteral("alpha"));
    ASSERT_TRUE(store.save());
    EXPECT_TRUE(waitUntil([&] { return !f.sentOfType("storeChanged").isEmpty(); }, 5000));

    f.delegate.selectMailInWindow(QStringLiteral("alpha"), QStringLiteral("id_web_windows_1"));
    const QJsonObject select{{"type", "selectMail"}, {"mailbox", "alpha"}, {"id", "id_web_windows_1"}};
    EXPECT_TRUE(waitUntil([&] { return f.wasSent(select); }, 5000));
    // Takes the mail out again, as the shared store outlives this case.
    store.deleteObject(mail);
    EXPECT_TRUE(store.save());
}

// A process started for a picture opens no store in the application: the store is followed from when something of
// the application opens it, and its changes reach the process from then on. In a program of its own, where no
// earlier case opened the store.
TEST(WebWindowsApplicationEnd, AStartedProcessLeavesTheStoreClosedAndHearsOfItsChangesOnceItOpens) {
    // This style starts the test program afresh for the statement and runs just this case in it. A
    // plain fork would carry over a store that an earlier case had opened.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Returns what went wrong, or an empty text on success. It runs in the child program, whose
    // gtest failures the parent would not list, so the outcome is passed on as text and exit
    // status.
    const auto run = [] {
        ApplicationEnd f;
        bool opened = false;
        // Registered before the window is asked for, so an opening caused by the start itself is
        // noticed.
        whenStoreOpened([&opened](PersistenceController&) { opened = true; });
        f.delegate.showMails();
        if (!waitUntil([&] { return !f.sentOfType("open").isEmpty(); }, 60000)) return "the process was not opened";
        // What the process is told at its start has gone to it and come back.
        if (!waitUntil([&] { return !f.sentOfType("insightsState").isEmpty(); }, 60000)) return "no counts were sent";
        if (opened) return "the process's start opened the store";
        if (!f.sentOfType("storeChanged").isEmpty()) return "a change was told before the store opened";
        // The first use of the shared controller here, and so the moment the store opens.
        platform::store::Context& store = PersistenceController::shared().container.viewContext();
        if (!waitUntil([&] { return opened; }, 60000)) return "the opening was not told";
        auto mail = store.insert<CDMail>();
        mail->setId(QStringLiteral("id_web_windows_2"));
        if (!store.save()) return "the mail was not saved";
        if (!waitUntil([&] { return !f.sentOfType("storeChanged").isEmpty(); }, 60000))
            return "the change did not reach the process";
        return "";
    };
    // The result is copied out and run()'s objects are gone before the exit. _Exit then skips the
    // destructors of static objects and the exit handlers; the text still appears, as stderr is
    // not buffered. The empty pattern accepts whatever was printed, so the status alone decides.
    EXPECT_EXIT(
        {
            const std::string failed = run();
            std::fprintf(stderr, "%s\n", failed.c_str());
            std::_Exit(failed.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The process may be driven by web content, so its requests are held to a fixed set. The refused
// ones go first and the accepted ones after, and the effects are compared at the end.
TEST(WebWindowsApplicationEnd, WhatTheProcessAsksIsDoneOnlyWithinWhatItMayAsk) {
    ApplicationEnd f;
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    AppState& state = AppState::shared();
    // Both are kept for the end: the hidden kinds to restore them, the debug flag to prove that it
    // did not change. The refused messages send its opposite, so accepting one would show.
    const QSet<DumpDisplayKind> hidden = state.hiddenDumpKinds();
    const bool debug = defaults.boolean("debugModeEnabled");
    f.delegate.showDumpsWindow(true);
    ASSERT_TRUE(waitUntil([&] { return f.standIn.process.isShown(webWindows::insights); }, 10000));

    // Refused, each: a default the process does not keep, a value of no known form, a setting that is not shared,
    // a shared one of the wrong type, an Insights call of no known form, a pane that is not a text.
    f.fromProcess({{"type", "default"}, {"key", "debugModeEnabled"}, {"value", QJsonObject{{"bool", !debug}}}});
    // The same key as in the accepted message further down: here the key is fine and the form of
    // the value is what gets it refused.
    f.fromProcess({{"type", "default"}, {"key", "window_frame Mails"}, {"value", QJsonObject{{"bogus", 1}}}});
    f.fromProcess({{"type", "state"}, {"field", "debugModeEnabled"}, {"value", !debug}});
    f.fromProcess({{"type", "state"}, {"field", "hiddenDumpKinds"}, {"value", "queries"}});
    // The seconds come as a text. Had it been taken, the duration would be 2 until the number 0.7
    // arrives below.
    f.fromProcess({{"type", "insights"}, {"call", "setMinimumQueryDuration"}, {"seconds", "2"}});
    f.fromProcess({{"type", "openSettings"}, {"pane", 3}});
    // Done, each.
    f.fromProcess({{"type", "default"}, {"key", "window_frame Mails"}, {"value", QJsonObject{{"data", "AAEC"}}}});
    f.fromProcess({{"type", "state"}, {"field", "hiddenDumpKinds"}, {"value", QJsonArray{"queries"}}});
    f.fromProcess({{"type", "insights"}, {"call", "setMinimumQueryDuration"}, {"seconds", 0.7}});
    // Sent last on purpose. The channel keeps the order of messages, so once the settings window
    // is visible the ones before it have arrived too, including the refused ones, which give no
    // sign of their own.
    f.fromProcess({{"type", "openSettings"}, {"pane", "mails"}});

    EXPECT_TRUE(
        waitUntil([&] { return f.delegate.settingsWindow() && f.delegate.settingsWindow()->isVisible(); }, 10000));
    // The length 3 is given because the first byte is zero, and without it the expected value
    // would end there.
    EXPECT_EQ(defaults.data("window_frame Mails"), QByteArray("\x00\x01\x02", 3));
    EXPECT_TRUE(state.hiddenDumpKinds().contains(DumpDisplayKind::queries));
    EXPECT_DOUBLE_EQ(f.api.payloads().minimumQueryDuration, 0.7);
    EXPECT_EQ(defaults.boolean("debugModeEnabled"), debug);
    EXPECT_EQ(state.debugModeEnabled(), debug);

    // The settings and defaults outlive this case, so what the accepted messages changed in them
    // is undone.
    state.setHiddenDumpKinds(hidden);
    defaults.remove("window_frame Mails");
    f.delegate.settingsWindow()->close();
}

// Runs the real process with the given standard input; its exit status and what it said.
std::pair<int, QString> runRealProcess(int input, bool throughShell, uid_t asUser = 0) {
    // Close-on-exec keeps both ends out of the started program except for the copy dup2 places on
    // descriptor 2. The reading below can then end when that program exits.
    int errors[2];
    if (::pipe2(errors, O_CLOEXEC) != 0) return {-1, "pipe"};
    // Another account runs a copy it can reach: the checkout may lie below a folder only its owner enters.
    QByteArray program = buildProgram("Plix").toLocal8Bit();
    if (asUser != 0) {
        try {
            program = QByteArray::fromStdString(testing::unprivilegedCopy(program.toStdString()));
        } catch (const std::exception& e) {
            ::close(errors[0]);
            ::close(errors[1]);
            return {-1, QString::fromLocal8Bit(e.what())};
        }
    }
    // Built before the fork so that the child has little left to do. The list must end with a null
    // pointer, and program must not change after this, as the first entry points into it.
    char* const argv[] = {program.data(), const_cast<char*>("--web-windows"), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(input, 0);
        ::dup2(errors[1], 2);
        // The order matters: groups and group id are changed while still root, since setuid gives
        // up the right to do so. The move to "/" leaves a folder the other account may not enter.
        // Status 126 here and 127 for a failed start differ from the 2 of a refusal, so neither
        // can be mistaken for one.
        if (asUser != 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(asUser) != 0 || ::setuid(asUser) != 0 || ::chdir("/") != 0))
            ::_exit(126);
        // With "exit $?" after it the program is not the shell's last command, so the shell has to
        // start it as a child and stay; it also passes the program's status on.
        if (throughShell) {
            // The shell stays the parent, so the socket's peer (this test) is not.
            ::execl("/bin/sh", "sh", "-c", "\"$0\" --web-windows; exit $?", program.constData(), nullptr);
        } else {
            testing::execProgram(program.constData(), argv);
        }
        ::_exit(127);
    }
    ::close(errors[1]);
    // Read to the end before waiting for the child: one with more to say than the pipe holds would
    // block on writing while this waits for it. The end is reached because this process has closed
    // its own writing end above.
    QByteArray said;
    char buffer[512];
    for (ssize_t n; (n = ::read(errors[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
    ::close(errors[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A process ended by a signal gives -1, which no case takes for a refusal.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, QString::fromLocal8Bit(said)};
}

// One input for each check the process makes on its standard input, each getting past the checks
// before it: not a socket of this kind, a socket but not a stream, a stream whose peer is someone
// else.
TEST(WebWindowsProcessRefusal, TheRealProcessStartsOnlyOnItsParentsSocket) {
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int pipeEnds[2], socketEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, socketEnds), 0);
    int datagram[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, datagram), 0);
    const struct {
        const char* what;
        int input;
        bool throughShell;
        const char* said;
    } cases[] = {
        {"the null device", null, false, "not the application's socket"},
        {"a pipe", pipeEnds[0], false, "not the application's socket"},
        {"a datagram socket", datagram[1], false, "not a stream socket"},
        {"a socket whose peer is not the parent", socketEnds[1], true, "not the parent process"},
    };
    for (const auto& c : cases) {
        const auto [status, said] = runRealProcess(c.input, c.throughShell);
        EXPECT_EQ(status, 2) << c.what << ": " << said.toStdString();
        // The status is 2 for every refusal here, so the text is what tells that the intended
        // check refused.
        EXPECT_TRUE(said.contains(QString::fromLatin1(c.said))) << c.what << ": " << said.toStdString();
    }
    for (int fd : {null, pipeEnds[0], pipeEnds[1], socketEnds[0], socketEnds[1], datagram[0], datagram[1]}) ::close(fd);
}

TEST(WebWindowsProcessRefusal, AnotherAccountsProcessOnTheApplicationsSocketRefusesIt) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root to run a process as another account";
    testing::ThrowawayAccount account(QStringLiteral("ww"));
    // Uid 0 would also make runRealProcess keep the present account, and the case would then test
    // nothing.
    ASSERT_NE(account.uid(), 0u) << "no throwaway account";
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    // Its parent is this test, whose socket it is: only the account differs.
    const auto [status, said] = runRealProcess(ends[1], false, account.uid());
    ::close(ends[0]);
    ::close(ends[1]);
    EXPECT_EQ(status, 2) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("not the parent process of this user"))) << said.toStdString();
}

// Each library loaded from a file appears in the maps with its path, so part of the file name is
// enough to find it.
bool maps(const char* library) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

bool mapsWebEngine() { return maps("libQt6WebEngineCore"); }

// The other live processes of the group.
QList<pid_t> groupMembersBesides(pid_t group) {
    QList<pid_t> members;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Names that are not numbers, such as "self", become 0 and are skipped. A process that
        // ended since the listing makes getpgid return -1, which matches no group.
        const pid_t member = pid_t(entry.toInt());
        if (member > 0 && member != group && ::getpgid(member) == group) members << member;
    }
    return members;
}

// Copies of the process's sockets that its children would inherit.
std::vector<int> inheritedSockets(pid_t pid) {
    // Copies the descriptors out of the other process through a pidfd. The caller owns the copies
    // and must close them; the list is empty when the process cannot be opened.
    std::vector<int> copies;
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return copies;
    const QString fds = QStringLiteral("/proc/%1/fd/").arg(pid);
    // QDir::System is needed because these entries are links to targets like "socket:[123]", which
    // exist as no file and would otherwise be left out.
    for (const QString& entry : QDir(fds).entryList(QDir::Files | QDir::System)) {
        const QByteArray target = QFile::encodeName(fds + entry);
        char link[64] = {};
        if (::readlink(target.constData(), link, sizeof link - 1) <= 0 || !QByteArray(link).startsWith("socket:"))
            continue;
        QFile info(QStringLiteral("/proc/%1/fdinfo/%2").arg(pid).arg(entry));
        if (!info.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = info.readAll();
        const qsizetype at = text.indexOf("flags:");
        // The flags are written in octal, hence base 8. For "flags:\t02000002" the six characters
        // of "flags:" are skipped and the tab trimmed; 02000000 is O_CLOEXEC on x86 Linux, so that
        // socket would not be inherited and is passed over.
        const unsigned flags = text.mid(at + 6, text.indexOf('\n', at) - at - 6).trimmed().toUInt(nullptr, 8);
        if (at < 0 || (flags & O_CLOEXEC)) continue;
        // The process goes on running meanwhile, so a descriptor may be closed by now; the call
        // then fails and the entry is skipped.
        if (const int copy = int(::syscall(SYS_pidfd_getfd, pidfd, entry.toInt(), 0)); copy >= 0)
            copies.push_back(copy);
    }
    ::close(pidfd);
    return copies;
}

TEST(WebWindowsRealProcess, ShowsBothWindowsWhileTheApplicationNeverLoadsTheWebEngineAndEndsWithItsEngine) {
    // Were the engine mapped from the start, the same check later would say nothing about the
    // windows.
    ASSERT_FALSE(mapsWebEngine());
    // A stored mail, which the Mail window selects and draws with the web engine. In this case's own home, where the
    // process looks (the shared store stays where the first case of this program opened it).
    platform::store::PersistentContainer container(
        QStringLiteral("PlixCoreData"), PersistenceController::managedObjectModel(), Paths::shared().baseDir);
    ASSERT_TRUE(container.loadPersistentStores());
    platform::store::Context& store = container.viewContext();
    auto mail = store.insert<CDMail>();
    mail->setId(QStringLiteral("id_web_windows_real"));
    mail->setMailbox(QStringLiteral("real"));
    mail->setSubject(QStringLiteral("Drawn elsewhere"));
    mail->setHtml(QStringLiteral("<p>Drawn in the windows' process</p>"));
    mail->setDate(QDateTime::currentDateTimeUtc());
    // Saved before the process starts, so that its own opening of the store finds the mail.
    ASSERT_TRUE(store.save());
    WebWindowsProcess process;
    process.program = buildProgram("Plix");
    // It must end on its own when its channel closes.
    process.killAfterMs = 120000;
    QSignalSpy ended(&process, &WebWindowsProcess::ended);
    process.open(webWindows::mail, true);
    process.open(webWindows::insights, true);
    // An early end also stops the wait, so a process that fails at its start is reported at once
    // by the next check, not after a minute.
    ASSERT_TRUE(waitUntil(
        [&] {
            return (process.isShown(webWindows::mail) && process.isShown(webWindows::insights)) || !ended.isEmpty();
        },
        60000));
    ASSERT_TRUE(ended.isEmpty()) << "the process ended early";
    // As a click on the mail's notification asks.
    process.send({{"type", "selectMail"}, {"mailbox", "real"}, {"id", "id_web_windows_real"}});
    const qint64 pid = process.processId();
    // Looks into the other process, unlike mapsWebEngine(), which reads the test's own maps.
    const auto childMapsWebEngine = [pid] {
        QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngineCore");
    };
    EXPECT_TRUE(waitUntil(childMapsWebEngine, 30000)) << "the mail is drawn with the web engine";
    EXPECT_FALSE(mapsWebEngine()) << "the web engine loads in the windows' process only";
    // The engine's processes, in the process's group, and the sockets to them that a child of the process inherits
    // (those without close-on-exec), held here as a browser opened from a mail's link holds them.
    const QList<pid_t> engine = groupMembersBesides(pid_t(pid));
    EXPECT_FALSE(engine.isEmpty()) << "the web engine runs processes of its own";
    const std::vector<int> inherited = inheritedSockets(pid_t(pid));
    EXPECT_FALSE(inherited.empty());
    process.stop();
    ASSERT_TRUE(waitUntil([&] { return ended.count() == 1; }, 30000));
    EXPECT_TRUE(waitUntil([&] { return processGone(pid); }, 10000));
    // The copied sockets are still open here, so the engine's processes have to end although their
    // connections have not been closed everywhere.
    for (pid_t member : engine)
        EXPECT_TRUE(waitUntil([&] { return processGone(member); }, 10000)) << "engine process " << member << " left";
    for (int fd : inherited) ::close(fd);
}

TEST(WebWindowsRealProcess, TakesTheSitePicturesAndEndsOnceTheyAreDoneWhileTheApplicationNeverLoadsTheWebEngine) {
    ASSERT_FALSE(mapsWebEngine());
    // Checked at the start for the same reason as the engine: the later check must show what
    // keeping the pictures does.
    ASSERT_FALSE(maps("libjpeg"));
    platform::http::HttpServer server(std::make_shared<platform::http::Router>());
    server.router().add("GET", "/", [](platform::http::Request&) {
        platform::http::Response r;
        r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
        r.body = "<html><body style=\"margin:0;background:#0a8\"><h1>Taken elsewhere</h1></body></html>";
        return r;
    });
    // Port 0 lets the system choose a free one, which boundPort() then tells.
    ASSERT_TRUE(server.start(0).has_value());
    const QString page = QStringLiteral("http://127.0.0.1:%1/").arg(*server.boundPort());
    SitePreviewSnapshotService service(QString::fromStdString(testing::makeTempDir("pictures")));
    WebWindowsProcess process;
    process.program = buildProgram("Plix");
    process.endTimer().setInterval(200);
    // Longer than the 60 s allowed below for the process to end, so it has to go by itself.
    process.killAfterMs = 120000;
    QSignalSpy ended(&process, &WebWindowsProcess::ended);
    takePicturesInWebWindowsProcess(service, process);
    // One that loads and two that cannot: a closed port's error page is no picture, and a name that does not
    // resolve is watched here, where the next try is decided.
    const SitePreviewRequest taken{QStringLiteral("local"), QString(64, u'a'),
                                   SitePreviewSnapshotService::previewPageURL(page)};
    const SitePreviewRequest failing{QStringLiteral("local"), QString(64, u'b'),
                                     QStringLiteral("http://127.0.0.1:1/?plix=preview")};
    // The ending .invalid is reserved and belongs to no real host, so looking it up fails on
    // whatever network the test runs.
    const SitePreviewRequest unnamed{QStringLiteral("local"), QString(64, u'c'),
                                     QStringLiteral("http://plix-nowhere.invalid/?plix=preview")};
    std::map<QString, std::optional<QImage>> answers;
    // The key is copied into each callback, since the answer comes after the loop and its list of
    // requests are gone. The map is shared by reference and counts answers by key, which works
    // because the three keys differ.
    for (const auto& request : {taken, failing, unnamed})
        service.snapshot(request, true, nullptr, [&answers, key = request.cacheKey](std::optional<QImage> image) {
            answers[key] = std::move(image);
        });
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 3; }, 90000)) << "the pictures were not answered";
    const qint64 pid = process.processId();
    ASSERT_TRUE(answers[taken.cacheKey].has_value()) << "the page's picture was not taken";
    const QImage image = *answers[taken.cacheKey];
    // The cards get the picture at their size, read from the copy made beside it: keeping and showing the pictures
    // took no JPEG decoder here. The file keeps it whole.
    EXPECT_EQ(image.size(), SitePreviewSnapshotService::cardPixelSize(SitePreviewSnapshotService::captureSize));
    // Must come before the picture file is read below, as decoding the whole picture in this
    // process may load the decoder itself.
    EXPECT_FALSE(maps("libjpeg")) << "the application decoded a JPEG";
    EXPECT_EQ(QImage(service.cardFile(taken.cacheKey), "PNG").size(), image.size());
    EXPECT_EQ(QImage(service.pictureFile(taken.cacheKey)).size(), SitePreviewSnapshotService::captureSize);
    EXPECT_FALSE(SitePreviewSnapshotService::isBlankSnapshot(image));
    // Four pixels in from the lower right corner: plain background, clear of the heading at the
    // upper left and of the very edge.
    const QColor corner = image.pixelColor(image.width() - 4, image.height() - 4);
    // The page's #0a8 is 00 aa 88. The three differences are added up and may reach 39, which
    // leaves room for scaling and JPEG loss: (5, 168, 138) gives 5+2+2 = 9 and passes, while a
    // white page gives 255+85+119 = 459.
    EXPECT_LT(std::abs(corner.red() - 0x00) + std::abs(corner.green() - 0xaa) + std::abs(corner.blue() - 0x88), 40)
        << corner.name().toStdString();
    EXPECT_TRUE(QFile::exists(service.pictureFile(taken.cacheKey)));
    const auto record = service.metadata(taken.cacheKey);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->finalURL.value_or(QString()), taken.url);
    EXPECT_FALSE(answers[failing.cacheKey].has_value());
    EXPECT_FALSE(QFile::exists(service.pictureFile(failing.cacheKey)));
    EXPECT_TRUE(service.failedRecently(failing.cacheKey, std::nullopt));
    // A refused connection is a failure of the page, not of its name, so it must not be marked as
    // unresolved. A missing record counts as an empty one.
    EXPECT_FALSE(service.metadata(failing.cacheKey).value_or(SitePreviewMetadata{}).unresolvedName);
    EXPECT_FALSE(answers[unnamed.cacheKey].has_value());
    EXPECT_TRUE(service.metadata(unnamed.cacheKey).value_or(SitePreviewMetadata{}).unresolvedName);
    EXPECT_TRUE(service.watchesName(QStringLiteral("plix-nowhere.invalid")));
    EXPECT_FALSE(mapsWebEngine()) << "the web engine loads in the windows' process only";
    // With no window shown, the process goes once the pictures are done, and the next picture starts another.
    ASSERT_TRUE(waitUntil([&] { return ended.count() == 1; }, 60000)) << "the process outlived its pictures";
    EXPECT_TRUE(waitUntil([&] { return processGone(pid); }, 10000));
    // The outer optional tells whether an answer came, the inner one whether it holds a picture; a
    // single one could not tell "not yet" from "failed".
    std::optional<std::optional<QImage>> again;
    service.snapshot(taken, true, nullptr, [&again](std::optional<QImage> image) { again = std::move(image); });
    ASSERT_TRUE(waitUntil([&] { return again.has_value(); }, 90000));
    EXPECT_TRUE(again->has_value());
    EXPECT_NE(process.processId(), pid);
    EXPECT_FALSE(mapsWebEngine());
    process.stop();
    // The second end is that of the process started for the repeated picture; the first was
    // counted above.
    EXPECT_TRUE(waitUntil([&] { return ended.count() == 2; }, 30000));
}

}  // namespace
}  // namespace plix
