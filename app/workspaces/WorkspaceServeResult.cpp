#include "app/workspaces/WorkspaceServeResult.h"

#include <QRegularExpression>

namespace plix {
namespace {

std::optional<QString> text(const platform::json::Value& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

}  // namespace

QString workspaceNameFromHost(const QString& host, const QString& topLevelDomain) {
    QString name = host.toLower();
    if (qsizetype colon = name.indexOf(':'); colon >= 0) name.truncate(colon);
    const QString suffix = '.' + topLevelDomain.toLower();
    if (name.endsWith(suffix)) name.chop(suffix.size());
    return name;
}

bool isWorkspaceOfKnownSite(const QString& name, const QStringList& siteNames) {
    qsizetype dot = name.indexOf('.');
    if (dot < 0) return false;
    const QString site = name.mid(dot + 1);
    for (const QString& known : siteNames)
        if (!known.isEmpty() && QString::compare(known, site, Qt::CaseInsensitive) == 0) return true;
    return false;
}

bool isWorkspaceHostName(const QString& name) {
    static const QRegularExpression pattern(
        QStringLiteral("^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+\\z"));
    return pattern.match(name).hasMatch();
}

WorkspaceServeResult WorkspaceServeResult::parse(const QString& output) {
    WorkspaceServeResult result;
    for (const QString& raw : output.split('\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(QStringLiteral("ERROR"))) {
            QString message = line.mid(5).trimmed();
            if (message.startsWith(':')) message = message.mid(1).trimmed();
            result.error = message.isEmpty() ? line : message;
            continue;
        }
        if (!line.startsWith('{')) continue;
        auto object = platform::json::parse(line.toStdString());
        if (!object || !object->is_object()) continue;
        auto served = object->find("served");
        result.served = served != object->end() && served->is_boolean() && served->get<bool>();
        result.url = text(*object, "url");
        result.branch = text(*object, "branch");
        if (auto error = text(*object, "error")) result.error = error;
    }
    return result;
}

std::optional<WorkspaceCLIEvent> WorkspaceCLIEvent::parse(const platform::json::Value& object) {
    if (!object.is_object()) return std::nullopt;
    const std::optional<QString> event = text(object, "event");
    if (event != QStringLiteral("create") && event != QStringLiteral("delete")) return std::nullopt;
    WorkspaceCLIEvent result;
    result.event = *event;
    if (auto source = text(object, "source"); source && !source->isEmpty()) result.source = *source;
    if (auto database = text(object, "database"); database && !database->isEmpty()) result.database = *database;
    return result;
}

QMap<QString, QString> WorkspaceCLIEvent::analyticsProperties(bool studioEnabled, const WorkspaceCLIEvent& event) {
    return {{QStringLiteral("source"), event.source},
            {QStringLiteral("database"), event.database},
            {QStringLiteral("studio_enabled"), studioEnabled ? QStringLiteral("true") : QStringLiteral("false")}};
}

}  // namespace plix
