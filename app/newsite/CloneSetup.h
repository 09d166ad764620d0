#pragma once
// The set-up of a cloned project: the project file it reads (plix.yml), the services it suggests and wires into
// the project's .env, and the native actions of its steps (the .env prepared, SQLite or a service database, local
// services installed, started and waited for, PHP versions and the Go and Rust toolchains installed).
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include "app/newsite/PHPCompatibility.h"
#include "app/newsite/RepositoryCloner.h"
#include "app/services/SiteEnvDialect.h"
#include "app/services/StoredService.h"
#include "app/sites/SiteServiceCategory.h"

namespace plix {

// The set-up proposal for a cloned project, built once from its files, the installed runtimes and the stored
// services. The facts it found are plain fields; the choices the form edits are published through `choices()`
// and `change`, which sends `changed` when anything differs. Built off the main thread, then used on it.
class CloneSetupPlan : public QObject {
    Q_OBJECT
public:
    struct Manifest {
        struct Service {
            QString type;
            std::optional<QString> version;
            std::optional<QString> port;
            bool operator==(const Service&) const = default;
        };
        std::optional<QString> name;
        std::optional<QString> php;
        bool secured = false;
        QStringList aliases;
        QList<Service> services;
        bool operator==(const Manifest&) const = default;
    };

    struct ServiceSuggestion {
        struct Wiring {
            enum class Kind { category, envBlock, startOnly };
            Kind kind = Kind::startOnly;
            SiteServiceCategory category = SiteServiceCategory::database;  // for `category` only
            static Wiring forCategory(SiteServiceCategory c) { return {Kind::category, c}; }
            static Wiring envBlock() { return {Kind::envBlock, SiteServiceCategory::database}; }
            static Wiring startOnly() { return {}; }
            bool operator==(const Wiring& other) const {
                return kind == other.kind && (kind != Kind::category || category == other.category);
            }
        };
        QString type;
        Wiring wiring;
        QString title;
        QString reason;
        bool enabled = true;
        std::optional<QString> version;
        std::optional<std::uint16_t> port;
        bool operator==(const ServiceSuggestion&) const = default;
        // type + ":" + "category(cache)", "envBlock" or "startOnly".
        QString id() const;
    };

    enum class PackageManager { npm, yarn, pnpm, bun };
    static QString rawValue(PackageManager manager);
    static std::optional<PackageManager> packageManagerFromRawValue(const QString& text);

    // What the machine offers; tests put their own in place of the real look-ups.
    struct Probes {
        std::function<bool()> rustInstalled;
        std::function<bool()> goInstalled;
        std::function<QString()> globalPHPVersion;
        std::function<QStringList()> installedPHPVersions;  // newest first
        std::function<std::optional<PHPCompatibility>(const QString& sitePath, const QStringList& extra)> compatibility;
        std::function<bool()> nvmAvailable;
        std::function<QStringList()> installedNodeMajors;
        static Probes system();
    };

    // The choices the form edits.
    struct Choices {
        QString phpVersion;
        bool secure = false;
        bool linkAliases = false;
        bool composerInstall = false;
        bool cargoBuild = false;
        QString nodeMajor;
        bool jsInstall = false;
        bool jsBuild = false;
        bool prepareEnv = false;
        QString database = QStringLiteral("none");
        QString databaseName;
        std::optional<QSet<QString>> existingDatabases;
        QList<ServiceSuggestion> services;
        bool usePlixMail = false;
        bool migrate = false;
        bool seed = false;
        QSet<QString> completed;
        bool operator==(const Choices&) const = default;
    };

    // Reads the folder's files; never fails: whatever is missing, unreadable, too large or malformed leaves its
    // defaults. Nothing of the project is run.
    CloneSetupPlan(const QString& slug, const QString& sitePath, const QList<StoredService>& storedServices,
                   const Probes& probes = Probes::system());

    const Choices& choices() const { return choices_; }
    void change(const std::function<void(Choices&)>& edit);
    void markCompleted(const QString& stepId);
    // Whether the form shows its database and services page.
    bool hasEnvironmentPage() const;

    // What the form explains beside its controls and offers in its pickers, from the current fields; main thread.
    struct DatabaseChoice {
        QString tag;  // the value of `database`
        QString title;
        bool operator==(const DatabaseChoice&) const = default;
    };
    std::optional<QString> phpNote() const;
    bool phpNoteIsWarning() const;
    QStringList nodeMajorChoices() const;
    std::optional<QString> nodeNote() const;
    QList<DatabaseChoice> databaseChoices() const;
    std::optional<QString> databaseNote() const;
    // Whether `databaseName` is among the listed databases of the selected server.
    bool databaseNameTaken() const;
    QString databaseServerTitle() const;
    // Lists the databases of a selected stored service in the background; the result counts only while the
    // selection stays.
    void refreshExistingDatabases();
    // Features a Rust app's Cargo.toml does not turn on yet for what is picked, and the driver a Go app's
    // bootstrap/app.go does not list.
    QStringList missingCargoFeatures() const;
    std::optional<QString> missingGoDriver() const;

