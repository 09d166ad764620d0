/*
 * Turns Studio activity into analytics events whose properties are plain strings. A browser
 * message enters at forwardBrowserAnalytics, is cut down by filterStudioTelemetryEvent and the
 * value check behind it, and is dropped when its event is not listed. The track functions take
 * another route: they build fixed devtools_ events from their arguments and skip the allow-list.
 * Both routes meet in sendStudioEvent, which passes the result to the shared AnalyticsClient.
 * Nothing is remembered between calls; the static data are constant tables.
 */
#include "app/studio/handlers/StudioAnalytics.h"

#include <QRandomGenerator>

#include "app/foundation/Analytics.h"

namespace plix {

namespace {

using Json = platform::json::Value;

// 1 to `limit` characters, each in `allowed`.
bool acceptable(const QString& value, qsizetype limit, const QString& allowed) {
    // Emptiness needs its own test, since the loop below would accept a string with no characters.
    // A value exactly at the limit passes.
    if (value.isEmpty() || value.size() > limit) return false;
    for (QChar c : value)
        if (!allowed.contains(c)) return false;
    return true;
}

const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");

QString flag(bool value) { return value ? QStringLiteral("1") : QStringLiteral("0"); }

}  // namespace

const QMap<QString, QStringList>& studioTelemetryAllowList() {
    static const QMap<QString, QStringList> list{
        {QStringLiteral("studio_opened"), {QStringLiteral("entry")}},
        {QStringLiteral("studio_tab_opened"), {QStringLiteral("tab")}},
        {QStringLiteral("studio_palette_opened"), {QStringLiteral("mode")}},
        {QStringLiteral("studio_palette_command"), {QStringLiteral("command")}},
        {QStringLiteral("studio_element_picked"), {}},
        {QStringLiteral("studio_text_edit_started"), {}},
        {QStringLiteral("studio_annotation_attached"), {}},
        {QStringLiteral("studio_error_diagnosed"), {QStringLiteral("source")}},
        {QStringLiteral("studio_commit"), {QStringLiteral("route"), QStringLiteral("action")}},
        {QStringLiteral("studio_agent_terminal_opened"), {QStringLiteral("tool")}},
        {QStringLiteral("studio_badge_terminal_opened"), {}},
        {QStringLiteral("studio_dashboard_opened"), {}},
    };
    return list;
}

const QStringList& studioTelemetryCommonKeys() {
    static const QStringList keys{QStringLiteral("widget_version")};
    return keys;
}

std::optional<QString> sanitiseStudioTelemetryValue(const QString& value) {
    static const QString allowed = letters + QStringLiteral("_.:-");
    if (!acceptable(value, 48, allowed)) return std::nullopt;
    return value;
}

// One bad property is left out and the rest survive. For "studio_commit" with route "push", action
// "a b" and an extra key "user", the result holds just route: the space fails the value check and
// "user" is not listed.
std::optional<StudioTelemetryEvent> filterStudioTelemetryEvent(const QString& event, const Json& properties) {
    // Both calls return the same function-local static map, which is what makes comparing these
    // two iterators valid.
    const auto listed = studioTelemetryAllowList().constFind(event);
    if (listed == studioTelemetryAllowList().cend()) return std::nullopt;
    StudioTelemetryEvent result{event, {}};
    // A listed event still counts when its properties are no object; it goes out bare.
    if (!properties.is_object()) return result;
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        if (!listed->contains(key) && !studioTelemetryCommonKeys().contains(key)) continue;
        if (!it->is_string()) continue;
        if (auto value = sanitiseStudioTelemetryValue(QString::fromStdString(it->get<std::string>())))
            result.properties.insert(key, *value);
    }
    return result;
}

std::optional<QString> sanitiseAnalyticsValue(const QString& value) {
    static const QString allowed = letters + QStringLiteral("_.:/@+-");
    if (!acceptable(value, 64, allowed)) return std::nullopt;
    return value;
}

