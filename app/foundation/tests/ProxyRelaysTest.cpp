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

#include "platform/net/ProxyRelay.h"
#include "tests/support/TempHome.h"

namespace {

using plix::ProxyRelays;

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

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

}  // namespace
