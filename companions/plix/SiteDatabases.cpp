/*
 * Reads database settings from a site's .env text or WordPress defines, then lists, creates and
 * drops databases through the MySQL client library or libpq. Both parsers fill a map with the same
 * DB_ keys, which databaseServer and siteLogin turn into values for the server functions. Those
 * open a connection for the call and let its owner object close it on return, so no connection is
 * shared between calls. connectMysql and connectPostgres hold the rules on whose server is
 * listening and which sign-in methods may be answered. On PostgreSQL, createDatabase depends on
 * its order: role, database, closing of public access, then a second connection inside the
 * database. withDatabaseName stands apart and edits .env text without touching a server.
 */
#include "companions/plix/SiteDatabases.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUtf8StringView>

#include <libpq-fe.h>
#include <mysql.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/net/LoopbackAddress.h"
#include "platform/net/SocketOwner.h"

#include "app/base/EnvLines.h"
#include "app/base/Paths.h"

namespace plix::tool {
namespace {

// The three forms of a value: single quotes keep the inside as it is, double quotes take backslash
// escapes, and a bare value ends at a comment. For example, x # note gives x.
QString unquoted(QString value) {
    value = value.trimmed();
    // Without the length check a value of one lone quote would count as both opened and closed. It
    // is kept as plain text instead.
    if (value.size() >= 2 && value.startsWith('\'') && value.endsWith('\'')) return value.mid(1, value.size() - 2);
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
        QString out;
        const QString inner = value.mid(1, value.size() - 2);
        for (qsizetype i = 0; i < inner.size(); ++i) {
            // One pass from left to right takes a backslash together with the character after it,
            // so \\n written in the file gives a backslash and an n, while \n gives a newline. Any
            // other escaped character stands for itself: \$ gives $. A backslash at the very end
            // has no partner and is kept.
            if (inner[i] == '\\' && i + 1 < inner.size()) {
                const QChar next = inner[++i];
                out += next == 'n' ? QChar('\n') : next;
            } else {
                out += inner[i];
            }
        }
        return out;
    }
    // The space before # is required, so a bare password such as p#ss stays whole.
    if (qsizetype comment = value.indexOf(QLatin1String(" #")); comment >= 0) value = value.left(comment).trimmed();
    return value;
}

// One list serves both kinds of server, and names are compared with case. "postgres" is also the
// database that connectPostgres signs in to when its caller names none.
const QStringList& systemSchemas() {
    static const QStringList names{"information_schema", "mysql", "performance_schema", "sys", "postgres"};
    return names;
}

}  // namespace

// Lines that are not assignments, such as blanks and comments, are passed over without an error.
// Bytes that are not UTF-8 become replacement characters here, whereas withDatabaseName refuses
// them because it gives the text back for storing.
QMap<QString, QString> parseDotEnv(const QByteArray& text) {
    QMap<QString, QString> values;
    // The dot must match line breaks, since a double-quoted value may span lines, and \z is the
    // true end of the text where $ would also match before a last newline. For example, export
    // DB_PORT = 3307 gives the key DB_PORT and, once trimmed, the value 3307.
    static const QRegularExpression line(
        QStringLiteral("^[ \\t]*(?:export[ \\t]+)?([A-Za-z_][A-Za-z0-9_.]*)[ \\t]*=(.*)\\z"),
        QRegularExpression::DotMatchesEverythingOption);
    // The site model's lines: CR, LF and CR LF end one, a multi-line double-quoted value is one.
    const QByteArray body = text.startsWith("\xEF\xBB\xBF") ? text.mid(3) : text;
    // A key that appears twice keeps its last value, because each assignment overwrites the one
    // before.
    for (const EnvLines::Line& entry : EnvLines(QString::fromUtf8(body)).lines)
        if (auto match = line.match(entry.content); match.hasMatch())
            values[match.captured(1)] = unquoted(match.captured(2));
    return values;
}

// Fills in what the values leave out. An absent DB_CONNECTION means mysql, which is what WordPress
// values rely on since they carry no such key; a DB_CONNECTION that is present but empty is
// refused like any unknown name.
std::expected<DatabaseServer, QString> databaseServer(const QMap<QString, QString>& values) {
    const QString connection = values.value(QStringLiteral("DB_CONNECTION"), QStringLiteral("mysql")).toLower();
    DatabaseServer server;
    if (connection == QLatin1String("mysql") || connection == QLatin1String("mariadb")) {
        server.kind = DatabaseServer::Kind::mysql;
    } else if (connection == QLatin1String("pgsql") || connection == QLatin1String("postgres") ||
               connection == QLatin1String("postgresql")) {
        server.kind = DatabaseServer::Kind::postgres;
    } else {
        return std::unexpected(
            QStringLiteral("The connection \"%1\" is not a MySQL, MariaDB or PostgreSQL server.").arg(connection));
    }
    const bool postgres = server.kind == DatabaseServer::Kind::postgres;
    server.host = values.value(QStringLiteral("DB_HOST"));
    // Testing for an empty string covers both a missing key and a line such as DB_HOST= with
    // nothing after it. The port and the user below are handled the same way.
    if (server.host.isEmpty()) server.host = QStringLiteral("127.0.0.1");
    const QString port = values.value(QStringLiteral("DB_PORT"));
    if (port.isEmpty()) {
        server.port = postgres ? 5432 : 3306;
    } else {
        bool ok = false;
        // The whole text must be a number from 1 to 65535: 3307 passes, while 33a, 0 and 70000 are
        // refused.
        server.port = port.toInt(&ok);
        if (!ok || server.port <= 0 || server.port > 65535)
            return std::unexpected(QStringLiteral("DB_PORT \"%1\" is not a port.").arg(port));
    }
    server.user = values.value(QStringLiteral("DB_USERNAME"));
    if (server.user.isEmpty()) server.user = postgres ? QStringLiteral("postgres") : QStringLiteral("root");
    server.password = values.value(QStringLiteral("DB_PASSWORD"));
    server.socket = values.value(QStringLiteral("DB_SOCKET"));
    if (!postgres && server.socket.isEmpty() && server.host == QLatin1String("localhost"))
        server.socket = phpLocalhostMysqlSocket();
    return server;
}

