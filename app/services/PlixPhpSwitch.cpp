// Making one PHP version the global one: its pool runs, pools nothing uses are retired, the links point at it.
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <utility>

#include "app/foundation/Analytics.h"
#include "app/base/Paths.h"
#include "app/php/records/PhpConfiguration.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "app/services/Fpm.h"
#include "app/services/ServicesManager.h"
#include "platform/defaults/UserDefaults.h"
#include "app/services/Logging.h"

namespace plix {

namespace {

// Replaces whatever is at link (a file, a link, a dangling link) by a symbolic link to target, in one rename, so
// that a request never finds the link missing; one that leads there already stays.
bool relink(const QString& link, const QString& target, QString* error) {
    const QByteArray path = QFile::encodeName(link);
    char stored[4096];
    const ssize_t length = ::readlink(path.constData(), stored, sizeof stored);
    if (length >= 0 && QByteArray(stored, length) == QFile::encodeName(target)) return true;
    // A folder there is not replaced.
    if (struct stat found{}; ::lstat(path.constData(), &found) == 0 && S_ISDIR(found.st_mode)) {
        *error = QString::fromLocal8Bit(std::strerror(EEXIST));
        return false;
    }
    const QByteArray temporary = path + ".new";
    ::unlink(temporary.constData());
    if (::symlink(QFile::encodeName(target).constData(), temporary.constData()) == 0 &&
        ::rename(temporary.constData(), path.constData()) == 0)
        return true;
    *error = QString::fromLocal8Bit(std::strerror(errno));
    ::unlink(temporary.constData());
    return false;
}

}  // namespace

bool PhpConfiguration::linkGlobalPhpSockets() {
    const QString version = Fpm::activePhpVersion();
    bool installed = false;
    for (const PhpVersion* candidate : RuntimeCatalogue::phpVersions())
        installed = installed || (candidate->version() == version && candidate->isInstalled());
    if (!installed) return false;
    // A start without a stored version (one the onboarding did not run) still serves this one: the tray icon
    // and the PHP page show what the sockets point at.
    auto& defaults = platform::UserDefaults::standard();
    if (defaults.object(QStringLiteral("activeVersion")).typeId() != QMetaType::QString)
        defaults.set(QStringLiteral("activeVersion"), version);
    const QString base = Paths::shared().baseDir;
    const QString digits = QString(version).remove(QLatin1Char('.'));
    // The commands of the active version by their plain names, as the version switch leaves them.
    for (const auto& [name, target] :
         {std::pair{QStringLiteral("php"), QStringLiteral("php") + digits},
          std::pair{QStringLiteral("php-fpm"), QStringLiteral("php") + digits + QStringLiteral("-fpm")}}) {
        const QString link = base + QStringLiteral("/bin/") + name;
        if (QFileInfo(link).isSymLink() && QFileInfo(link).symLinkTarget() == base + QStringLiteral("/bin/") + target)
            continue;
        if (QString error; !relink(link, base + QStringLiteral("/bin/") + target, &error))
            qCInfo(lcServices).noquote() << QStringLiteral("Unable to create symbolic link ") + link +
                                                QStringLiteral(": ") + error;
    }
    bool changed = false;
    for (const QString& name : {QStringLiteral("plix"), QStringLiteral("plix-debug")}) {
        const QString link = base + QLatin1Char('/') + name + QStringLiteral(".sock");
        // Beside the link, as the switch names it (see pointLinksAt).
        const QString socket = name + QString(version).remove(QLatin1Char('.')) + QStringLiteral(".sock");
        if (QFileInfo(link).isSymLink() && QFileInfo(link).symLinkTarget() == base + QLatin1Char('/') + socket) {
            // One an earlier version made by the socket's whole path leads there too: it is named anew, unsaid.
            QString unused;
            relink(link, socket, &unused);
            continue;
        }
        QString error;
        if (!relink(link, socket, &error)) {
            qCInfo(lcServices).noquote() << QStringLiteral("Unable to create symbolic link ") + link +
                                                QStringLiteral(": ") + error;
            continue;
        }
        changed = true;
    }
    if (changed)
        qCInfo(lcServices).noquote() << QStringLiteral("Pointed plix.sock and plix-debug.sock at PHP ") + version;
    return changed;
}

namespace {

void recordChoice(const QString& version) {
    AnalyticsClient::shared().capture(QStringLiteral("use_php"), {{QStringLiteral("version"), version}});
    AnalyticsClient::shared().flush();
    platform::UserDefaults::standard().set(QStringLiteral("activeVersion"), version);
}

void pointLinksAt(const QString& version) {
    const QString base = Paths::shared().baseDir;
    const QString digits = QString(version).remove(QLatin1Char('.'));
    // A socket's link names its socket beside it: nginx follows the link at every PHP request, and a name beside
    // the link costs the kernel one more step where the whole path would be walked again.
    const struct {
        QString link, target;
        const char* failure;
    } links[] = {
        {base + "/bin/php", base + "/bin/php" + digits, "Unable to create symbolic link for PHP"},
        {base + "/bin/php-fpm", base + "/bin/php" + digits + "-fpm", "Unable to create symbolic link for PHP"},
        {base + "/plix.sock", "plix" + digits + ".sock", "Unable to create symbolic link"},
        {base + "/plix-debug.sock", "plix-debug" + digits + ".sock", "Unable to create symbolic link"},
    };
    for (const auto& [link, target, failure] : links) {
        QString error;
        if (relink(link, target, &error)) continue;
        qCInfo(lcServices, "%s", failure);
        qCInfo(lcServices).noquote() << error;
    }
}

bool installed(const QString& version) {
    for (const PhpVersion* candidate : RuntimeCatalogue::phpVersions())
        if (candidate->version() == version) return candidate->isInstalled();
    return false;
}

}  // namespace

void PhpConfiguration::usePhpVersion(const QString& version) {
    recordChoice(version);

    auto& manager = ServicesManager::shared();
    const QString serviceName = "FPM-" + version;
    if (Service* running = manager.firstServiceNamed(serviceName)) {
        running->restart(false);
    } else if (!installed(version)) {
        // Its FPM program is not there: a pool would only fail to start.
        qCInfo(lcServices).noquote() << "PHP " + version + " is not installed: no pool is started for it";
    } else {
        qCInfo(lcServices).noquote() << "Service " + serviceName + " is not running...adding it now";
        auto* fpm = new Fpm(version);
        manager.appendService(fpm);
        fpm->start();
    }

    // Only pools the list holds are retired: a version that never ran has nothing to stop.
    const QStringList inUse = phpVersionsInUse(manager.parts().isolatedSitePhpVersions());
    for (const PhpVersion* candidate : RuntimeCatalogue::phpVersions()) {
        if (inUse.contains(candidate->version())) continue;
        for (const QString& name : {"FPM-" + candidate->version(), "FPM-" + candidate->version() + " (Debug)"})
            if (manager.firstServiceNamed(name)) manager.removeService(name);
    }

    pointLinksAt(version);
}

void PhpConfiguration::recordGlobalPhpVersion(const QString& version) {
    recordChoice(version);
    pointLinksAt(version);
}

}  // namespace plix
