/*
 * Gives each site its own database and login on the server its .env names, and keeps PHP's
 * "localhost" on the chosen MySQL server. SiteDatabaseLogins follows the database services on the
 * main thread; when one becomes active, a worker runs handleStart(), which waits for the server,
 * then moves sites off the superuser's login and makes their databases. Followed services and the
 * stop flags of their runs are the shared state. They are changed on the main thread, and a worker
 * sees only its own flag and a copied list.
 */
#include "app/sites/SiteDatabaseLogins.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QUrl>

#include <chrono>
#include <thread>

#include <sys/stat.h>

#include "app/base/EnvLines.h"
#include "app/base/Paths.h"
#include "app/php/PhpMysqlSocket.h"
#include "app/services/ExtraService.h"
#include "app/services/ServiceConnection.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/ServicesManager.h"
#include "app/services/StoredService.h"
#include "app/sites/RustDatabaseURL.h"
#include "app/sites/TessikSiteLoader.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatch.h"
#include "app/sites/Logging.h"

namespace plix {
namespace {

// The length test keeps the root: "/srv/blog//" becomes "/srv/blog", but "/" stays "/".
QString folderPath(QString folder) {
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
    return folder;
}

// The database the site's .env names now, as written (cleaned); none without one, and none for a SQLite file,
// which names no database on a server.
std::optional<QString> currentName(const QString& siteFolder) {
    auto name = SiteEnvFile::currentDatabaseName(siteFolder);
    if (!name || name->isEmpty() || SiteEnvFile::namesSqliteFile(siteFolder)) return std::nullopt;
    return name;
}

// Read from /proc because umask() returns the mask only by setting a new one, which would change
// it for every thread for a moment. The value is octal text: "0022" is parsed to 022. If the line
// cannot be read, the usual 022 is assumed.
mode_t currentUmask() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (!line.startsWith("Umask:")) continue;
            bool ok = false;
            const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
            if (ok) return mode_t(mask);
        }
    }
    return 022;
}

}  // namespace

// A given name wins, then the one in .env, then "quandor". Creating the database, deriving its
// login and showing its credentials all take the name from here, so they agree on it. A sqlite
// entry is passed over because it names a file.
QString siteDatabaseName(const QString& siteFolder, const std::optional<QString>& given) {
    if (given && !given->isEmpty()) return *given;
    if (detectSiteEnvDialect(siteFolder) == SiteEnvDialect::quandor) {
        if (const auto current = currentName(siteFolder)) return *current;
    } else if (const auto text = SiteEnvFile::readEnv(siteFolder)) {
        const auto raw = SiteEnvFile::rawValue(QStringLiteral("DATABASE_URL"), *text);
        const auto url = raw ? RustDatabaseURL::parse(SiteEnvFile::cleanValue(*raw)) : std::nullopt;
        if (url && url->scheme != QLatin1String("sqlite") && !url->database.isEmpty()) return url->database;
    }
    return QStringLiteral("quandor");
}

// Replaces the value on every line that sets the key, so duplicates stay equal. A key the text
// lacks is not added; the text comes back unchanged.
QString withEnvValue(const QString& text, const QString& key, const QString& value) {
    // The .env's own lines: CR, LF and CR LF ends kept, a quoted value over several lines never read as keys.
    EnvLines lines(text);
    if (!lines.has(key)) return text;
    const QString start = key + QLatin1Char('=');
    for (EnvLines::Line& line : lines.lines) {
        if (!EnvLines::belongs(line, key)) continue;
        const QString raw = line.content.mid(start.size());
        // Only the value's bytes change: the blanks, quotes and comment around it stay.
        qsizetype at = 0;
        while (at < raw.size() && (raw[at] == QLatin1Char(' ') || raw[at] == QLatin1Char('\t'))) ++at;
        const QString rest = raw.mid(at);
        const bool quoted = rest.startsWith(QLatin1Char('"')) || rest.startsWith(QLatin1Char('\''));
        const qsizetype end = EnvLines::valueEnd(rest);
        // An opening quote without an end gives no range to replace, so that line is left as it
        // is.
        if (quoted && end <= 0) continue;
        // For a quoted value the end lies just past the closing quote, and end - 1 keeps that
        // quote. With the value new, "old" # note has its end at 5 and becomes "new" # note. An
        // unquoted value is cut at its end directly.
        line.content = start + raw.left(at + (quoted ? 1 : 0)) + value + rest.mid(quoted ? end - 1 : end);
    }
    return lines.text();
}

