// The set-up plan of a cloned project and its service suggestions.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

#include "app/php/records/NodeVersionManager.h"
#include "app/process/StreamReader.h"
#include "app/php/records/PhpVersion.h"
#include "app/newsite/CloneSetup.h"
#include "app/newsite/WizardViewModel.h"
#include "app/php/GoToolchain.h"
#include "app/php/PhpVersions.h"
#include "app/services/CatalogueServices.h"
#include "app/services/Fpm.h"
#include "app/services/ServiceKinds.h"
#include "app/services/StoredService.h"

namespace plix {

namespace {

using Suggestion = CloneSetupPlan::ServiceSuggestion;
using Wiring = Suggestion::Wiring;

// Read from the kinds' table once asked, not before main: the table is a value of another file.
const QStringList& databaseTypes() {
    // Filled on the first call and kept from then on. chooseDatabase and
    // cloneSetupServiceSuggestions both ask this list, so they agree on which services of the
    // project file count as databases.
    static const QStringList types = serviceKindTypes(
        {ServiceEnvLines::mysqlDatabase, ServiceEnvLines::postgresDatabase, ServiceEnvLines::documentDatabase});
    return types;
}

// A project file's bytes: none when missing, no regular file, or larger than the plan reads.
std::optional<QByteArray> readProjectFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > CloneSetupPlan::maxFileSize) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // Asks for one byte more than the limit, so a file that grew after the size check above comes
    // back too long and is refused. Without the extra byte it would be cut at the limit and the
    // cut text parsed as if it were whole.
    QByteArray bytes = file.read(CloneSetupPlan::maxFileSize + 1);
    if (bytes.size() > CloneSetupPlan::maxFileSize) return std::nullopt;
    return bytes;
}

// The file as UTF-8 text; empty when unreadable or not UTF-8.
QString readProjectText(const QString& path) {
    const auto bytes = readProjectFile(path);
    if (!bytes) return {};
    // Callers can't tell a missing file from an empty one: both give an empty string, and so does
    // a file over the size limit.
    return decodeUtf8Strictly(*bytes).value_or(QString());
}

// A file whose top level is an array gives none, just like one that doesn't parse, so callers can
// look up keys without checking the root.
std::optional<QJsonObject> readJSONObject(const QString& path) {
    const auto bytes = readProjectFile(path);
    if (!bytes) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

// Takes the first run of ASCII digits: "v20.11.1" gives "20" and ">=18 <21" gives "18". Text
// without digits, such as "lts/iron", gives an empty string.
QString firstNumber(const QString& text) {
    static const QRegularExpression digits(QStringLiteral("[0-9]+"));
    return digits.match(text).captured(0);
}

// Lower-cases first, then turns each run of other characters into a single underscore: "My-App.v2"
// becomes "my_app_v2". The result is plain ASCII, so the cut to 63 characters is also a cut to 63
// bytes.
QString databaseNameFor(const QString& slug) {
    static const QRegularExpression unsafe(QStringLiteral("[^a-z0-9_]+"));
    return slug.toLower().replace(unsafe, QStringLiteral("_")).left(63);
}

// Lists keys that the file names but leaves empty, if they end like a credential and don't belong
// to a prefix below. "GEO_TOKEN=" is listed; "GEO_TOKEN=abc" is not, as it has a value, and
// "APP_KEY=" is not, because of its prefix. A key that the file doesn't mention at all can't show
// up here.
QStringList missingSecretValues(const QMap<QString, QString>& environment) {
    static const QStringList endings{"_KEY", "_SECRET", "_TOKEN", "_ID", "_DSN", "_PASSWORD"};
    static const QStringList prefixes{"APP_", "DB_",          "REDIS_",     "MAIL_",   "SORVAN_",
                                      "AWS_", "MEILISEARCH_", "TYPESENSE_", "PUSHER_", "VITE_"};
    QStringList keys;
    for (auto it = environment.begin(); it != environment.end(); ++it) {
        if (!it.value().isEmpty()) continue;
        const QString& key = it.key();
        const auto endsWith = [&](const QString& e) { return key.endsWith(e); };
        const auto startsWith = [&](const QString& p) { return key.startsWith(p); };
        if (std::any_of(endings.begin(), endings.end(), endsWith) &&
            std::none_of(prefixes.begin(), prefixes.end(), startsWith))
            keys << key;
    }
    keys.sort();
    return keys;
}

}  // namespace

