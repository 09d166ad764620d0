#include "app/mail/SMTPRelay.h"

#include <QUuid>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include <nlohmann/json.hpp>

#include "app/foundation/PlixConfig.h"
#include "platform/json/BoundedParse.h"
#include "platform/net/SocketOwner.h"

namespace plix::SMTPRelay {
namespace {

using platform::http::Request;
using platform::http::Response;
using Json = nlohmann::ordered_json;

// The name the relay greets the mail server with.
constexpr const char* clientName = "relay.plix.test";

Response reply(unsigned status, const Json& body) {
    Response response;
    response.status = status;
    response.reason = status == 200 ? "OK" : "Error";
    response.headers = {{"Content-Type", "application/json"}};
    response.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    return response;
}

QString uuidText() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// Standard base64 only: its alphabet, padding at the end, no line breaks.
std::optional<QByteArray> strictBase64(const std::string& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    auto decoded =
        QByteArray::fromBase64Encoding(QByteArray::fromStdString(text), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return std::move(decoded.decoded);
}

QStringList strings(const Json& object, const char* key) {
    QStringList out;
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return out;
    for (const Json& element : *it)
        if (element.is_string()) out << QString::fromStdString(element.get<std::string>());
    return out;
}

// "Name <address>" gives the address, a bare address stays as it is.
QString senderAddress(const QString& sender) {
    const QStringList pieces = sender.split('<', Qt::SkipEmptyParts);
    QString last = pieces.isEmpty() ? QString() : pieces.last();
    auto trimmable = [](QChar c) { return c == u'>' || c == u' '; };
    qsizetype begin = 0, end = last.size();
    while (begin < end && trimmable(last[begin])) ++begin;
    while (end > begin && trimmable(last[end - 1])) --end;
    return last.mid(begin, end - begin);
}

// Text that would end an SMTP command line early or close its address.
bool breaksCommand(const QString& text, bool anglesToo) {
    for (QChar c : text)
        if (c == u'\r' || c == u'\n' || c == QChar(0) || (anglesToo && (c == u'<' || c == u'>'))) return true;
    return false;
}

// The first three bytes as a number the way a plain integer parse reads them: an optional sign, then digits only.
std::optional<int> replyCode(const QByteArray& line) {
    if (line.size() < 3) return std::nullopt;
    qsizetype at = 0;
    bool negative = false;
    if (line[0] == '+' || line[0] == '-') {
        negative = line[0] == '-';
        at = 1;
    }
    if (at == 3) return std::nullopt;
    int value = 0;
    for (; at < 3; ++at) {
        if (line[at] < '0' || line[at] > '9') return std::nullopt;
        value = value * 10 + (line[at] - '0');
    }
    return negative ? -value : value;
}

[[noreturn]] void fail(const QString& text) { throw Failure{text}; }

}  // namespace

Response errorResponse(unsigned status, const std::string& errorType, const QString& message) {
    Response response = reply(status, Json{{"message", message.toStdString()}});
    response.headers.emplace_back("x-amzn-ErrorType", errorType);
    return response;
}

Connection::Connection(int port) {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) fail(QStringLiteral("no socket"));
    const auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(socketTimeout.load());
    timeval bound{static_cast<time_t>(timeout.count() / 1000000), static_cast<suseconds_t>(timeout.count() % 1000000)};
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ::setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (port < 1 || port > 65535 || ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket_);
        socket_ = -1;
        fail("nothing listens on port " + QString::number(port));
    }
    // The mail goes only to a server of this user: another one may have taken the port while ours is down.
    if (!platform::net::connectedServerIsOwnUser(socket_)) {
        ::close(socket_);
        socket_ = -1;
        fail("the server listening on port " + QString::number(port) + " belongs to another user");
    }
}

Connection::~Connection() {
    if (socket_ >= 0) ::close(socket_);
}

QByteArray Connection::takeLine(qsizetype maxBytes) {
    qsizetype end;
    while ((end = buffer_.indexOf('\n')) < 0) {
        if (buffer_.size() >= maxBytes) fail(QStringLiteral("the mail server's reply is too long"));
        char chunk[1024];
        ssize_t received = ::recv(socket_, chunk, sizeof chunk, 0);
        if (received < 0 && errno == EINTR) continue;
        if (received < 1) fail(QStringLiteral("the mail server closed the connection"));
        buffer_.append(chunk, received);
    }
    if (end + 1 > maxBytes) fail(QStringLiteral("the mail server's reply is too long"));
    QByteArray line = buffer_.left(end + 1);
    buffer_.remove(0, end + 1);
    return line;
}

QString Connection::readLine(qsizetype maxBytes) { return QString::fromUtf8(takeLine(maxBytes)).trimmed(); }

void Connection::expect(int code) {
    qsizetype budget = maxReplyBytes;
    for (int lines = 1;; ++lines) {
        if (lines > maxReplyLines) fail(QStringLiteral("the mail server's reply is too long"));
        const QByteArray taken = takeLine(budget);
        budget -= taken.size();
        const QString line = QString::fromUtf8(taken).trimmed();
        const QByteArray bytes = line.toUtf8();
        const std::optional<int> number = replyCode(bytes);
        if (!number) fail("unexpected reply: " + line);
        if (bytes.size() > 3 && bytes[3] == '-') continue;
        if (*number != code) fail(line);
        return;
    }
}

