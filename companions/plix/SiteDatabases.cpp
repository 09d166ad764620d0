#include "companions/plix/SiteDatabases.h"

#include <QRegularExpression>

#include <libpq-fe.h>
#include <mysql.h>

#include <memory>

namespace plix::tool {
namespace {

QString unquoted(QString value) {
    value = value.trimmed();
    if (value.size() >= 2 && value.startsWith('\'') && value.endsWith('\'')) return value.mid(1, value.size() - 2);
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
        QString out;
        const QString inner = value.mid(1, value.size() - 2);
        for (qsizetype i = 0; i < inner.size(); ++i) {
            if (inner[i] == '\\' && i + 1 < inner.size()) {
                const QChar next = inner[++i];
                out += next == 'n' ? QChar('\n') : next;
            } else {
                out += inner[i];
            }
        }
        return out;
    }
    if (qsizetype comment = value.indexOf(QLatin1String(" #")); comment >= 0) value = value.left(comment).trimmed();
    return value;
}

const QStringList& systemSchemas() {
    static const QStringList names{"information_schema", "mysql", "performance_schema", "sys", "postgres"};
    return names;
}

}  // namespace

QMap<QString, QString> parseDotEnv(const QByteArray& text) {
    QMap<QString, QString> values;
    static const QRegularExpression line(QStringLiteral("^\\s*(?:export\\s+)?([A-Za-z_][A-Za-z0-9_.]*)\\s*=(.*)$"));
    for (const QByteArray& raw : text.split('\n')) {
        QString entry = QString::fromUtf8(raw);
        if (entry.endsWith('\r')) entry.chop(1);
        if (auto match = line.match(entry); match.hasMatch()) values[match.captured(1)] = unquoted(match.captured(2));
    }
    return values;
}

std::expected<DatabaseServer, QString> databaseServer(const QMap<QString, QString>& values) {
    const QString connection = values.value(QStringLiteral("DB_CONNECTION"), QStringLiteral("mysql")).toLower();
    DatabaseServer server;
    if (connection == QLatin1String("mysql") || connection == QLatin1String("mariadb")) {
        server.kind = DatabaseServer::Kind::mysql;
    } else if (connection == QLatin1String("pgsql") || connection == QLatin1String("postgres") ||
               connection == QLatin1String("postgresql")) {
        server.kind = DatabaseServer::Kind::postgres;
    } else {
        return std::unexpected(QStringLiteral("The connection \"%1\" is not a MySQL, MariaDB or PostgreSQL server.").arg(connection));
    }
    const bool postgres = server.kind == DatabaseServer::Kind::postgres;
    server.host = values.value(QStringLiteral("DB_HOST"));
    if (server.host.isEmpty()) server.host = QStringLiteral("127.0.0.1");
    const QString port = values.value(QStringLiteral("DB_PORT"));
    if (port.isEmpty()) {
        server.port = postgres ? 5432 : 3306;
    } else {
        bool ok = false;
        server.port = port.toInt(&ok);
        if (!ok || server.port <= 0 || server.port > 65535) return std::unexpected(QStringLiteral("DB_PORT \"%1\" is not a port.").arg(port));
    }
    server.user = values.value(QStringLiteral("DB_USERNAME"));
    if (server.user.isEmpty()) server.user = postgres ? QStringLiteral("postgres") : QStringLiteral("root");
    server.password = values.value(QStringLiteral("DB_PASSWORD"));
    return server;
}

std::optional<QString> databaseNameError(const QString& name) {
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_-]{1,64}\\z"));
    if (allowed.match(name).hasMatch()) return std::nullopt;
    return QStringLiteral("\"%1\" is not a database name: use 1 to 64 letters, digits, \"_\" or \"-\".").arg(name);
}