// Returns the mode to set, or none when no value is secret or the file is already closed to
// others. It changes nothing itself; the caller applies the mode.
std::optional<mode_t> privateEnvMode(const QString& envPath, const QMap<QString, QString>& values) {
    bool secret = false;
    for (auto it = values.begin(); it != values.end() && !secret; ++it) secret = isSecretEnvPair(it.key(), it.value());
    if (!secret) return std::nullopt;
    struct stat info {};
    // A file that does not exist yet is judged by the mode it would be created with: 0666 under
    // umask 022 gives 0644, which others can read, so the answer is 0600. The mask 07777 strips
    // the file type from st_mode.
    const mode_t mode = ::stat(QFile::encodeName(envPath).constData(), &info) == 0 ? mode_t(info.st_mode & 07777)
                                                                                   : mode_t(0666 & ~currentUmask());
    if ((mode & (S_IRGRP | S_IROTH)) == 0) return std::nullopt;
    // Guards the set of paths already reported, as several workers can come here at once. Each
    // path is logged once per run of the application, while the mode is returned every time.
    static QMutex mutex;
    static QSet<QString> told;
    QMutexLocker locker(&mutex);
    if (!told.contains(envPath)) {
        told.insert(envPath);
        qCInfo(lcSites, "[PlixAI] %s",
               qUtf8Printable(
                   envPath +
                   QStringLiteral(" holds a password now and others could read it: it is written with mode 0600")));
    }
    return mode_t(0600);
}

// A service that is no database server is a success with nothing done, so callers need not filter.
SiteEnvFile::DatabaseResult ensureSiteDatabase(const StoredService& service, const QString& siteFolder) {
    if (!isDatabaseServer(service)) return {};
    return SiteEnvFile::createDatabase(siteDatabaseName(siteFolder, std::nullopt), siteFolder, &service);
}

// Acts only when the site's .env still holds the superuser's password. Every other case, an
// unreadable .env or a different password among them, returns success untouched, so calling it
// again on each server start does not overwrite a login the user set.
SiteEnvFile::DatabaseResult moveToSiteLogin(const StoredService& service, const QString& siteFolder) {
    if (!isDatabaseServer(service)) return {};
    const QString superuserPassword = servicePassword(service);
    const auto text = SiteEnvFile::readEnv(siteFolder);
    if (!text || superuserPassword.isEmpty()) return {};
    const bool framework = detectSiteEnvDialect(siteFolder) == SiteEnvDialect::quandor;
    std::optional<RustDatabaseURL> url;
    if (framework) {
        const auto password = SiteEnvFile::rawValue(QStringLiteral("DB_PASSWORD"), *text);
        if (!password || SiteEnvFile::cleanValue(*password) != superuserPassword) return {};
    } else {
        const auto raw = SiteEnvFile::rawValue(QStringLiteral("DATABASE_URL"), *text);
        url = raw ? RustDatabaseURL::parse(SiteEnvFile::cleanValue(*raw)) : std::nullopt;
        if (!url || url->password != superuserPassword) return {};
    }
    const QString name = siteDatabaseName(siteFolder, std::nullopt);
    // The database and login must exist before .env names them. If this fails the file is not
    // touched and the site keeps the login it has.
    if (auto created = SiteEnvFile::createDatabase(name, siteFolder, &service); !created) return created;
    const SiteDatabaseLogin login = siteDatabaseLogin(service, name);
    const QString path = folderPath(siteFolder) + QStringLiteral("/.env");
    // The edit works on the text handed to it, not on the one read above, so DATABASE_URL is
    // looked up again and an error is returned if it has gone.
    auto edited = SiteEnvFile::edit(siteFolder, [&](const QString& current) -> std::expected<QString, QString> {
        QString changed = current;
        if (framework) {
            changed = withEnvValue(changed, QStringLiteral("DB_USERNAME"), login.name);
            changed = withEnvValue(changed, QStringLiteral("DB_PASSWORD"), login.password);
        } else {
            const auto raw = SiteEnvFile::rawValue(QStringLiteral("DATABASE_URL"), current);
            if (!raw) return std::unexpected(QStringLiteral("DATABASE_URL is gone"));
            const QString value = SiteEnvFile::cleanValue(*raw);
            // The user and password as the URL writes them, replaced in place; the rest of the URL keeps its bytes.
            const QString encode = QStringLiteral("://%1:%2@");
            // Matches only credentials written in this same encoding: user root with password a@b
            // is searched for as "://root:a%40b@". Anything else ends in the error below rather
            // than in a guessed replacement.
            const QString old = encode.arg(QString::fromLatin1(QUrl::toPercentEncoding(url->user)),
                                           QString::fromLatin1(QUrl::toPercentEncoding(superuserPassword)));
            if (!value.contains(old))
                return std::unexpected(QStringLiteral("the user and password of DATABASE_URL are not where they were"));
            changed = withEnvValue(
                changed, QStringLiteral("DATABASE_URL"),
                QString(value).replace(
                    old, encode.arg(login.name, QString::fromLatin1(QUrl::toPercentEncoding(login.password)))));
        }
        if (changed != current) {
            // The mode is narrowed before the new text is returned for writing, so the file is
            // closed to others before it receives the password. DB_PASSWORD is the key tested for
            // a DATABASE_URL site too, since the password inside the URL is the secret.
            if (const auto mode = privateEnvMode(path, {{QStringLiteral("DB_PASSWORD"), login.password}}))
                ::chmod(QFile::encodeName(QFileInfo(path).canonicalFilePath()).constData(), *mode);
        }
        return changed;
    });
    if (!edited) return std::unexpected(edited.error());
    qCInfo(lcSites, "[PlixAI] %s",
           qUtf8Printable(QStringLiteral("The site ") + folderPath(siteFolder) + QStringLiteral(" now signs in to ") +
                          service.name + QStringLiteral(" as ") + login.name));
    return {};
}

