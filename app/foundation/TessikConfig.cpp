/*
 * Reads the configuration from a JSON object and writes it back. Decoding stops at the first
 * problem and returns it as a message, never a half-filled configuration; tld, loopback and paths
 * are required, shareTool is not. Encoding writes these four keys and nothing else, in a form that
 * decoding accepts.
 */
#include "app/foundation/TessikConfig.h"

#include "platform/json/JsonEncoder.h"

namespace plix {

std::expected<TessikConfig, QString> TessikConfig::decode(const QByteArray& bytes) {
    auto parsed = platform::json::parse(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!parsed) return std::unexpected(QStringLiteral("The data couldn't be read because it isn't in the correct format."));
    if (!parsed->is_object()) return std::unexpected(QStringLiteral("Expected to decode a dictionary but found something else."));
    // Has three outcomes: an error for a value of another type, nothing for an absent or null key,
    // or the text. Callers test the error first, then decide whether nothing is allowed.
    auto text = [&](const char* key) -> std::expected<std::optional<QString>, QString> {
        auto it = parsed->find(key);
        if (it == parsed->end() || it->is_null()) return std::nullopt;
        if (!it->is_string())
            return std::unexpected(QStringLiteral("The value of %1 is not a text.").arg(QLatin1String(key)));
        return QString::fromStdString(it->get<std::string>());
    };
    TessikConfig config;
    // In this order, "{}" is reported as a missing tld, not loopback.
    for (auto [key, field] : {std::pair{"tld", &config.tld}, std::pair{"loopback", &config.loopback}}) {
        auto value = text(key);
        if (!value) return std::unexpected(value.error());
        if (!*value) return std::unexpected(QStringLiteral("The key %1 is missing.").arg(QLatin1String(key)));
        *field = **value;
    }
    auto share = text("shareTool");
    if (!share) return std::unexpected(share.error());
    config.shareTool = *share;
    auto paths = parsed->find("paths");
    if (paths == parsed->end() || paths->is_null()) return std::unexpected(QStringLiteral("The key paths is missing."));
    if (!paths->is_array()) return std::unexpected(QStringLiteral("The value of paths is not a list."));
    // One entry that is not a text fails the whole configuration; an empty list passes.
    for (const auto& p : *paths) {
        if (!p.is_string()) return std::unexpected(QStringLiteral("An entry of paths is not a text."));
        config.paths << QString::fromStdString(p.get<std::string>());
    }
    return config;
}

QByteArray TessikConfig::encode() const {
    platform::json::Value o = platform::json::Value::object();
    o["tld"] = tld.toStdString();
    o["loopback"] = loopback.toStdString();
    if (shareTool) o["shareTool"] = shareTool->toStdString();
    // Set before the loop, so that having no paths writes an empty list; decode refuses a missing
    // or null one.
    o["paths"] = platform::json::Value::array();
    for (const auto& p : paths) o["paths"].push_back(p.toStdString());
    // A failed encoding comes back as empty bytes, not as an error.
    return QByteArray::fromStdString(platform::json::encodePretty(o).value_or(std::string()));
}

}  // namespace plix
