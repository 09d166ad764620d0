/*
 * Turns text that comes from outside into typed values: a request's host into a workspace name,
 * the command-line tool's output into a result, a JSON report into an event, and a requested tool
 * and prompt into a checked agent. Input that does not fit ends as none, false or a default value.
 * A checked agent can wait in the queue under its lower-cased site name until it is taken or its
 * time runs out. The queue has no clock or timer of its own: callers pass the time in, and old
 * entries go when put or take is next called.
 */
#include "app/workspaces/WorkspaceServeResult.h"

#include <QRegularExpression>

#include "app/workspaces/WorkspaceRegistry.h"

namespace plix {
namespace {

// A missing key and a value that is not a string both give none; an empty string is still a value.
std::optional<QString> text(const platform::json::Value& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

}  // namespace

QString workspaceNameFromHost(const QString& host, const QString& topLevelDomain) {
    QString name = host.toLower();
    if (qsizetype colon = name.indexOf(':'); colon >= 0) name.truncate(colon);
    // The dot belongs to the suffix, so with the domain "test" the host "Fix.Shop.test:8443" gives
    // "fix.shop", while "mytest" stays whole.
    const QString suffix = '.' + topLevelDomain.toLower();
    if (name.endsWith(suffix)) name.chop(suffix.size());
    return name;
}

bool isWorkspaceOfKnownSite(const QString& name, const QStringList& siteNames) {
    qsizetype dot = name.indexOf('.');
    if (dot < 0) return false;
    // Cut at the first dot: "fix.shop" asks for the site "shop", but "a.b.shop" asks for "b.shop".
    const QString site = name.mid(dot + 1);
    for (const QString& known : siteNames)
        if (!known.isEmpty() && known.toLower() == site) return true;
    return false;
}

bool isWorkspaceHostName(const QString& name) {
    // The pattern ends in \z because "$" would also accept a name followed by a line break.
    static const QRegularExpression pattern(
        QStringLiteral("^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+\\z"));
    return pattern.match(name).hasMatch();
}

namespace {

// Whitespace other than line breaks off both ends.
QString trimmedInLine(const QString& line) {
    auto blank = [](QChar c) { return c.isSpace() && c != u'\n' && c != u'\r'; };
    qsizetype from = 0, to = line.size();
    while (from < to && blank(line[from])) ++from;
    while (to > from && blank(line[to - 1])) --to;
    return line.mid(from, to - from);
}

}  // namespace

WorkspaceServeResult WorkspaceServeResult::parse(const QString& output) {
    const QStringList lines = output.split(u'\n', Qt::SkipEmptyParts);
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const QString line = trimmedInLine(lines[i]);
        if (line.startsWith(u'{')) {
            const auto object = platform::json::parse(line.toStdString());
            // A line that opens like an object but does not parse is passed over, so an earlier
            // line can still decide.
            if (!object || !object->is_object()) continue;
            WorkspaceServeResult result;
            const auto served = object->find("served");
            result.served = served != object->end() && served->is_boolean() && served->get<bool>();
            if (const auto workspace = object->find("workspace");
                workspace != object->end() && workspace->is_object()) {
                result.url = text(*workspace, "url");
                result.branch = text(*workspace, "branch");
            }
            result.error = text(*object, "error");
            return result;
        }
        if (line.startsWith(QLatin1String("ERROR"))) {
            WorkspaceServeResult result;
            // The 5 is the length of "ERROR". A bare "ERROR" gives an empty error, not none.
            result.error = line.mid(5).trimmed();
            return result;
        }
    }
    return {};
}

std::optional<WorkspaceCLIEvent> WorkspaceCLIEvent::parse(const platform::json::Value& object) {
    if (!object.is_object()) return std::nullopt;
    const std::optional<QString> event = text(object, "event");
    WorkspaceCLIEvent result;
    // An empty optional equals no string, so a missing event falls through to none like an unknown
    // one.
    if (event == QStringLiteral("create"))
        result.kind = Kind::create;
    else if (event == QStringLiteral("delete"))
        result.kind = Kind::remove;
    else
        return std::nullopt;
    if (text(object, "source") == QStringLiteral("mcp")) result.source = QStringLiteral("mcp");
    if (result.kind == Kind::create) {
        const std::optional<QString> database = text(object, "database");
        // A missing or unknown mode becomes "shared", so a create has a database in every case and
        // a remove has none.
        result.database =
            database && workspaceDatabaseModes().contains(*database) ? *database : QStringLiteral("shared");
    }
    return result;
}

QString WorkspaceCLIEvent::kindText() const {
    return kind == Kind::create ? QStringLiteral("create") : QStringLiteral("delete");
}

QMap<QString, QString> WorkspaceCLIEvent::analyticsProperties(bool studioEnabled) const {
    QMap<QString, QString> properties{
        {QStringLiteral("source"), source},
        {QStringLiteral("studio"), studioEnabled ? QStringLiteral("1") : QStringLiteral("0")}};
    if (database) properties.insert(QStringLiteral("database"), *database);
    return properties;
}

std::optional<WorkspaceEnterAgent> WorkspaceEnterAgent::validated(const std::optional<QString>& tool,
                                                                  const std::optional<QString>& prompt) {
    if (!tool || tool->isEmpty() || tool->size() > longestTool) return std::nullopt;
    if (tool->front() < u'a' || tool->front() > u'z') return std::nullopt;
    for (const QChar c : *tool)
        if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-')) return std::nullopt;
    WorkspaceEnterAgent agent{*tool, std::nullopt};
    // The limit counts the prompt as given, blanks included, and it is stored untrimmed.
    if (prompt && !prompt->trimmed().isEmpty() && prompt->size() <= longestPrompt) agent.prompt = prompt;
    return agent;
}

QJsonObject WorkspaceEnterAgent::message() const {
    QJsonObject object{{QStringLiteral("type"), QStringLiteral("workspace.enter_agent")},
                       {QStringLiteral("tool"), tool}};
    if (prompt) object.insert(QStringLiteral("prompt"), *prompt);
    return object;
}

void WorkspaceEnterAgentQueue::dropExpired(const QDateTime& now) {
    // An entry is gone at its very expiry: put at second 0, it can be taken at 299 but not at 300.
    pending.removeIf([&](const auto& entry) { return entry.value().second <= now; });
}

void WorkspaceEnterAgentQueue::put(const QString& site, const WorkspaceEnterAgent& agent, const QDateTime& now) {
    dropExpired(now);
    pending.insert(site.toLower(), qMakePair(agent, now.addSecs(keptSeconds)));
}

std::optional<WorkspaceEnterAgent> WorkspaceEnterAgentQueue::take(const QString& site, const QDateTime& now) {
    dropExpired(now);
    const auto found = pending.find(site.toLower());
    if (found == pending.end()) return std::nullopt;
    WorkspaceEnterAgent agent = found->first;
    // Erased only after the copy, since erasing invalidates the iterator; a second take finds
    // nothing.
    pending.erase(found);
    return agent;
}

}  // namespace plix