namespace {

struct MysqlClose {
    void operator()(MYSQL* connection) const { mysql_close(connection); }
};
using Mysql = std::unique_ptr<MYSQL, MysqlClose>;

std::expected<Mysql, QString> connectMysql(const DatabaseServer& server) {
    Mysql connection(mysql_init(nullptr));
    if (!connection) return std::unexpected(QStringLiteral("The database client could not start."));
    const unsigned int timeout = 5;
    mysql_options(connection.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_options(connection.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    const QByteArray host = server.host.toUtf8(), user = server.user.toUtf8(), password = server.password.toUtf8();
    if (!mysql_real_connect(connection.get(), host.constData(), user.constData(), password.constData(), nullptr,
                            unsigned(server.port), nullptr, 0)) {
        return std::unexpected(QStringLiteral("Could not connect to the database server at %1:%2: %3")
                                   .arg(server.host, QString::number(server.port), QString::fromUtf8(mysql_error(connection.get()))));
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

std::expected<Postgres, QString> connectPostgres(const DatabaseServer& server) {
    const QByteArray host = server.host.toUtf8(), port = QByteArray::number(server.port), user = server.user.toUtf8(),
                     password = server.password.toUtf8();
    const char* keys[] = {"host", "port", "user", "password", "dbname", "connect_timeout", "client_encoding", nullptr};
    const char* values[] = {host.constData(), port.constData(), user.constData(), password.constData(), "postgres", "5", "UTF8", nullptr};
    Postgres connection(PQconnectdbParams(keys, values, 0));
    if (!connection || PQstatus(connection.get()) != CONNECTION_OK) {
        const QString reason = connection ? QString::fromUtf8(PQerrorMessage(connection.get())).trimmed() : QString();
        return std::unexpected(QStringLiteral("Could not connect to the database server at %1:%2: %3")
                                   .arg(server.host, QString::number(server.port), reason));
    }
    return connection;
}

QString pgError(PGconn* connection) { return QString::fromUtf8(PQerrorMessage(connection)).trimmed(); }

}  // namespace

std::expected<QStringList, QString> listDatabases(const DatabaseServer& server) {
    QStringList names;
    if (server.kind == DatabaseServer::Kind::mysql) {
        auto connection = connectMysql(server);
        if (!connection) return std::unexpected(connection.error());
        if (mysql_query(connection->get(), "SHOW DATABASES") != 0)
            return std::unexpected(QString::fromUtf8(mysql_error(connection->get())));
        MYSQL_RES* result = mysql_store_result(connection->get());
        if (!result) return std::unexpected(QString::fromUtf8(mysql_error(connection->get())));
        while (MYSQL_ROW row = mysql_fetch_row(result)) {
            if (row[0]) names << QString::fromUtf8(row[0]);
        }
        mysql_free_result(result);
    } else {
        auto connection = connectPostgres(server);
        if (!connection) return std::unexpected(connection.error());
        PgResult result(PQexec(connection->get(), "SELECT datname FROM pg_database WHERE NOT datistemplate"));
        if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) return std::unexpected(pgError(connection->get()));
        for (int row = 0; row < PQntuples(result.get()); ++row) names << QString::fromUtf8(PQgetvalue(result.get(), row, 0));
    }
    names.removeIf([](const QString& name) { return systemSchemas().contains(name); });
    names.sort();
    return names;
}

std::expected<void, QString> createDatabase(const DatabaseServer& server, const QString& name) {
    if (auto error = databaseNameError(name)) return std::unexpected(*error);
    const QByteArray bytes = name.toUtf8();
    if (server.kind == DatabaseServer::Kind::mysql) {
        auto connection = connectMysql(server);
        if (!connection) return std::unexpected(connection.error());
        // The name is checked above; the quoting keeps "-" and digits-only names valid.
        const QByteArray statement = "CREATE DATABASE IF NOT EXISTS `" + bytes + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci";
        if (mysql_real_query(connection->get(), statement.constData(), statement.size()) != 0)
            return std::unexpected(QString::fromUtf8(mysql_error(connection->get())));
        return {};
    }
    auto connection = connectPostgres(server);
    if (!connection) return std::unexpected(connection.error());
    const char* parameters[] = {bytes.constData()};
    PgResult exists(PQexecParams(connection->get(), "SELECT 1 FROM pg_database WHERE datname = $1", 1, nullptr, parameters,
                                 nullptr, nullptr, 0));
    if (PQresultStatus(exists.get()) != PGRES_TUPLES_OK) return std::unexpected(pgError(connection->get()));
    if (PQntuples(exists.get()) > 0) return {};
    std::unique_ptr<char, decltype(&PQfreemem)> quoted(PQescapeIdentifier(connection->get(), bytes.constData(), size_t(bytes.size())),
                                                       &PQfreemem);
    if (!quoted) return std::unexpected(pgError(connection->get()));
    const QByteArray statement = QByteArray("CREATE DATABASE ") + quoted.get();
    PgResult created(PQexec(connection->get(), statement.constData()));
    if (PQresultStatus(created.get()) != PGRES_COMMAND_OK) return std::unexpected(pgError(connection->get()));
    return {};
}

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
    auto connection = connectPostgres(server);
    if (!connection) return std::unexpected(connection.error());
    std::unique_ptr<char, decltype(&PQfreemem)> quoted(PQescapeIdentifier(connection->get(), bytes.constData(), size_t(bytes.size())),
                                                       &PQfreemem);
    if (!quoted) return std::unexpected(pgError(connection->get()));
    const QByteArray statement = QByteArray("DROP DATABASE IF EXISTS ") + quoted.get();
    PgResult dropped(PQexec(connection->get(), statement.constData()));
    if (PQresultStatus(dropped.get()) != PGRES_COMMAND_OK) return std::unexpected(pgError(connection->get()));
    return {};
}

QByteArray withDatabaseName(const QByteArray& env, const QString& name) {
    static const QRegularExpression key(QStringLiteral("^(\\s*(?:export\\s+)?DB_DATABASE\\s*=[ \\t]*)"));
    QList<QByteArray> lines = env.split('\n');
    bool found = false;
    for (QByteArray& line : lines) {
        const bool carriage = line.endsWith('\r');
        const QString text = QString::fromUtf8(carriage ? line.chopped(1) : line);
        auto match = key.match(text);
        if (!match.hasMatch()) continue;
        // A comment after an unquoted value stays.
        const QString rest = text.mid(match.capturedEnd(1));
        const qsizetype comment = rest.startsWith('"') || rest.startsWith('\'') ? -1 : rest.indexOf(QLatin1String(" #"));
        line = (match.captured(1) + name + (comment >= 0 ? rest.mid(comment) : QString())).toUtf8() + (carriage ? "\r" : "");
        found = true;
    }
    QByteArray result = lines.join('\n');
    if (!found) {
        if (!result.isEmpty() && !result.endsWith('\n')) result += '\n';
        result += "DB_DATABASE=" + name.toUtf8() + "\n";
    }
    return result;
}

}  // namespace plix::tool
