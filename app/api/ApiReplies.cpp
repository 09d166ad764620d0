/*
 * Builds the HTTP replies of the internal API's handlers and reads the bodies of their requests.
 * The reply builders set status, reason, headers and body by value and keep no state, so a handler
 * can still change the result before returning it. The readers report no parse error: malformed
 * JSON becomes null or an empty object, and a bad form component becomes an empty field, so a
 * handler has to check for the fields it needs.
 */
#include "app/api/ApiReplies.h"

#include "app/api/RouteTable.h"
#include "app/process/StreamReader.h"

namespace plix::api {
namespace {

const char* reasonFor(unsigned status) {
    switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 404: return "Not Found";
    default: return "Error";
    }
}

// Returns -1 for a non-digit because 0 is a valid digit value; formDecode relies on the sign to
// reject a bad escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Response textReply(const QString& text) {
    Response r;
    r.body = text.toStdString();
    return r;
}

Response badRequestText(const QString& text) {
    Response r = textReply(text);
    r.status = 400;
    return r;
}

Response jsonObjectReply(const platform::json::Value& object) {
    Response r;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = platform::json::encode(object).value_or("{}");
    return r;
}

Response rawJsonReply(unsigned status, const platform::json::Value& value, HeaderSet headers, const QString& fallback) {
    Response r;
    r.status = status;
    r.reason = reasonFor(status);
    r.headers = {{"Content-Type", "application/json"}};
    // Sets A and B get no Cache-Control here, and the cross-origin header of B and D is not set
    // here either.
    if (headers == HeaderSet::C || headers == HeaderSet::D) r.headers.emplace_back("Cache-Control", "no-store");
    r.body = platform::json::encode(value).value_or(fallback.toStdString());
    return r;
}

Response cliReply(unsigned status, const platform::json::Value& value) {
    Response r;
    r.status = status;
    r.reason = status == 200 ? "OK" : "Error";
    r.headers = {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}};
    r.body = platform::json::encode(value).value_or("{}");
    return r;
}

Response cliError(unsigned status, const QString& message) {
    return cliReply(status, platform::json::Value{{"error", message.toStdString()}});
}

Response forbidden() { return Response::empty(403); }

Response noContent() {
    Response r = Response::empty(204);
    r.reason = "No Content";
    return r;
}

QByteArray requestBodyData(const Request& request) { return QByteArray::fromStdString(request.body); }

// A body holding the literal null gives the same result as one that does not parse, so callers
// cannot tell them apart.
platform::json::Value jsonValue(const Request& request) {
    return platform::json::parse(request.body).value_or(platform::json::Value());
}

platform::json::Value jsonObject(const Request& request) {
    std::optional<platform::json::Value> value = platform::json::parse(request.body);
    if (!value || !value->is_object()) return platform::json::Value::object();
    return std::move(*value);
}

QString textField(const platform::json::Value& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    if (it == object.end()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    if (it->is_boolean()) return it->get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    // Goes through the JSON encoder, so the number 42 and the string "42" both give the text 42.
    if (it->is_number()) return QString::fromStdString(platform::json::encode(*it).value_or(""));
    return {};
}

std::optional<QString> formDecode(const QByteArray& component) {
    QByteArray bytes;
    bytes.reserve(component.size());
    for (qsizetype i = 0; i < component.size(); ++i) {
        char c = component[i];
        if (c == '+') {
            bytes.append(' ');
        } else if (c == '%') {
            // Looking past the end counts as a bad digit, so a cut-off "%2" fails the whole
            // component. For "%41", high is 4 and low is 1, giving byte 65, "A".
            int high = i + 1 < component.size() ? hexValue(component[i + 1]) : -1;
            int low = i + 2 < component.size() ? hexValue(component[i + 2]) : -1;
            if (high < 0 || low < 0) return std::nullopt;
            bytes.append(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            bytes.append(c);
        }
    }
    // Decoding waits for all the bytes because one character may span several escapes: "%C3%A9" is
    // a single "é".
    return decodeUtf8Strictly(bytes);
}

QHash<QString, QString> formFields(const Request& request) {
    QHash<QString, QString> fields;
    if (mediaType(request) != "application/x-www-form-urlencoded") return fields;
    // Splitting comes before decoding, so an escaped "%26" or "%3D" stays part of a name or value:
    // "a=b%3Dc" gives a the value "b=c".
    for (const QByteArray& part : requestBodyData(request).split('&')) {
        QString name, value;
        // A part without exactly one "=", or with a component that fails to decode, is filed as an
        // empty name with an empty value. An empty body therefore still yields that one entry.
        if (part.count('=') == 1) {
            qsizetype eq = part.indexOf('=');
            auto n = formDecode(part.left(eq));
            auto v = formDecode(part.mid(eq + 1));
            if (n && v) {
                name = *n;
                value = *v;
            }
        }
        // QHash::insert would replace an earlier value, so the check is what keeps the first:
        // "a=1&a=2" leaves a as 1.
        if (!fields.contains(name)) fields.insert(name, value);
    }
    return fields;
}

}  // namespace plix::api
