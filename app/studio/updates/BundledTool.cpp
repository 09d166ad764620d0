/*
 * Holds the table of sidecar tools, turns a tool's state into JSON and back, and supplies the
 * version, name and time helpers for handling them. What encode writes, decode reads back; damaged
 * input becomes the default state instead of an error. Version order is judged number by number
 * and tolerates loose spelling, while isDottedVersion is the strict test for text that is to name
 * a folder or file.
 */
#include "app/studio/updates/BundledTool.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

#include "app/studio/updates/ToolSigningKey.h"
#include "platform/host/Host.h"

namespace plix::updates {

// Built on the first call and kept until the program ends, so the reference may be held.
const QList<BundledTool>& BundledTool::all() {
    static const QList<BundledTool> tools = [] {
        // The platform key completes the remote names, so each platform asks for its own build.
        // The mail server has no remote name.
        const QString platform = QString::fromStdString(platform::host::servicePlatformKey());
        const QString team = QStringLiteral(PLIX_TOOL_KEY_ID);
        return QList<BundledTool>{
            {"opencode", "opencode", "opencode-" + platform, 20, "2.4.3", team,
             BundledToolActivation::whenNoAgentRunning},
            {"plix-devtools-helper", "plix-devtools-helper", "plix-devtools-helper-" + platform, 35, "0.28.5", team,
             BundledToolActivation::whenDevtoolsIdle},
            {"mailserver", "mailserver", std::nullopt, 1, "bundled-1", team, BundledToolActivation::immediate},
        };
    }();
    return tools;
}

std::optional<BundledTool> BundledTool::devtoolsHelper(const QList<BundledTool>& tools) {
    // Found by its activation rule, not by its name: giving another, earlier tool the same rule
    // would change the answer.
    for (const BundledTool& tool : tools)
        if (tool.activation == BundledToolActivation::whenDevtoolsIdle) return tool;
    return std::nullopt;
}

BundledToolState BundledToolState::decode(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return {};
    const QJsonObject object = document.object();
    const QJsonValue remote = object.value("remoteInternalVersion");
    const QJsonValue rejected = object.value("rejected");
    // A missing key reads as undefined and fails these tests as a wrong type does. These two
    // fields are required; the others may be absent.
    if (!remote.isDouble() || !rejected.isArray()) return {};
    BundledToolState state;
    // Missing, null and non-text values all become an absent value.
    auto text = [&](const char* key) -> std::optional<QString> {
        const QJsonValue value = object.value(QLatin1String(key));
        return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
    };
    state.active = text("active");
    state.previous = text("previous");
    state.pending = text("pending");
    // JSON numbers arrive as doubles: whole numbers are exact up to 2^53, and a fraction is cut
    // off.
    state.remoteInternalVersion = qint64(remote.toDouble());
    if (const QJsonValue since = object.value("pendingSince"); since.isDouble()) state.pendingSince = since.toDouble();
    // An entry that isn't text is skipped without discarding the rest of the list.
    for (const QJsonValue& version : rejected.toArray())
        if (version.isString()) state.rejected.append(version.toString());
    return state;
}

QByteArray BundledToolState::encode() const {
    // QJsonObject keeps its keys sorted.
    QJsonObject object;
    if (active) object.insert("active", *active);
    if (previous) object.insert("previous", *previous);
    if (pending) object.insert("pending", *pending);
    if (pendingSince) object.insert("pendingSince", *pendingSince);
    // Written even when zero or empty, since decode falls back to the default state without these
    // two keys.
    object.insert("remoteInternalVersion", remoteInternalVersion);
    object.insert("rejected", QJsonArray::fromStringList(rejected));
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

namespace {

std::optional<QList<qint64>> components(const QString& version) {
    QList<qint64> numbers;
    // Empty parts are dropped: "1..2" gives 1 and 2, and an empty string gives an empty list, not
    // a failure.
    for (const QString& part : version.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        bool ok = false;
        const qint64 number = part.toLongLong(&ok, 10);
        if (!ok) return std::nullopt;
        numbers.append(number);
    }
    return numbers;
}

}  // namespace

bool isVersionNewer(const QString& a, const QString& b) {
    const auto left = components(a);
    const auto right = components(b);
    // False in both directions for a version such as "bundled-1", so a false result doesn't prove
    // that b is newer or equal.
    if (!left || !right) return false;
    const qsizetype length = std::max(left->size(), right->size());
    for (qsizetype i = 0; i < length; ++i) {
        // The shorter version is filled with zeros: "2.4" equals "2.4.0". Numbers are compared,
        // not text, so "1.10" is newer than "1.9".
        const qint64 x = i < left->size() ? left->at(i) : 0;
        const qint64 y = i < right->size() ? right->at(i) : 0;
        if (x != y) return x > y;
    }
    return false;
}

bool isDottedVersion(const QString& version) {
    // One to eight groups of at most nine digits, so each group fits a qint64. \z, unlike $, also
    // refuses a trailing newline.
    static const QRegularExpression dotted(QStringLiteral("\\A[0-9]{1,9}(\\.[0-9]{1,9}){0,7}\\z"));
    return dotted.match(version).hasMatch();
}

bool isSafeFolderName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

double referenceSecondsNow() {
    // 2001-01-01T00:00:00Z is 978307200 s after the Unix epoch.
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - 978307200.0;
}

}  // namespace plix::updates