// The category is part of the id because one type can be suggested twice: Redis for the cache and
// Redis for the queue differ only there. Version and port are left out, so two suggestions that
// differ in nothing else share an id. MinIO gives "minio:envBlock".
QString CloneSetupPlan::ServiceSuggestion::id() const {
    QString wiringText;
    switch (wiring.kind) {
    case Wiring::Kind::category:
        wiringText = QStringLiteral("category(") + plix::rawValue(wiring.category) + QLatin1Char(')');
        break;
    case Wiring::Kind::envBlock: wiringText = QStringLiteral("envBlock"); break;
    case Wiring::Kind::startOnly: wiringText = QStringLiteral("startOnly"); break;
    }
    return type + QLatin1Char(':') + wiringText;
}

// npm leaves the switch and shares the last return, which also answers for a value outside the
// enum.
QString CloneSetupPlan::rawValue(PackageManager manager) {
    switch (manager) {
    case PackageManager::yarn: return QStringLiteral("yarn");
    case PackageManager::pnpm: return QStringLiteral("pnpm");
    case PackageManager::bun: return QStringLiteral("bun");
    case PackageManager::npm: break;
    }
    return QStringLiteral("npm");
}

// Compares against rawValue, so both directions share one spelling, and case counts: "NPM" gives
// none. A new manager must be added to this list as well, or its text can't be read back.
std::optional<CloneSetupPlan::PackageManager> CloneSetupPlan::packageManagerFromRawValue(const QString& text) {
    for (PackageManager m : {PackageManager::npm, PackageManager::yarn, PackageManager::pnpm, PackageManager::bun})
        if (rawValue(m) == text) return m;
    return std::nullopt;
}

// Only stores closures; the machine is looked at when the plan calls one of them. The plan's
// constructor does so on the thread that builds it.
CloneSetupPlan::Probes CloneSetupPlan::Probes::system() {
    Probes probes;
    probes.rustInstalled = [] { return findCargoFolder().has_value(); };
    probes.goInstalled = [] { return GoToolchain::find(goToolchainFolders()).has_value(); };
    probes.globalPHPVersion = [] { return Fpm::activePhpVersion(); };
    probes.installedPHPVersions = [] {
        QStringList versions;
        for (const PhpVersion* version : installedPhpVersions()) versions << version->version();
        return versions;
    };
    probes.compatibility = [](const QString& sitePath, const QStringList& extra) {
        return PHPCompatibility::check(sitePath, extra);
    };
    probes.nvmAvailable = [] { return QFileInfo::exists(nvmScriptPath()); };
    probes.installedNodeMajors = [] {
        QStringList majors;
        for (const auto& version : listInstalledNodeVersions())
            if (version->isInstalled()) majors << version->shortVersion();
        return majors;
    };
    return probes;
}

