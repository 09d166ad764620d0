/*
 * Translates between JSON and the workspace structs in two separate parts. Registry records go
 * both ways through one table, so decoding and encoding walk the same rows and a key is paired
 * with its member in one place. That decoding is strict, since its records may be written back
 * over the file. The command-line tool's output is only read, so WorkspaceInfo::parse is lenient:
 * it skips lines before the JSON object and falls back to empty values.
 */
#include "app/workspaces/WorkspaceRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <limits>

#include "platform/json/JsonEncoder.h"

namespace plix {

namespace {

using Json = platform::json::Value;

using TextField = QString SiteWorkspace::*;
using OptionalField = std::optional<QString> SiteWorkspace::*;
using FlagField = bool SiteWorkspace::*;

// The 22 fields in their order, with the file's snake_case keys.
struct Field {
    const char* key;
    TextField text = nullptr;
    OptionalField optional = nullptr;
    FlagField flag = nullptr;
    // Each row sets exactly one of the three pointers or this flag. encodeRecord tests the flag,
    // while decodeRecord reaches the process id by elimination, as the row with no pointer set.
    bool processId = false;
};

// A key without a row is ignored on reading and so is lost when the list is saved again; a new
// member of SiteWorkspace needs its row here to survive that.
const Field fields[] = {
    {"name", &SiteWorkspace::name},
    {"site", &SiteWorkspace::site},
    {"url", &SiteWorkspace::url},
    {"path", &SiteWorkspace::path},
    {"parent_site", &SiteWorkspace::parentSite},
    {"parent_path", &SiteWorkspace::parentPath},
    {"branch", &SiteWorkspace::branch},
    {"base_branch", nullptr, &SiteWorkspace::baseBranch},
    {"base_commit", nullptr, &SiteWorkspace::baseCommit},
    {"secured", nullptr, nullptr, &SiteWorkspace::secured},
    {"php_version", nullptr, &SiteWorkspace::phpVersion},
    {"full_clone", nullptr, nullptr, &SiteWorkspace::fullClone},
    {"created_by", &SiteWorkspace::createdBy},
    {"devtools_worktree_id", nullptr, &SiteWorkspace::devtoolsWorktreeId},
    {"devtools_repo_id", nullptr, &SiteWorkspace::devtoolsRepoId},
    {"created_at", nullptr, &SiteWorkspace::createdAt},
    {"kind", nullptr, &SiteWorkspace::kind},
    {"database_mode", nullptr, &SiteWorkspace::databaseMode},
    {"database_name", nullptr, &SiteWorkspace::databaseName},
    {"database_driver", nullptr, &SiteWorkspace::databaseDriver},
    {"status", nullptr, &SiteWorkspace::status},
    {"provisioning_pid", nullptr, nullptr, nullptr, true},
};

QString text(const Json& value) { return QString::fromStdString(value.get<std::string>()); }

// Text and flag rows are required; the others may be missing or null and then stay none. A value
// of the wrong type refuses the record in either case, but an empty string is accepted.
std::optional<SiteWorkspace> decodeRecord(const Json& entry) {
    if (!entry.is_object()) return std::nullopt;
    SiteWorkspace workspace;
    for (const Field& field : fields) {
        const auto found = entry.find(field.key);
        const bool absent = found == entry.end() || found->is_null();
        if (field.text || field.flag) {
            // Required: present with its type.
            if (absent) return std::nullopt;
            if (field.text) {
                if (!found->is_string()) return std::nullopt;
                workspace.*field.text = text(*found);
            } else {
                if (!found->is_boolean()) return std::nullopt;
                workspace.*field.flag = found->get<bool>();
            }
            continue;
        }
        if (absent) continue;
        if (field.optional) {
            if (!found->is_string()) return std::nullopt;
            workspace.*field.optional = text(*found);
            continue;
        }
        if (!found->is_number_integer()) return std::nullopt;
        // Compared as unsigned, because a value above the signed 64-bit range could turn negative
        // in a cast and slip past the upper bound. 2147483647 is accepted, 2147483648 refuses the
        // record.
        if (found->is_number_unsigned()) {
            const auto number = found->get<std::uint64_t>();
            if (number > std::uint64_t(std::numeric_limits<qint32>::max())) return std::nullopt;
            workspace.provisioningPid = qint32(number);
        } else {
            const auto number = found->get<std::int64_t>();
            if (number < std::numeric_limits<qint32>::min() || number > std::numeric_limits<qint32>::max())
                return std::nullopt;
            workspace.provisioningPid = qint32(number);
        }
    }
    return workspace;
}

// Required fields are written even when empty or false, because decodeRecord refuses a record
// without them. An optional without a value leaves its key out, so a null that was read disappears
// on the next write.
Json encodeRecord(const SiteWorkspace& workspace) {
    Json record = Json::object();
    for (const Field& field : fields) {
        if (field.text)
            record[field.key] = (workspace.*field.text).toStdString();
        else if (field.flag)
            record[field.key] = workspace.*field.flag;
        else if (field.optional && workspace.*field.optional)
            record[field.key] = (workspace.*field.optional)->toStdString();
        else if (field.processId && workspace.provisioningPid)
            record[field.key] = *workspace.provisioningPid;
    }
    return record;
}

}  // namespace

QJsonObject SiteWorkspace::databaseDescription() const {
    return {{QStringLiteral("mode"), databaseMode.value_or(QStringLiteral("shared"))},
            {QStringLiteral("name"), databaseName ? QJsonValue(*databaseName) : QJsonValue()},
            {QStringLiteral("driver"), databaseDriver ? QJsonValue(*databaseDriver) : QJsonValue()}};
}

// One undecodable record gives none instead of a shorter list: removeWorkspace saves what it
// loaded, so a record skipped here would be deleted from the file by that save.
std::optional<QList<SiteWorkspace>> WorkspaceRegistry::decode(const QByteArray& bytes) {
    const std::optional<Json> document =
        platform::json::parse(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!document || !document->is_object()) return std::nullopt;
    const auto list = document->find("workspaces");
    if (list == document->end() || !list->is_array()) return std::nullopt;
    QList<SiteWorkspace> records;
    records.reserve(qsizetype(list->size()));
    for (const Json& entry : *list) {
        auto record = decodeRecord(entry);
        if (!record) return std::nullopt;
        records.append(std::move(*record));
    }
    return records;
}

QByteArray WorkspaceRegistry::encode(const QList<SiteWorkspace>& records) {
    Json list = Json::array();
    for (const SiteWorkspace& record : records) list.push_back(encodeRecord(record));
    platform::json::EncodeOptions options;
    options.prettyPrinted = true;
    options.escapeSlashes = false;
    // An encoding failure becomes empty bytes, which save() takes as its sign not to touch the
    // file.
    return QByteArray::fromStdString(
        platform::json::encode(Json{{"workspaces", list}}, options).value_or(std::string()));
}

// The check against the known modes comes after the choice, so an unknown preferred mode does not
// lead to the fallback: "other" with "clone" gives "shared", while an empty preferred with "clone"
// gives "clone".
QString resolveDatabaseMode(const std::optional<QString>& preferred, const std::optional<QString>& fallback) {
    QString candidate = QStringLiteral("shared");
    if (preferred && !preferred->isEmpty())
        candidate = *preferred;
    else if (fallback)
        candidate = *fallback;
    return workspaceDatabaseModes().contains(candidate) ? candidate : QStringLiteral("shared");
}

const QSet<QString>& workspaceDatabaseModes() {
    static const QSet<QString> modes{QStringLiteral("shared"), QStringLiteral("empty"), QStringLiteral("clone")};
    return modes;
}

// The detached flag plays no part: a missing or empty branch is enough for the suffix, so head
// "1a2b3c" without a branch gives "1a2b3c (detached)".
QString WorktreeCandidate::title() const {
    if (branch && !branch->isEmpty()) return *branch;
    return (head ? *head : name) + QStringLiteral(" (detached)");
}

namespace {

// The five texts and the flag must be present with their types; a missing key reads as undefined,
// which fails isString() and isBool() alike.
std::optional<WorktreeCandidate> decodeCandidate(const QJsonValue& entry) {
    if (!entry.isObject()) return std::nullopt;
    const QJsonObject object = entry.toObject();
    WorktreeCandidate candidate;
    for (const auto& [key, into] :
         {std::pair{"path", &candidate.path}, std::pair{"name", &candidate.name}, std::pair{"host", &candidate.host},
          std::pair{"url", &candidate.url}, std::pair{"serve_url", &candidate.serveUrl}}) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isString()) return std::nullopt;
        *into = value.toString();
    }
    const QJsonValue detached = object.value(QStringLiteral("detached"));
    if (!detached.isBool()) return std::nullopt;
    candidate.detached = detached.toBool();
    for (const auto& [key, into] : {std::pair{"branch", &candidate.branch}, std::pair{"head", &candidate.head}}) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull()) continue;
        if (!value.isString()) return std::nullopt;
        *into = value.toString();
    }
    return candidate;
}

}  // namespace

