#pragma once
// The files of the web stack as the application's launch writes them, with PHP 8.2 from the distribution as the
// active version, nginx and dnsmasq moved to loopback ports chosen at run time, and a parked site "blog" whose page
// names itself and its PHP version.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/base/Paths.h"
#include "app/php/records/PhpConfiguration.h"
#include "app/foundation/ServerConfiguration.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/host/Host.h"
#include "tests/integration/SitesHttpPort.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TempHome.h"

namespace plix::testing {

inline void editFile(const QString& path, const QString& from, const QString& to) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(file.readAll());
    file.close();
    ASSERT_TRUE(text.contains(from)) << path.toStdString();
    text.replace(from, to);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

// The resources of the source tree in a folder of the test's own with this build's PHP 8.2 extension beside them,
// named by PLIX_RESOURCES_DIR, so that the internal API server's start puts both into the php.ini; the folder.
inline QString useResourcesWithBuiltExtension() {
    const QString resources = QString::fromStdString(makeTempDir("resources"));
    const QString source = qEnvironmentVariable("PLIX_SOURCE_DIR") + "/resources";
    for (const QString& entry : QDir(source).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        QFile::link(source + "/" + entry, resources + "/" + entry);
    QDir().mkpath(resources + "/plix-ext");
    const QString build = "plix-82-" + QString::fromStdString(platform::host::machineName()) + ".so";
    QFile::link(qEnvironmentVariable("PLIX_BUILD_DIR") + "/plix-ext/" + build, resources + "/plix-ext/" + build);
    qputenv("PLIX_RESOURCES_DIR", resources.toUtf8());
    return resources;
}

// The same with this build's nginx module beside them, as an installed copy carries it; the folder.
inline QString useResourcesWithBuiltNginxModule() {
    QString resources = useResourcesWithBuiltExtension();
    QFile::link(qEnvironmentVariable("PLIX_BUILD_DIR") + "/nginx-module", resources + "/nginx-module");
    return resources;
}

// The configuration files a launch writes for nginx, dnsmasq, the site tool and the PHP version's pools.
inline void writeLaunchConfiguration(const QString& phpVersion = QStringLiteral("8.2")) {
    ServerConfiguration::writeNginxSiteConfig();
    ServerConfiguration::writeNginxBaseConfig();
    ServerConfiguration::writeDnsmasqConfig();
    ServerConfiguration::writeSitesToolConfig();
    ServerConfiguration::writeErrorPages();
    ServerConfiguration::writeStudioNginxSnippet();
    PhpConfiguration::writeFpmConfig(phpVersion);
    PhpConfiguration::writeDebugFpmConfig(phpVersion);
    PhpConfiguration::writePhpConfiguration(phpVersion);
}

struct WebStackPorts {
    int http = 0;
    int dns = 0;
};

// The launch's files with nginx and dnsmasq on ports of this run, and a site <base>/config/tessik/Sites/blog that
// names itself and its PHP.
inline void writeLaunchConfigurationOnTestPorts(WebStackPorts& ports,
                                                const QString& phpVersion = QStringLiteral("8.2")) {
    const QString base = Paths::shared().baseDir;
    ports.http = freeLoopbackPort(SOCK_STREAM);
    ports.dns = freeLoopbackPortForTcpAndUdp();
    useSitesHttpPort(ports.http);
    if (::testing::Test::HasFatalFailure()) return;
    writeLaunchConfiguration(phpVersion);
    editFile(base + "/config/dnsmasq/dnsmasq.conf", "listen-address=127.0.0.1\n",
             QString("listen-address=127.0.0.1\nport=%1\n").arg(ports.dns));
    const QString site = base + "/config/tessik/Sites/blog";
    QDir().mkpath(site);
    writeFile((site + "/index.php").toStdString(),
              "<?php echo 'Hello from ', basename(__DIR__), ' on PHP ', PHP_MAJOR_VERSION, '.', PHP_MINOR_VERSION;");
}

// Writes everything into the base folder; the site folder is <base>/config/tessik/Sites/blog.
inline void writeWebStackFiles(WebStackPorts& ports) {
    const QString base = Paths::shared().baseDir;
    QDir().mkpath(base + "/bin");
    ASSERT_TRUE(QFile::link("/usr/sbin/php-fpm8.2", base + "/bin/php82-fpm"));
    ASSERT_TRUE(QFile::link("/usr/bin/php8.2", base + "/bin/php82"));
    platform::UserDefaults::standard().set("activeVersion", QString("8.2"));
    writeLaunchConfigurationOnTestPorts(ports);
    if (::testing::Test::HasFatalFailure()) return;
    // The global version's links, as the version switch leaves them.
    ASSERT_TRUE(QFile::link(base + "/plix82.sock", base + "/plix.sock"));
    ASSERT_TRUE(QFile::link(base + "/plix-debug82.sock", base + "/plix-debug.sock"));
}

}  // namespace plix::testing
