#pragma once
// A site's database connection as its .env names it: the framework's DB_* keys, or the DATABASE_URL of a Rust or
// Go application.
#include <QString>

#include <optional>

#include "app/services/DatabaseCredentials.h"

namespace plix {

// Values are taken as the application understands them (`SiteEnvFile::cleanValue`), for PHP sites and compiled
// apps alike; `uri` is DB_URI as written (empty without one). None when the .env is unreadable or lacks a
// required key: DB_CONNECTION, and for a server DB_HOST, DB_PORT, DB_USERNAME, DB_PASSWORD and DB_DATABASE.
std::optional<DatabaseCredentials> readSiteDatabaseCredentials(const QString& siteFolder);

// Opens the site's database in TablePlus when it is installed, else in the web database manager (a SQLite file
// given relative to the site is taken inside it). False, and nothing opened, without complete credentials.
bool openSiteDatabase(const QString& siteFolder);

}  // namespace plix
