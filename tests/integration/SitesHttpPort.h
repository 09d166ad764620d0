#pragma once
// A test's web server on a free loopback port: on port 80 every test of a run would share one port, and the
// machine's own server may hold it. The site tool's "http-port" moves the sites there, and with them the Studio's
// origin: the launch writes the sites' server (plix.conf) and the origin's server for that port, so the port is set
// before their files are written. The benches set their web server's port the same way.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "app/base/TessikConfig.h"
#include "app/foundation/ServerConfiguration.h"

namespace plix::testing {

// Sets "http-port" in the site tool's config.json, writing that file first when there is none; what failed, else
// an empty text. Without gtest's assertions, which outside a test case fail nothing.
[[nodiscard]] inline QString writeSitesHttpPort(int port) {
    ServerConfiguration::writeSitesToolConfig();
    QFile file(TessikConfig::folder() + "config.json");
    if (!file.open(QIODevice::ReadOnly)) return file.fileName() + ": " + file.errorString();
    QJsonObject config = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    config["http-port"] = port;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(QJsonDocument(config).toJson()) <= 0)
        return file.fileName() + ": " + file.errorString();
    return {};
}

inline void useSitesHttpPort(int port) {
    const QString failed = writeSitesHttpPort(port);
    ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
}

}  // namespace plix::testing
