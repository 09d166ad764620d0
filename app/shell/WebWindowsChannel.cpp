/*
 * Carries JSON objects both ways over one connected socket. send() frames and queues a message;
 * readAvailable() collects bytes and emits received() for each complete frame. The peer's end,
 * socket errors, bad frames and close() all meet in shutDown(), which acts once; from then on
 * closed_ makes send() do nothing.
 */
#include "app/shell/WebWindowsChannel.h"

#include <QJsonDocument>
#include <QLocalSocket>
#include <QtEndian>

#include "app/shell/Logging.h"

namespace plix {

WebWindowsChannel::WebWindowsChannel(int fd, QObject* parent) : QObject(parent), socket_(new QLocalSocket(this)) {
    connect(socket_, &QLocalSocket::readyRead, this, &WebWindowsChannel::readAvailable);
    connect(socket_, &QLocalSocket::disconnected, this, &WebWindowsChannel::shutDown);
    connect(socket_, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError error) {
        if (error != QLocalSocket::PeerClosedError)
            qCInfo(lcShell).noquote() << QStringLiteral("[web windows] channel error: ") + socket_->errorString();
        shutDown();
    });
    if (!socket_->setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
        qCInfo(lcShell).noquote() << QStringLiteral("[web windows] channel cannot use its socket: ") +
                                         socket_->errorString();
        closed_ = true;
    }
}

// The socket is a child and outlives this body, so its signals are cut off before they could reach
// a half-destroyed object.
WebWindowsChannel::~WebWindowsChannel() { socket_->disconnect(this); }

bool WebWindowsChannel::isOpen() const { return !closed_; }

void WebWindowsChannel::send(const QJsonObject& message) {
    if (closed_) return;
    const QByteArray text = QJsonDocument(message).toJson(QJsonDocument::Compact);
    // The peer would close the channel on such a frame; this way only the one message is lost.
    if (text.size() > maxMessageSize) {
        qCInfo(lcShell).noquote() << QStringLiteral("[web windows] message too large, not sent: ") +
                                         message.value(QStringLiteral("type")).toString();
        return;
    }
    char length[4];
    qToBigEndian(quint32(text.size()), length);
    socket_->write(length, 4);
    socket_->write(text);
}

void WebWindowsChannel::close() {
    if (closed_) return;
    // flush() writes what the socket takes without waiting; the abort in shutDown() drops the
    // rest.
    socket_->flush();
    socket_->disconnectFromServer();
    shutDown();
}

void WebWindowsChannel::readAvailable() {
    incoming_ += socket_->readAll();
    // A receiver may call close() during received(), so closed_ is checked again before each
    // frame.
    while (!closed_ && incoming_.size() >= 4) {
        const quint32 length = qFromBigEndian<quint32>(incoming_.constData());
        if (length > quint32(maxMessageSize)) {
            qCInfo(lcShell, "[web windows] a frame of %u bytes: the channel closes", length);
            return shutDown();
        }
        // A length of 10 needs 14 bytes; with fewer, the partial frame waits for the next
        // readyRead.
        if (incoming_.size() < 4 + qsizetype(length)) return;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(incoming_.mid(4, length), &error);
        incoming_.remove(0, 4 + qsizetype(length));
        if (!document.isObject()) {
            qCInfo(lcShell, "[web windows] a frame that is not a JSON object: the channel closes");
            return shutDown();
        }
        emit received(document.object());
    }
}

void WebWindowsChannel::shutDown() {
    if (closed_) return;
    // Set before abort(), whose disconnected signal can call shutDown() again.
    closed_ = true;
    incoming_.clear();
    socket_->abort();
    emit closed();
}

}  // namespace plix
