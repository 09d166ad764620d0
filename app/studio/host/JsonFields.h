#pragma once
// The fields the Studio host reads from the sidecar's and the browsers' messages: a string member, or nothing.
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <optional>

#include "platform/json/JsonEncoder.h"

namespace plix::studiohost {

inline std::optional<QString> optionalText(const platform::json::Value& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

inline QString text(const platform::json::Value& object, const char* key) {
    return optionalText(object, key).value_or(QString());
}

// A message built with Qt's JSON types, as the value the sockets send.
inline platform::json::Value fromQt(const QJsonObject& object) {
    return platform::json::parse(QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString())
        .value_or(platform::json::Value::object());
}

}  // namespace plix::studiohost
