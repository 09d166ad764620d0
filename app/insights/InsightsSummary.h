/*
 * The structs hold their data by value: a summary owns its findings and a finding owns its places,
 * so a copied summary can be filtered and sorted without touching the original. Optional members
 * tell a value that was not known from a real zero, while counts and totals simply start at zero.
 */
#pragma once
// What leaves the analysis of one unit: its summary with the findings, and the small value operations the unit
// applies to incoming envelopes and payloads.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dumps/DumpPayloadBatch.h"
#include "app/insights/InsightsKinds.h"
#include "app/insights/InsightsText.h"

namespace plix {

// kind is a plain string that the report compares with fixed names such as "n_plus_one". A changed
// spelling would compile, but the finding would lose its threshold, its badge and its extra lines.
struct InsightsFinding {
    struct Place {
        std::string location;
        std::optional<std::string> source;
        std::int64_t count = 0;
    };
    struct Breakdown {
        double db = 0, http = 0, app = 0;
    };

    std::string id;
    std::string kind;
    std::string severity;
    // Decides whether the unit counts as having issues and whether the finding gets a badge.
    // Without it the finding is still printed if its unit is listed.
    bool actionable = false;
    std::string title;
    std::int64_t count = 0;
    std::optional<std::int64_t> distinct;
    std::optional<double> timeMs;
    // Compared with the query's slowMs; a slow query without it fails any positive bound.
    std::optional<double> maxMs;
    std::optional<std::string> fingerprint;
    std::optional<std::string> connection;
    std::optional<std::string> location;
    std::optional<std::string> source;
    std::optional<InsightsLocationClass> locationClass;
    // The report prints these only for duplicate queries, and only if location is set as well.
    std::optional<std::vector<Place>> locations;
    std::optional<std::string> table;
    std::optional<std::string> via;
    std::optional<std::string> lazy;
    std::optional<std::string> key;
    std::optional<bool> connectionSetup;
    std::optional<bool> coldStart;
    std::optional<std::int64_t> status;
    std::optional<Breakdown> breakdown;
    std::optional<std::string> hint;
    std::optional<std::string> example;
};

struct InsightsUnitSummary {
    std::string requestID;
    std::string site;
    InsightsKind effectiveKind = InsightsKind::unknown;
    InsightsUnitState state = InsightsUnitState::complete;
    std::string label;
    std::optional<std::string> sapi, method, uri, host;
    std::optional<DumpRequestEnvelope::Route> route;
    std::optional<std::int64_t> status;
    std::optional<double> durationMs, handledMs;
    std::optional<std::int64_t> memoryPeak, memoryLimit;
    std::optional<bool> xdebug;
    std::optional<DumpRequestEnvelope::Job> job;
    std::optional<std::string> command;
    // Printed with "UTC" behind it and not converted; at takes its place when unset.
    std::optional<std::string> date;
    InsightsTime at;
    std::optional<std::int64_t> firstSeq, lastSeq;
    // Place in the order of completion: the cursor is compared with it, and a larger value sorts
    // as newer.
    std::int64_t completedSeq = 0;
    std::int64_t chunks = 0;
    std::int64_t payloads = 0;
    std::int64_t queryCount = 0;
    double queryTimeMs = 0;
    std::int64_t httpCount = 0;
    double httpTimeMs = 0;
    bool truncated = false;
    std::vector<InsightsFinding> findings;
    bool dd = false;
};

// What one envelope says about how the run ended.
struct InsightsOutcome {
    // outcomeFromEnvelope fills these members by position, so a change of their order here must be
    // made there too.
    std::optional<std::int64_t> status;
    std::optional<double> durationMs, handledMs;
    std::optional<DumpRequestEnvelope::Route> route;
    std::optional<std::int64_t> memoryPeak, memoryLimit;
    std::optional<bool> xdebug;
};

InsightsKind effectiveKind(const std::optional<std::string>& kind, const std::optional<std::string>& sapi,
                           const std::optional<std::string>& command);
DumpRequestEnvelope::Job mergeJob(const std::optional<DumpRequestEnvelope::Job>& stored,
                                  const DumpRequestEnvelope::Job& incoming);
InsightsOutcome outcomeFromEnvelope(const std::optional<DumpRequestEnvelope>& envelope);
// A payload member as message text; nullptr stands for a missing member.
std::string messageText(const JsonValue* value);
std::string messageFingerprint(std::string_view message);
double durationMilliseconds(const JsonValue* value);
// JSON text without escaping "/"; invalid UTF-8 replaced.
std::string jsonText(const JsonValue& value);

}  // namespace plix
