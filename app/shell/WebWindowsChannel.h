#pragma once
// One end of the socket pair between the application and the process of its web windows (Mail, Insights): JSON
// objects, one per frame (a 4-byte big-endian length, then the text). Nothing listens: each side holds its end from
// the start. Main thread only.
#include <QByteArray>
#include <QJsonObject>
#include <QObject>

class QLocalSocket;

namespace plix {

class WebWindowsChannel : public QObject {
    Q_OBJECT
public:
    // A frame longer than this closes the channel: neither side sends one.
    static constexpr qsizetype maxMessageSize = qsizetype{4} * 1024 * 1024;

    // Takes the descriptor, a connected Unix stream socket.
    explicit WebWindowsChannel(int fd, QObject* parent = nullptr);
    ~WebWindowsChannel() override;

    bool isOpen() const;
    // Queued behind what is still unsent; dropped once the channel closed.
    void send(const QJsonObject& message);
    // Sends what is queued as far as the socket takes it, then closes.
    void close();

signals:
    void received(const QJsonObject& message);
    // Once, when the peer closed its end, a frame was malformed, or close() was called.
    void closed();

private:
    void readAvailable();
    void shutDown();

    QLocalSocket* socket_;
    QByteArray incoming_;
    bool closed_ = false;
};

}  // namespace plix