// The order of the steps matters. The manifest and the dialect come first because the readers
// below depend on them. readEnvironment sets isQuandor and detectedConnection, which
// chooseDatabase needs, and chooseDatabase settles the manifest's database, which the suggestions
// need.
CloneSetupPlan::CloneSetupPlan(const QString& slugText, const QString& path, const QList<StoredService>& storedServices,
                               const Probes& probes)
    : slug(slugText), sitePath(path) {
    // The defaults are gathered in a local copy and stored in one assignment near the end. They
    // don't pass through change(), so building the plan emits no changed().
    Choices c;

    manifest = readManifest(sitePath);
    dialect = detectSiteEnvDialect(sitePath);
    const bool compiled = dialect != SiteEnvDialect::quandor;

    rustInstalled = probes.rustInstalled();
    goInstalled = probes.goInstalled();
    // Each of these two texts is read only for its own dialect, and is empty when the file can't
    // be read.
    if (dialect == SiteEnvDialect::quandorGo) goBootstrap = readProjectText(projectFile("bootstrap/app.go"));
    if (dialect == SiteEnvDialect::quandorRust) cargoManifest = readProjectText(projectFile("Cargo.toml"));
    c.cargoBuild = dialect == SiteEnvDialect::quandorRust;

    readPHP(probes, c);
    c.secure = manifest && manifest->secured;
    if (manifest) {
        manifestAliases = manifest->aliases;
        if (manifest->name) {
            // The project's name becomes one more alias only if its slug isn't empty, differs from
            // the site's own and isn't listed yet. A project cloned under its own name therefore
            // gains none.
            const QString alias = makeSiteSlug(*manifest->name);
            if (!alias.isEmpty() && alias != slug && !manifestAliases.contains(alias)) manifestAliases << alias;
        }
        QStringList types;
        for (const Manifest::Service& service : manifest->services) types << service.type;
        unsupportedServices = unsupportedServiceTypes(types);
    }
    // Comes after the name was added above, so a project file with a differing name and no aliases
    // still turns this on.
    c.linkAliases = !manifestAliases.isEmpty();
    c.composerInstall = hasComposer;

    readJavaScript(probes, c);
    const QMap<QString, QString> environment = readEnvironment(c);
    chooseDatabase(environment, storedServices, c);

    // Needs the outcome of chooseDatabase: a manifest database that was taken gets no suggestion
    // of its own, and one the app can't use is offered to be started only.
    c.services = cloneSetupServiceSuggestions(environment, dialect, manifest, manifestDatabaseType.has_value(),
                                              unusableManifestDatabaseType, storedServices);
    mailDetected = environment.contains(QStringLiteral("MAIL_MAILER"));
    c.usePlixMail = mailDetected;
    missingValues = missingSecretValues(environment);
    // Migrations are preselected only with a database. A project with the "tolvane" file needs
    // nothing more, while a compiled one must also have database/migrations. With "none" as the
    // database this is false for both.
    c.migrate =
        c.database != QLatin1String("none") && (isQuandor || (compiled && projectFileExists("database/migrations")));
    choices_ = c;

    // Built on a worker thread, used on the main one.
    if (QCoreApplication* app = QCoreApplication::instance(); app && thread() != app->thread())
        moveToThread(app->thread());
}

QString CloneSetupPlan::projectFile(const char* name) const {
    return sitePath + QLatin1Char('/') + QLatin1String(name);
}

// True for folders as well as files, which the look for database/migrations relies on.
bool CloneSetupPlan::projectFileExists(const char* name) const { return QFileInfo::exists(projectFile(name)); }

// The PHP version: the global one unless composer or the project file asks for another.
void CloneSetupPlan::readPHP(const Probes& probes, Choices& c) {
    globalPHPVersion = probes.globalPHPVersion();
    hasComposer = projectFileExists("composer.json");
    hasComposerLock = projectFileExists("composer.lock");
    // The check reads composer.json and composer.lock itself: files over the limit are not handed to it.
    const auto withinLimit = [&](const char* name) {
        // A missing file counts as within the limit, so a project without composer.lock still gets
        // its check.
        return !QFileInfo::exists(projectFile(name)) || QFileInfo(projectFile(name)).size() <= maxFileSize;
    };
    const std::optional<QString> manifestPHP = manifest ? manifest->php : std::nullopt;
    // Without composer.json, or with either file over the limit, compatibility stays unset, and
    // the code below then keeps the global version unless the project file names one.
    if (hasComposer && withinLimit("composer.json") && withinLimit("composer.lock"))
        compatibility = probes.compatibility(sitePath, manifestPHP ? QStringList{*manifestPHP} : QStringList{});
    installedPHPVersions = probes.installedPHPVersions();

    c.phpVersion = globalPHPVersion;
    // The first compatible entry wins, in the order the check lists them. With 8.1 as the global
    // version and a list of 8.4, 8.3 and 8.2 of which 8.4 is not compatible, the choice is 8.3. If
    // no entry fits, the global version stays.
    if (compatibility && !compatibility->isCompatible(globalPHPVersion)) {
        for (const QString& version : compatibility->versions)
            if (compatibility->isCompatible(version)) {
                c.phpVersion = version;
                break;
            }
    }
    // Runs last so that the project file's wish beats both the global version and the loop's pick.
    // It counts only for the PHP dialect, and only if the composer check, where there is one,
    // accepts that version. Whether it is installed isn't asked here.
    if (dialect == SiteEnvDialect::quandor && manifestPHP &&
        (!compatibility || compatibility->isCompatible(*manifestPHP)))
        c.phpVersion = *manifestPHP;
}

