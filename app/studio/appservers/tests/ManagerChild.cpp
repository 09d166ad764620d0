// A stand-in for the application in the leftover test: starts one site's app through a manager, says so once the
// state file lists the app's process, and runs until it is killed.
#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <thread>

#include "app/studio/appservers/AppServerManager.h"
#include "app/studio/appservers/AppServerWebConfig.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) return 2;
    const QString parked = QString::fromLocal8Bit(argv[1]), site = QString::fromLocal8Bit(argv[2]);
    auto manager = plix::AppServerManager::create(
        [parked](const QString& name) { return plix::AppServerSite::lookup(name, {parked}); });
    manager->start();
    if (!manager->performOnSession(site)) return 3;
    const auto session = manager->session(site);
    for (int i = 0; i < 3000; ++i) {
        const auto snapshot = session->snapshot();
        QFile state(plix::AppServerWebConfig::stateFilePath());
        if (snapshot.state == plix::DevProcessSession::State::running && state.open(QIODevice::ReadOnly) &&
            state.readAll().contains("\"pid\":" + QByteArray::number(*snapshot.pid) + ",")) {
            std::printf("%d\n", *snapshot.pid);
            std::fflush(stdout);
            return app.exec();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 4;
}