    // Facts, fixed by the constructor.
    QString slug;
    QString sitePath;
    std::optional<Manifest> manifest;
    QStringList manifestAliases;
    QStringList unsupportedServices;
    QString globalPHPVersion;
    std::optional<PHPCompatibility> compatibility;
    QStringList installedPHPVersions;
    bool hasComposer = false;
    bool hasComposerLock = false;
    SiteEnvDialect dialect = SiteEnvDialect::quandor;
    bool rustInstalled = false;
    bool goInstalled = false;
    QString goBootstrap;
    QString cargoManifest;
    std::optional<PackageManager> packageManager;
    bool hasJSLockfile = false;
    std::optional<QString> buildScript;
    std::optional<QString> nodeVersion;
    std::optional<QString> nodeSource;
    bool nvmAvailable = false;
    QStringList installedNodeMajors;
    bool isQuandor = false;
    bool hasEnvExample = false;
    bool hasEnv = false;
    bool exampleHasAppURL = false;
    bool committedEnvNeedsKey = false;
    std::optional<QString> detectedConnection;
    std::optional<QString> manifestDatabaseType;
    std::optional<QString> manifestDatabaseVersion;
    std::optional<std::uint16_t> manifestDatabasePort;
    std::optional<QString> unusableManifestDatabaseType;
    bool mailDetected = false;
    QStringList missingValues;