SiteEnvFile::DatabaseResult useSiteDatabase(const QString& name, const QString& siteFolder, bool create,
                                            const QList<StoredService>& services) {
    // Finds which listed server the site uses now. Only a match there brings a new login with the
    // database; otherwise just the name in .env changes, and create is used only on that second
    // path.
    const auto current = SiteEnvFile::currentSelection(SiteServiceCategory::database, siteFolder, services);
    for (const StoredService& service : services) {
        // The site's present login reaches its present database only: the new one comes with its own.
        if (isDatabaseServer(service) && current == SiteEnvFile::CurrentSelection::service(service.idText()))
            return SiteEnvFile::createAndUseDatabase(service, name, siteFolder, services);
    }
    return SiteEnvFile::setDatabaseName(name, siteFolder, create);
}

SiteDatabaseLogins& SiteDatabaseLogins::shared() {
    static SiteDatabaseLogins instance;
    return instance;
}

// May be called repeatedly for one manager: the loop picks up services added meanwhile, follow()
// skips the known ones, and watched_ keeps the signals from being connected twice. Workers started
// from here hold the manager by reference, so it must outlive them.
void SiteDatabaseLogins::watch(ServicesManager& manager) {
    for (Service* service : manager.services()) follow(service, manager);
    if (watched_.contains(&manager)) return;
    watched_.insert(&manager);
    connect(&manager, &ServicesManager::servicesChanged, this, [this, &manager] {
        for (Service* service : manager.services()) follow(service, manager);
    });
    connect(&manager, &ServicesManager::localhostMysqlServiceChanged, this, [&manager] {
        const std::optional<StoredService> chosen =
            manager.localhostMysqlService(ServiceViewModel::shared().storedServices());
        if (!chosen) return;
        // Moved off the signal's thread because the function calls back to the main thread with
        // mainSync and waits for it.
        platform::dispatch::globalAsync([chosen, &manager] { pointPhpAtLocalhostServer(*chosen, manager); });
    });
}

// Only database servers are followed, each once. handleStart() relies on followed_ holding nothing
// but ExtraService objects.
void SiteDatabaseLogins::follow(Service* service, ServicesManager& manager) {
    auto* extra = qobject_cast<ExtraService*>(service);
    if (!extra || !isDatabaseServer(extra->storedService) || followed_.contains(service)) return;
    followed_.insert(service);
    // The object is already past its own destructor here, so the pointer serves only as a key and
    // must not be cast or read. Raising the flag lets a worker still waiting for this server stop.
    connect(service, &QObject::destroyed, this, [this, service] {
        followed_.remove(service);
        if (auto run = runs_.take(service)) *run = true;
    });
    // Each run is handled on a worker until its server answers; a server that ends first (one that refused to run)
    // ends that wait, which would otherwise outlast the quit and hold it on its worker.
    const auto handle = [this, extra, &manager] {
        // Each run has its own flag, shared with its worker. A restart raises the earlier flag
        // before replacing it, so the old worker cannot go on waiting beside the new one. It is
        // atomic because one thread sets it while another reads it.
        auto ended = std::make_shared<std::atomic<bool>>(false);
        if (auto earlier = runs_.value(extra)) *earlier = true;
        runs_.insert(extra, ended);
        // Copied here, as the worker may outlive the service object.
        const StoredService stored = extra->storedService;
        platform::dispatch::globalAsync([this, stored, &manager, ended] { handleStart(stored, manager, ended); });
    };
    connect(service, &Service::statusChanged, this, [this, extra, handle](ServiceStatus status) {
        if (status == ServiceStatus::active) return handle();
        if (auto run = runs_.value(extra)) *run = true;
    });
    // A service already running sends no status change, so its current run is handled now.
    if (service->status() == ServiceStatus::active) handle();
}

