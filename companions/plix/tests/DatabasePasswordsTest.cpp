// Where the database commands send a password: servers that ask for it in clear text, run by another account on the
// loopback port (or on [::1] of a name that means both), by this user, or on the socket the values name. None of
// them receives the password, the user name or a site's login unless it is this user's and asks the safe way.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tests/support/LoopbackPort.h"
#include "tests/support/PasswordAskingServer.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"
#include "tests/support/ToolRun.h"

using Json = nlohmann::ordered_json;
using plix::testing::PasswordAskingServer;

namespace {

constexpr uid_t stranger = 65534;
const QString password = QStringLiteral("pw-never-sent-7341");
const QString loginPassword = QStringLiteral("login-never-sent-9912");

struct Answer {
    int status = -1;
    QString error;
};

// db:list, or db:create with a site's login, through the pairs, the passwords from the environment.
Answer runTool(const QString& command, const QString& connection, const QString& host, int port,
               const QString& socket = {}) {
    const QString folder = QString::fromStdString(plix::testing::makeTempDir("site"));
    QStringList arguments =
        command == "db:list" ? QStringList{"db:list", folder, "--json"} : QStringList{"db:create", "--json"};
    arguments << "--env=DB_CONNECTION=" + connection << "--env=DB_HOST=" + host
              << "--env=DB_PORT=" + QString::number(port) << "--env=DB_USERNAME=root"
              << "--env=DB_PASSWORD";
    if (!socket.isEmpty()) arguments << "--env=DB_SOCKET=" + socket;
    if (command == "db:create")
        arguments << "--env=DB_LOGIN_USERNAME=plix_shop"
                  << "--env=DB_LOGIN_PASSWORD"
                  << "--"
                  << "shop" << folder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DB_PASSWORD", password);
    environment.insert("DB_LOGIN_PASSWORD", loginPassword);
    const auto run =
        plix::testing::runTool(QStringLiteral(PLIX_TOOL), arguments, {.folder = folder, .environment = environment});
    const Json json = Json::parse(run.out.toStdString(), nullptr, false);
    return {run.status, json.is_object() && json.contains("error") && json["error"].is_string()
                            ? QString::fromStdString(json["error"].get<std::string>())
                            : run.out + run.err};
}

bool hasIPv6Loopback() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
    return bound;
}

void expectNothingLeaked(const std::string& log, const std::string& what) {
    EXPECT_EQ(log.find(password.toStdString()), std::string::npos) << what << ": " << log;
    EXPECT_EQ(log.find(loginPassword.toStdString()), std::string::npos) << what << ": " << log;
}

}  // namespace

// Another account took the port first (or [::1] of it, where "localhost" often leads first): the tool connects, learns
// from the kernel whose listener it is, and sends nothing at all.
TEST(DatabasePasswords, AnotherAccountsListenerGetsNothing) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root to listen as another account";
    const bool ipv6 = hasIPv6Loopback();
    const struct {
        const char* what;
        PasswordAskingServer::Kind kind;
        const char* connection;
        const char* host;
        bool onIPv6;
    } cases[] = {
        {"PostgreSQL on 127.0.0.1", PasswordAskingServer::Kind::postgres, "pgsql", "127.0.0.1", false},
        {"PostgreSQL on [::1]", PasswordAskingServer::Kind::postgres, "pgsql", "::1", true},
        {"MariaDB on 127.0.0.1", PasswordAskingServer::Kind::mysql, "mysql", "127.0.0.1", false},
        {"MariaDB on [::1]", PasswordAskingServer::Kind::mysql, "mariadb", "::1", true},
    };
    for (const auto& c : cases) {
        if (c.onIPv6 && !ipv6) continue;
        for (const QString command : {"db:list", "db:create"}) {
            const int port = plix::testing::freeLoopbackPort();
            PasswordAskingServer fake(stranger, c.kind, {.port = port, .ipv6 = c.onIPv6});
            ASSERT_TRUE(fake.listening()) << c.what;
            const Answer answer = runTool(command, c.connection, c.host, port);
            EXPECT_EQ(answer.status, 1) << c.what;
            EXPECT_EQ(answer.error.toStdString(), QStringLiteral("Not sending the password to %1:%2: the server "
                                                                 "listening there belongs to another account.")
                                                      .arg(c.host)
                                                      .arg(port)
                                                      .toStdString())
                << c.what << " " << command.toStdString();
            const std::string log = fake.leave();
            expectNothingLeaked(log, c.what);
            // Not even the startup message or the user's name.
            EXPECT_EQ(log.find("root"), std::string::npos) << c.what << ": " << log;
        }
    }
}

