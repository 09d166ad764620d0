/*
 * Runs a throwaway PostgreSQL or MariaDB server for a test, as an unprivileged account when the
 * test itself is root. start() fills a fresh folder with a data directory, launches the server on
 * it and queries it until it answers; the connection values and the account methods make sense
 * only after that. They go by port_, which is the server's own port or, when the server runs as
 * another account, that of an in-process relay to it. stop() ends the server before the relay, and
 * the destructor removes the folder last.
 */
#include "companions/plix/tests/DatabaseTestServer.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <mysql.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <thread>
#include <vector>

#include "tests/support/DistributionServers.h"
#include "tests/support/LoopbackPort.h"

namespace plix::testing {

// Forwards every connection to 127.0.0.1:port to the server's own port, byte for byte, until it is destroyed.
class LoopbackRelay {
public:
    // On a failed step the constructor returns early with port_ still 0 and no thread, which
    // start() takes as failure. Descriptors opened by then are closed in the destructor.
    explicit LoopbackRelay(int target) : target_(target) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // The address names port 0, so the kernel picks a free one; getsockname writes it back
        // into the same structure for port_.
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 64) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
            ::pipe2(wake_, O_CLOEXEC) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~LoopbackRelay() {
        // The thread waits in poll with no timeout, so a byte in the pipe is what wakes it. It
        // must be joined before the descriptors are closed, since it still uses them.
        if (thread_.joinable()) {
            (void)!::write(wake_[1], "x", 1);
            thread_.join();
        }
        for (int fd : {listener_, wake_[0], wake_[1]})
            if (fd >= 0) ::close(fd);
    }
    LoopbackRelay(const LoopbackRelay&) = delete;
    LoopbackRelay& operator=(const LoopbackRelay&) = delete;
    int port() const { return port_; }

private:
    void run() {
        // Only the relay's thread touches the pairs, so they need no lock.
        std::vector<std::pair<int, int>> pairs;
        // Either end closing ends the whole connection, so both descriptors go together.
        auto drop = [&pairs](std::size_t at) {
            ::close(pairs[at].first);
            ::close(pairs[at].second);
            pairs.erase(pairs.begin() + std::ptrdiff_t(at));
        };
        for (;;) {
            // Built anew each round, in a fixed layout: the pipe at 0, the listener at 1, then two
            // entries for each pair. Pair 1 thus has its client at 4 and its server at 5, which is
            // what 2 + at * 2 + side gives.
            std::vector<pollfd> watched{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            for (const auto& [client, server] : pairs) {
                watched.push_back({client, POLLIN, 0});
                watched.push_back({server, POLLIN, 0});
            }
            // After an interrupted poll the revents are still the zeros set above, so the round
            // does nothing and poll is called again.
            if (::poll(watched.data(), nfds_t(watched.size()), -1) < 0 && errno != EINTR) break;
            if (watched[0].revents) break;
            // Goes from the last pair to the first, because drop() shifts the later pairs down.
            // With three pairs, dropping pair 1 moves pair 2 into its place, but pair 2 has been
            // dealt with, and pair 0 still matches its entries in watched.
            for (std::size_t at = pairs.size(); at-- > 0;) {
                for (int side = 0; side < 2; ++side) {
                    if (!watched[2 + at * 2 + std::size_t(side)].revents) continue;
                    const int from = side == 0 ? pairs[at].first : pairs[at].second;
                    const int to = side == 0 ? pairs[at].second : pairs[at].first;
                    char buffer[65536];
                    const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
                    // 0 is the sender's orderly end and -1 an error; both drop the pair.
                    bool ok = got > 0;
                    for (ssize_t sent = 0; ok && sent < got;) {
                        // send may take only part of the buffer, hence the loop. MSG_NOSIGNAL
                        // turns a closed receiver into an error return; a SIGPIPE would by default
                        // end the whole test process.
                        const ssize_t n = ::send(to, buffer + sent, std::size_t(got - sent), MSG_NOSIGNAL);
                        ok = n > 0;
                        sent += n;
                    }
                    if (!ok) {
                        drop(at);
                        // The pair is gone: pairs[at] is now another pair or past the end, so the
                        // second side must not be looked at.
                        break;
                    }
                }
            }
            // New connections come after the loop over the pairs: a pair added earlier would have
            // no entries in this round's watched.
            if (watched[1].revents) {
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) continue;
                const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_port = htons(std::uint16_t(target_));
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                // While the server is still starting, this connect is refused and the client is
                // hung up on; start() sees a failed query and asks again.
                if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                    ::close(client);
                    if (server >= 0) ::close(server);
                    continue;
                }
                pairs.emplace_back(client, server);
            }
        }
        while (!pairs.empty()) drop(pairs.size() - 1);
    }

    int target_;
    // Stays 0 unless the whole constructor succeeded.
    int port_ = 0;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

