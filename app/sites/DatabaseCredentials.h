#pragma once
// A site's database connection as its .env names it: the framework's DB_* keys, or the DATABASE_URL of a Rust
// or Go application.
#include <QString>

#include <optional>

namespace plix {

struct DatabaseCredentials {
    QString driver;    // "mysql", "pgsql", "sqlite", "mongodb" or whatever DB_CONNECTION holds
    QString server;    // empty for sqlite
    QString username;  // empty for sqlite and a mongodb connection taken from its URI
    QString password;  // likewise
    QString database;  // for sqlite the database file (absolute, or relative to the site folder)
    QString port;      // empty for sqlite
    std::optional<QString> uri;  // DB_URI as written, when the .env has it

    // Values are taken as the application understands them (`SiteEnvFile::cleanValue`), for PHP sites and for
    // compiled apps alike. None when the .env is unreadable or lacks a required key.
    static std::optional<DatabaseCredentials> read(const QString& siteFolder);

    bool operator==(const DatabaseCredentials&) const = default;
};

}  // namespace plix
