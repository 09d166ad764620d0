#pragma once
// The widget's message table and the reading rules of its members: a missing or mistyped member takes its default
// and is never an error.
#include <QString>
#include <QStringList>

#include <optional>

#include "app/studio/host/StudioPower.h"
#include "app/studio/session/SessionPart.h"
#include "platform/json/JsonEncoder.h"

namespace plix {

namespace browserread {
// A string unchanged, a number as its decimal text, a boolean as "true"/"false"; anything else empty.
QString text(const platform::json::Value& message, const char* key);
// A JSON string (also an empty one); absent otherwise.
std::optional<QString> string(const platform::json::Value& message, const char* key);
std::optional<QString> nonEmptyString(const platform::json::Value& message, const char* key);
// A boolean, a non-zero number, or one of "true", "y", "t", "yes", "1" in any case.
bool flag(const platform::json::Value& message, const char* key);
// Only the JSON boolean true.
bool strictFlag(const platform::json::Value& message, const char* key);
}  // namespace browserread

// The types of the table in dispatch order; the two prefix rows end in ".".
QStringList browserMessageTypes();
// The types of the rows whose messages need that power of their socket, in dispatch order.
QStringList browserMessageTypes(StudioPower power);
// What a message of the type needs; none for a type no row takes.
StudioPower browserMessagePower(const QString& type);
// The part that owns the row taking a message of the type; none for a type no row takes.
std::optional<StudioPart> browserMessageOwner(const QString& type);
// The owner of the row of exactly that type (a prefix row's with its "."), and whether the table itself runs it
// rather than what its part registered; none, false for a type that is no row's.
std::optional<StudioPart> browserRowOwner(const QString& rowType);
bool browserRowRunsHere(const QString& rowType);

}  // namespace plix
