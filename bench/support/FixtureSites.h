#pragma once
// 1,000 sites under one parked folder, every fourth with a linked site, for the sites benchmarks. The name and the
// PHP version of site i come from the caller.
#include <QCoreApplication>
#include <QString>

#include <functional>
#include <memory>

#include "app/sites/SitesViewModel.h"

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

// Lists the sites into the model and waits until they are published.
inline void publishSites(plix::SitesViewModel& model) {
    bool published = false;
    model.reloadSites(false, false, std::nullopt, std::nullopt, [&] { published = true; });
    while (!published) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

}  // namespace plixbench
