#pragma once
// 1,000 sites under one parked folder, every fourth with a linked site, for the sites benchmarks. The name and the
// PHP version of site i come from the caller.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QString>

#include <functional>
#include <memory>

#include "app/sites/browser/SitesViewModel.h"

namespace plixbench {

inline plix::SitesViewModel::Sites fixtureSites(const std::function<QString(int)>& nameOf,
                                                const std::function<QString(int)>& phpVersionOf) {
    plix::SitesViewModel::Sites sites;
    for (int i = 0; i < 1000; ++i) {
        const QString name = nameOf(i);
        const QString path = QStringLiteral("/home/dev/Code/") + name + '/';
        plix::TessikSite::Links links;
        if (i % 4 == 0) {
            const QString linkPath = QStringLiteral("/home/dev/Links/alias-%1/").arg(i);
            links << std::make_shared<plix::TessikSite>(std::make_shared<plix::SiteConfiguration>(linkPath),
                                                        QStringLiteral("alias-%1").arg(i), QString(),
                                                        QStringLiteral("http://alias-%1.test").arg(i), linkPath, "8.4");
        }
        sites << std::make_shared<plix::TessikSite>(std::make_shared<plix::SiteConfiguration>(path), name, QString(),
                                                    "http://" + name.toLower() + ".test", path, phpVersionOf(i), links);
    }
    return sites;
}

// The same 1,000 sites as folders on disk under the parked folder, each a framework project with a .env and a
// composer.json; every tenth has a certificate and every twentieth is isolated in the site tool's folder.
inline void writeParkedFixtureSites(const QString& parked, const QString& toolFolder,
                                    const std::function<QString(int)>& nameOf) {
    auto write = [](const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) std::abort();
        file.write(bytes);
    };
    for (int i = 0; i < 1000; ++i) {
        const QString folder = parked + '/' + nameOf(i) + '/';
        write(folder + ".env",
              "APP_NAME=Site\nDB_CONNECTION=mysql\nDB_HOST=127.0.0.1\nDB_PORT=3306\nDB_DATABASE=site\n"
              "QUEUE_CONNECTION=redis\nCACHE_STORE=file\nBROADCAST_CONNECTION=log\n");
        write(folder + "composer.json",
              R"({"require":{"quandor/framework":"^12"},"require-dev":{"quandor/tuln":"^1"}})");
        if (i % 10 == 0) write(toolFolder + "Certificates/" + nameOf(i) + ".test.crt", "certificate");
        if (i % 20 == 0) write(toolFolder + "Nginx/" + nameOf(i) + ".test", "# ISOLATED_PHP_VERSION=83\nserver {}\n");
    }
}

// Lists the sites into the model and waits until they are published.
inline void publishSites(plix::SitesViewModel& model) {
    bool published = false;
    model.reloadSites(false, false, std::nullopt, std::nullopt, [&] { published = true; });
    while (!published) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

}  // namespace plixbench
