#pragma once
// What the served-widget tests share: the widget seeded as the launch seeds it from the build's resources, and a
// reload of the web server's files that returns once no worker of the old files takes connections.
#include <gtest/gtest.h>

#include <QFile>
#include <QSet>

#include <csignal>
#include <memory>

#include "app/base/Paths.h"
#include "app/studio/updates/WidgetUpdater.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ProcessTable.h"

namespace plix::widgettest {

// The widget of the build's plix-ai-widget.zip in the base folder, with no remote to update from.
inline std::unique_ptr<updates::WidgetUpdater> seedBuiltWidget(const QString& resources) {
    auto widget = std::make_unique<updates::WidgetUpdater>(updates::WidgetUpdater::Options{
        .base = Paths::shared().baseDir,
        .resources = resources,
        .fetchRemoteResource = [](const QString&,
                                  qint64) { return updates::ToolResult<std::optional<updates::RemoteAnswer>>{}; },
        .broadcastBundleVersion = [](const QString&) {},
    });
    widget->seedWidget();
    return widget;
}

// The processes the web server's master runs that still take new connections, by their parent in /proc: a worker
// of replaced files closes its listeners and names itself "shutting down" while it finishes its last connections.
inline QSet<int> webServerWorkers(int master) {
    QSet<int> workers;
    for (const plix::testing::ProcessEntry& process : plix::testing::processTable()) {
        if (process.parent != master) continue;
        QFile title("/proc/" + QString::number(process.pid) + "/cmdline");
        if (title.open(QIODevice::ReadOnly) && !title.readAll().contains("shutting down")) workers.insert(process.pid);
    }
    return workers;
}

// Reloads the web server's files and waits until the workers of the old ones take no more connections, so that no
// later request reaches a worker still serving what was there before.
inline void reloadWebServer() {
    const QString pidFile = Paths::shared().baseDir + "/.pid/nginx.pid";
    const int master = QString::fromStdString(plix::testing::readFile(pidFile.toStdString())).trimmed().toInt();
    ASSERT_GT(master, 0);
    const QSet<int> before = webServerWorkers(master);
    ASSERT_EQ(::kill(master, SIGHUP), 0);
    ASSERT_TRUE(plix::testing::waitUntil(
        [&] {
            const QSet<int> now = webServerWorkers(master);
            return !now.isEmpty() && !now.intersects(before);
        },
        30000))
        << "the web server's old workers still take connections";
}

}  // namespace plix::widgettest
