#pragma once
// What the app-server tests share: fixture files, waiting for a condition, and a manager's clean-up.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QThreadPool>

#include <chrono>
#include <functional>

#include "app/studio/appservers/AppServerManager.h"
#include "platform/dispatch/Dispatch.h"
#include "tests/support/TempHome.h"

namespace plix::apptest {

inline void write(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    testing::writeFile(path.toStdString(), text.toStdString());
}

// Polls until the condition holds, turning the event loop in between; false when the limit passed first.
inline bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    return true;
}

// Every app of the manager killed and its end handled, so that no process outlives the test.
inline void stopEverything(AppServerManager& manager) {
    QList<std::shared_ptr<DevProcessSession>> all;
    manager.queue().syncFor(
        [&] {
            manager.stopAll(true);
            all = manager.allSessions();
        },
        std::chrono::seconds(60));
    for (const auto& session : all) {
        eventually([&] { return !session->snapshot().pid; });
        session->queue().drain();
    }
    // A restart's follow-up runs on the pool: it ends before the manager and the process go.
    QThreadPool::globalInstance()->waitForDone(30000);
    manager.queue().drain();
    // The change notices the sessions posted to the main thread are delivered now, not into the next case.
    QCoreApplication::sendPostedEvents();
}

// The environment the tests' apps get: the system folders and the test's home.
inline QMap<QString, QString> plainEnvironment() { return {{"PATH", "/usr/bin:/bin"}, {"HOME", QDir::homePath()}}; }

// A plix.yml whose app_server section runs the command.
inline void commandSite(const QString& folder, const QByteArray& command) {
    write(folder + "/plix.yml", "app_server:\n  command: |-\n    " + command + "\n");
}

}  // namespace plix::apptest
