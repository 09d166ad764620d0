#include "app/SingleInstance.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <memory>

#include <unistd.h>

#include "app/foundation/ResourceFiles.h"

namespace plix {

namespace {

// A hand-over is a few addresses; anything larger, or a peer that keeps its connection open, is dropped.
constexpr qsizetype kMaxHandOver = 64 * 1024;
constexpr int kHandOverTimeLimitMs = 5000;

using ArgumentHandler = std::function<void(const QString&)>;

void printArgument(const QByteArray& line, const ArgumentHandler& handler) {
    if (line.isEmpty()) return;
    const QString argument = QString::fromUtf8(line);
    printLine(QStringLiteral("Opened by another start: ") + argument);
    if (handler) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [handler, argument] { handler(argument); },
                                  Qt::QueuedConnection);
    }
}

void takeHandOver(QLocalSocket* peer, const ArgumentHandler& handler) {
    auto pending = std::make_shared<QByteArray>();
    auto take = [peer, pending, handler] {
        pending->append(peer->readAll());
        if (pending->size() > kMaxHandOver) {
            pending->clear();
            peer->abort();
            return;
        }
        for (qsizetype end = pending->indexOf('\n'); end >= 0; end = pending->indexOf('\n')) {
            printArgument(pending->left(end), handler);
            pending->remove(0, end + 1);
        }
    };
    QObject::connect(peer, &QLocalSocket::readyRead, peer, take);
    // The end of the connection can be seen before its last bytes were read: they are read here, then the peer goes.
    QObject::connect(peer, &QLocalSocket::disconnected, peer, [peer, pending, take, handler] {
        take();
        printArgument(*pending, handler);
        pending->clear();
        peer->deleteLater();
    });
    QTimer::singleShot(kHandOverTimeLimitMs, peer, [peer] { peer->abort(); });
    take();
    if (peer->state() == QLocalSocket::UnconnectedState) {
        printArgument(*pending, handler);
        peer->deleteLater();
    }
}

}  // namespace

QString instanceName() { return QStringLiteral("plix-instance-%1").arg(::getuid()); }

bool handToRunningInstance(const QString& name, const QStringList& arguments) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(1000)) return false;
    socket.write(arguments.join(QLatin1Char('\n')).toUtf8() + '\n');
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(1000)) {
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(1000);
    return true;
}

InstanceServer::InstanceServer() : context_(new QObject) {
    context_->moveToThread(&thread_);
    thread_.setObjectName(QStringLiteral("instance server"));
    thread_.start();
}

InstanceServer::~InstanceServer() {
    QObject* context = context_;
    QMetaObject::invokeMethod(context, [context] { delete context; }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

std::expected<void, QString> InstanceServer::listen(const QString& name) {
    QString error;
    QObject* context = context_;
    QMetaObject::invokeMethod(
        context,
        [context, name, &error, handler = onArgument] {
            auto* server = new QLocalServer(context);
            server->setSocketOptions(QLocalServer::UserAccessOption);
            QLocalServer::removeServer(name);
            if (!server->listen(name)) {
                error = server->errorString();
                delete server;
                return;
            }
            QObject::connect(server, &QLocalServer::newConnection, server, [server, handler] {
                while (QLocalSocket* peer = server->nextPendingConnection()) takeHandOver(peer, handler);
            });
        },
        Qt::BlockingQueuedConnection);
    if (!error.isEmpty()) return std::unexpected(error);
    return {};
}

}  // namespace plix
