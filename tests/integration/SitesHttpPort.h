#pragma once
// A test's web server on a free loopback port: on port 80 every test of a run would share one port, and the
// machine's own server may hold it. The site tool's "http-port" moves the sites there, and with them the Studio's
// origin: the launch writes the sites' server (plix.conf) and the origin's server for that port, so the port is set
// before their files are written.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/base/TessikConfig.h"
#include "app/foundation/ServerConfiguration.h"

namespace plix::testing {

inline void useSitesHttpPort(int port) {
    ServerConfiguration::writeSitesToolConfig();
    QFile file(TessikConfig::folder() + "config.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    QJsonObject config = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    config["http-port"] = port;
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_GT(file.write(QJsonDocument(config).toJson()), 0);
}

}  // namespace plix::testing
