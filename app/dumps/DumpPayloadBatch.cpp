/*
 * Turns the body of a posted batch into typed values. The body is parsed within a nesting bound,
 * then checked in order: an object at the root, a supported version, an array of payloads. Those
 * failures refuse the whole batch, while a wrong type in the request id or the envelope only
 * leaves that field absent. Payload texts are not parsed here; payloadObject does that for one
 * text at a time. isWebRequest then works from the decoded envelope.
 */
#include "app/dumps/DumpPayloadBatch.h"

#include <algorithm>
#include <cmath>

namespace plix {
namespace {

// The pointer leads into the object, so it holds only while the object lives unchanged. A missing
// key gives a null pointer, which the readers accept; a JSON null gives a pointer to a null value,
// which they turn into nothing by its type.
const JsonValue* member(const JsonValue& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool isNumber(const JsonValue* value) { return value && value->is_number(); }

}  // namespace

std::optional<bool> jsonBool(const JsonValue* value) {
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<std::int64_t> jsonInteger(const JsonValue* value) {
    if (!isNumber(value)) return std::nullopt;
    if (value->is_number_integer()) {
        if (value->is_number_unsigned()) {
            auto u = value->get<std::uint64_t>();
            // The bound lies below the largest signed 64-bit value, about 9.22e18, so the cast
            // cannot overflow.
            if (u >= 9'000'000'000'000'000'000ULL) return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        auto i = value->get<std::int64_t>();
        if (i >= 9'000'000'000'000'000'000LL || i <= -9'000'000'000'000'000'000LL) return std::nullopt;
        return i;
    }
    double d = value->get<double>();
    // These checks must come before the cast: converting a double that is not finite or does not
    // fit the integer type is undefined. 200.5 fails because its truncation, 200, differs from it.
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) >= 9e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
}

std::optional<double> jsonNumber(const JsonValue* value) {
    if (!isNumber(value)) return std::nullopt;
    double d = value->get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

std::optional<std::string> jsonText(const JsonValue* value) {
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

DumpRequestEnvelope DumpRequestEnvelope::fromDictionary(const JsonValue& object) {
    DumpRequestEnvelope e;
    if (!object.is_object()) return e;
    e.sapi = jsonText(member(object, "sapi"));
    e.kind = jsonText(member(object, "kind"));
    e.final = jsonBool(member(object, "final"));
    e.chunk = jsonInteger(member(object, "chunk"));
    e.pid = jsonInteger(member(object, "pid"));
    e.sitePath = jsonText(member(object, "site_path"));
    e.method = jsonText(member(object, "method"));
    e.uri = jsonText(member(object, "uri"));
    e.host = jsonText(member(object, "host"));
    e.status = jsonInteger(member(object, "status"));
    e.durationMs = jsonNumber(member(object, "duration_ms"));
    e.handledMs = jsonNumber(member(object, "handled_ms"));
    // A route that is an object gives a Route even when it is empty, so {"route": {}} does not
    // compare equal to an envelope without a route. The job and its exception follow the same
    // rule.
    if (const JsonValue* route = member(object, "route"); route && route->is_object()) {
        e.route = Route{jsonText(member(*route, "uri")), jsonText(member(*route, "name")),
                        jsonText(member(*route, "action"))};
    }
    e.memoryPeak = jsonInteger(member(object, "memory_peak"));
    e.memoryLimit = jsonInteger(member(object, "memory_limit"));
    e.xdebug = jsonBool(member(object, "xdebug"));
    if (const JsonValue* job = member(object, "job"); job && job->is_object()) {
        Job j;
        j.className = jsonText(member(*job, "class"));
        j.uuid = jsonText(member(*job, "uuid"));
        j.connection = jsonText(member(*job, "connection"));
        j.queue = jsonText(member(*job, "queue"));
        j.attempt = jsonInteger(member(*job, "attempt"));
        j.status = jsonText(member(*job, "status"));
        if (const JsonValue* ex = member(*job, "exception"); ex && ex->is_object())
            j.exception = JobException{jsonText(member(*ex, "class")), jsonText(member(*ex, "message"))};
        e.job = std::move(j);
    }
    e.command = jsonText(member(object, "command"));
    return e;
}

std::expected<DumpPayloadBatch, DumpPayloadBatch::DecodeError> DumpPayloadBatch::decode(std::string_view body) {
    auto parsed = platform::json::parseBounded(body);
    if (!parsed)
        return std::unexpected(parsed.error() == platform::json::ParseError::tooDeep ? DecodeError::tooDeep
                                                                                     : DecodeError::invalidJSON);
    JsonValue& root = *parsed;
    if (!root.is_object()) return std::unexpected(DecodeError::invalidJSON);
    // A missing or null version is accepted. 1, 1.0 and 1.5 pass; 0.9, 2 and the text "1" are
    // refused.
    if (const JsonValue* version = member(root, "version"); version && !version->is_null()) {
        if (!version->is_number()) return std::unexpected(DecodeError::unsupportedVersion);
        double v = version->get<double>();
        if (!(v >= 1.0 && v < 2.0)) return std::unexpected(DecodeError::unsupportedVersion);
    }
    auto payloads = root.find("payloads");
    if (payloads == root.end() || !payloads->is_array()) return std::unexpected(DecodeError::invalidPayloads);
    DumpPayloadBatch batch;
    // Room for the whole array; elements that are not strings are skipped, so ["a", 5, "b"] gives
    // two payloads and later positions shift.
    batch.payloads.reserve(payloads->size());
    // The parsed tree is this function's own: its texts are moved out, not copied.
    for (JsonValue& element : *payloads)
        if (element.is_string()) batch.payloads.push_back(std::move(element.get_ref<std::string&>()));
    batch.requestID = jsonText(member(root, "request_id"));
    if (const JsonValue* request = member(root, "request"); request && request->is_object())
        batch.request = DumpRequestEnvelope::fromDictionary(*request);
    // An accepted version such as 1.5 is recorded as plain 1.
    batch.version = 1;
    return batch;
}

std::string DumpPayloadBatch::message(DecodeError error) {
    switch (error) {
    case DecodeError::invalidJSON: return "invalid JSON body";
    case DecodeError::invalidPayloads: return "payloads must be an array";
    case DecodeError::unsupportedVersion: return "unsupported version, expected 1";
    case DecodeError::tooDeep: return "the body is " + platform::json::describe(platform::json::ParseError::tooDeep);
    }
    return "invalid body";
}

std::optional<JsonValue> payloadObject(std::string_view text, std::optional<platform::json::ParseError>* error) {
    auto parsed = platform::json::parseBounded(text);
    if (!parsed) {
        if (error) *error = parsed.error();
        return std::nullopt;
    }
    if (!parsed->is_object()) return std::nullopt;
    // The return type differs from that of the local value, so without the move the whole tree
    // would be copied.
    return std::move(*parsed);
}

const std::vector<std::string>& webSapiNames() {
    static const std::vector<std::string> names{"fpm-fcgi", "cgi-fcgi", "apache2handler", "litespeed", "cli-server"};
    return names;
}

// An envelope with neither field is not web, unlike no envelope at all. Kind "web" with interface
// "cli" gives true; another kind gives false even with "fpm-fcgi". Both comparisons are
// case-sensitive.
bool isWebRequest(const std::optional<DumpRequestEnvelope>& envelope) {
    if (!envelope) return true;
    if (envelope->kind) return *envelope->kind == "web";
    if (envelope->sapi) {
        const auto& names = webSapiNames();
        return std::find(names.begin(), names.end(), *envelope->sapi) != names.end();
    }
    return false;
}

}  // namespace plix