// The package manager, the build script and the Node version of the JavaScript side.
void CloneSetupPlan::readJavaScript(const Probes& probes, Choices& c) {
    const std::optional<QJsonObject> package = readJSONObject(projectFile("package.json"));
    QString declared;
    if (package && package->value(QStringLiteral("packageManager")).isString())
        declared = package->value(QStringLiteral("packageManager")).toString().section(QLatin1Char('@'), 0, 0);
    // The branches are tried in a fixed order, and either a lock file or the declared name is
    // enough. hasJSLockfile then asks only for the chosen manager's own lock file: with "pnpm"
    // declared and just a yarn.lock present, pnpm is chosen and hasJSLockfile is false.
    if (projectFileExists("bun.lockb") || projectFileExists("bun.lock") || declared == QLatin1String("bun")) {
        packageManager = PackageManager::bun;
        hasJSLockfile = projectFileExists("bun.lockb") || projectFileExists("bun.lock");
    } else if (projectFileExists("pnpm-lock.yaml") || declared == QLatin1String("pnpm")) {
        packageManager = PackageManager::pnpm;
        hasJSLockfile = projectFileExists("pnpm-lock.yaml");
    } else if (projectFileExists("yarn.lock") || declared == QLatin1String("yarn")) {
        packageManager = PackageManager::yarn;
        hasJSLockfile = projectFileExists("yarn.lock");
    } else if (package) {
        // npm needs a package.json that parses. A lone package-lock.json selects no manager,
        // unlike the lock files above.
        packageManager = PackageManager::npm;
        hasJSLockfile = projectFileExists("package-lock.json");
    }
    // An absent "scripts" reads as an empty object, so no separate check is needed and buildScript
    // stays unset.
    if (package && package->value(QStringLiteral("scripts")).toObject().contains(QStringLiteral("build")))
        buildScript = QStringLiteral("build");
    c.jsInstall = packageManager.has_value();
    c.jsBuild = packageManager && buildScript;

    // .nvmrc goes before engines.node, and a blank one counts as missing. The text is kept as
    // written, such as "v20.11.1"; the bare number is taken from it only at the end.
    if (const QString nvmrc = readProjectText(projectFile(".nvmrc")).trimmed(); !nvmrc.isEmpty()) {
        nodeVersion = nvmrc;
        nodeSource = QStringLiteral(".nvmrc");
    } else if (package) {
        const QJsonValue engine = package->value(QStringLiteral("engines")).toObject().value(QStringLiteral("node"));
        if (engine.isString()) {
            nodeVersion = engine.toString();
            nodeSource = QStringLiteral("package.json (engines.node)");
        }
    }
    // A project without a package manager isn't probed for nvm, and the installed versions are
    // listed only once nvm was found.
    if (packageManager) {
        nvmAvailable = probes.nvmAvailable();
        if (nvmAvailable) installedNodeMajors = probes.installedNodeMajors();
    }
    // Stays empty without nvm, without a wanted version, or when that version holds no digits. For
    // a range the first number counts: "^20.10 || 22" gives "20".
    c.nodeMajor = nvmAvailable && nodeVersion ? firstNumber(*nodeVersion) : QString();
}

