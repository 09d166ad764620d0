#include "app/services/Fpm.h"

#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

#include "app/foundation/AppState.h"
#include "app/base/Paths.h"
#include "app/php/records/PhpConfiguration.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "app/foundation/ServiceSignals.h"
#include "app/services/LocalPortProbes.h"
#include "app/services/ServicesManager.h"
#include "platform/defaults/UserDefaults.h"
#include "app/services/Logging.h"

namespace plix {

namespace {

QString digitsOf(const QString& version) {
    QString digits = version;
    return digits.remove(QLatin1Char('.'));
}

QString quoted(const QString& path) { return QLatin1Char('"') + path + QLatin1Char('"'); }

bool opensAsFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly);
}

}  // namespace

FpmPaths fpmPaths(const QString& version, bool debug) {
    const QString base = Paths::shared().baseDir;
    FpmPaths paths;
    paths.version = version;
    paths.digits = digitsOf(version);
    paths.executable = Paths::ensuredFolder(QStringLiteral("bin"), base) + "php" + paths.digits + "-fpm";
    const QString fpmFolder =
        Paths::ensuredFolder(QStringLiteral("fpm"), Paths::ensuredFolder(QStringLiteral("config"), base));
    paths.poolFile = fpmFolder + version + (debug ? "-fpm-debug.conf" : "-fpm.conf");
    const QString versionFolder =
        Paths::ensuredFolder(paths.digits, Paths::ensuredFolder(QStringLiteral("php"), base + "/config"));
    if (debug) {
        // The debugger's settings are the ini file; the version's php.ini comes in through the scan folder.
        paths.iniFile = Paths::ensuredFolder(QStringLiteral("debug"), versionFolder) + "debug.ini";
        paths.scanFolder = versionFolder;
    } else {
        paths.iniFile = versionFolder + "php.ini";
        // The version's own php.ini is optional: the shared one stands in.
        if (!QFileInfo::exists(paths.iniFile)) paths.iniFile = base + "/config/php/php.ini";
        // The php.ini is the ini file here, so the scan folder must not hold it: PHP would read it twice (every
        // extension line of it loaded again, with a warning at each start). Further ini files of the user go there.
        paths.scanFolder = Paths::ensuredFolder(QStringLiteral("conf.d"), versionFolder);
    }
    paths.socket = base + (debug ? "/plix-debug" : "/plix") + paths.digits + ".sock";
    // The pools' error logs live there; FPM refuses to start without the folder.
    Paths::ensuredFolder(QStringLiteral("Log"), base);
    return paths;
}

QString fpmCommand(const FpmPaths& paths) {
    QString command = quoted(paths.executable) + " -F -O -c " + quoted(paths.iniFile) + " -y " + quoted(paths.poolFile);
    // The pool runs as the user named in its file, the application's own; for root that is root, whose workers FPM
    // refuses ("please specify user and group other than root") unless -R says it is meant. Only then is it added.
    if (::geteuid() == 0) command += QStringLiteral(" -R");
    return command;
}

QMap<QString, QString> fpmEnvironment(const FpmPaths& paths) {
    // The empty first element keeps the PHP build's own scan folder: the distribution's PHP loads its shared
    // extensions (opcache, mbstring, ...) from there, and the version's folder comes after it to override.
    return {{QStringLiteral("PHP_INI_SCAN_DIR"), QLatin1Char(':') + paths.scanFolder},
            {QStringLiteral("OBJC_DISABLE_INITIALIZE_FORK_SAFETY"), QStringLiteral("YES")}};
}

Fpm::Fpm(QString version, QObject* parent)
    : Service("FPM-" + version, parent), phpVersion(std::move(version)), phpBinary("php" + digitsOf(phpVersion)) {
    // The whole pool path, not only its tail below the base folder: another base folder's pools (another user's,
    // or a test's) must never match.
    processName = fpmPaths(phpVersion, false).poolFile;
}

QString Fpm::expectedExecutable() const { return fpmPaths(phpVersion, false).executable; }

qint64 Fpm::processIdentifier() const {
    return process->isRunning() && process->task ? process->task->processIdentifier() : 0;
}

void Fpm::launch() {
    const QString pool = fpmPaths(phpVersion, false).poolFile;
    if (!opensAsFile(pool)) PhpConfiguration::writeFpmConfig(phpVersion);
    const FpmPaths paths = fpmPaths(phpVersion, false);
    launchCheckingStaleSocket(fpmCommand(paths), fpmEnvironment(paths));
}

void Fpm::launchCheckingStaleSocket(const QString& command, const QMap<QString, QString>& environment) {
    const QString socket = fpmPaths(phpVersion, false).socket;
    if (!QFileInfo(socket).exists() && !QFileInfo(socket).isSymLink()) {
        runPool(command, environment);
        return;
    }
    qCInfo(lcServices).noquote() << "FPM " + phpVersion + ": stale socket at " + socket + ", cleaning up before start";
    // A master of this pool file left running holds the socket; its name carries the full pool path.
    const quint64 request = startRequest();
    killProcessesByName({processName}, [self = QPointer<Fpm>(this), socket, command, environment, request] {
        QFile::remove(socket);
        if (self && request == self->startRequest()) self->runPool(command, environment);
    });
}

void Fpm::runPool(const QString& command, const QMap<QString, QString>& environment) {
    if (auto ran = process->run(command, false, environment); !ran) {
        qCInfo(lcServices).noquote() << "Failed to start " + name + ": " + ran.error().message;
    }
    writePidFile();
    ensureDebugServiceIsRunning();
}