// The user's own listener that asks for the password in clear text (or a server elsewhere doing so) gets no answer:
// PostgreSQL's is given by SCRAM-SHA-256 alone, a MySQL-family server's never in clear text.
TEST(DatabasePasswords, ClearTextRequestsAreRefused) {
    const struct {
        const char* what;
        PasswordAskingServer::Kind kind;
        const char* connection;
        const char* refusal;
    } cases[] = {
        {"PostgreSQL", PasswordAskingServer::Kind::postgres, "pgsql", "the server asks for it in clear text"},
        {"MariaDB", PasswordAskingServer::Kind::mysql, "mysql", "mysql_clear_password"},
    };
    for (const auto& c : cases) {
        const int port = plix::testing::freeLoopbackPort();
        PasswordAskingServer fake(::geteuid(), c.kind, {.port = port});
        ASSERT_TRUE(fake.listening()) << c.what;
        const Answer answer = runTool("db:list", c.connection, "127.0.0.1", port);
        EXPECT_EQ(answer.status, 1) << c.what;
        EXPECT_TRUE(answer.error.contains(c.refusal)) << c.what << ": " << answer.error.toStdString();
        expectNothingLeaked(fake.leave(), c.what);
    }
}

// Plix's own servers are reached over their socket, in a folder only the user may enter: a listener of another
// account on the port is never tried. A socket in a folder others may enter is not used.
TEST(DatabasePasswords, TheSocketInAPrivateFolderIsUsedInPlaceOfThePort) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root to listen as another account";
    for (const mode_t mode : {mode_t(0700), mode_t(0755)}) {
        const QString folder = QString::fromStdString(plix::testing::makeTempDir("socket"));
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), mode), 0);
        const int port = plix::testing::freeLoopbackPort();
        const QString socket = folder + "/.s.PGSQL." + QString::number(port);
        // The user's socket: a stand-in that asks in clear text, so that the refusal names where the tool went.
        PasswordAskingServer own(::geteuid(), PasswordAskingServer::Kind::postgres,
                                 {.socketPath = socket.toStdString()});
        ASSERT_TRUE(own.listening());
        PasswordAskingServer foreign(stranger, PasswordAskingServer::Kind::postgres, {.port = port});
        ASSERT_TRUE(foreign.listening());
        const Answer answer = runTool("db:list", "pgsql", "127.0.0.1", port, socket);
        EXPECT_EQ(answer.status, 1);
        if (mode == 0700) {
            EXPECT_EQ(
                answer.error,
                QStringLiteral("Not sending the password to %1: the server asks for it in clear text.").arg(socket));
        } else {
            EXPECT_EQ(answer.error, QStringLiteral("Not sending the password to 127.0.0.1:%1: the server listening "
                                                   "there belongs to another account.")
                                        .arg(port));
        }
        const std::string foreignLog = foreign.leave();
        expectNothingLeaked(foreignLog, "the port");
        EXPECT_EQ(foreignLog.find("root"), std::string::npos) << foreignLog;
        const std::string ownLog = own.leave();
        expectNothingLeaked(ownLog, "the socket");
        // The startup message came over the socket when it was used.
        EXPECT_EQ(ownLog.find("root") != std::string::npos, mode == 0700) << ownLog;
    }
}