// The .env (or its example) and what it says of the database.
QMap<QString, QString> CloneSetupPlan::readEnvironment(Choices& c) {
    const bool compiled = dialect != SiteEnvDialect::quandor;
    // Decided by one file in the project's root, apart from the dialect. A PHP project without it
    // has the quandor dialect and yet isQuandor false, and chooseDatabase treats the two
    // differently.
    isQuandor = projectFileExists("tolvane");
    hasEnvExample = projectFileExists(".env.example");
    hasEnv = projectFileExists(".env");
    // A .env that came with the clone turns this off, even if an example lies beside it.
    c.prepareEnv = hasEnvExample && !hasEnv;
    // The example is read only when no .env exists. A .env that is too large or not UTF-8 gives an
    // empty map rather than falling back to the example.
    QMap<QString, QString> environment =
        parseEnvAssignments(readProjectText(hasEnv ? projectFile(".env") : projectFile(".env.example")));
    // Tells of whichever file was read above, so with a .env present it speaks of that one and not
    // of the example.
    exampleHasAppURL = environment.contains(QStringLiteral("APP_URL"));
    // A missing APP_KEY counts as an empty one, since value() returns an empty string for both.
    committedEnvNeedsKey = hasEnv && (isQuandor || compiled) && environment.value(QStringLiteral("APP_KEY")).isEmpty();
    if (!compiled) {
        // Asks contains() because "DB_CONNECTION=" sets an empty connection, which is not the same
        // as none: hasEnvironmentPage counts it as detected.
        if (environment.contains(QStringLiteral("DB_CONNECTION")))
            detectedConnection = environment.value(QStringLiteral("DB_CONNECTION")).toLower();
    } else if (environment.contains(QStringLiteral("DATABASE_URL"))) {
        // Compiled apps name their database by a URL. One that can't be parsed leaves the
        // connection unset, as if the key were missing.
        detectedConnection = databaseConnectionFromURL(environment.value(QStringLiteral("DATABASE_URL")));
    }
    c.databaseName = databaseNameFor(slug);
    return environment;
}

// The database: the one the .env names, unless the project file asks for one that can be used.
void CloneSetupPlan::chooseDatabase(const QMap<QString, QString>& environment,
                                    const QList<StoredService>& storedServices, Choices& c) {
    const bool compiled = dialect != SiteEnvDialect::quandor;
    QString connectionChoice = QStringLiteral("none");
    // Tested before the service types, since sqlite is a choice by its own name and not a stored
    // or installable service.
    if (detectedConnection == QLatin1String("sqlite")) {
        connectionChoice = QStringLiteral("sqlite");
    } else if (const auto type =
                   detectedConnection ? serviceTypeForDatabaseDriver(*detectedConnection) : std::nullopt) {
        // The .env names a driver but no version, so the first stored service of that type is
        // taken, whichever version it has. With none stored, the choice is to install one, with
        // the version left open.
        const auto stored = std::find_if(storedServices.begin(), storedServices.end(),
                                         [&](const StoredService& s) { return s.type.rawValue == *type; });
        connectionChoice =
            stored != storedServices.end() ? serviceSelection(*stored) : installSelection(*type, std::nullopt);
    }
    // The .env's choice is set first and stands unless the project file below lists a database
    // that can be used.
    c.database = connectionChoice;
    if (manifest) {
        // Only the first database listed in the project file is looked at; a later one can't step
        // in if the first proves unusable.
        const auto wanted = std::find_if(manifest->services.begin(), manifest->services.end(),
                                         [](const Manifest::Service& s) { return databaseTypes().contains(s.type); });
        if (wanted != manifest->services.end()) {
            // What counts as usable depends on the app. A compiled one takes any listed database
            // but mongodb, a Quandor one needs config/database.php to define the connection, and
            // any other PHP project takes whatever is listed.
            bool usable = false;
            if (compiled)
                usable = wanted->type != QLatin1String("mongodb");
            else if (isQuandor)
                usable = frameworkConfigDefinesConnection(frameworkConnectionName(wanted->type), sitePath);
            else
                usable = true;
            if (!usable) {
                // Remembered so that the suggestions can offer to start this server without
                // touching .env. The choice made from the .env stays in place.
                unusableManifestDatabaseType = wanted->type;
            } else {
                manifestDatabaseType = wanted->type;
                manifestDatabaseVersion = wanted->version;
                if (wanted->port) manifestDatabasePort = parseManifestPort(*wanted->port, environment);
                // Here version and port count, unlike in the match by driver above. If no stored
                // service fits the type and version, the listed version is the one to install.
                const auto stored =
                    findStoredService(storedServices, wanted->type, wanted->version, manifestDatabasePort);
                c.database = stored ? serviceSelection(*stored) : installSelection(wanted->type, wanted->version);
            }
        }
    }
}

