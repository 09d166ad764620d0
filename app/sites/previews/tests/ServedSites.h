#pragma once
// Parked sites served by the real nginx and php-fpm 8.2, with the files a launch writes, in a network namespace
// of the test's own (nginx takes port 80 there) with "<name>.test" in a private hosts file for this process and
// its children. Root only.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include "app/base/Paths.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/integration/WebStackFiles.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"

namespace plix::previewtest {

// A program of the stack, ended when the test is.
struct Running {
    QProcess process;
    Running(const QString& program, const QStringList& arguments) {
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
    }
    ~Running() {
        if (process.state() == QProcess::NotRunning) return;
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

// The answer of nginx on port 80 to the site's start page, head and body; asked over HTTP/1.0 the body comes in
// one piece, never chunked.
inline QByteArray servedPage(const QString& name, const QByteArray& protocol = "HTTP/1.1") {
    QTcpSocket socket;
    socket.connectToHost("127.0.0.1", 80);
    if (!socket.waitForConnected(2000)) return {};
    socket.write("GET / " + protocol + "\r\nHost: " + name.toUtf8() + ".test\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    while (socket.waitForReadyRead(5000)) answer += socket.readAll();
    return answer;
}

struct ServedSites {
    QString sitesFolder;  // <base>/config/tessik/Sites/
    std::unique_ptr<Running> pool, web;
};

// Each site's folder gets index.php with its page; returns once every site answers with a page holding marker.
// Skips without root or without nginx and php-fpm 8.2.
inline void serveSites(const QStringList& names, const std::function<std::string(const QString&)>& page,
                       const QByteArray& marker, ServedSites& served) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root: a network and mount namespace of its own, port 80";
    const QString nginx = QStandardPaths::findExecutable("nginx", {"/usr/sbin", "/usr/bin"});
    const QString fpm = QStandardPaths::findExecutable("php-fpm8.2", {"/usr/sbin", "/usr/bin"});
    if (nginx.isEmpty() || fpm.isEmpty())
        PLIX_SKIP_MISSING_PROGRAM() << "nginx and php-fpm8.2 are needed (scripts/install-deps.sh)";
    std::string error;
    ASSERT_TRUE(testing::enterOwnNetwork(&error)) << error;
    // The names resolve to the loopback address for this process and its children only.
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    const QString hosts = QString::fromStdString(testing::makeTempDir("hosts")) + "/hosts";
    std::string lines = "127.0.0.1 localhost\n";
    for (const QString& name : names) lines += "127.0.0.1 " + name.toStdString() + ".test\n";
    testing::writeFile(hosts.toStdString(), lines);
    ASSERT_EQ(::mount(QFile::encodeName(hosts).constData(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);

    // The launch's files with PHP 8.2 from the distribution; nginx keeps port 80 in this namespace.
    const QString base = Paths::shared().baseDir;
    QDir().mkpath(base + "/bin");
    ASSERT_TRUE(QFile::link("/usr/sbin/php-fpm8.2", base + "/bin/php82-fpm"));
    ASSERT_TRUE(QFile::link("/usr/bin/php8.2", base + "/bin/php82"));
    platform::UserDefaults::standard().set("activeVersion", QString("8.2"));
    testing::writeLaunchConfiguration();
    ASSERT_TRUE(QFile::link(base + "/plix82.sock", base + "/plix.sock"));
    ASSERT_TRUE(QFile::link(base + "/plix-debug82.sock", base + "/plix-debug.sock"));
    served.sitesFolder = base + "/config/tessik/Sites/";
    for (const QString& name : names) {
        QDir().mkpath(served.sitesFolder + name);
        testing::writeFile((served.sitesFolder + name + "/index.php").toStdString(), page(name));
    }
    served.pool = std::make_unique<Running>(
        fpm, QStringList{"-y", base + "/config/fpm/8.2-fpm.conf", "-c", base + "/config/php/82/php.ini", "-R"});
    served.web =
        std::make_unique<Running>(nginx, QStringList{"-e", base + "/Log/nginx-error.log", "-g", "daemon off; env HOME;",
                                                     "-c", base + "/config/nginx/nginx.conf"});
    for (const QString& name : names) {
        QByteArray answer;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (answer = servedPage(name)).contains(marker); }, 30000))
            << name.toStdString() << answer.toStdString() << served.pool->process.readAll().toStdString()
            << served.web->process.readAll().toStdString();
    }
}

}  // namespace plix::previewtest
