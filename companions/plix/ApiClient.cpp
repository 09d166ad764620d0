/*
 * Sends one HTTP request to the application on the loopback address and hands back status and
 * body. apiRequest() takes the port from the configuration, connects, checks whose server answers,
 * and only then writes the request and reads until the server closes. No state is kept between
 * calls, so a changed port takes effect with the next request. A failure to get a readable reply
 * comes back as a sentence for the user, while an HTTP error status counts as a reply.
 */
#include "companions/plix/ApiClient.h"

#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "app/base/Paths.h"
#include "platform/net/SocketOwner.h"

namespace plix::tool {

namespace {

using Json = nlohmann::ordered_json;

constexpr int timeoutMs = 30000;
constexpr qsizetype maxReply = qsizetype(256) << 20;

// A missing or unreadable file, broken JSON, a wrong type and a number outside 1 to 65535 all lead
// to 2304. The range is checked as long long, before narrowing: 70000 gives 2304, not a truncated
// port.
int apiPort() {
    QFile file(Paths::shared().baseDir + QStringLiteral("/config/plix.json"));
    if (!file.open(QIODevice::ReadOnly)) return 2304;
    const Json config = Json::parse(file.readAll().toStdString(), nullptr, false);
    if (!config.is_object() || !config.contains("apiPort") || !config["apiPort"].is_number_integer()) return 2304;
    const auto port = config["apiPort"].get<long long>();
    return port > 0 && port <= 65535 ? int(port) : 2304;
}

// True also when the peer has closed or failed, which the following recv then reports. The 30
// seconds apply to each wait, so a long reply may take longer altogether as long as data keeps
// coming.
bool waitFor(int fd, short events) {
    pollfd p{fd, events, 0};
    int ready;
    do ready = ::poll(&p, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

}  // namespace

QString queryEncoded(const QString& value) { return QString::fromLatin1(value.toUtf8().toPercentEncoding()); }

std::expected<ApiReply, QString> apiRequest(const QString& method, const QString& target, const QByteArray& jsonBody) {
    const int port = apiPort();
    const QString unreachable = QStringLiteral("Plix is not running: nothing answers on 127.0.0.1:%1.").arg(port);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(QString::fromLocal8Bit(std::strerror(errno)));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return std::unexpected(unreachable);
    }
    // Whoever took the port first would read our requests; only our own user's server hears them.
    if (!platform::net::connectedServerIsOwnUser(fd)) {
        ::close(fd);
        return std::unexpected(
            QStringLiteral("Not talking to 127.0.0.1:%1: the server listening there belongs to another user.")
                .arg(port));
    }
    QByteArray request = method.toLatin1() + ' ' + target.toUtf8() +
                         " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                         "\r\nConnection: close\r\nUser-Agent: plix\r\n";
    if (method == "POST")
        request += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(jsonBody.size()) + "\r\n";
    request += "\r\n" + jsonBody;
    // send may accept part of the request, so the rest follows in further rounds. MSG_NOSIGNAL
    // turns a closed connection into an error here instead of a SIGPIPE for the process.
    for (qsizetype sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return std::unexpected(unreachable);
        }
        sent += n;
    }
    QByteArray reply;
    char buffer[65536];
    for (;;) {
        if (!waitFor(fd, POLLIN)) {
            ::close(fd);
            return std::unexpected(QStringLiteral("Plix did not answer within %1 s.").arg(timeoutMs / 1000));
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        // "Connection: close" makes the end of the connection the end of the reply, so no length
        // has to be read from the headers.
        if (n <= 0) break;
        reply.append(buffer, n);
        if (reply.size() > maxReply) break;
    }
    ::close(fd);
    const qsizetype end = reply.indexOf("\r\n\r\n");
    // "HTTP/1.1 404 Not Found" splits at its spaces, and the second part gives 404.
    const QList<QByteArray> statusLine = reply.left(reply.indexOf("\r\n")).split(' ');
    if (end < 0 || statusLine.size() < 2 || !statusLine[0].startsWith("HTTP/"))
        return std::unexpected(QStringLiteral("Plix's answer could not be read."));
    return ApiReply{statusLine[1].toInt(), reply.mid(end + 4)};
}

}  // namespace plix::tool
