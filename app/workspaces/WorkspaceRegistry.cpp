#include "app/workspaces/WorkspaceRegistry.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/foundation/Paths.h"

namespace plix {

QString WorkspaceRegistry::filePath() {
    const QString config = Paths::ensuredFolder(QStringLiteral("config"), Paths::shared().baseDir);
    return Paths::ensuredFolder(QStringLiteral("tessik"), config) + QStringLiteral("workspaces.json");
}

std::optional<QList<SiteWorkspace>> WorkspaceRegistry::load() {
    QFile file(filePath());
    if (!file.exists()) return QList<SiteWorkspace>{};
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // The registry is a short list; anything this large is not one.
    if (file.size() > 16 * 1024 * 1024) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonValue list = document.object().value(QStringLiteral("workspaces"));
    if (!list.isArray()) return std::nullopt;
    QList<SiteWorkspace> records;
    for (const QJsonValue& entry : list.toArray()) {
        const QJsonObject record = entry.toObject();
        const QJsonValue site = record.value(QStringLiteral("site"));
        // A record the tool always writes whole: one without its site name is not a record.
        if (!entry.isObject() || !site.isString()) return std::nullopt;
        records.append({record.value(QStringLiteral("name")).toString(), site.toString(),
                        record.value(QStringLiteral("parent_site")).toString(),
                        record.value(QStringLiteral("path")).toString()});
    }
    return records;
}

QSet<QString> WorkspaceRegistry::allSites() {
    QSet<QString> sites;
    if (const auto records = load())
        for (const SiteWorkspace& record : *records) sites.insert(record.site);
    return sites;
}

}  // namespace plix
