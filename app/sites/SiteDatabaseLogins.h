#pragma once
// Every site wired to a MySQL, MariaDB or PostgreSQL service signs in with a login of its own, which owns the site's
// database and nothing else on the server; the server's superuser stays in Plix's credentials file, since a
// project's .env is often readable by others. Wiring makes the database and its login; a site wired before (its
// .env holding the superuser's password) moves to its own login when the service next runs.
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include <sys/types.h>

#include "app/sites/SiteEnvFile.h"

namespace plix {

class Service;
class ServiceRestarter;
class ServicesManager;

// The database a wiring of the site uses, whose login it gets: the given name; else the site's own (DB_DATABASE, or
// the database of a Rust or Go site's DATABASE_URL); else "quandor", the framework's default.
QString siteDatabaseName(const QString& siteFolder, const std::optional<QString>& given);

// The text with the value of each line that begins with key + "=" replaced: blanks, quotes and a comment around
// the value and every other byte of the text stay. Unchanged when no line has the key.
QString withEnvValue(const QString& text, const QString& key, const QString& value);

// Makes the site's database and its login on the service's server, as the .env names them. Nothing for a service
// that is no database server or a site without a database name.
SiteEnvFile::DatabaseResult ensureSiteDatabase(const StoredService& service, const QString& siteFolder);

// A site whose .env signs in with the service's superuser password moves to its own login: the database and the
// login are made first, then only DB_USERNAME's and DB_PASSWORD's values (for Rust and Go, the user and password
// of DATABASE_URL) change, the file made 0600 when others could read it. Success, and nothing done, for a
// site that does not sign in so.
SiteEnvFile::DatabaseResult moveToSiteLogin(const StoredService& service, const QString& siteFolder);

// The mode a write of the values gives the .env at the path: none (its own, or the umask's for a new file) unless a
// value is a secret (`isSecretEnvPair`) and group or others could read the file; then 0600, said once per file in
// the log.
std::optional<mode_t> privateEnvMode(const QString& envPath, const QMap<QString, QString>& values);

// Makes the site use the database (creating it first when asked). A site on one of Plix's database servers
// (its database lines name a stored MySQL, MariaDB or PostgreSQL service) takes the database's own login with it,
// made on the server; any other site goes through `SiteEnvFile::setDatabaseName`.
SiteEnvFile::DatabaseResult useSiteDatabase(const QString& name, const QString& siteFolder, bool create,
                                            const QList<StoredService>& services);

// Points PHP's "localhost" (pointPhpAtMysqlSocket) at the socket of the MySQL-family server the Services list
// marks for it (`localhostMysqlService`), the same whichever server starts; at the started one's when the list
// holds none. Blocks on the main thread's answer: not for the main thread's own use while it waits on this one.
void pointPhpAtLocalhostServer(const StoredService& started, ServiceRestarter& restarter);

// Each time a database service runs: PHP's "localhost" is pointed at the chosen MySQL-family server
// (pointPhpAtLocalhostServer), and again when the choice changes; once it accepts connections, its default database ("quandor") and that
// database's login are made (the Services detail's lines name them), then every site wired to it has its own
// database and login made, sites signing in as the superuser moved first.
class SiteDatabaseLogins : public QObject {
    Q_OBJECT
public:
    static SiteDatabaseLogins& shared();
    // Follows the services the manager holds now and later; again for the same manager changes nothing.
    void watch(ServicesManager& manager);
    // What a run of the service brings, blocking until the server answers (within a minute) and its sites are
    // handled; the watch runs it on a worker thread. The pools whose php.ini changed restart through the restarter.
    // A run that ended meanwhile (ended set, on the main thread) is waited for no longer and handles nothing.
    void handleStart(const StoredService& service, ServiceRestarter& restarter,
                     std::shared_ptr<const std::atomic<bool>> ended = {});
    // The site folders to look at; every site of the site tool unless a test sets it.
    std::function<QStringList()> siteFolders;
signals:
    // After a service's sites were handled.
    void serviceHandled(const QString& serviceId);

private:
    void follow(Service* service, ServicesManager& manager);
    QSet<Service*> followed_;
    // Per followed service, whether the run its handling waits for has ended.
    QHash<Service*, std::shared_ptr<std::atomic<bool>>> runs_;
    QSet<ServicesManager*> watched_;
};

}  // namespace plix
