#pragma once
// A defaults value as JSON with its type kept, for processes that pass changes of the user defaults to each other:
// each value is an object of one member naming its type ({"bool":true}, {"int":"123"}, {"real":1.5},
// {"text":"..."}, {"date":"2026-05-17T10:30:15.250Z"}, {"data":"<base64>"}, {"list":[...]}, {"dict":{...}}), and
// null is a removal. Integers travel as text, so 64-bit values keep every digit.
#include <QJsonValue>
#include <QVariant>
#include <optional>

namespace platform {

// A value of a type the defaults do not store (the file leaves it out) encodes as a removal; inside a list or a
// dictionary it is left out.
QJsonValue encodeDefaultsValue(const QVariant& value);
// The value, an invalid QVariant for a removal; nothing when the JSON is not one this encoding makes.
std::optional<QVariant> decodeDefaultsValue(const QJsonValue& json);

}  // namespace platform