namespace {

// The server ends with the test process even when the test itself dies (set after the user change, which
// clears it).
void runAs(QProcess& process, const ServerUser& user) {
    // Runs in the child between fork and exec, with its own copy of the user.
    process.setChildProcessModifier([user] {
        // The groups go first: after setuid the process is no longer root and could not change
        // them.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0))
            ::_exit(126);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
}

// A private folder the server's user owns (a home of this test may be closed to it).
QString serverFolder(const ServerUser& user) {
    // mkdtemp puts the chosen name into the pattern itself and creates the folder with mode 0700.
    // An empty result means failure.
    QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/plix-db-XXXXXX";
    if (!::mkdtemp(pattern.data())) return {};
    if (::geteuid() == 0 && ::chown(pattern.constData(), user.uid, user.gid) != 0) return {};
    return QString::fromLocal8Bit(pattern);
}

}  // namespace

// PostgreSQL refuses to run as root, so a root test uses nobody. Otherwise, or with no such
// account, uid and gid keep their initial values.
ServerUser::ServerUser() {
    if (::geteuid() != 0) return;
    if (const passwd* nobody = ::getpwnam("nobody")) {
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
    }
}

bool DatabaseTestServer::start(bool postgres) {
    postgres_ = postgres;
    folder_ = serverFolder(user_);
    if (folder_.isEmpty()) return false;
    serverPort_ = freeLoopbackPort();
    port_ = serverPort_;
    // The relay's listening socket is opened by the test process, so a client that checks who owns
    // the port finds the test's account and not the server's.
    if (user_.uid != ::geteuid()) {
        relay_ = std::make_shared<LoopbackRelay>(serverPort_);
        port_ = relay_->port();
        if (port_ == 0) return false;
    }
    const QString data = folder_ + "/data";
    QProcess setup;
    setup.setProcessChannelMode(QProcess::MergedChannels);
    runAs(setup, user_);
    if (postgres) {
        // With trust authentication plix gets in whatever password is sent.
        setup.start(QString::fromStdString(postgresBin + "/initdb"),
                    {"-D", data, "-U", "plix", "--auth=trust", "-E", "UTF8", "--no-sync"});
    } else {
        // Temporary tables in the private folder: bootstraps running at once clash over names in /tmp.
        setup.start(QString::fromStdString(mariadbInstallDb),
                    {"--no-defaults", "--basedir=/usr", "--datadir=" + data, "--auth-root-authentication-method=normal",
                     "--skip-test-db", "--tmpdir=" + folder_});
    }
    if (!setup.waitForFinished(120000) || setup.exitCode() != 0) {
        log_ = QString::fromUtf8(setup.readAll());
        return false;
    }
    process_.setProcessChannelMode(QProcess::MergedChannels);
    runAs(process_, user_);
    if (postgres) {
        // Listens on serverPort_, never on port_, which may be the relay's. fsync is off because
        // the data is thrown away.
        process_.start(QString::fromStdString(postgresBin + "/postgres"),
                       {"-D", data, "-p", QString::number(serverPort_), "-c", "listen_addresses=127.0.0.1", "-c",
                        "unix_socket_directories=" + folder_, "-c", "fsync=off"});
    } else {
        // Without the grant tables any login is accepted, until a FLUSH PRIVILEGES loads them.
        process_.start(QString::fromStdString(mariadbServer),
                       {"--no-defaults", "--datadir=" + data, "--socket=" + folder_ + "/mysqld.sock",
                        "--port=" + QString::number(serverPort_), "--bind-address=127.0.0.1", "--skip-grant-tables",
                        "--skip-name-resolve", "--tmpdir=" + folder_, "--pid-file=" + folder_ + "/server.pid",
                        "--log-error=" + folder_ + "/error.log"});
    }
    if (!process_.waitForStarted()) return false;
    // The servers give no sign of readiness on a pipe: ask until they answer, within a bound.
    for (int i = 0; i < 1200; ++i) {
        // server() names port_, so an answer proves the relay too where there is one. 1200 rounds
        // of 50 ms make up to 60 s of sleep, plus the time the queries take.
        if (tool::listDatabases(server())) return true;
        if (process_.state() == QProcess::NotRunning) break;
        QThread::msleep(50);
    }
    // MariaDB writes to its error log, not to the pipe: a failed start says why there.
    QFile errors(folder_ + "/error.log");
    // PostgreSQL is not told to write this file: the open then fails and adds nothing.
    log_ = QString::fromUtf8(process_.readAll()) + (errors.open(QIODevice::ReadOnly) ? errors.readAll() : QByteArray());
    return false;
}

void DatabaseTestServer::stop() {
    // SIGINT is PostgreSQL's fast shutdown, which disconnects clients; on SIGTERM it would wait
    // for them to leave. A second stop() finds nothing running and passes through.
    if (process_.state() != QProcess::NotRunning) {
        ::kill(pid_t(process_.processId()), postgres_ ? SIGINT : SIGTERM);
        if (!process_.waitForFinished(30000)) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    // A stopped server's port refuses connections: the relay in front of it, left listening, would take them and
    // hang up, which a client's owner check may meet after the relay's end is gone.
    relay_.reset();
}

DatabaseTestServer::~DatabaseTestServer() {
    stop();
    if (!folder_.isEmpty()) QDir(folder_).removeRecursively();
}

// The password is not checked under trust or --skip-grant-tables. Once addPasswordUser() or
// setRootPassword() has loaded MariaDB's grant tables it is, and root gets in with these values
// only if its password is "secret".
tool::DatabaseServer DatabaseTestServer::server() const {
    return {postgres_ ? tool::DatabaseServer::Kind::postgres : tool::DatabaseServer::Kind::mysql, "127.0.0.1", port_,
            postgres_ ? "plix" : "root", "secret"};
}

QStringList DatabaseTestServer::envPairs() const {
    return {postgres_ ? "--env=DB_CONNECTION=pgsql" : "--env=DB_CONNECTION=mysql", "--env=DB_HOST=127.0.0.1",
            "--env=DB_PORT=" + QString::number(port_), postgres_ ? "--env=DB_USERNAME=plix" : "--env=DB_USERNAME=root",
            "--env=DB_PASSWORD=secret"};
}

// For MariaDB only. It logs in as root with an empty password, so it has to come before a
// setRootPassword() that sets a real one. On failure log_ holds the server's message.
bool DatabaseTestServer::addPasswordUser(const QString& user, const QString& password) {
    if (postgres_) return false;
    MYSQL* connection = mysql_init(nullptr);
    if (!connection) return false;
    bool done =
        mysql_real_connect(connection, "127.0.0.1", "root", "", nullptr, unsigned(port_), nullptr, 0) != nullptr;
    if (!done) log_ = QString::fromUtf8(mysql_error(connection));
    auto quoted = [connection](const QString& text) {
        const QByteArray bytes = text.toUtf8();
        // Escaping can double each byte and adds a final NUL: three bytes such as a'b need room
        // for 7, and the result is then cut to the 4 really written.
        QByteArray escaped(bytes.size() * 2 + 1, '\0');
        escaped.resize(
            qsizetype(mysql_real_escape_string(connection, escaped.data(), bytes.constData(), bytes.size())));
        return "'" + escaped + "'";
    };
    // The session keeps the privileges it has while the tables load.
    const QByteArray account = quoted(user) + "@'%'";
    // The flush must be first: without loaded grant tables the server refuses CREATE USER and
    // GRANT.
    for (const QByteArray& statement :
         {QByteArray("FLUSH PRIVILEGES"), "CREATE USER " + account + " IDENTIFIED BY " + quoted(password),
          "GRANT ALL PRIVILEGES ON *.* TO " + account}) {
        // The first failure skips the rest, so log_ keeps that error.
        if (!done) break;
        done = mysql_real_query(connection, statement.constData(), statement.size()) == 0;
        if (!done) log_ = QString::fromUtf8(mysql_error(connection));
    }
    mysql_close(connection);
    return done;
}

// Also enters with root's empty password, so a second call after a non-empty one is refused.
bool DatabaseTestServer::setRootPassword(const QString& password) {
    if (postgres_) return false;
    MYSQL* connection = mysql_init(nullptr);
    if (!connection) return false;
    bool done =
        mysql_real_connect(connection, "127.0.0.1", "root", "", nullptr, unsigned(port_), nullptr, 0) != nullptr;
    if (!done) log_ = QString::fromUtf8(mysql_error(connection));
    const QByteArray bytes = password.toUtf8();
    QByteArray escaped(bytes.size() * 2 + 1, '\0');
    escaped.resize(qsizetype(mysql_real_escape_string(connection, escaped.data(), bytes.constData(), bytes.size())));
    QList<QByteArray> statements{"FLUSH PRIVILEGES"};
    // Over TCP with names unresolved the server sees 127.0.0.1: root gets an account there, as Plix's servers have.
    for (const char* host : {"localhost", "127.0.0.1", "::1"}) {
        const QByteArray account = "'root'@'" + QByteArray(host) + "'";
        // CREATE USER IF NOT EXISTS leaves an existing account's password as it was; the ALTER
        // USER sets it in that case.
        statements << "CREATE USER IF NOT EXISTS " + account + " IDENTIFIED BY '" + escaped + "'"
                   << "ALTER USER " + account + " IDENTIFIED BY '" + escaped + "'"
                   << "GRANT ALL PRIVILEGES ON *.* TO " + account + " WITH GRANT OPTION";
    }
    // For a local connection the anonymous account's exact host wins over a named user at '%',
    // which would shut out users made by addPasswordUser().
    statements << "DROP USER IF EXISTS ''@'localhost'";
    for (const QByteArray& statement : statements) {
        if (!done) break;
        done = mysql_real_query(connection, statement.constData(), statement.size()) == 0;
        if (!done) log_ = QString::fromUtf8(mysql_error(connection));
    }
    mysql_close(connection);
    return done;
}

}  // namespace plix::testing