// The started server is only a fallback: the stored list and the user's setting are asked first,
// on the main thread. The socket name is appended without a slash, so configPath() has to end in
// one.
void pointPhpAtLocalhostServer(const StoredService& started, ServiceRestarter& restarter) {
    // "localhost" of PHP's MySQL clients is the chosen server's socket (its data folder's, as its launch names it),
    // whichever server started last; a server the list does not hold (a test's) stands for itself.
    std::optional<StoredService> chosen;
    platform::dispatch::mainSync([&] {
        chosen = localhostMysqlService(
            ServiceViewModel::shared().storedServices(),
            platform::UserDefaults::standard().string(localhostMysqlDefaultsKey).value_or(QString()));
    });
    if (!chosen) chosen = localhostMysqlService({started}, QString());
    if (chosen) pointPhpAtMysqlSocket(chosen->configPath() + QStringLiteral("mysql.sock"), restarter);
}

// Belongs on a worker, as it sleeps between attempts and waits on the main thread. A missing flag
// means the run is never cancelled. A cancelled run returns without emitting serviceHandled.
void SiteDatabaseLogins::handleStart(const StoredService& service, ServiceRestarter& restarter,
                                     std::shared_ptr<const std::atomic<bool>> ended) {
    const auto over = [&ended] { return ended && ended->load(); };
    if (over()) return;
    // PostgreSQL has no part in the MySQL socket PHP uses.
    if (service.type.rawValue != QLatin1String("postgresql")) pointPhpAtLocalhostServer(service, restarter);
    // The process runs before the server takes connections: the default database is asked for until it is there.
    const QString base = Paths::shared().baseDir;
    SiteEnvFile::DatabaseResult ready = std::unexpected(QString());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The pauses are 100, 200, 400, 800, 1600 and then 2000 ms. The deadline is tested after an
    // attempt, so at least one is made, and the last one can start shortly after the 60 seconds.
    for (auto pause = std::chrono::milliseconds(100);; pause = std::min(pause * 2, std::chrono::milliseconds(2000))) {
        ready = SiteEnvFile::createDatabase(QStringLiteral("quandor"), base, &service);
        // The tool sent nothing to a listener of another account; asking again would only meet it again.
        const bool foreign = !ready && ready.error().contains(QLatin1String("belongs to another account"));
        if (ready || foreign || std::chrono::steady_clock::now() > until) break;
        std::this_thread::sleep_for(pause);
        if (over()) return;
    }
    // A failure here is only logged; the sites are still gone through, and each reports its own
    // error.
    if (!ready)
        qCInfo(lcSites, "[PlixAI] %s",
               qUtf8Printable(service.name + QStringLiteral(": its default database and login could not be made: ") +
                              ready.error()));
    QStringList folders;
    if (siteFolders) {
        folders = siteFolders();
    } else {
        for (const auto& site : TessikSiteLoader().allSites()) folders << site->path();
    }
    // The database servers followed stand for every candidate a site's database lines can name.
    QList<StoredService> services;
    // followed_ is changed on the main thread, so the worker copies what it needs there instead of
    // walking the set itself.
    platform::dispatch::mainSync([&] {
        for (Service* each : std::as_const(followed_)) services << qobject_cast<ExtraService*>(each)->storedService;
    });
    // The service may have left the set meanwhile, or never been in it when this is called
    // directly. Without it no site could be matched to this server.
    if (!services.contains(service)) services << service;
    for (const QString& folder : folders) {
        const auto selection = SiteEnvFile::currentSelection(SiteServiceCategory::database, folder, services);
        // Sites that use another server, or none, are left alone.
        if (selection != SiteEnvFile::CurrentSelection::service(service.idText())) continue;
        // The login is moved first. Only if that succeeds, which includes having nothing to move,
        // is the site's database made sure of; one site's failure does not stop the next.
        if (auto moved = moveToSiteLogin(service, folder); !moved) {
            qCInfo(lcSites, "[PlixAI] %s",
                   qUtf8Printable(folderPath(folder) + QStringLiteral(" still signs in as the superuser of ") +
                                  service.name + QStringLiteral(": ") + moved.error()));
        } else if (auto made = ensureSiteDatabase(service, folder); !made) {
            qCInfo(lcSites, "[PlixAI] %s",
                   qUtf8Printable(folderPath(folder) + QStringLiteral(": its database could not be made: ") +
                                  made.error()));
        }
    }
    const QString id = service.idText();
    // Emitted on the main thread after all sites are done, even if some of them failed, so it
    // means handled and not succeeded.
    platform::dispatch::mainAsync([this, id] { emit serviceHandled(id); });
}

}  // namespace plix
