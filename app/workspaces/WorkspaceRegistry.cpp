#include "app/workspaces/WorkspaceRegistry.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <limits>

#include "app/foundation/Paths.h"

namespace plix {

namespace {

// An absent or null optional text gives none; any other type fails the record.
bool readOptionalText(const QJsonObject& record, const char* key, std::optional<QString>& into) {
    const QJsonValue value = record.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) return true;
    if (!value.isString()) return false;
    into = value.toString();
    return true;
}

bool readProcessId(const QJsonObject& record, std::optional<qint32>& into) {
    const QJsonValue value = record.value(QStringLiteral("provisioning_pid"));
    if (value.isUndefined() || value.isNull()) return true;
    if (!value.isDouble()) return false;
    const double number = value.toDouble();
    if (number != static_cast<double>(static_cast<qint64>(number)) || number < std::numeric_limits<qint32>::min() ||
        number > std::numeric_limits<qint32>::max())
        return false;
    into = static_cast<qint32>(number);
    return true;
}

std::optional<SiteWorkspace> decodeRecord(const QJsonValue& entry) {
    if (!entry.isObject()) return std::nullopt;
    const QJsonObject record = entry.toObject();
    const QJsonValue site = record.value(QStringLiteral("site"));
    // A record the tool always writes whole: one without its site name is not a record.
    if (!site.isString()) return std::nullopt;
    SiteWorkspace workspace;
    workspace.name = record.value(QStringLiteral("name")).toString();
    workspace.site = site.toString();
    workspace.parentSite = record.value(QStringLiteral("parent_site")).toString();
    workspace.path = record.value(QStringLiteral("path")).toString();
    workspace.url = record.value(QStringLiteral("url")).toString();
    workspace.branch = record.value(QStringLiteral("branch")).toString();
    if (!readOptionalText(record, "kind", workspace.kind) ||
        !readOptionalText(record, "database_mode", workspace.databaseMode) ||
        !readOptionalText(record, "database_name", workspace.databaseName) ||
        !readOptionalText(record, "database_driver", workspace.databaseDriver) ||
        !readOptionalText(record, "status", workspace.status) || !readProcessId(record, workspace.provisioningPid))
        return std::nullopt;
    return workspace;
}

std::optional<WorktreeCandidate> decodeCandidate(const QJsonValue& entry) {
    if (!entry.isObject()) return std::nullopt;
    const QJsonObject object = entry.toObject();
    WorktreeCandidate candidate;
    for (const auto& [key, into] : {std::pair{"path", &candidate.path}, std::pair{"name", &candidate.name},
                                    std::pair{"host", &candidate.host}, std::pair{"serve_url", &candidate.serveUrl}}) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isString()) return std::nullopt;
        *into = value.toString();
    }
    if (!readOptionalText(object, "branch", candidate.branch) || !readOptionalText(object, "head", candidate.head))
        return std::nullopt;
    return candidate;
}

}  // namespace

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
        auto record = decodeRecord(entry);
        if (!record) return std::nullopt;
        records.append(std::move(*record));
    }
    return records;
}

QSet<QString> WorkspaceRegistry::allSites() {
    QSet<QString> sites;
    if (const auto records = load())
        for (const SiteWorkspace& record : *records) sites.insert(record.site);
    return sites;
}

QList<SiteWorkspace> WorkspaceRegistry::workspaces(const QString& parentSite) {
    QList<SiteWorkspace> found;
    if (const auto records = load())
        for (const SiteWorkspace& record : *records)
            if (record.parentSite == parentSite) found.append(record);
    return found;
}

QString WorktreeCandidate::title() const {
    if (branch && !branch->isEmpty()) return *branch;
    return (head ? *head : name) + QStringLiteral(" (detached)");
}

WorkspaceInfo WorkspaceInfo::parse(const QString& output) {
    const QStringList lines = output.split(QLatin1Char('\n'));
    qsizetype first = -1;
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines[i].trimmed().startsWith(QLatin1Char('{'))) {
            first = i;
            break;
        }
    if (first < 0) return {};
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(lines.mid(first).join(QLatin1Char('\n')).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return {};
    const QJsonObject object = document.object();
    WorkspaceInfo info;
    const QJsonValue database = object.value(QStringLiteral("defaults")).toObject().value(QStringLiteral("database"));
    if (database.isString()) info.databaseDefault = database.toString();
    const QJsonValue unserved = object.value(QStringLiteral("unserved"));
    if (unserved.isArray()) {
        for (const QJsonValue& entry : unserved.toArray()) {
            auto candidate = decodeCandidate(entry);
            if (!candidate) {
                info.unserved.clear();
                break;
            }
            info.unserved.append(std::move(*candidate));
        }
    }
    return info;
}

const QSet<QString>& workspaceDatabaseModes() {
    static const QSet<QString> modes{QStringLiteral("shared"), QStringLiteral("empty"), QStringLiteral("clone")};
    return modes;
}

QString effectiveWorkspaceDatabaseMode(const QString& chosen, const std::optional<QString>& projectDefault) {
    const QString mode = !chosen.isEmpty() ? chosen : projectDefault.value_or(QStringLiteral("shared"));
    return workspaceDatabaseModes().contains(mode) ? mode : QStringLiteral("shared");
}

}  // namespace plix
