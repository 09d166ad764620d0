/*
 * Lets one Plix per user listen on a local socket and later starts send it their arguments. Both
 * sides get the path from instanceSocketPath. handToRunningInstance has to be tried before
 * InstanceServer::listen, because listen removes the socket file it finds, a live instance's
 * included. The server and its connections live on the server's own thread, where takeHandOver
 * splits the bytes into lines; the handlers are queued to the main thread.
 */
#include "app/SingleInstance.h"
#include "app/Logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plix {

namespace {

// A hand-over is a few addresses; anything larger, or a peer that keeps its connection open, is dropped.
constexpr qsizetype kMaxHandOver = 64 * 1024;
// Counted from the moment the peer is taken; bytes that arrive later do not extend it.
constexpr int kHandOverTimeLimitMs = 5000;

using ArgumentHandler = std::function<void(const QString&)>;
using ReopenHandler = std::function<void()>;

// Whether the line held an argument.
bool printArgument(const QByteArray& line, const ArgumentHandler& handler) {
    // A start without arguments sends a lone newline, which arrives here as an empty line.
    if (line.isEmpty()) return false;
    const QString argument = QString::fromUtf8(line);
    qCInfo(lcApp).noquote() << QStringLiteral("Opened by another start: ") + argument;
    if (handler) {
        // Runs once the main thread's event loop comes to it. Handler and argument are copied into
        // the call, since this function has returned by then.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handler, argument] { handler(argument); }, Qt::QueuedConnection);
    }
    return true;
}

// Follows one connection to its end. Each full line is passed on as it arrives; whether this was a
// bare start is known only when the connection closes.
void takeHandOver(QLocalSocket* peer, const ArgumentHandler& handler, const ReopenHandler& reopen) {
    struct HandOver {
        QByteArray pending;
        bool sawArgument = false, dropped = false, finished = false;
    };
    // Shared by the slots and the timer below, so it lives as long as the last of them.
    auto state = std::make_shared<HandOver>();
    auto take = [peer, state, handler] {
        state->pending.append(peer->readAll());
        // The limit is on the bytes not yet split into lines, the latest read included; lines
        // already taken do not count.
        if (state->pending.size() > kMaxHandOver) {
            // Emptied before the abort, which raises disconnected at once: finish then runs inside
            // this call and would pass the leftover on as an argument.
            state->pending.clear();
            state->dropped = true;
            peer->abort();
            return;
        }
        // From "a\nb\nc" this takes a and b; c stays until its newline or the end of the
        // connection arrives.
        for (qsizetype end = state->pending.indexOf('\n'); end >= 0; end = state->pending.indexOf('\n')) {
            state->sawArgument |= printArgument(state->pending.left(end), handler);
            state->pending.remove(0, end + 1);
        }
    };
    auto finish = [peer, state, handler, reopen] {
        // Can be reached twice, through disconnected and through the last line of takeHandOver;
        // the second call must not report another start.
        if (state->finished) return;
        state->finished = true;
        state->sawArgument |= printArgument(state->pending, handler);
        state->pending.clear();
        // A dropped peer is not taken for the user starting Plix again.
        if (!state->sawArgument && !state->dropped) {
            qCInfo(lcApp, "Opened by another start without a link");
            if (reopen)
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [reopen] { reopen(); }, Qt::QueuedConnection);
        }
        // Not deleted directly, since this may run inside one of the peer's own signals.
        peer->deleteLater();
    };
    QObject::connect(peer, &QLocalSocket::readyRead, peer, take);
    // The end of the connection can be seen before its last bytes were read: they are read here, then the peer goes.
    QObject::connect(peer, &QLocalSocket::disconnected, peer, [take, finish] {
        take();
        finish();
    });
    // With the peer as its context, the timer goes when the peer is deleted.
    QTimer::singleShot(kHandOverTimeLimitMs, peer, [peer, state] {
        state->dropped = true;
        peer->abort();
    });
    // Bytes, and even the end of the connection, may have come before the slots were connected,
    // and no signal would tell of them again.
    take();
    if (peer->state() == QLocalSocket::UnconnectedState) finish();
}

const QString kSocketName = QStringLiteral("plix-instance.sock");

// Why the folder cannot hold the user's sockets; none when it is a folder (not a link) of the user's, closed to others.
std::optional<QString> privateFolderError(const QString& folder) {
    // lstat does not follow links, so a link to a folder fails the folder test below.
    struct stat info {};
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0)
        return folder + QStringLiteral(" cannot be used: ") + QString::fromLocal8Bit(std::strerror(errno));
    if (!S_ISDIR(info.st_mode)) return folder + QStringLiteral(" is not a folder");
    if (info.st_uid != ::geteuid())
        return folder +
               QStringLiteral(" belongs to uid %1, not to this user (uid %2)").arg(info.st_uid).arg(::geteuid());
    // No bit for group or others may be set: 0755 leaves 055 and is refused, 0700 leaves 0.
    if ((info.st_mode & 077) != 0)
        return folder + QStringLiteral(" is open to other users (mode %1); it must be 0700")
                            .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return std::nullopt;
}