// Edits a copy and compares before storing, so an edit that alters nothing emits nothing, and one
// that sets several fields emits once. choices_ still holds the old values while the edit runs and
// the new ones by the time changed() is emitted.
void CloneSetupPlan::change(const std::function<void(Choices&)>& edit) {
    Choices next = choices_;
    edit(next);
    if (next == choices_) return;
    choices_ = std::move(next);
    emit changed();
}

// Marking a step that is already in the set changes nothing, so no second changed() follows.
void CloneSetupPlan::markCompleted(const QString& stepId) {
    change([&](Choices& c) { c.completed.insert(stepId); });
}

// Suggestions count here whether or not they are enabled, so switching them all off doesn't take
// the page away.
bool CloneSetupPlan::hasEnvironmentPage() const {
    return isQuandor || dialect != SiteEnvDialect::quandor || detectedConnection || !choices_.services.isEmpty() ||
           mailDetected || !unsupportedServices.isEmpty();
}

// Works from its arguments alone and reads no plan. What the environment asks for comes first, and
// the project file's services are then merged into those entries or added after them.
QList<Suggestion> cloneSetupServiceSuggestions(const QMap<QString, QString>& environment, SiteEnvDialect dialect,
                                               const std::optional<CloneSetupPlan::Manifest>& manifest,
                                               bool tookManifestDatabase,
                                               const std::optional<QString>& unusableManifestDatabaseType,
                                               const QList<StoredService>& storedServices) {
    const bool compiled = dialect != SiteEnvDialect::quandor;
    // Keeps a missing key apart from an empty one and lower-cases the value, so
    // "CACHE_STORE=Redis" matches too.
    const auto value = [&](const QString& key) -> std::optional<QString> {
        if (!environment.contains(key)) return std::nullopt;
        return environment.value(key).toLower();
    };
    const auto storedType = [&](const char* type) {
        return std::any_of(storedServices.begin(), storedServices.end(),
                           [&](const StoredService& s) { return s.type.rawValue == QLatin1String(type); });
    };
    QList<Suggestion> list;

    // Valkey stands in for Redis only when it is stored and Redis isn't. With both or neither
    // stored, the suggestion is for Redis.
    const QString redisType =
        storedType("valkey") && !storedType("redis") ? QStringLiteral("valkey") : QStringLiteral("redis");
    QList<SiteServiceCategory> noted;
    // CACHE_STORE and CACHE_DRIVER both lead to the cache, so a file that sets both to redis would
    // get two suggestions with the same id if noted didn't hold each category once.
    for (const auto& [key, category] :
         {std::pair{"CACHE_STORE", SiteServiceCategory::cache}, std::pair{"CACHE_DRIVER", SiteServiceCategory::cache},
          std::pair{"QUEUE_CONNECTION", SiteServiceCategory::queue}})
        if (value(QLatin1String(key)) == QLatin1String("redis") && !noted.contains(category)) noted << category;
    // The reason names CACHE_STORE even when CACHE_DRIVER was the key that was found.
    for (const SiteServiceCategory category : noted) {
        const bool cache = category == SiteServiceCategory::cache;
        list.append(
            {redisType, Wiring::forCategory(category),
             QStringLiteral("Redis for the ") + (cache ? QStringLiteral("cache") : QStringLiteral("queue")),
             (cache ? QStringLiteral("CACHE_STORE") : QStringLiteral("QUEUE_CONNECTION")) + QStringLiteral("=redis"),
             true, std::nullopt, std::nullopt});
    }

    if (envSelectsSorvan(environment))
        list.append({QStringLiteral("sorvan"), Wiring::forCategory(SiteServiceCategory::broadcasting),
                     QStringLiteral("Sorvan for broadcasting"), QStringLiteral("BROADCAST_CONNECTION=sorvan"), true,
                     std::nullopt, std::nullopt});

    const QString searchKey = compiled ? QStringLiteral("SEARCH_ENGINE") : QStringLiteral("KELVO_DRIVER");
    // An absent key compares unequal to both names, so engine is dereferenced only when it holds a
    // value. "SEARCH_ENGINE=Typesense" in a compiled app gives the type "typesense" and the reason
    // "SEARCH_ENGINE=typesense".
    if (const auto engine = value(searchKey);
        engine == QLatin1String("meilisearch") || engine == QLatin1String("typesense"))
        list.append(
            {*engine, Wiring::envBlock(),
             serviceDisplayName(*engine) + (compiled ? QStringLiteral(" for search") : QStringLiteral(" for Kelvo")),
             searchKey + QLatin1Char('=') + *engine, true, std::nullopt, std::nullopt});

    if (value(QStringLiteral("FILESYSTEM_DISK")) == QLatin1String("s3"))
        list.append({QStringLiteral("minio"), Wiring::envBlock(), QStringLiteral("MinIO for S3 storage"),
                     QStringLiteral("FILESYSTEM_DISK=s3"), true, std::nullopt, std::nullopt});

    if (!manifest) return list;
    const QStringList& supported = supportedManifestServiceTypes();
    for (const CloneSetupPlan::Manifest::Service& service : manifest->services) {
        // Types outside the supported list get no entry here; the plan's constructor gathers
        // unsupported ones separately.
        if (!supported.contains(service.type)) continue;
        const std::optional<std::uint16_t> port =
            service.port ? parseManifestPort(*service.port, environment) : std::nullopt;
        // The port plays no part in this. The result only picks the verb of the title, so a stored
        // service on another port still reads as one to connect or start.
        const bool exists = hasStoredService(storedServices, service.type, service.version);
        const QString label =
            serviceDisplayName(service.type) + (service.version ? QLatin1Char(' ') + *service.version : QString());
        if (databaseTypes().contains(service.type)) {
            // A database the plan took is already its database choice. Otherwise only the type
            // that proved unusable is offered: with mysql unusable and postgresql listed after it,
            // mysql alone gets an entry. When no type was unusable, the comparison with an empty
            // optional skips them all.
            if (tookManifestDatabase || service.type != unusableManifestDatabaseType) continue;
            const QString connection = frameworkConnectionName(service.type);
            list.append({service.type, Wiring::startOnly(),
                         (exists ? QStringLiteral("Start ") : QStringLiteral("Install ")) + label,
                         QStringLiteral("Listed in plix.yml. The app has no ") + connection +
                             QStringLiteral(" database connection, so .env isn't changed."),
                         true, service.version, port});
            continue;
        }
        // Looks for an entry of the same type only, whatever its wiring, and takes the first. This
        // keeps a service named by both the .env and the project file from being listed twice.
        const auto same =
            std::find_if(list.begin(), list.end(), [&](const Suggestion& s) { return s.type == service.type; });
        if (same != list.end()) {
            // The entry keeps its wiring and title and takes over the project file's version and
            // port. With version 7.2 the reason becomes "CACHE_STORE=redis, also listed in
            // plix.yml (7.2)".
            same->reason += QStringLiteral(", also listed in plix.yml");
            if (service.version) same->reason += QStringLiteral(" (") + *service.version + QLatin1Char(')');
            same->enabled = true;
            same->version = service.version;
            same->port = port;
            continue;
        }
        list.append({service.type, Wiring::envBlock(),
                     (exists ? QStringLiteral("Connect ") : QStringLiteral("Install ")) + label,
                     QStringLiteral("Listed in plix.yml. Sets ") + serviceEnvKeysPhrase(service.type, compiled) +
                         QStringLiteral(" in .env."),
                     true, service.version, port});
    }
    return list;
}

}  // namespace plix

// The plan's header has no source of its own name.
#include "moc_CloneSetup.cpp"
