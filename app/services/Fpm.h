#pragma once
// The PHP-FPM pool of one PHP version, and beside it the debug pool of the same version with the debugger loaded.
// Both run php<digits>-fpm of the bin folder in the foreground through their own runner.
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

#include "app/services/Service.h"

namespace plix {

class AppState;

// The file names and command of one pool, shared by both kinds.
struct FpmPaths {
    QString version;  // 8.4
    QString digits;  // 84
    QString executable;
    QString poolFile;
    QString iniFile;
    QString scanFolder;
    QString socket;
};
FpmPaths fpmPaths(const QString& version, bool debug);
// "<exe>" -F -O -c "<ini>" -y "<pool>", with -R when running as root (FPM refuses root without it).
QString fpmCommand(const FpmPaths& paths);
// Exactly PHP_INI_SCAN_DIR (":" and the scan folder: the version's conf.d/ for the pool, the version's folder with
// its php.ini for the debug pool) and OBJC_DISABLE_INITIALIZE_FORK_SAFETY: the whole environment of the pool.
QMap<QString, QString> fpmEnvironment(const FpmPaths& paths);

class Fpm : public Service {
    Q_OBJECT
public:
    explicit Fpm(QString phpVersion, QObject* parent = nullptr);

    const QString phpVersion;  // 8.4
    const QString phpBinary;  // php84

    void launch() override;
    // Stops the pool and its registered debug pool.
    void stop() override;
    // Restarts the pool and its debug pool, when that runs.
    void restart(bool force) override;
    QString expectedExecutable() const override;

    // The stale-socket check, then the start proper.
    void launchCheckingStaleSocket(const QString& command, const QMap<QString, QString>& environment);
    // The debug pool of the same version runs and is registered.
    void ensureDebugServiceIsRunning();

    // The running master's process number, 0 when none runs.
    qint64 processIdentifier() const;

    // "activeVersion" when it is text, else the preferred version.
    static QString activePhpVersion();

private:
    void runPool(const QString& command, const QMap<QString, QString>& environment);
};

class DebugFpm : public Service {
    Q_OBJECT
public:
    explicit DebugFpm(QString phpVersion, QObject* parent = nullptr);

    AppState& appState;
    const QString phpVersion;
    const QString phpBinary;

    // Listed only while the Option key is held.
    bool isVisible() const override;
    void launch() override;
    QString expectedExecutable() const override;
};

// The installed supported versions, newest first, that a file of the site tool's web-server folder names by its
// pool marker ("plix_sock_84"), that a site is isolated to (isolatedSiteVersions, the services' part), or that are
// active (Fpm::activePhpVersion).
QStringList phpVersionsInUse(const QStringList& isolatedSiteVersions);
// For onboarding: the supported versions (installed or not) the site configurations name, and 8.5.
QStringList phpVersionsForSetup();

// On the main thread: done, once the pool of every version runs its latest start (not a run that is being ended)
// and accepts on its socket, or once the limit has passed, with the versions whose pool did not answer by then. A
// version the services list has no FPM pool of is not waited for.
void whenPoolsAnswer(const QStringList& versions, std::chrono::milliseconds limit,
                     std::function<void(const QStringList& silent)> done);

}  // namespace plix
