#pragma once
// The in-memory insights state of every site: the open units collecting payloads, the summaries of closed ones and
// the recurring issues. One lock guards it all; nothing here reads a file while holding it.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/insights/InsightsBatch.h"
#include "app/base/InsightsConfig.h"
#include "app/insights/InsightsIssue.h"
#include "app/insights/InsightsUnit.h"

namespace plix {

class RequestInsightsStore {
public:
    static constexpr std::size_t maxOpenUnits = 64;
    static constexpr std::size_t maxClosedIDs = 256;
    static constexpr std::size_t maxSummaries = 200;
    static constexpr std::size_t maxIssues = 100;
    // Compiled-template lookups one batch may ask for.
    static constexpr std::size_t maxViewLookupsPerBatch = 64;

    using ReserveSequence = std::function<std::int64_t()>;
    // (site root path, compiled file path) → template source location.
    using ViewSource = std::function<std::optional<std::string>(const std::string& root, const std::string& path)>;

    struct SiteState {
        std::unordered_map<std::string, std::unique_ptr<InsightsUnit>> open;
        std::deque<std::string> closedIDs;
        std::unordered_set<std::string> closedIDSet;
        std::deque<InsightsUnitSummary> summaries;
        std::unordered_map<std::string, InsightsIssue> issues;
        std::optional<InsightsTime> lastWebClosedAt;
    };

    struct UnitKey {
        std::string site, requestID;
        auto operator<=>(const UnitKey&) const = default;
    };
    // A closed unit's summary, or nothing for a unit still collecting.
    using UnitLookup = std::optional<InsightsUnitSummary>;

    struct Snapshot {
        std::vector<InsightsUnitSummary> summaries;  // by completedSeq, oldest first
        std::vector<InsightsIssue> issues;  // in issue order
        std::int64_t openUnits = 0;
    };

    RequestInsightsStore(InsightsConfig config, ReserveSequence reserveSequence, ViewSource viewSource);

    void ingest(const InsightsBatch& batch, InsightsTime now);
    void closeIdleUnits(InsightsTime now);
    bool hasOpenUnits();
    // A site text is normalised like a site key; without one, every site.
    Snapshot snapshot(const std::optional<std::string>& site = std::nullopt);
    std::map<UnitKey, UnitLookup> lookup(const std::set<UnitKey>& keys);
    void clear(const std::string& site);
    void clearAll();

    InsightsConfig config();
    void setConfig(const InsightsConfig& config);
    // The known site keys, sorted.
    std::vector<std::string> siteKeys();

private:
    void closeUnit(std::string requestID, InsightsUnitState state, SiteState& site, InsightsTime now);
    void recordIssue(const InsightsFinding& finding, const InsightsUnitSummary& summary, SiteState& site,
                     InsightsTime now);

    std::mutex lock_;
    std::unordered_map<std::string, SiteState> sites_;
    std::int64_t nextOrder_ = 0;
    InsightsConfig config_;
    ReserveSequence reserveSequence_;
    ViewSource viewSource_;
};

}  // namespace plix