// Why the socket at the path is not the user's own; none when it is, or when there is none.
std::optional<QString> foreignSocketError(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return std::nullopt;
    if (info.st_uid != ::geteuid())
        return path + QStringLiteral(" belongs to uid %1, not to this user (uid %2)").arg(info.st_uid).arg(::geteuid());
    return std::nullopt;
}

// The kernel's record of the other end, not something the peer says of itself. nullopt when it
// cannot be read; that compares unequal to every uid, so the callers refuse it.
std::optional<uid_t> peerUid(qintptr descriptor) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
    return credentials.uid;
}

QString uidText(std::optional<uid_t> uid) { return uid ? QString::number(*uid) : QStringLiteral("unknown"); }

}  // namespace

std::expected<QString, QString> instanceSocketPath() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // An unsuitable runtime folder is no error in itself, the cache folder is tried next. Every
    // start must come to the same answer, or two instances would not find each other.
    if (!runtime.isEmpty() && !privateFolderError(runtime)) return QDir(runtime).filePath(kSocketName);
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty()) return std::unexpected(QStringLiteral("This user has neither a runtime nor a cache folder"));
    QDir().mkpath(cache);
    const QString folder = QDir(cache).filePath(QStringLiteral("plix-runtime"));
    // mkdir's mode holds from the start; an existing folder is checked, never loosened or taken over.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(folder + QStringLiteral(" cannot be made: ") +
                               QString::fromLocal8Bit(std::strerror(errno)));
    if (auto error = privateFolderError(folder)) return std::unexpected(*error);
    return QDir(folder).filePath(kSocketName);
}

std::expected<bool, QString> handToRunningInstance(const QString& socketPath, const QStringList& arguments) {
    if (auto error = foreignSocketError(socketPath))
        return std::unexpected(*error + QStringLiteral(": nothing was handed over"));
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    // A socket file that nobody listens on any more ends here too: that is a plain false, and the
    // caller may become the instance.
    if (!socket.waitForConnected(1000)) return false;
    // The addresses go only to this user's own instance.
    if (const auto uid = peerUid(socket.socketDescriptor()); uid != ::geteuid()) {
        socket.abort();
        return std::unexpected(
            QStringLiteral(
                "The instance listening at %1 runs as uid %2, not as this user (uid %3): nothing was handed over")
                .arg(socketPath, uidText(uid))
                .arg(::geteuid()));
    }
    // Two arguments go as "a\nb\n". None at all still sends one newline, which the other side
    // takes as a bare start.
    socket.write(arguments.join(QLatin1Char('\n')).toUtf8() + '\n');
    // The waiting calls do the writing themselves, so no event loop is needed. The loop ends when
    // everything is sent or a second passes without progress.
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(1000)) {}
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(1000);
    return true;
}

// The context has no parent, as moveToThread requires. Calls queued to it wait until the thread's
// event loop runs.
InstanceServer::InstanceServer() : context_(new QObject) {
    context_->moveToThread(&thread_);
    thread_.setObjectName(QStringLiteral("instance server"));
    thread_.start();
}

// The context is deleted on its own thread, and the server and its peers go with it as its
// children. This needs the event loop, so it comes before quit.
InstanceServer::~InstanceServer() {
    QObject* context = context_;
    QMetaObject::invokeMethod(
        context, [context] { delete context; }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

std::expected<void, QString> InstanceServer::listen(const QString& socketPath) {
    if (auto error = foreignSocketError(socketPath))
        return std::unexpected(*error + QStringLiteral(": it is left in place"));
    QString error;
    QObject* context = context_;
    // Blocking, so the reference to error stays valid while the other thread writes to it. It must
    // not be called from the server's own thread, which would wait for itself. The handlers are
    // copied here: set onArgument and onReopen before listen, as later changes do not reach the
    // server.
    QMetaObject::invokeMethod(
        context,
        [context, socketPath, &error, handler = onArgument, reopen = onReopen] {
            auto* server = new QLocalServer(context);
            server->setSocketOptions(QLocalServer::UserAccessOption);
            // A file left by an ended instance would make listen fail. foreignSocketError has
            // already ruled out another user's.
            QLocalServer::removeServer(socketPath);
            if (!server->listen(socketPath)) {
                error = socketPath + QStringLiteral(": ") + server->errorString();
                delete server;
                return;
            }
            QObject::connect(server, &QLocalServer::newConnection, server, [server, handler, reopen] {
                // One signal may stand for several waiting connections.
                while (QLocalSocket* peer = server->nextPendingConnection()) {
                    if (const auto uid = peerUid(peer->socketDescriptor()); uid != ::geteuid()) {
                        qCInfo(lcApp).noquote()
                            << QStringLiteral("Ignored a hand-over from another user (uid %1)").arg(uidText(uid));
                        peer->abort();
                        peer->deleteLater();
                        continue;
                    }
                    takeHandOver(peer, handler, reopen);
                }
            });
        },
        Qt::BlockingQueuedConnection);
    if (!error.isEmpty()) return std::unexpected(error);
    return {};
}

}  // namespace plix