// For the lines "Loading", "{oops", "{", "}" the tail from the second line fails to parse and the
// one from the third succeeds. QJsonDocument refuses text after the object, so the object has to
// be the last thing printed.
WorkspaceInfo WorkspaceInfo::parse(const QString& output) {
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (qsizetype first = 0; first < lines.size(); ++first) {
        if (!lines[first].trimmed().startsWith(QLatin1Char('{'))) continue;
        QJsonParseError error{};
        const QJsonDocument document =
            QJsonDocument::fromJson(lines.mid(first).join(QLatin1Char('\n')).toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) continue;
        const QJsonObject object = document.object();
        WorkspaceInfo info;
        const QJsonValue database =
            object.value(QStringLiteral("defaults")).toObject().value(QStringLiteral("database"));
        if (database.isString()) info.databaseDefault = database.toString();
        const QJsonValue unserved = object.value(QStringLiteral("unserved"));
        if (unserved.isArray()) {
            for (const QJsonValue& entry : unserved.toArray()) {
                auto candidate = decodeCandidate(entry);
                if (!candidate) {
                    // Entries gathered before the bad one are dropped too, so callers never see a
                    // partial list; the database default read above is kept.
                    info.unserved.clear();
                    break;
                }
                info.unserved.append(std::move(*candidate));
            }
        }
        return info;
    }
    return {};
}

QJsonObject WorkspaceInfo::defaultsObject() const {
    return {{QStringLiteral("database"), databaseDefault ? QJsonValue(*databaseDefault) : QJsonValue()}};
}

}  // namespace plix
