#include "app/newsite/SitesSettings.h"

#include <QDir>
#include <QFileInfo>

#include "app/foundation/Paths.h"
#include "app/foundation/TessikConfig.h"
#include "app/newsite/RepositoryCloner.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {

namespace {

QString withoutTrailingSlash(QString path) {
    while (path.size() > 1 && path.endsWith('/')) path.chop(1);
    return path;
}

QString withTrailingSlash(QString path) {
    if (!path.endsWith('/')) path += '/';
    return path;
}

}  // namespace

QString defaultProjectsFolder() {
    const QString sites = withoutTrailingSlash(Paths::sitesPath());
    const TessikConfig config = TessikConfig::load();
    for (const QString& path : config.paths)
        if (withoutTrailingSlash(path) == sites) return withTrailingSlash(sites);
    const QString ownSites = withoutTrailingSlash(TessikConfig::folder() + QStringLiteral("Sites"));
    for (const QString& path : config.paths) {
        const QString folder = withoutTrailingSlash(path);
        if (folder != ownSites && QFileInfo(folder).isDir()) return withTrailingSlash(folder);
    }
    return withTrailingSlash(Paths::ensureSitesDirectory(sites));
}

QString nextFreeFolderName(const QString& base, const QString& parentFolder) {
    const QString parent = withTrailingSlash(parentFolder);
    // A dangling link takes the name as well: exists() alone would follow it.
    const auto taken = [&](const QString& name) {
        const QFileInfo info(parent + name);
        return info.exists() || info.isSymLink();
    };
    if (!taken(base)) return base;
    for (int n = 2;; ++n) {
        const QString candidate = base + QLatin1Char('-') + QString::number(n);
        if (!taken(candidate)) return candidate;
    }
}

void recordPromptHistory(const QString& prompt, platform::UserDefaults& defaults) {
    if (prompt.isEmpty()) return;
    QStringList history = defaults.stringList(QLatin1String(promptHistoryDefaultsKey)).value_or(QStringList());
    history.removeAll(prompt);
    history.prepend(prompt);
    if (history.size() > promptHistoryLimit) history = history.mid(0, promptHistoryLimit);
    defaults.set(QLatin1String(promptHistoryDefaultsKey), history);
}

bool looksLikeRepositoryURL(const QString& text) {
    const QString trimmed = text.trimmed();
    if (!trimmed.contains(QLatin1String("://")) && !trimmed.startsWith(QLatin1String("git@"))) return false;
    return RepositoryCloner::normalizedRepositoryURL(trimmed).has_value();
}

std::optional<QString> databaseKind(const QString& serviceType) {
    if (serviceType == QLatin1String("mysql")) return QStringLiteral("mysql");
    if (serviceType == QLatin1String("mariadb")) return QStringLiteral("mariadb");
    if (serviceType == QLatin1String("postgresql")) return QStringLiteral("pgsql");
    return std::nullopt;
}

std::optional<QString> preferredDefaultModel(const QList<ModelPickerEntry>& entries,
                                             const std::optional<QString>& currentDefault, const QString& providerId) {
    if (currentDefault)
        for (const ModelPickerEntry& entry : entries)
            if (entry.id == *currentDefault && !entry.free) return std::nullopt;
    for (const ModelPickerEntry& entry : entries)
        if (entry.providerId == providerId && !entry.free) return entry.id;
    return std::nullopt;
}

QString preferredBuildModelId(const QList<ModelPickerEntry>& entries) {
    for (const ModelPickerEntry& entry : entries)
        if (!entry.free) return entry.id;
    return entries.isEmpty() ? QString() : entries.first().id;
}

}  // namespace plix
