#include "app/sites/drivers/AppServerSite.h"

#include <QFile>
#include <QRegularExpression>

#include "app/sites/drivers/PathChecks.h"

namespace plix {
namespace {

std::optional<QString> readUtf8(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (!QUtf8StringView(bytes).isValidUtf8()) return std::nullopt;
    return QString::fromUtf8(bytes);
}

using drivers::exists;
using drivers::isFolder;

}  // namespace

bool RustAppServerDriver::manifestNamesFramework(const QString& text) {
    static const QRegularExpression patterns[] = {
        QRegularExpression(QStringLiteral(R"(^[ \t]*["']?quandor-rust["']?[ \t]*[=.])"),
                           QRegularExpression::MultilineOption),
        QRegularExpression(QStringLiteral(R"(^[ \t]*\[[^\]#]*dependencies\.["']?quandor-rust["']?[ \t]*\])"),
                           QRegularExpression::MultilineOption),
        QRegularExpression(QStringLiteral(R"(^[^#\n]*\bpackage[ \t]*=[ \t]*["']quandor-rust["'])"),
                           QRegularExpression::MultilineOption),
    };
    for (const auto& pattern : patterns)
        if (pattern.match(text).hasMatch()) return true;
    return false;
}

bool RustAppServerDriver::matches(const QString& directory) const {
    auto manifest = readUtf8(directory + "/Cargo.toml");
    return manifest && manifestNamesFramework(*manifest);
}

bool GoAppServerDriver::matches(const QString& directory) const {
    static const QRegularExpression pattern(
        QStringLiteral("^[ \\t]*(require[ \\t]+)?") + QRegularExpression::escape(frameworkModulePath) + " ",
        QRegularExpression::MultilineOption);
    auto module = readUtf8(directory + "/go.mod");
    return module && pattern.match(*module).hasMatch();
}

const QStringList& AppServerSite::phpMarkers() {
    static const QStringList markers{QStringLiteral("tolvane"), QStringLiteral("index.php"),
                                     QStringLiteral("public/index.php")};
    return markers;
}

bool AppServerSite::hasPhpMarker(const QString& directory) {
    for (const auto& marker : phpMarkers())
        if (exists(directory + "/" + marker)) return true;
    return false;
}

ConfiguredAppServerDriver::ConfiguredAppServerDriver(AppServerConfig config, QString directory,
                                                     std::shared_ptr<const AppServerDriver> base)
    : config(std::move(config)), directory(std::move(directory)), base(std::move(base)) {}

bool AppServerSite::hasSameSetup(const AppServerSite& other) const {
    return directory == other.directory && config == other.config && driver && other.driver &&
           driver->name() == other.driver->name();
}

AppServerDrivers AppServerSite::defaultDrivers() {
    return {std::make_shared<RustAppServerDriver>(), std::make_shared<GoAppServerDriver>()};
}

QStringList AppServerSite::allMarkers() {
    QStringList markers;
    for (const auto& driver : defaultDrivers()) markers << driver->markers();
    markers.removeDuplicates();
    markers.sort();
    return markers;
}

std::optional<AppServerSite> AppServerSite::make(const QString& directory, const std::optional<AppServerConfig>& config,
                                                 const AppServerDrivers& drivers) {
    if (!config) {
        auto driver = matchDriver(directory, drivers);
        if (!driver) return std::nullopt;
        return AppServerSite{std::move(driver), directory, std::nullopt};
    }
    const QString appFolder = config->path ? directory + "/" + *config->path : directory;
    std::shared_ptr<const AppServerDriver> base;
    for (const auto& driver : drivers) {
        for (const auto& marker : driver->markers())
            if (exists(appFolder + "/" + marker)) {
                base = driver;
                break;
            }
        if (base) break;
    }
    return AppServerSite{std::make_shared<ConfiguredAppServerDriver>(*config, appFolder, std::move(base)), appFolder,
                         config};
}

std::shared_ptr<const AppServerDriver> AppServerSite::matchDriver(const QString& directory,
                                                                  const AppServerDrivers& drivers) {
    if (hasPhpMarker(directory)) return nullptr;
    for (const auto& driver : drivers)
        if (driver->matches(directory)) return driver;
    return nullptr;
}

std::optional<AppServerSite> AppServerSite::lookup(const QString& name, const QStringList& parkedFolders) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains('/') ||
        name.contains('\\') || name.contains(QChar(0)))
        return std::nullopt;
    for (const auto& parked : parkedFolders) {
        QString folder = parked;
        if (!folder.endsWith('/')) folder += '/';
        folder += name;
        if (!isFolder(folder)) continue;
        return make(folder, AppServerConfig::read(folder));
    }
    return std::nullopt;
}

}  // namespace plix
