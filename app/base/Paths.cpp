#include "app/base/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PlixBuildInfo.h"
#include "platform/defaults/UserDefaults.h"
#include "app/base/Logging.h"

namespace plix {
namespace {

QString loginName() {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name) return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER");
}

// The user's data folder stands in for Application Support.
QString applicationSupportDir() {
    QString dir = qEnvironmentVariable("XDG_DATA_HOME");
    if (dir.isEmpty()) dir = QDir::homePath() + "/.local/share";
    if (!QDir().mkpath(dir)) qFatal("The user's data folder %s cannot be created", qPrintable(dir));
    return QDir::cleanPath(dir);
}

[[noreturn]] void brokenInstallation(const QString& what) {
    qFatal("Broken installation: missing resource %s", qPrintable(what));
}

}  // namespace

Paths::Paths(QString base, QString user) : baseDir(std::move(base)), userName(std::move(user)) {}

namespace {

// Set on first use; tests clear it (below).
std::mutex sharedPathsLock;
std::atomic<const Paths*> sharedPaths{nullptr};

}  // namespace

const Paths& Paths::shared() {
    if (const Paths* paths = sharedPaths.load(std::memory_order_acquire)) return *paths;
    std::lock_guard guard(sharedPathsLock);
    if (const Paths* paths = sharedPaths.load(std::memory_order_relaxed)) return *paths;
    QString user = loginName();
    QString support = applicationSupportDir();
    static_assert(sizeof(PLIX_DISPLAY_NAME) > 1, "the display name must not be empty");
    QString base = support + "/" + QStringLiteral(PLIX_DISPLAY_NAME);
    ensureBaseFolder(base);
    const Paths* paths = new Paths(base, user);
    sharedPaths.store(paths, std::memory_order_release);
    return *paths;
}

void Paths::ensureBaseFolder(const QString& base) {
    const QByteArray path = base.toLocal8Bit();
    if (!QFileInfo::exists(base) && ::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        qCInfo(lcBase, "Could not create the folder %s", qPrintable(base));
        return;
    }
    struct stat info {};
    if (::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
        (info.st_mode & 0077) != 0) {
        ::chmod(path.constData(), 0700);
    }
}

QString Paths::ensuredFolder(const QString& name, const QString& parent) {
    QString path = parent;
    if (!path.endsWith('/')) path += '/';
    path += name + '/';
    QFileInfo info(path);
    if (!(info.exists() && info.isDir()) && !QDir().mkpath(path)) {
        QString reason = info.exists() ? QStringLiteral("A file with the same name already exists.")
                                       : QStringLiteral("The folder could not be created.");
        qCWarning(lcBase, "[EnsuredFolder] Could not create %s: %s", qPrintable(path), qPrintable(reason));
    }
    return path;
}

QString Paths::sitesPath() {
    if (auto stored = platform::UserDefaults::standard().string(QStringLiteral("plix_sites_path"))) return *stored;
    return QDir::homePath() + "/Plix";
}

QString Paths::ensureSitesDirectory(const std::optional<QString>& path) {
    QString target = path.value_or(sitesPath());
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) return target;
    // The projects' .env files hold passwords: a folder Plix makes is the user's alone. One the user made stays.
    const QString parent = QFileInfo(QDir::cleanPath(target)).absolutePath();
    if (!QDir().mkpath(parent) || (::mkdir(QFile::encodeName(target).constData(), 0700) != 0 && errno != EEXIST)) {
        qCInfo(lcBase, "Error creating sites directory: could not create %s", qPrintable(target));
    }
    return target;
}

QString Paths::resourcesDir() {
    if (QString overridden = qEnvironmentVariable("PLIX_RESOURCES_DIR"); !overridden.isEmpty()) return overridden;
    // An installed binary finds share/plix beside its bin folder; a build-tree binary uses the source tree.
    QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    QString installed = QFileInfo(exe).absolutePath() + "/../share/plix";
    if (QFileInfo(installed).isDir()) return QDir::cleanPath(installed);
    return QStringLiteral(PLIX_SOURCE_RESOURCES_DIR);
}

QString Paths::appResourcePath(const QString& fileName) {
    QString path = resourcesDir() + "/" + fileName;
    if (fileName.isEmpty() || !QFileInfo::exists(path)) brokenInstallation(fileName);
    return path;
}

QString Paths::tessikScriptPath(const QString& scriptName) {
    QString path = resourcesDir() + "/tessik/" + scriptName + ".php";
    if (scriptName.isEmpty() || !QFileInfo::exists(path)) brokenInstallation("tessik/" + scriptName + ".php");
    return path;
}

QString Paths::siteServerScriptPath() { return tessikScriptPath(QStringLiteral("server")); }

QString Paths::apiPageSocketPath() { return shared().baseDir + QStringLiteral("/run/api-pages.sock"); }

QString Paths::dumpLoaderPath() { return resourcesDir() + QStringLiteral("/tessik/dump-loader.php"); }

QString Paths::dumpLoaderScriptPath() { return tessikScriptPath(QStringLiteral("dump-loader")); }

void Filesystem::copyExecutable(const QString& source, const QString& fileName, const QString& targetFolder) {
    QString target = targetFolder;
    if (!target.endsWith('/')) target += '/';
    target += fileName;
    if (!QFileInfo(targetFolder).isDir() && !QDir().mkpath(targetFolder)) return;
    // Written aside and renamed over the old one: a shell or the application running the tool meanwhile finds
    // either the old or the new program, never none or half of one.
    static std::atomic<unsigned> copies{0};
    const QString aside = targetFolder + (targetFolder.endsWith('/') ? QString() : QStringLiteral("/")) + '.' +
                          fileName + '.' + QString::number(::getpid()) + '.' + QString::number(copies++);
    QFile::remove(aside);
    if (!QFile::copy(source, aside)) return;
    if (!QFile::setPermissions(aside, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                          QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther) ||
        ::rename(QFile::encodeName(aside).constData(), QFile::encodeName(target).constData()) != 0)
        QFile::remove(aside);
}

QString withoutTrailingSlash(QString path) {
    while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
    return path;
}

}  // namespace plix

// The test mains call this, when it is linked in, around each test: the next shared() reads the environment again,
// so every test gets the folders of its own. The old record stays allocated: a caller may still hold a reference.
extern "C" void plix_test_forget_shared_paths() {
    std::lock_guard guard(plix::sharedPathsLock);
    plix::sharedPaths.store(nullptr, std::memory_order_release);
}
