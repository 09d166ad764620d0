/*
 * Derives the few facts kept beside a payload, writes and reads the messages that carry payloads
 * to the page, and matches a typed site name to a known key. Messages have two writers, the JSON
 * serialiser and a faster hand-written path for ASCII text, and both must give the same bytes.
 * Site matching relies on the store's path normalisation, so typed paths and stored keys are
 * compared in the same form.
 */
#include "app/dumps/DumpPayloadInfo.h"

#include "app/dumps/store/DevtoolsDumpStore.h"

#include <QDir>
#include <QFileInfo>

namespace plix {

DumpPayloadInfo DumpPayloadInfo::fromPayload(const JsonValue* object) {
    DumpPayloadInfo info;
    if (!object || !object->is_object()) return info;
    // A missing key or a value that is not a string reads as an empty text, which matches no rule
    // for a kind.
    auto text = [&](const char* key) {
        auto it = object->find(key);
        return it != object->end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    };
    info.kind = dumpDisplayKindForPayload(text("payload_type"), text("payload_name"));
    if (info.kind == DumpDisplayKind::queries) {
        auto data = object->find("data");
        if (data != object->end() && data->is_object()) {
            auto time = data->find("time");
            if (time != data->end()) {
                // The JSON library does not count a boolean as a number, so it needs its own
                // branch: true becomes 1, false 0.
                if (time->is_boolean())
                    info.queryTime = time->get<bool>() ? 1.0 : 0.0;
                else if (time->is_number())
                    info.queryTime = time->get<double>();
            }
        }
    }
    return info;
}

// A minimum of 0.5 becomes 500, so a query of 500 ms passes and one of 499 ms does not. A query
// without a time counts as 0 and fails any positive minimum; other kinds pass regardless.
bool DumpPayloadInfo::passesQueryThreshold(double minimum) const {
    if (kind != DumpDisplayKind::queries || minimum <= 0) return true;
    return minimum * 1000 <= queryTime.value_or(0);
}

namespace {

// The keys are written in the order they are set here. encodedPayload spells out the same order
// and indentation by hand, so a change to one must be made in the other.
std::string encodedMessage(std::string type, std::string data, std::optional<bool> keepsView) {
    JsonValue object = JsonValue::object();
    object["type"] = std::move(type);
    object["data"] = std::move(data);
    if (keepsView) object["keeps_view"] = *keepsView;
    // Texts from PHP may carry bytes that are not UTF-8; they are replaced rather than failing the push.
    return object.dump(2, ' ', false, JsonValue::error_handler_t::replace);
}

}  // namespace

std::string WebSocketPayload::encoded() const {
    return encodedMessage(type.toStdString(), data.toStdString(), keepsView);
}

std::string WebSocketPayload::encodedPayload(std::string_view data, std::optional<bool> keepsView) {
    // Texts of ASCII alone, what the loader sends nearly always, are escaped here in runs as the serialiser would
    // (the same text byte for byte); any other byte goes through the serialiser, which replaces what is not UTF-8.
    static constexpr std::string_view head = "{\n  \"type\": \"payload\",\n  \"data\": \"";
    std::string out;
    out.reserve(head.size() + data.size() + data.size() / 8 + 32);
    out.append(head);
    // Start of the bytes not yet copied. For a"b the quote at index 1 copies "a", appends the
    // escape and sets this to 2; the "b" is copied after the loop.
    std::size_t run = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        // Drops what was built so far and encodes the whole text again from its start.
        if (c >= 0x80) return encodedMessage("payload", std::string(data), keepsView);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(data.substr(run, i - run));
        run = i + 1;
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default: {
            static constexpr char hex[] = "0123456789abcdef";
            const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(escaped, sizeof escaped);
        }
        }
    }
    out.append(data.substr(run));
    out.append(keepsView ? (*keepsView ? "\",\n  \"keeps_view\": true\n}" : "\",\n  \"keeps_view\": false\n}")
                         : "\"\n}");
    return out;
}

// Type and data must both be strings. An absent "keeps_view" stays unset, but one that is not a
// boolean refuses the whole message.
std::optional<WebSocketPayload> WebSocketPayload::decode(const QByteArray& json) {
    std::optional<JsonValue> parsed = payloadObject(std::string_view(json.constData(), std::size_t(json.size())));
    if (!parsed) return std::nullopt;
    JsonValue& object = *parsed;
    auto type = jsonText(object.contains("type") ? &object["type"] : nullptr);
    auto data = jsonText(object.contains("data") ? &object["data"] : nullptr);
    if (!type || !data) return std::nullopt;
    WebSocketPayload payload{QString::fromStdString(*type), QString::fromStdString(*data), std::nullopt};
    if (object.contains("keeps_view")) {
        if (!object["keeps_view"].is_boolean()) return std::nullopt;
        payload.keepsView = object["keeps_view"].get<bool>();
    }
    return payload;
}

QString normalizedSitePath(const QString& text) {
    return QString::fromStdString(DevtoolsDumpStore::normalizedSitePath(text.toStdString()));
}

std::optional<QString> resolveSiteFilter(const QString& asked, const QStringList& siteKeys) {
    const QString path = normalizedSitePath(asked);
    if (path.isEmpty()) return std::nullopt;
    if (siteKeys.contains(path)) return path;
    std::optional<QString> inside;
    // The added "/" keeps /srv/app from claiming /srv/app2. With keys /srv/app and /srv/app/sub,
    // the path /srv/app/sub/x gives the longer one.
    for (const QString& key : siteKeys)
        if (path.startsWith(key + '/') && (!inside || key.size() > inside->size())) inside = key;
    if (inside) return inside;
    // The folder name is compared with the text as typed, not with the normalised path: "Blog"
    // finds /srv/blog. When several keys share the name, the first in the list wins.
    const QString name = asked.trimmed().toLower();
    for (const QString& key : siteKeys)
        if (QFileInfo(key).fileName().toLower() == name) return key;
    return std::nullopt;
}

}  // namespace plix
