#pragma once
// The connection details of a site's database, as its .env gives them.
#include <QString>

namespace plix {

struct DatabaseCredentials {
    QString driver;  // "mysql", "mariadb", "pgsql", "mongodb", "sqlite", ...
    QString server;
    QString username;
    QString password;
    QString database;
    QString port;
    QString uri;
    friend bool operator==(const DatabaseCredentials&, const DatabaseCredentials&) = default;
};

}  // namespace plix
