#include "app/newsite/ModelPickerClient.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>

#include <netinet/in.h>

#include <cstring>

#include "platform/net/SocketOwner.h"

namespace plix {

namespace {

sockaddr_storage socketAddress(const QHostAddress& address, quint16 port) {
    sockaddr_storage storage{};
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4) {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(v4);
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, bytes.c, sizeof bytes.c);
    }
    return storage;
}

}  // namespace

ModelPickerClient::ModelPickerClient(const QString& host, quint16 port, const std::optional<QString>& token)
    : host_(host), port_(port), token_(token), queue_(QStringLiteral("de.tarvimox.plix.modelpicker.client")) {}

ModelPickerClient::~ModelPickerClient() {
    queue_.syncFor(
        [this] {
            wanted_ = false;
            ++attempt_;
            if (socket_) {
                socket_->disconnect();
                socket_->abort();
                delete socket_;
                socket_ = nullptr;
            }
            isOpen_ = false;
        },
        std::chrono::seconds(10));
}

void ModelPickerClient::connect() {
    queue_.async([this] {
        wanted_ = true;
        if (!socket_) open();
    });
}

void ModelPickerClient::disconnect() {
    queue_.async([this] {
        wanted_ = false;
        ++attempt_;
        if (socket_) {
            // The close is ours: what the socket reports about it changes nothing.
            socket_->disconnect();
            socket_->close(QWebSocketProtocol::CloseCodeNormal);
            socket_->deleteLater();
            socket_ = nullptr;
        }
        isOpen_ = false;
        report({ConnectionStatus::Kind::disconnected, {}});
    });
}

bool ModelPickerClient::send(const QJsonObject& message) {
    if (!isOpen_) return false;
    const QString text = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
    queue_.async([this, text] {
        if (socket_ && isOpen_) socket_->sendTextMessage(text);
    });
    return true;
}

void ModelPickerClient::report(const ConnectionStatus& status) {
    if (status == status_) return;
    status_ = status;
    if (onStatusChange) onStatusChange(status);
}

void ModelPickerClient::open() {
    QUrl url;
    url.setScheme(QStringLiteral("ws"));
    url.setHost(host_);
    url.setPort(port_);
    url.setPath(QStringLiteral("/ws"));
    if (token_) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("token"), *token_);
        url.setQuery(query);
    }
    socket_ = new QWebSocket;
    socket_->setMaxAllowedIncomingMessageSize(quint64(maxMessageBytes));
    socket_->setMaxAllowedIncomingFrameSize(quint64(maxMessageBytes));
    QWebSocket* socket = socket_;
    QObject::connect(socket, &QWebSocket::connected, socket, [this, socket] {
        // Another user's program on the port must not feed us its answers.
        if (!platform::net::connectedServerIsOwnUser(socketAddress(socket->localAddress(), socket->localPort()),
                                                     socketAddress(socket->peerAddress(), socket->peerPort()))) {
            report({ConnectionStatus::Kind::error,
                    QStringLiteral("The listener on port %1 belongs to another user").arg(port_)});
            lost();
            return;
        }
        isOpen_ = true;
        report({ConnectionStatus::Kind::open, {}});
    });
    QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [this](const QString& text) {
        if (!isOpen_) return;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError) return;
        const QJsonValue value = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
        if (onMessage) onMessage(value);
    });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), socket, [this, socket](QAbstractSocket::SocketError) {
        report({ConnectionStatus::Kind::error, socket->errorString()});
        lost();
    });
    QObject::connect(socket, &QWebSocket::disconnected, socket, [this] {
        report({ConnectionStatus::Kind::disconnected, {}});
        lost();
    });
    report({ConnectionStatus::Kind::connecting, {}});
    socket->open(url);
}

void ModelPickerClient::lost() {
    isOpen_ = false;
    if (socket_) {
        socket_->disconnect();
        socket_->abort();
        socket_->deleteLater();
        socket_ = nullptr;
    }
    if (!wanted_) return;
    const quint64 attempt = ++attempt_;
    queue_.asyncAfter(retryDelay, [this, attempt] {
        if (wanted_ && attempt == attempt_ && !socket_) open();
    });
}

}  // namespace plix
