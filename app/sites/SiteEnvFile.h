#pragma once
// A site's .env file: reading values, and wiring services into it a category at a time, with a backup of the
// project's own values beside it (".env.plix-services.bak") so that "unmanaged" puts them back.
//
// A .env is someone's work: only a missing file counts as empty; a file that cannot be read, is not a regular file,
// is not UTF-8, is read-only, or that (or its folder) belongs to another user is an error and is never written.
// Writes are atomic (in place for a file with hard links, so that every name keeps seeing it), keep the file's mode,
// owner and group and its byte-order mark, go through a linked .env to its target, keep every line they do not own
// byte for byte, and take the site's lock (one write at a time). CR, LF and CR LF all end a line; a double-quoted
// value that runs over several lines is one line.
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <expected>
#include <functional>
#include <optional>

#include "app/sites/SiteServiceCategory.h"

namespace plix {

class AvailableService;
struct StoredService;

// The pairs of a .env-style text: trimmed lines, "#" lines and lines without "=" skipped, the key trimmed, the
// value as written; a later line wins. CR LF line ends count as line ends.
QMap<QString, QString> parseDotEnv(const QString& text);

// Whether a .env pair holds a secret: a key whose last word is PASSWORD, PASS, PWD, PASSPHRASE, SECRET, TOKEN or KEY
// (AWS_SECRET_ACCESS_KEY, SORVAN_APP_SECRET), or a URL value that carries a password. Such values never go on a
// child's command line, which every local user can read in /proc.
bool isSecretEnvPair(const QString& key, const QString& value);

struct SiteEnvFile {
    // What a category's key held before the first change: the raw value of its first line, or no line at all. A key
    // whose lines held different values keeps each line's value too, in file order.
    struct BackupValue {
        std::optional<QString> value;
        QStringList lineValues;
        static BackupValue present(QString raw) { return {std::move(raw), {}}; }
        static BackupValue absent() { return {}; }
        // The values of a key's lines (at least one); one value when they are all the same.
        static BackupValue perLine(const QStringList& values) {
            const bool same =
                std::all_of(values.begin(), values.end(), [&](const QString& v) { return v == values.first(); });
            return {values.first(), same ? QStringList() : values};
        }
        bool isPresent() const { return value.has_value(); }
        bool operator==(const BackupValue&) const = default;
    };
    // A category's part of the backup: key → what it held, and whether the first change of the site made the .env.
    struct CategoryBackup : QMap<QString, BackupValue> {
        using QMap<QString, BackupValue>::QMap;
        CategoryBackup(const QMap<QString, BackupValue>& values, bool createdEnv = false)
            : QMap<QString, BackupValue>(values), createdEnv(createdEnv) {}
        bool createdEnv = false;
    };
    // Category raw value → its part.
    using ServicesBackup = QMap<QString, CategoryBackup>;

    static inline const QString backupFileName = QStringLiteral(".env.plix-services.bak");

    // The unprocessed rest of the first line that begins with key + "=" (quotes and comments kept); none when no
    // line belongs to the key. Lines end before CR, LF or CR LF.
    static std::optional<QString> rawValue(const QString& key, const QString& text);
    // The value as the application understands it: trimmed; a quoted value up to its closing quote; else without
    // its first " #" comment.
    static QString cleanValue(const QString& raw);
    // Every line that belongs to the key gets key=value, inserted literally; other lines stay as they are.
    static QString replacingKeyLines(const QString& key, const QString& value, const QString& text);

    // The site's .env text, without a byte-order mark; none when it is missing, unreadable, not a regular file (read
    // without blocking: a named pipe or a device is never waited on) or not UTF-8 (for the readers of values).
    static std::optional<QString> readEnv(const QString& siteFolder);

    // Writes the category's values into the site's .env: the project's own values of the category's keys are
    // backed up first (once, until `clear`; a key it lacks is added then), keys the values leave out are restored
    // from it or removed. False, with the reason in `error` when given, when nothing was written: the .env cannot be read, is not a regular file, is
    // not UTF-8, is read-only, it or the site folder belongs to another user, a key or value would break a line,
    // the backup could not be written, or the write failed.
    static bool apply(SiteServiceCategory category, const QMap<QString, QString>& values, const QString& siteFolder,
                      QString* error = nullptr);
    // Puts the category's backed-up values back, byte for byte, and drops that part of the backup; a .env that the
    // first change made and that holds nothing else is removed again. True also when there was nothing to restore.
    static bool clear(SiteServiceCategory category, const QString& siteFolder, QString* error = nullptr);

    // Rewrites the site's .env under the site's lock with the checks and the atomic write of `apply`: `edit` gets
    // the text (without byte-order mark; empty when the file is missing) and gives the new text or a reason to
    // stop. An unchanged text is not written. The error tells why nothing was written.
    static std::expected<void, QString> edit(
        const QString& siteFolder, const std::function<std::expected<QString, QString>(const QString&)>& edit);
    // Puts the backup file's name into the exclude file of the git work tree the site lies in, once: only into a
    // repository and a plain exclude file of the user's own (never through a link), read without blocking.
    static void excludeBackupFromGit(const QString& siteFolder);

    // Empty when there is none or it cannot be read.
    static ServicesBackup readBackup(const QString& siteFolder);
    // Writes it (0600: it holds the project's secrets), or deletes the file when the backup is empty. In a git
    // work tree the backup's name goes into .git/info/exclude.
    static void writeBackup(const ServicesBackup& backup, const QString& siteFolder);

    // Databases, through the product's command-line tool (<base>/bin/plix) for the servers and the framework's
    // DB_DATABASE, and by rewriting DATABASE_URL for Rust and Go applications. Every failure is one sentence for
    // the user. The tool-backed operations block until the tool has exited.
    using DatabaseResult = std::expected<void, QString>;

