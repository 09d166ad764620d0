/*
 * Turns a JSON payload into a typed prompt request. CloudPromptRequest::fromPayload first demands
 * an object with a request id and a known kind, then fills in the rest through small readers that
 * give nothing for an entry of the wrong type, so one bad text costs only itself. Texts meant for
 * display pass through removeTerminalEscapes on the way. A single table serves both directions
 * between kinds and their wire names.
 */
#include "app/integrations/CloudPromptRequest.h"

#include <QLocale>

#include <array>
#include <utility>

#include "app/integrations/CloudDeployOutput.h"

namespace plix {
namespace {

using Json = platform::json::Value;

// Searched by name in cloudPromptKind and by kind in rawValue, so a new kind needs its row here
// and a higher count; without the row its prompts are refused and rawValue gives an empty string.
constexpr std::array<std::pair<CloudPromptKind, const char*>, 9> kinds{{
    {CloudPromptKind::text, "text"},
    {CloudPromptKind::textarea, "textarea"},
    {CloudPromptKind::password, "password"},
    {CloudPromptKind::number, "number"},
    {CloudPromptKind::confirm, "confirm"},
    {CloudPromptKind::select, "select"},
    {CloudPromptKind::multiselect, "multiselect"},
    {CloudPromptKind::suggest, "suggest"},
    {CloudPromptKind::pause, "pause"},
}};

// A missing member and one of another type both give none, while an empty string stays a present,
// empty text.
std::optional<QString> stringMember(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

std::optional<QString> cleanedMember(const Json& object, const char* key) {
    std::optional<QString> text = stringMember(object, key);
    if (text) text = removeTerminalEscapes(*text);
    return text;
}

// Drops a choice whose value is missing or null, which keeps CloudPromptOption::value from being
// null. Without a text label the value names the choice: {"value": 2} is labelled 2 and {"value":
// true} is labelled 1.
std::optional<CloudPromptOption> option(const Json& element) {
    const auto value = element.find("value");
    if (value == element.end() || value->is_null()) return std::nullopt;
    const QString label = stringMember(element, "label").value_or(cloudPromptText(*value));
    return CloudPromptOption{*value, removeTerminalEscapes(label)};
}

}  // namespace

std::optional<CloudPromptKind> cloudPromptKind(const QString& rawValue) {
    for (const auto& [kind, name] : kinds)
        if (rawValue == QLatin1String(name)) return kind;
    return std::nullopt;
}

QString rawValue(CloudPromptKind kind) {
    for (const auto& [each, name] : kinds)
        if (each == kind) return QString::fromLatin1(name);
    return {};
}

QString cloudPromptText(const Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("1") : QStringLiteral("0");
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    if (value.is_number_unsigned()) return QString::number(value.get<quint64>());
    if (value.is_number_float()) return QString::number(value.get<double>(), 'g', QLocale::FloatingPointShortest);
    if (value.is_null()) return {};
    return QString::fromStdString(value.dump());
}

std::optional<CloudPromptRequest> CloudPromptRequest::fromPayload(const Json& payload) {
    if (!payload.is_object()) return std::nullopt;
    CloudPromptRequest request;
    const std::optional<QString> id = stringMember(payload, "requestId");
    if (!id || id->isEmpty()) return std::nullopt;
    request.requestId = *id;
    const std::optional<QString> type = stringMember(payload, "promptType");
    const std::optional<CloudPromptKind> kind = type ? cloudPromptKind(*type) : std::nullopt;
    if (!kind) return std::nullopt;
    request.kind = *kind;
    request.label = cleanedMember(payload, "label");
    request.hint = cleanedMember(payload, "hint");
    request.placeholder = cleanedMember(payload, "placeholder");
    request.error = cleanedMember(payload, "error");
    request.yes = cleanedMember(payload, "yes");
    request.no = cleanedMember(payload, "no");
    // Only null is dropped here: false, 0 and an empty string are real proposals and are kept.
    if (const auto value = payload.find("default"); value != payload.end() && !value->is_null())
        request.defaultValue = *value;
    // Options only from an array of objects: one element of another kind voids the list.
    if (const auto options = payload.find("options"); options != payload.end() && options->is_array()) {
        // [{"value": 1}, "x"] gives no options, whereas [{"value": 1}, {"label": "x"}] keeps the
        // first, because option drops just the element without a value.
        bool objects = true;
        for (const Json& element : *options) objects = objects && element.is_object();
        if (objects)
            for (const Json& element : *options)
                if (std::optional<CloudPromptOption> made = option(element)) request.options << std::move(*made);
    }
    return request;
}

}  // namespace plix
