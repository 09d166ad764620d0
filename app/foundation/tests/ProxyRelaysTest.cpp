// The relays of the proxy hosts' files: one per file that names a target, in a private folder, replaced when the
// target changes and gone with the file.
#include "app/foundation/ProxyRelays.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "app/foundation/SiteNginxFile.h"
#include "platform/net/ProxyRelay.h"
#include "tests/support/TempHome.h"
#include "tests/support/OwnedFd.h"

namespace {

using plix::ProxyRelays;

using plix::testing::Fd;

// A listener of this user on 127.0.0.1, and its port.
int listenOnLoopback(Fd& listener) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener.fd, 4) != 0 ||
        ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// What the listener receives when "x" is sent to the relay's socket.
std::string throughRelay(const std::string& path, Fd& listener) {
    Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "<no relay>";
    (void)!::send(client.fd, "x", 1, MSG_NOSIGNAL);
    pollfd waiting{listener.fd, POLLIN, 0};
    if (::poll(&waiting, 1, 10000) != 1) return "<nothing came>";
    Fd accepted(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
    char byte = 0;
    return ::recv(accepted.fd, &byte, 1, 0) == 1 ? std::string(1, byte) : "<no bytes>";
}

void write(const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

TEST(ProxyRelays, EveryProxyHostFileGetsARelayUntilItGoes) {
    const QString base = QString::fromStdString(plix::testing::makeTempDir("relays"));
    const QString nginx = base + "/Nginx", relays = base + "/proxy-relays";
    ASSERT_TRUE(QDir().mkpath(nginx));
    Fd first(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)),
        second(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int firstPort = listenOnLoopback(first), secondPort = listenOnLoopback(second);
    ASSERT_TRUE(firstPort && secondPort);
    write(nginx + "/minio.test", "# PROXY_TARGET=http://127.0.0.1:" + QByteArray::number(firstPort) + "\nserver {}\n");
    write(nginx + "/blog.test", "# ISOLATED_PHP_VERSION=8.2\nserver {}\n");
    write(nginx + "/odd.test", "# PROXY_TARGET=ftp://127.0.0.1\n");

    ProxyRelays registry;
    registry.refresh(nginx, relays);
    EXPECT_EQ(registry.hosts(), QStringList{"minio.test"});
    const std::string socket = platform::net::proxyRelaySocketPath(relays.toStdString(), "minio.test");
    struct stat info {};
    ASSERT_EQ(::stat(qPrintable(relays), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(throughRelay(socket, first), "x");

    // Another target: the relay is made anew for it.
    write(nginx + "/minio.test", "# PROXY_TARGET=http://127.0.0.1:" + QByteArray::number(secondPort) + "\n");
    registry.refresh(nginx, relays);
    EXPECT_EQ(throughRelay(socket, second), "x");

    QFile::remove(nginx + "/minio.test");
    registry.refresh(nginx, relays);
    EXPECT_TRUE(registry.hosts().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(socket)));
}

// A proxy host file as "plix proxy --secure" wrote it before the relays: nginx straight at the target.
QByteArray oldSecureProxyFile(const QString& base, const QString& host, int port) {
    return QStringLiteral(
               "# Written by \"plix proxy\"; \"plix unproxy %1\" removes it.\n\n"
               "server {\n    listen 127.0.0.1:8080;\n    server_name %1 www.%1 *.%1;\n"
               "    return 302 https://$host:8443$request_uri;\n}\n\n"
               "server {\n    listen 127.0.0.1:8443 ssl http2;\n    server_name %1 www.%1 *.%1;\n"
               "    client_max_body_size 512M;\n"
               "    ssl_certificate \"%2/Certificates/%1.crt\";\n    ssl_certificate_key \"%2/Certificates/%1.key\";\n"
               "    ssl_protocols TLSv1.2 TLSv1.3;\n    ssl_session_cache shared:plix_ssl:10m;\n\n"
               "    access_log off;\n    error_log \"%2/Log/nginx-error.log\";\n\n"
               "    location / {\n        proxy_pass \"http://127.0.0.1:%3\";\n        proxy_http_version 1.1;\n"
               "        proxy_set_header Host $host;\n        proxy_buffering off;\n    }\n}\n")
        .arg(host, base, QString::number(port))
        .toUtf8();
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Files an older tool wrote, and files of today's form an earlier Plix wrote, are rewritten into today's form when the
// relays are brought up to date: the target reached through the relay, TLS and the file's mode kept; every other
// file is left as it is.
TEST(ProxyRelays, AnOldProxyHostFileIsRewrittenToGoThroughItsRelay) {
    const QString base = QString::fromStdString(plix::testing::makeTempDir("relays"));
    const QString nginx = base + "/Nginx", relays = base + "/proxy-relays";
    ASSERT_TRUE(QDir().mkpath(nginx));
    Fd backend(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int port = listenOnLoopback(backend);
    ASSERT_TRUE(port);
    const plix::NginxLayout layout{.baseDir = base, .httpPort = 8080, .httpsPort = 8443};
    write(nginx + "/api.test", oldSecureProxyFile(base, "api.test", port));
    ASSERT_TRUE(QFile::setPermissions(nginx + "/api.test", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    const QByteArray plain =
        "# Written by \"plix proxy\"; \"plix unproxy web.test\" removes it.\n\n"
        "server {\n    listen 127.0.0.1:8080;\n    location / {\n"
        "        proxy_pass \"http://localhost:3000/app\";\n    }\n}\n";
    write(nginx + "/web.test", plain);
    // Not the old tool's: a site file, today's proxy form, an old-looking file for another host, no target.
    const QByteArray isolated = "# ISOLATED_PHP_VERSION=8.2\nserver {}\n";
    const QByteArray current =
        plix::proxyNginxFile(layout, "new.test", "http://127.0.0.1:4000", std::nullopt, std::nullopt).toUtf8();
    const QByteArray foreign =
        "# Written by \"plix proxy\"; \"plix unproxy other.test\" removes it.\n"
        "proxy_pass \"http://127.0.0.1:1\";\n";
    const QByteArray targetless = "# Written by \"plix proxy\"; \"plix unproxy none.test\" removes it.\nserver {}\n";
    write(nginx + "/blog.test", isolated);
    write(nginx + "/new.test", current);
    write(nginx + "/renamed.test", foreign);
    write(nginx + "/none.test", targetless);
    // Today's form as an earlier Plix wrote it, without Plix's own routes before the app's.
    QByteArray earlier =
        plix::proxyNginxFile(layout, "early.test", "http://127.0.0.1:4001", std::nullopt, std::nullopt).toUtf8();
    const qsizetype routes = earlier.indexOf("    # Plix's own routes"), app = earlier.indexOf("    location / {");
    ASSERT_TRUE(routes > 0 && app > routes);
    earlier.remove(routes, app - routes);
    write(nginx + "/early.test", earlier);

    EXPECT_EQ(ProxyRelays::upgradeProxyFiles(nginx, layout), (QStringList{"api.test", "early.test", "web.test"}));
    EXPECT_EQ(contents(nginx + "/early.test"),
              plix::proxyNginxFile(layout, "early.test", "http://127.0.0.1:4001", std::nullopt, std::nullopt).toUtf8());
    EXPECT_TRUE(contents(nginx + "/early.test").contains("error_pages/plix-studio.con[f]"));
    const QString certificate = base + "/Certificates/api.test.crt", key = base + "/Certificates/api.test.key";
    EXPECT_EQ(
        contents(nginx + "/api.test"),
        plix::proxyNginxFile(layout, "api.test", QStringLiteral("http://127.0.0.1:%1").arg(port), certificate, key)
            .toUtf8());
    EXPECT_FALSE(contents(nginx + "/api.test").contains("proxy_pass \"http://127.0.0.1:"));
    struct stat info {};
    ASSERT_EQ(::stat(qPrintable(nginx + "/api.test"), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(
        contents(nginx + "/web.test"),
        plix::proxyNginxFile(layout, "web.test", "http://localhost:3000/app", std::nullopt, std::nullopt).toUtf8());
    EXPECT_EQ(contents(nginx + "/blog.test"), isolated);
    EXPECT_EQ(contents(nginx + "/new.test"), current);
    EXPECT_EQ(contents(nginx + "/renamed.test"), foreign);
    EXPECT_EQ(contents(nginx + "/none.test"), targetless);
    EXPECT_TRUE(ProxyRelays::upgradeProxyFiles(nginx, layout).isEmpty()) << "rewritten once";

    // The rewritten host gets its relay, which reaches the user's server at the target.
    ProxyRelays registry;
    registry.refresh(nginx, relays);
    EXPECT_EQ(registry.hosts(), (QStringList{"api.test", "early.test", "new.test", "web.test"}));
    EXPECT_EQ(throughRelay(platform::net::proxyRelaySocketPath(relays.toStdString(), "api.test"), backend), "x");
}

}  // namespace
