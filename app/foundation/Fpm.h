#pragma once
// The FPM pool of one PHP version as a managed service: php<digits>-fpm of the bin folder in the foreground with
// the version's pool file and php.ini, in a process group of its own.
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "app/foundation/Services.h"

namespace platform {
class Task;
}

namespace plix {

class Fpm : public Service {
    Q_OBJECT
public:
    // "FPM-8.4", or "FPM-8.4 (Debug)" for the debug pool.
    explicit Fpm(QString phpVersion, bool debug = false, QObject* parent = nullptr);
    ~Fpm() override;

    const QString phpVersion;
    const bool debug;

    QString executablePath() const;
    // Where the pool's master records its process number: <base>/Log/php<digits>-fpm[-debug].pid.
    QString pidFilePath() const;
    QStringList arguments() const;
    // The running pool's process number, 0 when none runs.
    int processIdentifier() const;

    // Launches the pool unless it runs, after ending a pool left running by an earlier run (its PID file names
    // it); active once launched, inactive (error on a failure status) when it ends.
    void start();
    // SIGTERM to the pool's group, SIGKILL after the grace period; returns once the pool has ended.
    void stop() override;
    // Stops the pool (force: SIGKILL at once) and starts it again.
    void restart(bool force);

private:
    void stopWithin(int graceMilliseconds);

    std::shared_ptr<platform::Task> task_;
};

// Set by the site model: the PHP versions that sites are isolated to.
inline std::function<QStringList()> isolatedSitePhpVersions;

// The installed versions of the catalogue that are the global version ("activeVersion") or isolated for a site.
QStringList phpVersionsInUse();

}  // namespace plix