void Connection::write(const QByteArray& bytes) {
    for (qsizetype sent = 0; sent < bytes.size();) {
        // No SIGPIPE from a peer that went away: the write fails instead.
        ssize_t n = ::send(socket_, bytes.constData() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 1) fail(QStringLiteral("the connection closed"));
        sent += n;
    }
}

QByteArray dotStuffed(const QByteArray& raw) {
    QByteArray out;
    out.reserve(raw.size() + raw.size() / 50);
    bool lineStart = true;
    char previous = 0;
    for (char byte : raw) {
        if (lineStart && byte == '.')
            out.append('.');
        else if (byte == '\n' && previous != '\r')
            out.append('\r');
        out.append(byte);
        lineStart = byte == '\n';
        previous = byte;
    }
    if (!raw.isEmpty() && !lineStart) out.append("\r\n");
    return out;
}

void deliver(const QByteArray& raw, const QString& sender, const QStringList& recipients,
             const std::optional<QString>& userName, int port) {
    Connection connection(port);  // closes its socket on every way out
    auto command = [&](const QString& line, int code) {
        connection.write(line.toUtf8() + "\r\n");
        connection.expect(code);
    };
    connection.expect(220);
    command(QStringLiteral("EHLO ") + clientName, 250);
    if (userName) {
        const QByteArray plain = QByteArray(1, '\0') + userName->toUtf8() + QByteArray(1, '\0');
        command("AUTH PLAIN " + QString::fromLatin1(plain.toBase64()), 235);
    }
    command("MAIL FROM:<" + senderAddress(sender) + ">", 250);
    for (const QString& recipient : recipients) command("RCPT TO:<" + recipient + ">", 250);
    command(QStringLiteral("DATA"), 354);
    connection.write(dotStuffed(raw));
    connection.write(".\r\n");
    connection.expect(250);
    // Delivered; the goodbye may fail.
    try {
        command(QStringLiteral("QUIT"), 221);
    } catch (const Failure&) {}
}

Response handleOutboundEmail(const Request& request) {
    const std::string* authorization = request.header("authorization");
    if (!authorization || authorization->rfind("AWS4-HMAC-SHA256", 0) != 0)
        return errorResponse(403, "AccessDeniedException",
                             QStringLiteral("Plix only takes email signed by an AWS SDK"));

    auto parsed = platform::json::parseBounded<Json>(request.body);
    if (!parsed || !parsed->is_object())
        return errorResponse(400, "BadRequestException", QStringLiteral("The request is not JSON"));
    const Json& body = *parsed;

    std::optional<QByteArray> raw;
    if (auto content = body.find("Content"); content != body.end() && content->is_object())
        if (auto rawPart = content->find("Raw"); rawPart != content->end() && rawPart->is_object())
            if (auto data = rawPart->find("Data"); data != rawPart->end() && data->is_string())
                raw = strictBase64(data->get<std::string>());
    if (!raw)
        return errorResponse(
            400, "BadRequestException",
            QStringLiteral("Plix only takes raw email (Content.Raw), which Quandor for Rust and Go send"));

    static const Json noDestination = Json::object();
    auto destinationMember = body.find("Destination");
    const Json& destination =
        destinationMember != body.end() && destinationMember->is_object() ? *destinationMember : noDestination;
    const QStringList recipients = strings(destination, "ToAddresses") + strings(destination, "CcAddresses") +
                                   strings(destination, "BccAddresses");
    if (recipients.isEmpty())
        return errorResponse(400, "BadRequestException", QStringLiteral("The email has no recipients"));

    std::optional<QString> userName;
    if (auto set = body.find("ConfigurationSetName"); set != body.end() && set->is_string()) {
        const QString name = QString::fromStdString(set->get<std::string>());
        if (!name.isEmpty() && !name.contains(QStringLiteral("${"))) userName = name;
    }
    QString sender;
    if (auto from = body.find("FromEmailAddress"); from != body.end() && from->is_string())
        sender = QString::fromStdString(from->get<std::string>());

    // An address goes into a command line as it is: a line break would add commands of its own.
    bool injected = breaksCommand(sender, false) || breaksCommand(senderAddress(sender), true);
    for (const QString& recipient : recipients) injected = injected || breaksCommand(recipient, true);
    if (injected)
        return errorResponse(400, "BadRequestException",
                             QStringLiteral("An email address holds a line break, NUL or an angle bracket"));

    const qint64 port = PlixConfig::load().smtpPort;
    try {
        deliver(*raw, sender, recipients, userName, static_cast<int>(std::clamp<qint64>(port, INT_MIN, INT_MAX)));
    } catch (const Failure& failure) {
        return errorResponse(503, "ServiceUnavailableException",
                             "Plix's mail server didn't take the email: " + failure.errorDescription);
    }
    return reply(200, Json{{"MessageId", uuidText().toStdString()}});
}

}  // namespace plix::SMTPRelay
