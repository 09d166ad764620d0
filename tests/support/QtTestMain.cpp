#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/notify/DBusNotificationSink.h"
#include "platform/notify/UserNotificationCenter.h"
#include "tests/support/ProcessTable.h"
#include "tests/support/EndsWithTheRun.h"
#include "tests/support/RootOwnedCopy.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestIsolation.h"

#ifdef PLIX_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

// Qt tests get an application object (offscreen for widgets), so event loops, timers and signals work.
// Defined by test executables built with ROOT_OWNED_COPY (tests/support/RootOwnedCopyMarker.cpp).
extern "C" const bool plix_test_runs_from_root_owned_copy __attribute__((weak));

namespace {

// The web engine's zygote and renderers outlive a process that ends without destroying its engine, and hold its
// output open, so that the test's runner waits for them until its timeout. They are this process's descendants.
void endWebEngineProcesses() {
    const QHash<qint64, QList<qint64>> children = plix::testing::childrenByParent();
    QList<qint64> pending = children.value(::getpid());
    std::error_code error;
    while (!pending.isEmpty()) {
        const qint64 id = pending.takeLast();
        const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(id) + "/exe", error);
        if (!error && exe.filename() == "QtWebEngineProcess") {
            // Its own children are the engine's too.
            QList<qint64> engine{id};
            while (!engine.isEmpty()) {
                const qint64 one = engine.takeLast();
                ::kill(pid_t(one), SIGKILL);
                engine << children.value(one);
            }
            continue;
        }
        pending << children.value(id);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (&plix_test_runs_from_root_owned_copy != nullptr) {
        if (const int status = plix::testing::runFromRootOwnedCopy(argc, argv); status >= 0) return status;
    }
    plix::testing::isolateHome();
    plix::testing::endLeftoversWithTheRun();
    // Thread rules stated in the code are checked under tests in every build, in child programs too.
    setenv("PLIX_THREAD_CHECKS", "1", 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TestApplication app(argc, argv);
    // What code under test posts to the application's notification centre (a question of the agent, "Agent
    // finished") is recorded, never shown on the desktop of whoever runs the tests; a test that looks at it puts a
    // sink of its own there, or makes a centre of its own. The centre is not made here: the session bus's sink
    // would take the bus a test starts later.
    platform::notify::UserNotificationCenter::startWithSink(
        std::make_unique<platform::notify::RecordingNotificationSink>());
    ::testing::InitGoogleTest(&argc, argv);
    plix::testing::isolateEachTest();
    const int failed = RUN_ALL_TESTS();
    // The results are out: the process ends here, without destroying its statics under threads that fixtures leave
    // running on purpose (an orchestrator whose queue cannot wait for itself); the test folders go all the same.
    std::fflush(nullptr);
    endWebEngineProcesses();
    std::quick_exit(failed);
}