// Returns the socket of the first PHP version folder whose php.ini sets one, or an empty string
// when none does, which ownSocket then treats as no socket.
QString phpLocalhostMysqlSocket() {
    static const QRegularExpression line(
        QStringLiteral("^[ \\t]*mysqli\\.default_socket[ \\t]*=[ \\t]*\"?([^\"\\r\\n]*)\"?[ \\t]*\\r?$"),
        QRegularExpression::MultilineOption);
    const QDir versions(Paths::shared().baseDir + QStringLiteral("/config/php"));
    // The folders come in name order, not version order: 8.10 is looked at before 8.9.
    for (const QString& version : versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        QFile ini(versions.filePath(version + QStringLiteral("/php.ini")));
        // A version folder without a readable php.ini is skipped and the search goes on. Of each
        // file the first 1 << 20 = 1,048,576 bytes are searched.
        if (!ini.open(QIODevice::ReadOnly)) continue;
        // Declared inside the loop so that nothing carries over from one version to the next. A
        // later empty setting in the same file clears an earlier one, and the next version is then
        // tried.
        QString socket;
        // The last setting wins, as PHP reads the file.
        for (auto match = line.globalMatch(QString::fromUtf8(ini.read(1 << 20))); match.hasNext();)
            socket = match.next().captured(1).trimmed();
        if (!socket.isEmpty()) return socket;
    }
    return {};
}

