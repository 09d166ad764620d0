#pragma once
// The one DATABASE_URL of a Rust or Go application, parsed, and its conversion to the framework's DB_* keys.
#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

namespace plix {

struct RustDatabaseURL {
    QString scheme;  // lower case: "sqlite", or a server kind's DATABASE_URL scheme ("mysql", "postgres", …)
    QString host;  // "127.0.0.1" when the URL names none; empty for sqlite
    QString port;  // decimal; 5432 for postgres*, 3306 for the others when none is given; empty for sqlite
    QString user;  // decoded; empty when none
    QString password;  // decoded; empty when none
    QString database;  // the path without its leading slashes, decoded; for sqlite the file path
    std::optional<QUrl> components;  // the whole URL, to rebuild it with another database; none for sqlite

    static std::optional<RustDatabaseURL> parse(const QString& text);
    // "sqlite", else the DB_CONNECTION of the kind the scheme names ("pgsql" for postgres and postgresql), "mysql"
    // for any other scheme.
    static QString frameworkConnection(const QString& scheme);
    // DB_CONNECTION, DB_HOST, DB_PORT, DB_USERNAME, DB_PASSWORD, DB_DATABASE.
    static QMap<QString, QString> frameworkEnv(const RustDatabaseURL& url);
};

}  // namespace plix
