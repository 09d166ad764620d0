#pragma once
// The database commands: the server a site uses, from its .env (DB_CONNECTION, DB_HOST, DB_PORT, DB_USERNAME,
// DB_PASSWORD) or from "--env=KEY=VALUE" pairs given on the command line ("--env=KEY" takes the value from the
// environment), reached through MariaDB Connector/C (mysql, mariadb) or libpq (pgsql).
// The password goes only to a server of this user: over DB_SOCKET when that socket lies in a folder of the user's
// own that no other account may enter (Plix's own servers keep theirs there), otherwise over TCP once the kernel
// has said the listener is the user's (a server on another machine is not known to it and is taken as named).
// PostgreSQL servers get it by SCRAM-SHA-256 only; MySQL-family servers never in clear text.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <expected>
#include <optional>

namespace plix::tool {

struct DatabaseServer {
    enum class Kind { mysql, postgres };
    Kind kind = Kind::mysql;
    QString host;
    int port = 0;
    QString user;
    QString password;
    // The server's Unix socket (a socket file); empty for none.
    QString socket;
};

// The values of a .env text: KEY=VALUE lines, "export " allowed, values unquoted ('…' literal, "…" with \" \\ \n),
// unquoted values end before " #". Later lines win.
QMap<QString, QString> parseDotEnv(const QByteArray& text);

// The server of the values; an error for a connection that is not a database server (sqlite) or a bad port. A
// MySQL-family host "localhost" without a socket is reached where PHP's is: the socket Plix's php.ini names
// (`phpLocalhostMysqlSocket`), else the client library's own.
std::expected<DatabaseServer, QString> databaseServer(const QMap<QString, QString>& values);
// mysqli.default_socket of Plix's php.ini (<base>/config/php/<version>/php.ini, the versions in name order; Plix
// writes the same socket into each); empty when none names one.
QString phpLocalhostMysqlSocket();
// The .env names of what a wp-config.php defines: DB_HOST ("host", "host:port" or "host:/socket") as DB_HOST and
// DB_PORT or DB_SOCKET, DB_USER as DB_USERNAME, DB_PASSWORD, DB_NAME as DB_DATABASE.
QMap<QString, QString> wordPressDatabaseValues(const QByteArray& text);

// A database name the commands accept: 1 to 64 of ASCII letters, digits, "_" and "-".
std::optional<QString> databaseNameError(const QString& name);

// The user databases of the server (system schemas left out), sorted.
std::expected<QStringList, QString> listDatabases(const DatabaseServer& server);
// A site's own login on the server: it owns the site's database and may do nothing else there.
struct SiteLogin {
    QString name;
    QString password;
};

// The login the values name in DB_LOGIN_USERNAME (a database name's characters) with DB_LOGIN_PASSWORD; none
// without DB_LOGIN_USERNAME; an error for a bad name or an empty password.
std::expected<std::optional<SiteLogin>, QString> siteLogin(const QMap<QString, QString>& values);

// Creates the database unless it exists. With an owner, the login is made (or reset) with that password and no
// right beyond its database: PostgreSQL: no superuser, CREATEDB, CREATEROLE, replication or role memberships (so no
// server programs or files), the database and the objects a superuser made in it handed to the login, and no
// database open to every role; the MySQL family: every privilege on that database alone, none global (no FILE,
// no SUPER).
std::expected<void, QString> createDatabase(const DatabaseServer& server, const QString& name,
                                            const std::optional<SiteLogin>& owner = std::nullopt);

// Drops the database when it exists.
std::expected<void, QString> dropDatabase(const DatabaseServer& server, const QString& name);

// The .env text with DB_DATABASE set to name, read with the site model's line model (EnvLines): only the value's
// bytes of every DB_DATABASE line change (quoted when it needs quotes), every other byte is kept, byte-order mark,
// line ends and comments included; a line in the file's own line end is appended when there is none. A file that
// is not UTF-8 or has a quoted value that is never closed is refused with the reason, naming `path`.
std::expected<QByteArray, QString> withDatabaseName(const QByteArray& env, const QString& name,
                                                    const QString& path = QStringLiteral(".env"));

}  // namespace plix::tool