// Scans the PHP source as text without running it, so it finds only values written as quoted
// strings; one computed by a function call is left out. The results go under the .env key names,
// so that databaseServer can read them unchanged.
QMap<QString, QString> wordPressDatabaseValues(const QByteArray& text) {
    // \1 and \3 require the closing quote to be the same character as the opening one. Inside the
    // value a backslash is consumed together with its next character, so 'it\'s' does not end at
    // the escaped quote.
    static const QRegularExpression defined(QStringLiteral(
        R"(define\s*\(\s*(['"])(DB_HOST|DB_USER|DB_PASSWORD|DB_NAME)\1\s*,\s*(['"])((?:\\.|(?!\3).)*)\3\s*\))"));
    QMap<QString, QString> values;
    for (auto match = defined.globalMatch(QString::fromUtf8(text)); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        QString value = found.captured(4);
        // PHP's quoted strings: \\ and the quote itself are escaped.
        value.replace(QStringLiteral("\\") + found.captured(3), found.captured(3));
        // Unescaping the quote first works because a bare quote of that kind cannot occur inside
        // the string, so a backslash right before one belongs to it. \\\' turns into \\' above and
        // into \' here.
        value.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
        const QString key = found.captured(2);
        if (key == QLatin1String("DB_HOST")) {
            const qsizetype colon = value.indexOf(QLatin1Char(':'));
            const QString rest = colon < 0 ? QString() : value.mid(colon + 1);
            values[QStringLiteral("DB_HOST")] = colon < 0 ? value : value.left(colon);
            if (rest.startsWith(QLatin1Char('/')))
                values[QStringLiteral("DB_SOCKET")] = rest;
            else if (!rest.isEmpty())
                values[QStringLiteral("DB_PORT")] = rest;
        } else if (key == QLatin1String("DB_USER")) {
            values[QStringLiteral("DB_USERNAME")] = value;
        } else if (key == QLatin1String("DB_NAME")) {
            values[QStringLiteral("DB_DATABASE")] = value;
        } else {
            // Only DB_PASSWORD arrives here, whose name is the same in both kinds of file.
            values[key] = value;
        }
    }
    return values;
}

// Returns nothing for a usable name and the message for the user otherwise. createDatabase and
// dropDatabase put the name between backticks in MySQL statements without escaping it, so this set
// must not grow to include a backtick. With \z a name ending in a newline is refused too.
std::optional<QString> databaseNameError(const QString& name) {
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_-]{1,64}\\z"));
    if (allowed.match(name).hasMatch()) return std::nullopt;
    return QStringLiteral("\"%1\" is not a database name: use 1 to 64 letters, digits, \"_\" or \"-\".").arg(name);
}

namespace {

// The limit for the MySQL client's connect and for each address that checkListeners probes.
// connectPostgres allows twice this, 10 seconds, for its whole exchange.
constexpr int connectSeconds = 5;

QString foreignListener(const QString& host, int port) {
    return QStringLiteral("Not sending the password to %1:%2: the server listening there belongs to another account.")
        .arg(host, QString::number(port));
}

// Whether the server end of the fresh connection is this user's: a Unix socket's peer credentials; on TCP the
// kernel's owner of the other end. Another account can listen on any address of this machine, loopback or not;
// a server on another machine has no socket here and is the one the values name.
bool serverEndIsOwn(int fd) {
    // This type has room for an address of any family, so the family can be read before deciding
    // how to treat the peer. If the peer cannot be read, the answer is no.
    sockaddr_storage remote{};
    socklen_t size = sizeof remote;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &size) != 0) return false;
    if (remote.ss_family == AF_UNIX) {
        // The kernel supplies these credentials, so the server process cannot state a false
        // account. A failed query counts as not own.
        ucred peer{};
        socklen_t length = sizeof peer;
        return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid();
    }
    // A loopback peer has to be a process on this machine, so the remote-server case below does
    // not apply and the answer is final.
    if (platform::net::isLoopback(remote)) return platform::net::connectedServerIsOwnUser(fd);
    // A found owner decides at once. "Try again" leads to another look, up to 20 times with 1 ms
    // pauses; another error is taken to mean that no socket here is the other end, and passes.
    // When the tries run out the answer is no.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const auto owner = platform::net::remoteSocketOwner(fd);
        if (owner) return *owner == ::geteuid();
        if (owner.error() != std::errc::resource_unavailable_try_again) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Owns one file descriptor and closes it at the end of its scope. Copying is disabled because two
// owners would close the same number twice, and the second close could hit a descriptor opened in
// between. 0 is a valid descriptor, so -1 stands for none.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int value) : fd(value) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// The server's socket, reached through the folder opened here ("/proc/self/fd/N/<name>": short enough for a socket
// address wherever the folder lies, and the folder checked is the one connected through). None when the folder is
// not the user's alone, or holds no socket of that name: then the server is reached over TCP.
struct SocketFolder {
    // Shared because Descriptor cannot be copied while this struct can. The path in directory
    // works only as long as this descriptor stays open, so callers must keep the struct alive
    // until the library has connected.
    std::shared_ptr<Descriptor> folder;
    QByteArray directory;  // /proc/self/fd/N
    QByteArray name;
};

// Splits the path at its last slash: /run/u/db.sock gives the folder /run/u and the name db.sock,
// and /db.sock gives the folder /. A relative path or one ending in a slash gives nothing.
std::optional<SocketFolder> ownSocket(const QString& socket) {
    if (!socket.startsWith('/')) return std::nullopt;
    const qsizetype slash = socket.lastIndexOf('/');
    const QByteArray folderPath = QFile::encodeName(slash == 0 ? QStringLiteral("/") : socket.left(slash));
    const QByteArray name = QFile::encodeName(socket.mid(slash + 1));
    if (name.isEmpty()) return std::nullopt;
    // O_PATH yields a handle for lookups without needing read permission on the folder. The checks
    // below use this handle and not the path, so renaming or replacing the folder afterwards does
    // not change what was checked.
    auto folder = std::make_shared<Descriptor>(::open(folderPath.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    if (folder->fd < 0 || ::fstat(folder->fd, &info) != 0) return std::nullopt;
    // The mask 077 covers every right of group and others: mode 0700 leaves 0 and passes, mode
    // 0755 leaves 055 and is refused.
    if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) return std::nullopt;
    struct stat entry {};
    // Without following links, a symbolic link is seen as a link and not as a socket, so it is
    // refused even when it points to one.
    if (::fstatat(folder->fd, name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(entry.st_mode))
        return std::nullopt;
    return SocketFolder{folder, "/proc/self/fd/" + QByteArray::number(folder->fd), name};
}

// Waits for the events until a fixed point in time. The remaining time is worked out again on each
// round, so signals that interrupt poll do not lengthen the wait. True also covers an error or a
// hang-up on the descriptor, so the caller must still find out whether the connection works.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point until) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, int(left.count()));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

// Before a client library connects over TCP: every address of the host is tried here first and must be the user's
// (the libraries try them in turn).
std::expected<void, QString> checkListeners(const QString& host, int port) {
    // Success means that no foreign listener was found, not that the server can be reached.
    // Addresses that refuse, time out or have no usable socket family are skipped, and the client
    // library reports the failure when it connects itself.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &found) != 0)
        return {};  // the library reports the name it cannot resolve
    // Frees the whole address list on each way out, including the early return for a foreign
    // listener.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
    for (const addrinfo* each = found; each; each = each->ai_next) {
        Descriptor probe(
            ::socket(each->ai_family, each->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, each->ai_protocol));
        if (probe.fd < 0) continue;
        // On a non-blocking socket connect normally fails with EINPROGRESS and finishes later.
        // poll reports a refused connection as ready too, so SO_ERROR has to be read for the real
        // outcome: 0 when connected, ECONNREFUSED when nothing listens. Each address gets its own
        // 5 seconds.
        if (::connect(probe.fd, each->ai_addr, each->ai_addrlen) != 0) {
            int error = 0;
            socklen_t size = sizeof error;
            if (errno != EINPROGRESS ||
                !waitFor(probe.fd, POLLOUT, std::chrono::steady_clock::now() + std::chrono::seconds(connectSeconds)) ||
                ::getsockopt(probe.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
                continue;
        }
        // One foreign listener refuses the host as a whole, even if other addresses are the
        // user's, since the library might pick that one.
        if (!serverEndIsOwn(probe.fd)) return std::unexpected(foreignListener(host, port));
    }
    return {};
}

struct MysqlClose {
    void operator()(MYSQL* connection) const { mysql_close(connection); }
};
using Mysql = std::unique_ptr<MYSQL, MysqlClose>;

// The plugins that never hand the server the password in clear text: the scramble of the native one, the signature
// of ed25519, the scramble of caching_sha2 (whose full exchange Connector/C does over a Unix socket or TLS only, or
// encrypted with the server's key).
constexpr const char* allowedMysqlPlugins = "mysql_native_password,client_ed25519,caching_sha2_password";

// Prefers the user's own socket and otherwise uses the host and port. The options must be set
// after mysql_init and before mysql_real_connect to have an effect on the sign-in.
std::expected<Mysql, QString> connectMysql(const DatabaseServer& server) {
    Mysql connection(mysql_init(nullptr));
    if (!connection) return std::unexpected(QStringLiteral("The database client could not start."));
    const unsigned int timeout = connectSeconds;
    mysql_options(connection.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_options(connection.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    const my_bool cleartext = 0;
    mysql_options(connection.get(), MYSQL_ENABLE_CLEARTEXT_PLUGIN, &cleartext);
    mysql_options(connection.get(), MARIADB_OPT_RESTRICTED_AUTH, allowedMysqlPlugins);
    // Has to stay in scope until mysql_real_connect returns, because the socket path given to the
    // library goes through the descriptor it holds.
    const std::optional<SocketFolder> socket = ownSocket(server.socket);
    // "localhost" is the library's default socket, which no TCP listener can stand in for.
    if (!socket && server.host != QLatin1String("localhost")) {
        if (auto checked = checkListeners(server.host, server.port); !checked) return std::unexpected(checked.error());
    }
    // With a socket the host is passed as "localhost", the name for which the library uses the
    // Unix socket. The byte arrays are named variables so that the pointers handed over below stay
    // valid during the call.
    const QByteArray host = socket ? QByteArray("localhost") : server.host.toUtf8(), user = server.user.toUtf8(),
                     password = server.password.toUtf8(),
                     socketPath = socket ? socket->directory + '/' + socket->name : QByteArray();
    // No database is selected, because the one the caller wants may not exist yet.
    if (!mysql_real_connect(connection.get(), host.constData(), user.constData(), password.constData(), nullptr,
                            unsigned(server.port), socket ? socketPath.constData() : nullptr, 0)) {
        // The error text belongs to the connection, so it is copied into the message before
        // returning closes that connection.
        return std::unexpected(QStringLiteral("Could not connect to the database server at %1: %2")
                                   .arg(socket ? server.socket : server.host + ':' + QString::number(server.port),
                                        QString::fromUtf8(mysql_error(connection.get()))));
    }
    return connection;
}

struct PgClose {
    void operator()(PGconn* connection) const { PQfinish(connection); }
};
using Postgres = std::unique_ptr<PGconn, PgClose>;
struct PgClear {
    void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, PgClear>;

// The authentication requests of the server, read from the socket before libpq takes them (libpq 15 cannot be told
// which methods it may answer). libpq takes every waiting byte each time it is polled, so the bytes peeked before
// each poll are the stream in order. Only SCRAM-SHA-256 (a proof the server cannot turn back into the password) and
// no password at all pass; clear text and MD5 never get an answer.
class PgAuthWatch {
public:
    // An error for a request that must not be answered.
    std::optional<QString> take(const QByteArray& bytes) {
        // Returns nothing both when the requests so far are acceptable and when more bytes are
        // needed. A message that is still incomplete stays in stream_ and is looked at again with
        // the next bytes.
        stream_ += bytes;
        // A message starts with 1 type byte and 4 length bytes, so nothing can be judged with
        // fewer than 5.
        while (!done_ && stream_.size() - at_ >= 5) {
            const auto* head = reinterpret_cast<const unsigned char*>(stream_.constData() + at_);
            const char type = char(head[0]);
            // The length is sent with its highest byte first: 0, 0, 0, 8 gives 8. Reading through
            // unsigned char keeps bytes of 128 and above from turning negative before the shift.
            const quint32 length =
                (quint32(head[1]) << 24) | (quint32(head[2]) << 16) | (quint32(head[3]) << 8) | head[4];
            // The length counts its own 4 bytes, so a smaller value cannot be valid.
            if (length < 4) return QStringLiteral("the server's answer is not PostgreSQL's");
            if (type == 'R') {
                // An authentication request holds the length and a 4-byte code, at least 8 by its
                // own count and 9 bytes with the type. A shorter declared length is refused, while
                // one that has not fully arrived waits. The code is judged as soon as these 9
                // bytes are there, before the rest of the message.
                if (length < 8 || stream_.size() - at_ < 9) {
                    if (length < 8) return QStringLiteral("the server's answer is not PostgreSQL's");
                    return std::nullopt;
                }
                const quint32 code =
                    (quint32(head[5]) << 24) | (quint32(head[6]) << 16) | (quint32(head[7]) << 8) | head[8];
                // Code 0 says that the sign-in is complete, so no further request will follow and
                // the watching ends.
                if (code == 0) done_ = true;
                // SASL, its continuation and its end: SCRAM-SHA-256 is libpq 15's only mechanism.
                else if (code != 10 && code != 11 && code != 12)
                    return code == 3   ? QStringLiteral("the server asks for it in clear text")
                           : code == 5 ? QStringLiteral("the server asks for it by MD5")
                                       : QStringLiteral("the server asks for it by a method other than SCRAM-SHA-256");
            } else if (type != 'E' && type != 'N' && type != 'v') {
                return QStringLiteral("the server's answer is not PostgreSQL's");
            }
            // The type byte is not part of the length, hence the + 1: a message of length 23 takes
            // up 24 bytes.
            if (stream_.size() - at_ < qsizetype(length) + 1) return std::nullopt;
            at_ += qsizetype(length) + 1;
        }
        return std::nullopt;
    }
    // Once true, the connect loop stops peeking, as later bytes are no longer about signing in.
    bool done() const { return done_; }

private:
    // Holds the bytes peeked from one server. connectPostgres starts a new watch for each new
    // connection, so bytes of two servers never mix.
    QByteArray stream_;
    // Where the first message not yet passed begins. It moves only by whole messages that have
    // fully arrived and so never goes beyond the end of stream_.
    qsizetype at_ = 0;
    bool done_ = false;
};

// Drives libpq step by step instead of with one blocking call, so that the owner of the server and
// each authentication request can be checked between steps.
std::expected<Postgres, QString> connectPostgres(const DatabaseServer& server,
                                                 const QByteArray& database = "postgres") {
    const std::optional<SocketFolder> socket = ownSocket(server.socket);
    // The socket's name is ".s.PGSQL.<port>": libpq finds it from the folder and the port.
    const QString socketName = QFile::decodeName(socket ? socket->name : QByteArray());
    // The prefix is 9 characters long, so .s.PGSQL.5433 gives the port 5433, which then replaces
    // DB_PORT. With any other socket name the port from the values is used.
    const QByteArray port = socket && socketName.startsWith(QLatin1String(".s.PGSQL."))
                                ? socket->name.mid(9)
                                : QByteArray::number(server.port);
    // A host that begins with "/" is taken by libpq as the folder of the socket, which is why the
    // directory goes in here without the name.
    const QByteArray host = socket ? socket->directory : server.host.toUtf8(), user = server.user.toUtf8(),
                     password = server.password.toUtf8(), timeout = QByteArray::number(connectSeconds);
    // No TLS and no GSS encryption: the requests are read before libpq answers them.
    const char* keys[] = {"host",    "port",       "user", "password", "dbname", "connect_timeout", "client_encoding",
                          "sslmode", "gssencmode", nullptr};
    // Values are matched to keys by position, and a null pointer ends both lists, so an entry must
    // be added to or removed from both together.
    const char* values[] = {host.constData(),
                            port.constData(),
                            user.constData(),
                            password.constData(),
                            database.constData(),
                            timeout.constData(),
                            "UTF8",
                            "disable",
                            "disable",
                            nullptr};
    const QString where = socket ? server.socket : server.host + ':' + QString::number(server.port);
    auto failed = [&](const QString& reason) {
        return std::unexpected(QStringLiteral("Could not connect to the database server at %1: %2").arg(where, reason));
    };
    // The 0 keeps libpq from reading the database name as a whole connection string.
    Postgres connection(PQconnectStartParams(keys, values, 0));
    if (!connection) return failed(QStringLiteral("the database client could not start"));
    PGconn* pg = connection.get();
    PgAuthWatch watch;
    // A state that differs from CONNECTION_MADE, so the first connection counts as fresh.
    ConnStatusType previous = CONNECTION_NEEDED;
    // libpq asks callers to act before the first poll as if it had just answered
    // PGRES_POLLING_WRITING.
    PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
    // With PQconnectPoll the time limit is the caller's task. This one deadline covers all
    // addresses and rounds together: 5 * 2 = 10 seconds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(connectSeconds * 2);
    while (polling != PGRES_POLLING_OK) {
        const ConnStatusType status = PQstatus(pg);
        if (polling == PGRES_POLLING_FAILED || status == CONNECTION_BAD)
            return failed(QString::fromUtf8(PQerrorMessage(pg)).trimmed());
        // Read again on each round, because libpq may close the socket and open another when it
        // moves on to the next address.
        const int fd = PQsocket(pg);
        // Connected, nothing sent yet: whose server is it (libpq tries each address of a name in turn)?
        const bool fresh = status == CONNECTION_MADE && previous != CONNECTION_MADE;
        // A new connection starts a new stream. Without the reset, leftovers from the previous
        // address would be read as the start of this server's answer.
        if (fresh) watch = PgAuthWatch();
        if (fresh && !serverEndIsOwn(fd))
            return std::unexpected(socket ? QStringLiteral("Not sending the password to %1: the server listening there "
                                                           "belongs to another account.")
                                                .arg(server.socket)
                                          : foreignListener(server.host, server.port));
        previous = status;
        if (!waitFor(fd, polling == PGRES_POLLING_READING ? POLLIN : POLLOUT, until))
            return failed(QStringLiteral("timeout expired"));
        if (polling == PGRES_POLLING_READING && !watch.done()) {
            // MSG_PEEK leaves the bytes in the socket for libpq, and MSG_DONTWAIT keeps the call
            // from blocking if nothing is there after all. A closed connection or a read error is
            // left for the poll below to report.
            char peeked[8192];
            ssize_t size;
            do size = ::recv(fd, peeked, sizeof peeked, MSG_PEEK | MSG_DONTWAIT);
            while (size < 0 && errno == EINTR);
            if (size > 0) {
                // This must come before PQconnectPoll, which would answer the request. Returning
                // here closes the connection with the request unanswered.
                if (const auto refused = watch.take(QByteArray(peeked, qsizetype(size))))
                    return std::unexpected(QStringLiteral("Not sending the password to %1: %2.").arg(where, *refused));
            }
        }
        polling = PQconnectPoll(pg);
    }
    return connection;
}

// libpq's messages end in a newline, which is trimmed away. The text describes the latest failure
// on the connection, so it must be fetched before the next command.
QString pgError(PGconn* connection) { return QString::fromUtf8(PQerrorMessage(connection)).trimmed(); }

}  // namespace

// Lists the databases that the signed-in user is shown, sorted and without those of the server
// itself.
std::expected<QStringList, QString> listDatabases(const DatabaseServer& server) {
    QStringList names;
    if (server.kind == DatabaseServer::Kind::mysql) {
        auto connection = connectMysql(server);
        if (!connection) return std::unexpected(connection.error());
        if (mysql_query(connection->get(), "SHOW DATABASES") != 0)
            return std::unexpected(QString::fromUtf8(mysql_error(connection->get())));
        // The whole result is fetched at once. It has no owner object, so a return added before
        // mysql_free_result would leak it.
        MYSQL_RES* result = mysql_store_result(connection->get());
        if (!result) return std::unexpected(QString::fromUtf8(mysql_error(connection->get())));
        while (MYSQL_ROW row = mysql_fetch_row(result)) {
            if (row[0]) names << QString::fromUtf8(row[0]);
        }
        mysql_free_result(result);
    } else {
        auto connection = connectPostgres(server);
        if (!connection) return std::unexpected(connection.error());
        // Leaves out templates such as template0 and template1, which are not a site's databases.
        PgResult result(PQexec(connection->get(), "SELECT datname FROM pg_database WHERE NOT datistemplate"));
        if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) return std::unexpected(pgError(connection->get()));
        for (int row = 0; row < PQntuples(result.get()); ++row)
            names << QString::fromUtf8(PQgetvalue(result.get(), row, 0));
    }
    names.removeIf([](const QString& name) { return systemSchemas().contains(name); });
    names.sort();
    return names;
}

// Three outcomes: no DB_LOGIN_USERNAME key means that the site has no login of its own, a bad name
// or an empty password is an error, and otherwise the login is returned. A key that is present but
// empty is an error, because the pattern needs at least one character.
std::expected<std::optional<SiteLogin>, QString> siteLogin(const QMap<QString, QString>& values) {
    if (!values.contains(QStringLiteral("DB_LOGIN_USERNAME"))) return std::nullopt;
    SiteLogin login{values.value(QStringLiteral("DB_LOGIN_USERNAME")),
                    values.value(QStringLiteral("DB_LOGIN_PASSWORD"))};
    // mysqlSiteLogin puts this name between single quotes without escaping it, so the pattern must
    // not admit a quote or a backslash.
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_-]{1,32}\\z"));
    if (!allowed.match(login.name).hasMatch())
        return std::unexpected(
            QStringLiteral("\"%1\" is not a login name: use 1 to 32 letters, digits, \"_\" or \"-\".").arg(login.name));
    if (login.password.isEmpty())
        return std::unexpected(QStringLiteral("The login %1 needs a password (DB_LOGIN_PASSWORD).").arg(login.name));
    return login;
}

namespace {

std::expected<void, QString> mysqlRun(MYSQL* connection, const QByteArray& statement) {
    if (mysql_real_query(connection, statement.constData(), statement.size()) != 0)
        return std::unexpected(QString::fromUtf8(mysql_error(connection)));
    return {};
}

// The login at each address a local client comes from, its password reset and every privilege taken back before
// the database's own are given: a login made by hand with more rights keeps none of them.
std::expected<void, QString> mysqlSiteLogin(MYSQL* connection, const QByteArray& database, const SiteLogin& login) {
    const QByteArray password = login.password.toUtf8();
    // In the worst case each byte is escaped to two, and the function adds a closing zero byte: a
    // password of 5 bytes needs room for 11. The array is then cut to the length actually written.
    QByteArray escaped(password.size() * 2 + 1, '\0');
    escaped.resize(qsizetype(
        mysql_real_escape_string(connection, escaped.data(), password.constData(), (unsigned long)password.size())));
    // In a grant "_" matches any character: escaped, the privileges reach this database only.
    QByteArray grantName = database;
    // my_shop becomes my\_shop; unescaped it would also cover my-shop. The other wildcard, "%",
    // cannot occur because databaseNameError refuses it.
    grantName.replace("_", "\\_");
    // MySQL treats the same name at another host as a separate account, so each of the three needs
    // its own password and grants.
    for (const char* host : {"localhost", "127.0.0.1", "::1"}) {
        const QByteArray account = "'" + login.name.toUtf8() + "'@'" + host + "'";
        // The order matters. CREATE USER leaves an existing account as it is, so ALTER USER is
        // needed to set the password in that case, and the REVOKE must come before the GRANT or it
        // would take the new privileges away again.
        for (const QByteArray& statement : {"CREATE USER IF NOT EXISTS " + account + " IDENTIFIED BY '" + escaped + "'",
                                            "ALTER USER " + account + " IDENTIFIED BY '" + escaped + "'",
                                            "REVOKE ALL PRIVILEGES, GRANT OPTION FROM " + account,
                                            "GRANT ALL PRIVILEGES ON `" + grantName + "`.* TO " + account}) {
            // Stops at the first failure. Statements that already ran are not undone, but the
            // sequence can be run again from the start.
            if (auto ran = mysqlRun(connection, statement); !ran) return ran;
        }
    }
    return {};
}

// For statements whose rows are of no interest. When libpq returns no result at all,
// PQresultStatus reports a fatal error for the null pointer, so that case ends as an error too.
std::expected<void, QString> pgRun(PGconn* connection, const QByteArray& statement) {
    PgResult result(PQexec(connection, statement.constData()));
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return std::unexpected(pgError(connection));
    return {};
}

// The result includes its quotes: as an identifier my-shop becomes "my-shop", and as a literal
// it's becomes 'it''s'. Even empty text yields a pair of quotes, so an empty return value can only
// mean failure, and callers test for that.
QByteArray pgQuoted(PGconn* connection, const QByteArray& text, bool identifier) {
    char* quoted = identifier ? PQescapeIdentifier(connection, text.constData(), size_t(text.size()))
                              : PQescapeLiteral(connection, text.constData(), size_t(text.size()));
    if (!quoted) return {};
    QByteArray made(quoted);
    PQfreemem(quoted);
    return made;
}

// The login with no attribute beyond LOGIN and no membership: pg_execute_server_program, pg_write_server_files and
// every other role granted to it by hand are taken back.
std::expected<void, QString> pgSiteRole(PGconn* connection, const SiteLogin& login) {
    const QByteArray name = pgQuoted(connection, login.name.toUtf8(), true),
                     literal = pgQuoted(connection, login.name.toUtf8(), false),
                     password = pgQuoted(connection, login.password.toUtf8(), false);
    if (name.isEmpty() || literal.isEmpty() || password.isEmpty()) return std::unexpected(pgError(connection));
    // The attributes are spelled out in the negative because ALTER ROLE leaves unmentioned ones
    // unchanged, and an existing role could otherwise keep SUPERUSER.
    const QByteArray attributes =
        " LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOREPLICATION NOBYPASSRLS PASSWORD " + password;
    // PostgreSQL has no CREATE ROLE IF NOT EXISTS, so the block looks the role up and alters or
    // creates it. The attributes sit inside another string literal there, hence the doubled
    // quotes: 'pw' becomes ''pw''. The block is one statement, so a failure in it leaves the role
    // and its memberships as they were.
    const QByteArray role =
        "DO $plix$DECLARE r record; BEGIN "
        "IF EXISTS (SELECT FROM pg_roles WHERE rolname = " +
        literal + ") THEN EXECUTE 'ALTER ROLE ' || quote_ident(" + literal + ") || ' WITH" +
        QByteArray(attributes).replace("'", "''") +
        "'; "
        "ELSE EXECUTE 'CREATE ROLE ' || quote_ident(" +
        literal + ") || ' WITH" + QByteArray(attributes).replace("'", "''") +
        "'; END IF; "
        "FOR r IN SELECT g.rolname FROM pg_auth_members m JOIN pg_roles g ON g.oid = m.roleid JOIN pg_roles u ON u.oid = m.member "
        "WHERE u.rolname = " +
        literal + " LOOP EXECUTE format('REVOKE %I FROM %I', r.rolname, " + literal +
        "); END LOOP; "
        "END$plix$";
    // Must run before the role statement on the same connection, since it decides how the password
    // is stored. A password stored as MD5 would make the server ask for MD5, which PgAuthWatch
    // refuses.
    if (auto ran = pgRun(connection, "SET password_encryption = 'scram-sha-256'"); !ran) return ran;
    return pgRun(connection, role);
}

// What a superuser made in the database (the tables of a site that signed in as one) passes to the login, which
// could not change or even read it otherwise; objects of extensions and the system's schemas stay.
QByteArray pgHandOverStatement(const QByteArray& login) {
    return "DO $plix$DECLARE r record; BEGIN "
           "FOR r IN SELECT n.nspname FROM pg_namespace n JOIN pg_roles o ON o.oid = n.nspowner WHERE o.rolsuper "
           "AND n.nspname NOT LIKE 'pg\\_%' AND n.nspname <> 'information_schema' "
           "AND NOT EXISTS (SELECT FROM pg_depend d WHERE d.classid = 'pg_namespace'::regclass AND d.objid = n.oid AND d.deptype = 'e') "
           "LOOP EXECUTE format('ALTER SCHEMA %I OWNER TO %I', r.nspname, " +
           login +
           "); END LOOP; "
           "FOR r IN SELECT c.oid::regclass::text AS name, c.relkind FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
           "JOIN pg_roles o ON o.oid = c.relowner WHERE o.rolsuper AND n.nspname NOT LIKE 'pg\\_%' AND n.nspname <> 'information_schema' "
           "AND c.relkind IN ('r', 'p', 'v', 'm', 'f', 'S') "
           "AND NOT EXISTS (SELECT FROM pg_depend d WHERE d.classid = 'pg_class'::regclass AND d.objid = c.oid AND d.deptype IN ('a', 'i', 'e')) "
           "LOOP EXECUTE format('ALTER %s %s OWNER TO %I', CASE r.relkind WHEN 'v' THEN 'VIEW' WHEN 'm' THEN 'MATERIALIZED VIEW' "
           "WHEN 'S' THEN 'SEQUENCE' WHEN 'f' THEN 'FOREIGN TABLE' ELSE 'TABLE' END, r.name, " +
           login +
           "); END LOOP; "
           "FOR r IN SELECT p.oid::regprocedure::text AS name, p.prokind FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
           "JOIN pg_roles o ON o.oid = p.proowner WHERE o.rolsuper AND n.nspname NOT LIKE 'pg\\_%' AND n.nspname <> 'information_schema' "
           "AND NOT EXISTS (SELECT FROM pg_depend d WHERE d.classid = 'pg_proc'::regclass AND d.objid = p.oid AND d.deptype = 'e') "
           "LOOP EXECUTE format('ALTER %s %s OWNER TO %I', CASE p.prokind WHEN 'p' THEN 'PROCEDURE' WHEN 'a' THEN 'AGGREGATE' "
           "ELSE 'FUNCTION' END, r.name, " +
           login +
           "); END LOOP; "
           "FOR r IN SELECT t.oid::regtype::text AS name, t.typtype FROM pg_type t JOIN pg_namespace n ON n.oid = t.typnamespace "
           "JOIN pg_roles o ON o.oid = t.typowner WHERE o.rolsuper AND n.nspname NOT LIKE 'pg\\_%' AND n.nspname <> 'information_schema' "
           "AND (t.typtype IN ('e', 'd', 'r') OR (t.typtype = 'c' AND (SELECT relkind FROM pg_class WHERE oid = t.typrelid) = 'c')) "
           "AND NOT EXISTS (SELECT FROM pg_depend d WHERE d.classid = 'pg_type'::regclass AND d.objid = t.oid AND d.deptype = 'e') "
           "LOOP EXECUTE format('ALTER %s %s OWNER TO %I', CASE r.typtype WHEN 'd' THEN 'DOMAIN' ELSE 'TYPE' END, r.name, " +
           login +
           "); "
           "END LOOP; "
           "END$plix$";
}

}  // namespace

// May be repeated: an existing database is kept, and with an owner given, the login's password and
// rights are set again. The steps are not one transaction, so after a failure the earlier ones
// remain and a new call continues from there.
std::expected<void, QString> createDatabase(const DatabaseServer& server, const QString& name,
                                            const std::optional<SiteLogin>& owner) {
    if (auto error = databaseNameError(name)) return std::unexpected(*error);
    const QByteArray bytes = name.toUtf8();
    if (server.kind == DatabaseServer::Kind::mysql) {
        auto connection = connectMysql(server);
        if (!connection) return std::unexpected(connection.error());
        // The name is checked above; the quoting keeps "-" and digits-only names valid.
        const QByteArray statement =
            "CREATE DATABASE IF NOT EXISTS `" + bytes + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci";
        if (auto ran = mysqlRun(connection->get(), statement); !ran) return ran;
        if (owner) return mysqlSiteLogin(connection->get(), bytes, *owner);
        return {};
    }
    auto connection = connectPostgres(server);
    if (!connection) return std::unexpected(connection.error());
    PGconn* pg = connection->get();
    const char* parameters[] = {bytes.constData()};
    // PostgreSQL has no CREATE DATABASE IF NOT EXISTS, so the name is looked up first. It travels
    // as a parameter and needs no quoting in this query.
    PgResult exists(
        PQexecParams(pg, "SELECT 1 FROM pg_database WHERE datname = $1", 1, nullptr, parameters, nullptr, nullptr, 0));
    if (PQresultStatus(exists.get()) != PGRES_TUPLES_OK) return std::unexpected(pgError(pg));
    const QByteArray quoted = pgQuoted(pg, bytes, true);
    if (quoted.isEmpty()) return std::unexpected(pgError(pg));
    // The role has to exist before the statements below can name it as owner.
    if (owner) {
        if (auto made = pgSiteRole(pg, *owner); !made) return made;
    }
    const QByteArray ownerName = owner ? pgQuoted(pg, owner->name.toUtf8(), true) : QByteArray();
    if (PQntuples(exists.get()) == 0) {
        QByteArray statement = "CREATE DATABASE " + quoted;
        if (owner) statement += " OWNER " + ownerName;
        // Sent as a statement of its own because CREATE DATABASE is not allowed inside a
        // transaction or a DO block.
        if (auto ran = pgRun(pg, statement); !ran) return ran;
    } else if (owner) {
        // Without an owner an existing database is left untouched.
        if (auto ran = pgRun(pg, "ALTER DATABASE " + quoted + " OWNER TO " + ownerName); !ran) return ran;
    }
    if (!owner) return {};
    // Every role may connect to every database by default: a site's login reaches its own database only.
    const QByteArray closed =
        "DO $plix$DECLARE r record; BEGIN FOR r IN SELECT datname FROM pg_database WHERE datallowconn "
        "LOOP EXECUTE format('REVOKE CONNECT, TEMPORARY ON DATABASE %I FROM PUBLIC', r.datname); END LOOP; END$plix$";
    // This affects each database on the server that accepts connections, not just the new one.
    // Owners and superusers can still connect, while a role that relied on the public right needs
    // its own grant.
    if (auto ran = pgRun(pg, closed); !ran) return ran;
    // A PostgreSQL connection is bound to one database, so the objects inside can only be changed
    // through a second one. It signs in as the server's user, not as the new login.
    auto inside = connectPostgres(server, bytes);
    if (!inside) return std::unexpected(inside.error());
    const QByteArray login = pgQuoted(inside->get(), owner->name.toUtf8(), false);
    if (login.isEmpty()) return std::unexpected(pgError(inside->get()));
    return pgRun(inside->get(), pgHandOverStatement(login));
}

// A database that does not exist counts as success. The site's login is left in place on both
// kinds of server.
std::expected<void, QString> dropDatabase(const DatabaseServer& server, const QString& name) {
    if (auto error = databaseNameError(name)) return std::unexpected(*error);
    const QByteArray bytes = name.toUtf8();
    if (server.kind == DatabaseServer::Kind::mysql) {
        auto connection = connectMysql(server);
        if (!connection) return std::unexpected(connection.error());
        const QByteArray statement = "DROP DATABASE IF EXISTS `" + bytes + "`";
        if (mysql_real_query(connection->get(), statement.constData(), statement.size()) != 0)
            return std::unexpected(QString::fromUtf8(mysql_error(connection->get())));
        return {};
    }
    // Signs in to the "postgres" database, since a server refuses to drop the one a session is
    // connected to. The drop also fails while others are connected to the database.
    auto connection = connectPostgres(server);
    if (!connection) return std::unexpected(connection.error());
    // The text is allocated by libpq and must be released with PQfreemem, which this owner does on
    // each return.
    std::unique_ptr<char, decltype(&PQfreemem)> quoted(
        PQescapeIdentifier(connection->get(), bytes.constData(), size_t(bytes.size())), &PQfreemem);
    if (!quoted) return std::unexpected(pgError(connection->get()));
    const QByteArray statement = QByteArray("DROP DATABASE IF EXISTS ") + quoted.get();
    PgResult dropped(PQexec(connection->get(), statement.constData()));
    if (PQresultStatus(dropped.get()) != PGRES_COMMAND_OK) return std::unexpected(pgError(connection->get()));
    return {};
}

namespace {

// A value as a .env reader takes it back: bare when it holds nothing a reader would cut or expand, else quoted.
QString envValue(const QString& value) {
    // An empty value matches as well and is written with no quotes.
    static const QRegularExpression bare(QStringLiteral("^[A-Za-z0-9_./:@+,~-]*\\z"));
    if (bare.match(value).hasMatch()) return value;
    // Single quotes are preferred because nothing inside them is expanded, so no escaping is
    // needed: my shop becomes 'my shop'. They have no way to hold a single quote, and such values
    // go on to the double-quoted form.
    if (!value.contains(QLatin1Char('\''))) return QLatin1Char('\'') + value + QLatin1Char('\'');
    QString escaped;
    for (const QChar c : value) {
        // These three would end the string, start an escape or start a variable. it's $5 is
        // written as "it's \$5", and unquoted turns it back into the same text.
        if (c == QLatin1Char('"') || c == QLatin1Char('\\') || c == QLatin1Char('$')) escaped += QLatin1Char('\\');
        escaped += c;
    }
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

}  // namespace

// Works on the text alone and returns the new content; storing it is up to the caller. path serves
// only for the messages.
std::expected<QByteArray, QString> withDatabaseName(const QByteArray& env, const QString& name, const QString& path) {
    static const QByteArray byteOrderMark = QByteArrayLiteral("\xEF\xBB\xBF");
    const bool marked = env.startsWith(byteOrderMark);
    const QByteArray body = marked ? env.mid(byteOrderMark.size()) : env;
    // Decoding would replace invalid bytes, and giving the text back would then change parts of
    // the file that have nothing to do with the database name.
    if (!QUtf8StringView(body).isValidUtf8()) return std::unexpected(path + QStringLiteral(" is not UTF-8 text"));
    EnvLines lines(QString::fromUtf8(body));
    if (auto refused = lines.unclosedQuoteRefusal(path)) return std::unexpected(*refused);
    // The group keeps indentation, export and the spaces around "=", so they come back unchanged.
    // A commented-out line or a longer key such as MY_DB_DATABASE does not match.
    static const QRegularExpression key(QStringLiteral("^([ \\t]*(?:export[ \\t]+)?DB_DATABASE[ \\t]*=[ \\t]*)"));
    bool found = false;
    // Each DB_DATABASE line is rewritten, not just the first, so readers that take the first and
    // readers that take the last agree. An error on a later line discards the changes made so far,
    // since only the local copy was edited.
    for (EnvLines::Line& line : lines.lines) {
        const auto match = key.match(line.content);
        if (!match.hasMatch()) continue;
        const QString rest = line.content.mid(match.capturedEnd(1));
        const qsizetype end = EnvLines::valueEnd(rest);
        // Text after a closing quote is read differently by every reader: such a line is not guessed at.
        if ((rest.startsWith(QLatin1Char('"')) || rest.startsWith(QLatin1Char('\''))) &&
            !EnvLines::endsValue(rest, end))
            return std::unexpected(path + QStringLiteral(" has text after the closing quote of its DB_DATABASE value; "
                                                         "Plix leaves the file as it is until the line is mended."));
        // Only the value is exchanged, and what follows it stays. In DB_DATABASE="old" # note,
        // where the value ends after 5 characters, the new name goes in front of the kept comment.
        line.content = match.captured(1) + envValue(name) + rest.mid(end > 0 ? end : 0);
        found = true;
    }
    if (!found) lines.append(QStringLiteral("DB_DATABASE"), envValue(name));
    // A byte order mark taken off at the start is put back, so the file keeps its form.
    return (marked ? byteOrderMark : QByteArray()) + lines.text().toUtf8();
}

}  // namespace plix::tool
