#pragma once
// The database commands: the server a site uses, from its .env (DB_CONNECTION, DB_HOST, DB_PORT, DB_USERNAME,
// DB_PASSWORD) or from "--env=KEY=VALUE" pairs given on the command line ("--env=KEY" takes the value from the
// environment), reached through MariaDB Connector/C (mysql, mariadb) or libpq (pgsql).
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
};

// The values of a .env text: KEY=VALUE lines, "export " allowed, values unquoted ('…' literal, "…" with \" \\ \n),
// unquoted values end before " #". Later lines win.
QMap<QString, QString> parseDotEnv(const QByteArray& text);

// The server of the values; an error for a connection that is not a database server (sqlite) or a bad port.
std::expected<DatabaseServer, QString> databaseServer(const QMap<QString, QString>& values);

// A database name the commands accept: 1 to 64 of ASCII letters, digits, "_" and "-".
std::optional<QString> databaseNameError(const QString& name);

// The user databases of the server (system schemas left out), sorted.
std::expected<QStringList, QString> listDatabases(const DatabaseServer& server);
// Creates the database unless it exists.
std::expected<void, QString> createDatabase(const DatabaseServer& server, const QString& name);

// Drops the database when it exists.
std::expected<void, QString> dropDatabase(const DatabaseServer& server, const QString& name);

// The .env text with DB_DATABASE set to name: the value of every DB_DATABASE line replaced, every other byte kept;
// a line is appended when there is none.
QByteArray withDatabaseName(const QByteArray& env, const QString& name);

}  // namespace plix::tool