    // The database values of the URL: DB_CONNECTION (written "postgres" for postgres*) and DATABASE_URL for Rust
    // applications, DATABASE_URL alone for the others; none when it does not parse.
    static std::optional<QMap<QString, QString>> databaseURLValues(const QString& databaseURL, SiteEnvDialect dialect);
    // The tool's standard output, trimmed and parsed as JSON; anything else is null. Every argument is quoted; the
    // secrets are added to the tool's environment.
    static QJsonValue runCliJSON(const QStringList& arguments, const QMap<QString, QString>& secrets = {});
    // What points the tool at a server: a database server's superuser pairs (serverAdminValues), another service's
    // framework snippet pairs (without DB_DATABASE), else a
    // Rust or Go site's DATABASE_URL as DB_* pairs, else none (the tool reads a framework site's own .env). The
    // arguments are sorted by key, "--env=KEY=VALUE" for each pair but the secrets, which are "--env=KEY" and travel
    // in the tool's environment (`isSecretEnvPair`).
    struct CliServerEnv {
        QStringList arguments;
        QMap<QString, QString> secrets;
    };
    static CliServerEnv cliServerEnv(const StoredService* service, const QString& siteFolder);
    static QStringList cliEnvArguments(const StoredService* service, const QString& siteFolder);
    // On the service's server, or the site's own without one. On a database server's service the database comes
    // with its own login (siteDatabaseLogin), made or reset.
    static std::expected<QStringList, QString> listDatabases(const QString& siteFolder,
                                                             const StoredService* service = nullptr);
    static DatabaseResult createDatabase(const QString& name, const QString& siteFolder,
                                         const StoredService* service = nullptr);
    // Makes the site use the database (creating it first when asked): db:use for framework sites, a rewritten
    // DATABASE_URL for Rust and Go ones.
    static DatabaseResult setDatabaseName(const QString& name, const QString& siteFolder, bool create);
    static DatabaseResult setAppServerDatabaseName(const QString& name, const QString& siteFolder, bool create,
                                                   SiteEnvDialect dialect);
    // The database the site uses: DATABASE_URL's (the file for sqlite) or DB_DATABASE, cleaned.
    static std::optional<QString> currentDatabaseName(const QString& siteFolder);
    // Whether a framework site's DB_DATABASE names a SQLite file (DB_CONNECTION=sqlite, or a path or ".sqlite"
    // name) rather than a database on a server.
    static bool namesSqliteFile(const QString& siteFolder);
    // The DATABASE_URL of a "mysql", "mariadb" or "postgresql" service for the database; none for other types.
    static std::optional<QString> databaseURL(const StoredService& service, const QString& database);

    // What serves a category of the site now.
    struct CurrentSelection {
        enum class Kind { native, service, unmanaged };
        Kind kind = Kind::unmanaged;
        QString id;  // the native option's id, or the service's id as upper-case UUID text
        static CurrentSelection native(QString id) { return {Kind::native, std::move(id)}; }
        static CurrentSelection service(QString id) { return {Kind::service, std::move(id)}; }
        static CurrentSelection unmanaged() { return {}; }
        bool operator==(const CurrentSelection&) const = default;
    };
    // Read back from the site's .env: a stored service whose connection the values name, else a native option,
    // else unmanaged (also for an unreadable .env).
    static CurrentSelection currentSelection(SiteServiceCategory category, const QString& siteFolder,
                                             const QList<StoredService>& services);
    // The .env values that connect the category to the service for the site's dialect; none when the service's
    // type does not serve the category, no DATABASE_URL can be formed, or the stored service's fields would add
    // lines of their own or keys outside the category (logged). An empty database name counts as none.
    static std::optional<QMap<QString, QString>> serviceEnvValues(const StoredService& service,
                                                                  SiteServiceCategory category,
                                                                  const QString& siteFolder,
                                                                  const std::optional<QString>& database);
    // Writes the choice (unmanaged: the project's own values back); false, with the reason in `error` when given,
    // when a named service or option is gone or the write failed. The native SQLite choice prepares its database
    // file or folder.
    static bool applySelection(const CurrentSelection& selection, SiteServiceCategory category,
                               const QString& siteFolder, const QList<StoredService>& services,
                               const std::optional<QString>& database, QString* error = nullptr);
    // Creates the database on the service's server and points the site's database category at it.
    static DatabaseResult createAndUseDatabase(const StoredService& service, const QString& name,
                                               const QString& siteFolder, const QList<StoredService>& services);
};
size_t qHash(const SiteEnvFile::CurrentSelection& selection, size_t seed = 0);

// The stored services of a type that serves the category, in stored order.
QList<StoredService> storedCandidates(const QList<StoredService>& services, SiteEnvDialect dialect,
                                      SiteServiceCategory category);

// The catalogue entries the user could still add for the category: of a serving type no stored service has, the
// first of each type in catalogue order, sorted by label.
QList<AvailableService*> typeOptions(const QList<StoredService>& services, SiteEnvDialect dialect,
                                     SiteServiceCategory category, const QList<AvailableService*>& catalogue);

// Preparing a SQLite database after the native choice; failures are only printed.
struct SiteServiceMutation {
    // Creates the parent folder of the path (relative: inside the site); nothing for "" or ":memory:…".
    static void ensureSqliteDirectory(const QString& path, const QString& siteFolder);
    // Creates an empty file when its folder exists and it does not; nothing for "" or exactly ":memory:".
    static void ensureSqliteFile(const QString& path, const QString& siteFolder);
};

}  // namespace plix
