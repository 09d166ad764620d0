#pragma once
// Everything one execution (a web request, a queued job, a console command) of one site reported: the merged
// envelopes, the completion rule, the query statement and literal groups, log groups and table events. A unit is
// touched only under the request-insights store's lock.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/dumps/DumpPayloadBatch.h"
#include "app/insights/InsightsKinds.h"
#include "app/insights/InsightsSummary.h"
#include "app/insights/InsightsText.h"
#include "app/insights/QueryShape.h"

namespace plix {

// Maps the path of a compiled template (relative to the site or absolute) to its source location.
using ViewSourceLookup = std::function<std::optional<std::string>(const std::string& path)>;

class InsightsUnit {
public:
    // Caps that bound a unit's memory; reaching one sets `truncated`.
    static constexpr std::size_t maxLogGroups = 200;
    static constexpr std::size_t maxStatementGroups = 2000;
    static constexpr std::size_t maxLiteralKeysPerStatement = 10000;
    static constexpr std::size_t maxLiteralGroups = 5000;
    static constexpr std::size_t maxShapeCacheEntries = 4000;
    static constexpr std::size_t maxRecordedTimes = 100000;
    static constexpr std::size_t maxPlacesPerLiteralGroup = 1000;
    // Across all groups of the unit.
    static constexpr std::size_t maxLiteralKeys = 200000;
    static constexpr std::size_t maxPlaces = 20000;
    static constexpr std::size_t maxConnections = 256;
    static constexpr std::size_t maxChunks = 4096;
    static constexpr std::size_t maxViewSources = 512;
    // Texts a unit keeps (shapes, example statements, bindings) stay within this many bytes.
    static constexpr std::size_t retainedByteBudget = std::size_t(16) << 20;
    static constexpr std::size_t maxExampleSQLBytes = 16384;
    static constexpr std::size_t maxExampleBindingsBytes = 65536;

    struct LogGroup {
        std::string level;
        std::string messageFingerprint;
        std::string location;
        std::string firstMessage;
        std::optional<std::string> exceptionClass;
        std::int64_t count = 0;
    };

    struct StatementGroup {
        std::uint64_t key = 0;
        std::string connection;
        QueryShapeInfo shape;
        std::string location;
        std::optional<std::string> via, lazy;
        std::int64_t count = 0;
        double time = 0;
        std::vector<double> times;
        std::set<std::uint64_t> literals;
        std::string firstSQL;
        std::optional<JsonValue> firstBindings;
        double restMaxTime = -1;
        std::string restMaxSQL;
        std::optional<JsonValue> restMaxBindings;
        bool startsConnection = false;
    };

    struct LiteralGroup {
        LiteralGroup(std::uint64_t key, std::string connection, QueryShapeInfo shape)
            : key(key), connection(std::move(connection)), shape(std::move(shape)) {}
        std::uint64_t key;
        std::string connection;
        QueryShapeInfo shape;
        std::optional<std::string> via, lazy;
        std::int64_t count = 0;
        double time = 0;
        std::vector<std::pair<std::string, std::int64_t>> places;
        std::optional<std::string> exampleSQL;
        std::optional<JsonValue> exampleBindings;
    };

    struct FailedJobPayload {
        std::optional<std::string> job, exception;
    };

    InsightsUnit(std::string site, std::string rawSitePath, std::string requestID, std::int64_t order, InsightsTime at)
        : site(std::move(site)),
          rawSitePath(std::move(rawSitePath)),
          requestID(std::move(requestID)),
          order(order),
          at(at),
          lastBatchAt(at) {}

    std::string site;
    std::string rawSitePath;
    std::string requestID;
    std::int64_t order;
    InsightsTime at;
    InsightsTime lastBatchAt;
    std::optional<std::string> sapi, sitePath, method, uri, host;
    std::optional<std::int64_t> pid;
    std::optional<std::string> kind, command;
    std::optional<DumpRequestEnvelope::Job> job;
    InsightsOutcome lastOutcome;
    std::optional<InsightsOutcome> finalOutcome;
    bool finalSupport = false;
    std::set<std::int64_t> chunks;
    std::optional<InsightsTime> finalAt;
    std::optional<std::int64_t> finalChunk;
    std::int64_t batches = 0;
    std::int64_t payloadCount = 0;
    std::optional<std::int64_t> firstSeq, lastSeq;
    std::optional<std::string> date;
    bool truncated = false;
    std::int64_t queryCount = 0;
    double queryTime = 0;
    std::unordered_map<std::string, QueryShapeInfo> shapes;
    std::unordered_map<std::uint64_t, QueryShapeInfo> unshaped;
    std::unordered_map<std::string, std::int64_t> firstQueryOfConnection;
    std::unordered_map<std::uint64_t, StatementGroup> statementGroups;
    std::vector<std::uint64_t> statementOrder;
    std::unordered_map<std::uint64_t, LiteralGroup> literalGroups;
    std::vector<std::uint64_t> literalOrder;
    std::unordered_map<std::string, LogGroup> logGroups;
    std::vector<std::string> logOrder;
    std::int64_t dumpCount = 0;
    bool sawDD = false;
    std::int64_t responseCount = 0;
    double responseTime = 0;
    std::optional<FailedJobPayload> failedJobPayload;
    // Template sources of compiled views, looked up before the store's lock was taken.
    std::map<std::string, std::optional<std::string>> viewSources;
    std::size_t retainedBytes = 0;
    std::size_t recordedTimes = 0;
    std::size_t recordedLiteralKeys = 0;
    std::size_t recordedPlaces = 0;