// Splits by case-sensitive prefix: "opencode:vendor/fast-1" loses its 9-character prefix, leaving
// the name "vendor/fast-1" and the provider "vendor". "cursor:x" gives cursor and "x". Without
// either prefix, "claude-" at the start selects anthropic and anything else counts as openai.
std::pair<QString, QString> modelProviderForAnalytics(const std::optional<QString>& model) {
    if (!model || model->isEmpty()) return {QStringLiteral("default"), QStringLiteral("default")};
    QString provider, name;
    if (model->startsWith(QLatin1String("opencode:"))) {
        name = model->mid(9);
        const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        provider = parts.isEmpty() ? QStringLiteral("opencode") : parts.first();
    } else if (model->startsWith(QLatin1String("cursor:"))) {
        provider = QStringLiteral("cursor");
        name = model->mid(7);
    } else {
        provider = model->startsWith(QLatin1String("claude-")) ? QStringLiteral("anthropic") : QStringLiteral("openai");
        name = *model;
    }
    // The halves are checked separately, so a name over 64 characters turns into "other" while its
    // provider is kept.
    return {sanitiseAnalyticsValue(provider).value_or(QStringLiteral("other")),
            sanitiseAnalyticsValue(name).value_or(QStringLiteral("other"))};
}

void sendStudioEvent(const QString& event, const QMap<QString, QString>& properties) {
    AnalyticsClient::shared().capture(event, properties);
}

void trackPromptSent(const QString& agent, const std::optional<QString>& model, bool hasImages, bool planMode) {
    // The bound is exclusive: 0 to 9 come out, and the overload below reports on 0. The "10" it
    // sends as sample_rate has to change along with this bound.
    trackPromptSent(agent, model, hasImages, planMode, int(QRandomGenerator::global()->bounded(10)));
}

void trackPromptSent(const QString& agent, const std::optional<QString>& model, bool hasImages, bool planMode,
                     int draw) {
    if (draw != 0) return;
    const auto [provider, name] = modelProviderForAnalytics(model);
    sendStudioEvent(QStringLiteral("devtools_prompt_sent"),
                    {{QStringLiteral("agent"), agent.isEmpty() ? QStringLiteral("default") : agent},
                     {QStringLiteral("provider"), provider},
                     {QStringLiteral("model"), name},
                     {QStringLiteral("has_images"), flag(hasImages)},
                     {QStringLiteral("plan_mode"), flag(planMode)},
                     {QStringLiteral("sample_rate"), QStringLiteral("10")}});
}

void trackServiceSet(const QString& category, const QString& kind) {
    sendStudioEvent(QStringLiteral("devtools_service_set"),
                    {{QStringLiteral("category"), category}, {QStringLiteral("kind"), kind}});
}

void trackServiceInstall(const QString& category, const QString& serviceType) {
    sendStudioEvent(QStringLiteral("devtools_service_install"),
                    {{QStringLiteral("category"), category}, {QStringLiteral("service_type"), serviceType}});
}

void trackWorkspaceCreate(bool withPrompt, const std::optional<QString>& database) {
    // A missing database and one that fails the check, such as "my db" with its space, both report
    // as "default" and cannot be told apart afterwards.
    const QString choice = database ? sanitiseStudioTelemetryValue(*database).value_or(QStringLiteral("default"))
                                    : QStringLiteral("default");
    sendStudioEvent(QStringLiteral("devtools_workspace_create"),
                    {{QStringLiteral("with_prompt"), flag(withPrompt)}, {QStringLiteral("database"), choice}});
}

void forwardBrowserAnalytics(const Json& message) {
    if (!message.is_object()) return;
    // A missing or non-string event becomes an empty name, which is not on the allow-list, so the
    // filter returns nothing and no event is sent. Props of the wrong type just become an empty
    // object.
    const auto event = message.find("event");
    const QString name =
        event != message.end() && event->is_string() ? QString::fromStdString(event->get<std::string>()) : QString();
    const auto props = message.find("props");
    const Json properties = props != message.end() && props->is_object() ? *props : Json::object();
    if (auto filtered = filterStudioTelemetryEvent(name, properties))
        sendStudioEvent(filtered->name, filtered->properties);
}

}  // namespace plix
