#pragma once
// The reply forms the internal API's handlers share and the readers of request bodies.
#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

#include "platform/http/HttpServer.h"
#include "platform/json/JsonEncoder.h"

namespace plix::api {

using platform::http::Request;
using platform::http::Response;

// Header sets of raw JSON replies. The cross-origin header of B and D is added for pages that passed the origin
// check (never "*").
enum class HeaderSet { A, B, C, D };

Response textReply(const QString& text);
Response badRequestText(const QString& text);
Response jsonObjectReply(const platform::json::Value& object);
// status with its phrase ("OK", "Accepted", "Error", "Not Found"); fallback is the body when value cannot be written.
Response rawJsonReply(unsigned status, const platform::json::Value& value, HeaderSet headers,
                      const QString& fallback = QStringLiteral("{}"));
// The command-line routes' form: "OK" for 200 and "Error" for every other status, JSON with "Cache-Control:
// no-store", "{}" when the value cannot be written.
Response cliReply(unsigned status, const platform::json::Value& value);
// {"error": message} in that form.
Response cliError(unsigned status, const QString& message);
Response forbidden();
Response noContent();

QByteArray requestBodyData(const Request& request);
// The body as JSON; null when it is not JSON.
platform::json::Value jsonValue(const Request& request);
// The body as an object; anything else counts as an object without fields.
platform::json::Value jsonObject(const Request& request);
// A field as text: empty for missing, null, arrays and objects; numbers in decimal, booleans as true or false.
QString textField(const platform::json::Value& object, const char* key);
// The URL-encoded form; empty unless the content type is application/x-www-form-urlencoded. Of repeated names
// the first value is kept.
QHash<QString, QString> formFields(const Request& request);
// One form component: "+" as space, then percent escapes; nothing when it does not decode to UTF-8.
std::optional<QString> formDecode(const QByteArray& component);

}  // namespace plix::api
