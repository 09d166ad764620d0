/*
 * Turns unit summaries and their findings into JSON. summaryObject writes the unit's own values
 * and calls findingObject for each finding, passing on the `examples` flag that decides whether
 * finding examples and exception messages are included. Top-level summary values that are missing
 * become null, whereas the nested route, job and finding objects leave such keys out. Measured
 * times inside findings and totals are rounded only here, so the summaries keep full precision.
 */
#include "app/insights/InsightsJson.h"

#include <cmath>

namespace plix {
namespace {

template <typename T>
JsonValue orNull(const std::optional<T>& value) {
    return value ? JsonValue(*value) : JsonValue(nullptr);
}

JsonValue decimalOrNull(const std::optional<double>& value) {
    return value ? decimalNumber(*value) : JsonValue(nullptr);
}

// 1572864 bytes become 1.5; the result has one decimal.
JsonValue mebibytes(const std::optional<std::int64_t>& bytes) {
    if (!bytes) return nullptr;
    return decimalNumber(roundedTo(static_cast<double>(*bytes) / 1048576.0, 1));
}

// A route with no known part gives an empty object, which stays distinct from the null
// summaryObject writes when there is no route.
JsonValue routeObject(const DumpRequestEnvelope::Route& route) {
    JsonValue o = JsonValue::object();
    if (route.uri) o["uri"] = *route.uri;
    if (route.name) o["name"] = *route.name;
    if (route.action) o["action"] = *route.action;
    return o;
}

JsonValue jobObject(const DumpRequestEnvelope::Job& job, bool examples) {
    JsonValue o = JsonValue::object();
    if (job.className) o["class"] = *job.className;
    if (job.uuid) o["uuid"] = *job.uuid;
    if (job.connection) o["connection"] = *job.connection;
    if (job.queue) o["queue"] = *job.queue;
    if (job.attempt) o["attempt"] = *job.attempt;
    if (job.status) o["status"] = *job.status;
    if (job.exception) {
        JsonValue e = JsonValue::object();
        if (job.exception->className) e["class"] = *job.exception->className;
        // The message can carry data of the running application, so it follows the same flag as a
        // finding's example; the class is written either way.
        if (examples && job.exception->message) e["message"] = *job.exception->message;
        o["exception"] = e;
    }
    return o;
}

// The part of the unit's time spent in queries, between 0 and 1: 30 ms of queries in 120 ms give
// 0.25. The handled time is preferred as the base, and the whole duration is used only when that
// is absent.
JsonValue databaseShare(const InsightsUnitSummary& s) {
    const std::optional<double> base = s.handledMs ? s.handledMs : s.durationMs;
    // Written as a negated comparison so that NaN is refused along with zero and negative bases,
    // before the division.
    if (!base || !(*base > 0)) return nullptr;
    const double r = s.queryTimeMs / *base;
    // Summed query time can exceed the base, so 150 ms in 120 ms is capped from 1.25 to 1. A
    // negative or NaN ratio fails the comparison and ends as 0.
    if (r >= 0) return decimalNumber(roundedTo(std::min(r, 1.0), 2));
    return 0;
}

}  // namespace

// Keys are added only for values that are present, so clients must test for a key before reading
// it.
JsonValue findingObject(const InsightsFinding& f, bool examples) {
    JsonValue o = JsonValue::object();
    o["id"] = f.id;
    o["kind"] = f.kind;
    o["severity"] = f.severity;
    o["actionable"] = f.actionable;
    o["title"] = f.title;
    o["count"] = f.count;
    if (f.distinct) o["distinct"] = *f.distinct;
    if (f.timeMs) o["time_ms"] = decimalNumber(roundedTo(*f.timeMs, 2));
    if (f.maxMs) o["max_ms"] = decimalNumber(roundedTo(*f.maxMs, 2));
    if (f.fingerprint) o["fingerprint"] = truncateScalars(*f.fingerprint, 1000);
    if (f.connection) o["connection"] = *f.connection;
    if (f.location) o["location"] = *f.location;
    if (f.source) o["source"] = *f.source;
    if (f.locationClass) o["location_class"] = rawValue(*f.locationClass);
    // A list that is present but empty still writes its key, with an empty array.
    if (f.locations) {
        JsonValue places = JsonValue::array();
        for (const auto& p : *f.locations) {
            JsonValue place = JsonValue::object();
            place["location"] = p.location;
            place["count"] = p.count;
            if (p.source) place["source"] = *p.source;
            places.push_back(std::move(place));
        }
        o["locations"] = std::move(places);
    }
    // An empty table name counts as missing.
    if (f.table && !f.table->empty()) o["table"] = *f.table;
    if (f.via) o["via"] = *f.via;
    if (f.lazy) o["lazy"] = *f.lazy;
    if (f.key) o["key"] = *f.key;
    if (f.connectionSetup) o["connection_setup"] = *f.connectionSetup;
    if (f.coldStart) o["cold_start"] = *f.coldStart;
    if (f.status) o["status"] = *f.status;
    if (f.breakdown) {
        JsonValue b = JsonValue::object();
        b["db_ms"] = decimalNumber(roundedTo(f.breakdown->db, 2));
        b["http_ms"] = decimalNumber(roundedTo(f.breakdown->http, 2));
        b["app_ms"] = decimalNumber(roundedTo(f.breakdown->app, 2));
        o["breakdown"] = std::move(b);
    }
    if (f.hint) o["hint"] = *f.hint;
    if (f.example && examples) o["example"] = *f.example;
    return o;
}

JsonValue summaryObject(const InsightsUnitSummary& s, bool examples) {
    JsonValue o = JsonValue::object();
    o["request_id"] = s.requestID;
    o["site"] = s.site;
    // kindText, not rawValue, so both command kinds read the same to clients.
    o["kind"] = kindText(s.effectiveKind);
    o["state"] = rawValue(s.state);
    o["label"] = s.label;
    o["sapi"] = orNull(s.sapi);
    o["method"] = orNull(s.method);
    o["uri"] = orNull(s.uri);
    o["host"] = orNull(s.host);
    o["route"] = s.route ? routeObject(*s.route) : JsonValue(nullptr);
    o["status"] = orNull(s.status);
    o["duration_ms"] = decimalOrNull(s.durationMs);
    o["handled_ms"] = decimalOrNull(s.handledMs);
    o["memory_peak_mb"] = mebibytes(s.memoryPeak);
    o["memory_limit_mb"] = mebibytes(s.memoryLimit);
    o["xdebug"] = orNull(s.xdebug);
    o["job"] = s.job ? jobObject(*s.job, examples) : JsonValue(nullptr);
    o["command"] = orNull(s.command);
    o["date"] = orNull(s.date);
    o["at"] = iso8601Timestamp(s.at);
    o["first_seq"] = orNull(s.firstSeq);
    o["last_seq"] = orNull(s.lastSeq);
    o["completed_seq"] = s.completedSeq;
    o["chunks"] = s.chunks;
    o["payloads"] = s.payloads;
    JsonValue queries = JsonValue::object();
    queries["count"] = s.queryCount;
    queries["time_ms"] = decimalNumber(roundedTo(s.queryTimeMs, 2));
    // Computed from the unrounded query time, so it may differ slightly from a share worked out
    // from the written numbers.
    queries["db_share"] = databaseShare(s);
    o["queries"] = std::move(queries);
    JsonValue http = JsonValue::object();
    http["count"] = s.httpCount;
    http["time_ms"] = decimalNumber(roundedTo(s.httpTimeMs, 2));
    o["http"] = std::move(http);
    // Adds up repeats rather than findings: two error findings with counts 3 and 1 give 4.
    std::int64_t errors = 0;
    for (const auto& f : s.findings)
        if (f.kind == "error") errors += f.count;
    o["errors"] = errors;
    o["truncated"] = s.truncated;
    JsonValue findings = JsonValue::array();
    // Keeps the order the summary holds; no sorting happens here.
    for (const auto& f : s.findings) findings.push_back(findingObject(f, examples));
    o["findings"] = std::move(findings);
    return o;
}

}  // namespace plix