    // The largest project file the plan reads; a larger one counts as unreadable.
    static constexpr qint64 maxFileSize = 1 << 20;

signals:
    void changed();

private:
    // The constructor's parts, each filling its facts and the choices they lead to.
    QString projectFile(const char* name) const;
    bool projectFileExists(const char* name) const;
    void readPHP(const Probes& probes, Choices& c);
    void readJavaScript(const Probes& probes, Choices& c);
    QMap<QString, QString> readEnvironment(Choices& c);
    void chooseDatabase(const QMap<QString, QString>& environment, const QList<StoredService>& storedServices,
                        Choices& c);
    // "<source> requires PHP <constraint>" of the version's blocker.
    QString blockerText(const QString& version) const;
    Choices choices_;
};

// The suggestions besides the database: Redis for the cache and queue, broadcasting, search and object storage
// from the environment values, then the manifest's services.
QList<CloneSetupPlan::ServiceSuggestion> cloneSetupServiceSuggestions(
    const QMap<QString, QString>& environment, SiteEnvDialect dialect,
    const std::optional<CloneSetupPlan::Manifest>& manifest, bool tookManifestDatabase,
    const std::optional<QString>& unusableManifestDatabaseType, const QList<StoredService>& storedServices);

// The set-up's steps for the plan's current choices, in order, without the completed ones.
QList<RepositoryCloner::Step> cloneSetupSteps(const CloneSetupPlan& plan);
QString jsInstallCommand(CloneSetupPlan::PackageManager manager, bool hasLockfile);
QString jsBuildCommand(const QString& script, CloneSetupPlan::PackageManager manager);

// The project file: "plix.yml" of the site folder; none when it is missing, unreadable, larger than 1 MiB, not
// YAML, nested too deep, expands too far through aliases, or not a mapping with text keys.
std::optional<CloneSetupPlan::Manifest> readManifest(const QString& sitePath);
// The same for the file's text.
std::optional<CloneSetupPlan::Manifest> parseManifest(const QByteArray& text);
// A `port` value: a number, a ${NAME} of the project's environment values, or a URL ending in its port.
std::optional<std::uint16_t> parseManifestPort(const QString& text,
                                               const std::optional<QMap<QString, QString>>& environment);
// The types a project may ask for, and the ones of the list outside them, in order.
const QStringList& supportedManifestServiceTypes();
QStringList unsupportedServiceTypes(const QStringList& types);

// Service suggestions and the .env wiring of a cloned project. Actions run on the step runner's background
// thread and fail with a RepositoryCloner::StepError; what they read of the service model they read on the main
// thread.
using StepReport = std::function<void(const QString&)>;

// "MySQL", "Redis", ...; the type itself for any other.
QString serviceDisplayName(const QString& type);
// The .env keys a service's connection block sets, for reasons shown under a suggestion.
QString serviceEnvKeysPhrase(const QString& type, bool compiledApp);
// Same type, and no version wanted, the same version, or one that starts with it and "." (8 matches 8.0.36).
bool storedServiceMatches(const StoredService& service, const QString& type, const std::optional<QString>& version);
bool hasStoredService(const QList<StoredService>& services, const QString& type, const std::optional<QString>& version);
// The first match on the wanted port, else the first match.
std::optional<StoredService> findStoredService(const QList<StoredService>& services, const QString& type,
                                               const std::optional<QString>& version,
                                               std::optional<std::uint16_t> port);
bool envSelectsSorvan(const QMap<QString, QString>& environment);
// "sqlite", "pgsql" for postgres(ql), any other scheme as it is; none when the URL does not parse.
std::optional<QString> databaseConnectionFromURL(const QString& text);
// The connection a framework app names a database service type by: its kind's framework database kind ("pgsql" for
// "postgresql"), else the type itself (the document database's connection is "mongodb").
QString frameworkConnectionName(const QString& serviceType);
// Whether the project's config/database.php defines the connection ('name' => ...).
bool frameworkConfigDefinesConnection(const QString& connection, const QString& sitePath);
// The KEY=value lines of an environment file; quotes around a value dropped, a later key wins.
QMap<QString, QString> parseEnvAssignments(const QString& text);

// Installs or finds the service, starts it, waits for its port and wires it in as the suggestion says.
QString wireServiceSuggestion(const CloneSetupPlan::ServiceSuggestion& suggestion, SiteEnvDialect dialect,
                              const QString& sitePath, const StepReport& report);
// Mail to the mail catcher: SMTP for a framework project, the local mail API for a compiled app. The site is
// remembered, so that its settings follow Plix's ports.
QString pointMailAtInbox(SiteEnvDialect dialect, const QString& sitePath);
// Rewrites the port (MAIL_PORT, or the mail API's address) in each .env that pointMailAtInbox wrote, still as it
// wrote it, to the port Plix listens on now: a site Plix set up never sends to a port Plix left, which another
// account may hold. A value changed since is the user's and is left alone (and forgotten). Returns the sites
// rewritten; run each time Plix's mail server holds its port, never before (Mailservice::listens).
QStringList keepWrittenMailSettingsInStep();
// Each pair replaces the first line of its key (a commented-out one too) or is appended, in key order.
std::expected<void, QString> writeEnvValues(const QMap<QString, QString>& values, const QString& sitePath);
// Keeps ".env.plix-services.bak" out of the project's git; nothing without ".git", failures ignored.
void excludeServicesBackupFromGit(const QString& sitePath);

// The service type a database selection names: an install's type, or the stored service's; none otherwise.
std::optional<QString> databaseServiceType(const QString& selection);
// The databases on the stored service, into the plan's `existingDatabases` while its selection is still this one.
void loadExistingDatabases(const QString& selection, const StoredService& service, CloneSetupPlan& plan);

// Database selections: "sqlite", "service:<ID>", "install:<type>[@<version>]"; anything else sets up nothing.
QString serviceSelection(const StoredService& service);
QString installSelection(const QString& type, const std::optional<QString>& version);
std::optional<std::pair<QString, std::optional<QString>>> parseInstallSelection(const QString& selection);

// The SQLite file inside the project and the .env values that point the dialect at it.
struct SQLiteSettings {
    QString file;
    QMap<QString, QString> values;
};
SQLiteSettings sqliteSettings(SiteEnvDialect dialect);

// .env from .env.example; APP_URL = scheme://slug.<top-level domain> when the example sets it.
QString prepareEnvFile(const QString& sitePath, bool setsAppURL, const QString& scheme, const QString& slug);
QString switchDatabaseToSQLite(const QString& sitePath, const QString& file);
// A database on the selected or installed service ("install:" with the manifest's wanted port); MongoDB gets its
// connection keys and the name only.
QString setUpDatabase(const QString& selection, std::optional<std::uint16_t> manifestDatabasePort, bool isMongoDB,
                      const QString& name, const QString& sitePath, const StepReport& report);
StoredService ensureServiceInstalled(const QString& type, const std::optional<QString>& version,
                                     std::optional<std::uint16_t> port, const StepReport& report);
StoredService startServiceAndWaitForPort(const StoredService& service, const StepReport& report = {});
QString installPHPVersion(const QString& version, const StepReport& report);
QString installGo(const StepReport& report);
// Only finds an installed toolchain: installing Rust is left to the user (Settings → Runtimes → Rust).
QString installRust(const StepReport& report);

// The folder of the user's cargo (the cargo folder, then the Rust folders); none without one.
std::optional<QString> findCargoFolder();
// The toolchain folders the compiled apps' commands reach.
QStringList rustToolchainFolders();
QStringList goToolchainFolders();
// Command prefixes for shell steps: PATH='<folders>':"$PATH" and the program.
QString cargoCommand();
QString rustProjectToolCommand();
QString goProjectToolCommand();
QString nvmScriptPath();

// How long a started service has to accept connections, and how long the catalogue may take to list a type.
struct CloneSetupLimits {
    static inline std::chrono::milliseconds portWait{30000};
    static inline std::chrono::milliseconds portRetry{500};
    static inline std::chrono::milliseconds catalogueWait{20000};
};

}  // namespace plix
