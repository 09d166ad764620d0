/*
 * Folds repeated findings into one running issue: make starts it from the first finding, and merge
 * updates it with each later one. Descriptive fields follow the latest finding, while the first
 * sighting, the occurrences and the highest count carry the history. precedes orders issues for
 * display and jsonObject writes one out.
 */
#include "app/insights/InsightsIssue.h"

namespace plix {

// Sets id, kind, fingerprint, firstSeen and site for good, as merge leaves these alone.
InsightsIssue InsightsIssue::make(const InsightsFinding& f, const InsightsUnitSummary& s, InsightsTime now) {
    InsightsIssue issue;
    issue.id = f.id;
    issue.kind = f.kind;
    issue.severity = f.severity;
    issue.actionable = f.actionable;
    issue.title = f.title;
    issue.fingerprint = f.fingerprint;
    issue.location = f.location;
    issue.source = f.source;
    issue.locationClass = f.locationClass;
    issue.hint = f.hint;
    issue.route = s.label;
    issue.occurrences = 1;
    issue.lastCount = issue.maxCount = f.count;
    issue.lastMaxMs = f.maxMs;
    issue.firstSeen = issue.lastSeen = now;
    issue.lastRequestID = s.requestID;
    issue.lastCompletedSeq = s.completedSeq;
    issue.site = s.site;
    return issue;
}

// Ids are not compared here, so the caller must pass a finding that belongs to this issue.
// Findings with counts 5, 12 and 8 end with occurrences 3, lastCount 8 and maxCount 12.
void InsightsIssue::merge(const InsightsFinding& f, const InsightsUnitSummary& s, InsightsTime now) {
    severity = f.severity;
    actionable = f.actionable;
    title = f.title;
    location = f.location;
    source = f.source;
    locationClass = f.locationClass;
    hint = f.hint;
    route = s.label;
    ++occurrences;
    lastCount = f.count;
    maxCount = std::max(maxCount, f.count);
    // Replaced even when the new finding has no maximum, so it describes the same finding as
    // lastCount.
    lastMaxMs = f.maxMs;
    lastSeen = now;
    lastRequestID = s.requestID;
    lastCompletedSeq = s.completedSeq;
}

// Gives false for issues equal in all three criteria, which keeps it a strict ordering fit for
// std::sort.
bool InsightsIssue::precedes(const InsightsIssue& a, const InsightsIssue& b) {
    if (int x = severityRank(a.severity), y = severityRank(b.severity); x != y) return x < y;
    if (a.occurrences != b.occurrences) return a.occurrences > b.occurrences;
    return a.lastCompletedSeq > b.lastCompletedSeq;
}

JsonValue InsightsIssue::jsonObject() const {
    auto orNull = [](const std::optional<std::string>& v) { return v ? JsonValue(*v) : JsonValue(nullptr); };
    JsonValue o = JsonValue::object();
    o["id"] = id;
    o["kind"] = kind;
    o["severity"] = severity;
    o["actionable"] = actionable;
    o["title"] = title;
    // Shortened only in the output; the issue keeps the full fingerprint.
    o["fingerprint"] = fingerprint ? JsonValue(truncateScalars(*fingerprint, 1000)) : JsonValue(nullptr);
    o["location"] = orNull(location);
    o["source"] = orNull(source);
    o["location_class"] = locationClass ? JsonValue(rawValue(*locationClass)) : JsonValue(nullptr);
    o["route"] = route;
    o["hint"] = orNull(hint);
    o["occurrences"] = occurrences;
    o["last_count"] = lastCount;
    o["max_count"] = maxCount;
    o["first_seen"] = iso8601Timestamp(firstSeen);
    o["last_seen"] = iso8601Timestamp(lastSeen);
    o["last_request_id"] = lastRequestID;
    o["last_completed_seq"] = lastCompletedSeq;
    return o;
}

}  // namespace plix
