#pragma once
// A coding-agent sidecar of the tests' own on a loopback port: it records what its clients send and sends them
// what a test gives it.
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

namespace plix {

// Speaks the sidecar's side: records what the store sends and sends what a test gives it to every client.
class FakeSidecar {
public:
    FakeSidecar() : server_(QStringLiteral("fake sidecar"), QWebSocketServer::NonSecureMode) {
        QObject::connect(&server_, &QWebSocketServer::newConnection, [this] {
            while (QWebSocket* client = server_.nextPendingConnection()) {
                ++connections;
                clients_ << client;
                QObject::connect(client, &QWebSocket::textMessageReceived, [this](const QString& text) {
                    received << QJsonDocument::fromJson(text.toUtf8()).object();
                });
                QObject::connect(client, &QWebSocket::disconnected, [this, client] {
                    ++closed;
                    clients_.removeAll(client);
                    client->deleteLater();
                });
            }
        });
    }
    ~FakeSidecar() { stop(); }

    bool listen(quint16 port = 0) { return server_.listen(QHostAddress::LocalHost, port); }
    // A listening socket made elsewhere (another user's).
    bool adopt(int fd) { return server_.setSocketDescriptor(fd); }
    quint16 port() const { return server_.serverPort(); }
    void stop() {
        server_.close();
        for (QWebSocket* client : std::as_const(clients_)) client->abort();
    }
    void sendText(const QString& text) {
        for (QWebSocket* client : std::as_const(clients_)) client->sendTextMessage(text);
    }
    void send(const QJsonObject& message) {
        sendText(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    }
    // The request id of the last providers request.
    QString lastRequestId() const {
        return received.isEmpty() ? QString() : received.last().value("requestId").toString();
    }
    bool waitForRequests(qsizetype count) {
        return QTest::qWaitFor([&] { return received.size() >= count; }, 20000);
    }

    QList<QJsonObject> received;
    int connections = 0;
    int closed = 0;

private:
    QWebSocketServer server_;
    QList<QWebSocket*> clients_;
};

}  // namespace plix