    // True when the unit is complete after this batch.
    bool absorbEnvelope(const std::optional<DumpRequestEnvelope>& envelope, std::int64_t count, std::int64_t bytes,
                        InsightsTime now);
    void absorbPayload(const JsonValue& payload, std::optional<std::int64_t> sequence);
    bool hasAllChunks(std::int64_t n) const;
    void absorbLog(const JsonValue& data, const std::optional<std::string>& location);
    void absorbTableEvent(const JsonValue& data, const std::string& name);
    void absorbQuery(const JsonValue& data, const std::optional<std::string>& location);
    QueryShapeInfo shapeInfo(const std::string& sql, const std::optional<std::string>& shape);

    InsightsUnitSummary makeSummary(InsightsUnitState state, std::int64_t nPlusOneMinRepeats,
                                    std::int64_t duplicateMinRepeats, bool coldStart,
                                    const ViewSourceLookup& viewSource, double slowQueryMs, double slowRequestMs) const;
    bool isToolRequest() const;
    const InsightsOutcome& outcome() const { return finalOutcome ? *finalOutcome : lastOutcome; }
    InsightsKind effective() const { return effectiveKind(kind, sapi, command); }
    // The method and path (or route) of a web unit, the job class, the command.
    std::string routeKey() const;
    std::string routeOrPath() const;
    std::string unitLabel() const;

private:
    // What makeSummary was asked, handed to each of its parts.
    struct SummaryInputs {
        InsightsKind kind;
        std::string route;
        const ViewSourceLookup& viewSource;
        std::int64_t nPlusOneMinRepeats;
        std::int64_t duplicateMinRepeats;
        bool coldStart;
        double slowQueryMs;
        double slowRequestMs;
    };
    // A statement an N+1 finding names: a duplicate from that one place is the same fault.
    struct CoveredStatement {
        std::string connection, fingerprint, location;
    };
    struct FailedJob {
        std::string className, exceptionClass;
        std::optional<std::string> message;
    };

    void addNPlusOneFindings(const SummaryInputs& in, std::vector<InsightsFinding>& findings,
                             std::vector<CoveredStatement>& covered) const;
    void addDuplicateFindings(const SummaryInputs& in, std::vector<InsightsFinding>& findings,
                              const std::vector<CoveredStatement>& covered) const;
    InsightsFinding duplicateFinding(const SummaryInputs& in, const LiteralGroup& g) const;
    void addSlowQueryFindings(const SummaryInputs& in, std::vector<InsightsFinding>& findings) const;
    std::optional<InsightsFinding> slowQueryFinding(const SummaryInputs& in, const StatementGroup& g) const;
    std::optional<FailedJob> failedJob() const;
    void addErrorFindings(const SummaryInputs& in, std::vector<InsightsFinding>& findings) const;
    bool addLogFindings(const SummaryInputs& in, const std::optional<FailedJob>& failed,
                        const std::optional<std::string>& retryHint, bool& failedTakenOver,
                        std::vector<InsightsFinding>& findings) const;
    void addSlowRequestFinding(const SummaryInputs& in, std::vector<InsightsFinding>& findings) const;
    InsightsUnitSummary summaryOf(InsightsUnitState state, std::vector<InsightsFinding> findings) const;
};

std::string normalizeLocation(const std::string& location, const std::string& root);
std::optional<std::string> bindingTag(const JsonValue& value);
bool hashSQLAndBindings(const std::string& sql, const JsonValue* bindings, std::uint64_t& hash);
InsightsLocationClass classifyLocation(const std::string& path, const std::optional<std::string>& source);
bool isPaginatedQuery(const std::string& fingerprint);
std::string findingID(std::string_view kind, std::string_view key, std::string_view place, std::string_view routeKey);
std::string exampleWithBindings(const std::string& sql, const std::optional<JsonValue>& bindings);
void sortFindings(std::vector<InsightsFinding>& findings);
// Whether a location names a compiled template whose source the store looks up.
bool isCompiledViewPath(const std::string& path);

}  // namespace plix