void Fpm::restart(bool force) {
    Service::restart(force);
    // The debug pool reads the same configuration (the dump capture's settings among it): a restart of the pool is
    // one of both. One that does not run is started by the pool's launch.
    if (Service* debug = ServicesManager::shared().firstServiceNamed(name + QStringLiteral(" (Debug)"));
        debug && debug->process->isRunning())
        debug->restart(force);
}

void Fpm::ensureDebugServiceIsRunning() {
    auto& manager = ServicesManager::shared();
    const QString debugName = name + QStringLiteral(" (Debug)");
    if (Service* registered = manager.firstServiceNamed(debugName)) {
        registered->start();
        return;
    }
    auto* debug = new DebugFpm(phpVersion);
    debug->clearLogs();
    debug->killStaleProcessThenLaunch();
    manager.appendService(debug);
}

void Fpm::stop() {
    cancelPendingLaunch();
    process->forceStop([] {});
    if (Service* debug = ServicesManager::shared().firstServiceNamed(name + QStringLiteral(" (Debug)"))) {
        debug->cancelPendingLaunch();
        debug->process->forceStop([] {});
    }
}

QString Fpm::activePhpVersion() {
    const QVariant stored = platform::UserDefaults::standard().object(QStringLiteral("activeVersion"));
    if (stored.typeId() == QMetaType::QString) return stored.toString();
    return RuntimeCatalogue::preferredPhpVersion();
}

DebugFpm::DebugFpm(QString version, QObject* parent)
    : Service("FPM-" + version + " (Debug)", parent),
      appState(AppState::shared()),
      phpVersion(std::move(version)),
      phpBinary("php" + digitsOf(phpVersion)) {}

bool DebugFpm::isVisible() const { return appState.optionKeyPressed(); }

QString DebugFpm::expectedExecutable() const { return fpmPaths(phpVersion, true).executable; }

void DebugFpm::launch() {
    FpmPaths paths = fpmPaths(phpVersion, true);
    if (!opensAsFile(paths.poolFile)) PhpConfiguration::writeDebugFpmConfig(phpVersion);
    if (!opensAsFile(paths.iniFile)) PhpConfiguration::writeXdebugConfig(phpVersion);
    if (auto ran = process->run(fpmCommand(paths), false, fpmEnvironment(paths)); !ran) {
        qCInfo(lcServices).noquote() << "Failed to start " + name + ": " + ran.error().message;
    }
    writePidFile();
}

namespace {

// The versions whose pool marker ("plix_sock_" and the digits) a file of the site tool's web-server folder names.
// A file that cannot be opened is passed over and the rest are read, each up to its first MiB; a missing folder
// names none.
QSet<QString> versionsNamedBySiteConfigurations() {
    const QString folder = Paths::shared().baseDir + QStringLiteral("/config/tessik/Nginx");
    QSet<QString> named;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo& info : files) {
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QString text = QString::fromUtf8(file.read(1 << 20));
        for (const PhpVersion* version : RuntimeCatalogue::phpVersions()) {
            const QRegularExpression marker(QStringLiteral("plix_sock_") + version->digits() +
                                            QStringLiteral("(?![0-9])"));
            if (marker.match(text).hasMatch()) named.insert(version->version());
        }
    }
    return named;
}

}  // namespace

QStringList phpVersionsInUse(const QStringList& isolatedSiteVersions) {
    QSet<QString> wanted = versionsNamedBySiteConfigurations();
    wanted.insert(Fpm::activePhpVersion());
    // The site tool here points an isolated site at its pool's socket path, so the sites say which they use too.
    for (const QString& version : isolatedSiteVersions) wanted.insert(version);
    QStringList inUse;
    for (const PhpVersion* version : RuntimeCatalogue::phpVersions()) {
        if (version->isInstalled() && wanted.contains(version->version())) inUse << version->version();
    }
    return inUse;
}

QStringList phpVersionsForSetup() {
    QSet<QString> wanted = versionsNamedBySiteConfigurations();
    wanted.insert(QStringLiteral("8.5"));
    QStringList versions;
    for (const PhpVersion* version : RuntimeCatalogue::phpVersions()) {
        if (wanted.contains(version->version())) versions << version->version();
    }
    return versions;
}

namespace {

QStringList silentPools(const QStringList& versions) {
    QStringList silent;
    for (const QString& version : versions) {
        const auto* pool =
            qobject_cast<Fpm*>(ServicesManager::shared().firstServiceNamed(QStringLiteral("FPM-") + version));
        if (!pool) continue;
        // A restart's old run may still hold the socket until its end.
        const bool current = pool->process->isRunning() && !pool->process->endExpected();
        if (!current || !isUnixSocketAccepting(fpmPaths(version, false).socket)) silent << version;
    }
    return silent;
}

}  // namespace

void whenPoolsAnswer(const QStringList& versions, std::chrono::milliseconds limit,
                     std::function<void(const QStringList& silent)> done) {
    auto* timer = new QTimer;
    timer->setInterval(std::chrono::milliseconds(20));
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    const auto check = [timer, versions, limit, clock, done = std::move(done)] {
        const QStringList silent = silentPools(versions);
        if (!silent.isEmpty() && std::chrono::milliseconds(clock->elapsed()) < limit) return;
        timer->stop();
        timer->deleteLater();
        done(silent);
    };
    QObject::connect(timer, &QTimer::timeout, timer, check);
    timer->start();
}

}  // namespace plix
