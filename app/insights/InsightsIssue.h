#pragma once
// One recurring problem of a site: the same finding id seen in one or more closed units.
#include <cstdint>
#include <optional>
#include <string>

#include "app/insights/InsightsSummary.h"

namespace plix {

struct InsightsIssue {
    std::string id;
    std::string kind;
    std::string severity;
    bool actionable = false;
    std::string title;
    std::optional<std::string> fingerprint;
    std::optional<std::string> location;
    std::optional<std::string> source;
    std::optional<InsightsLocationClass> locationClass;
    std::string route;
    std::optional<std::string> hint;
    std::int64_t occurrences = 1;
    std::int64_t lastCount = 0;
    std::int64_t maxCount = 0;
    std::optional<double> lastMaxMs;
    InsightsTime firstSeen;
    InsightsTime lastSeen;
    std::string lastRequestID;
    std::int64_t lastCompletedSeq = 0;
    std::string site;

    static InsightsIssue make(const InsightsFinding& finding, const InsightsUnitSummary& summary, InsightsTime now);
    void merge(const InsightsFinding& finding, const InsightsUnitSummary& summary, InsightsTime now);
    // Errors, then warnings, then infos; more occurrences first; the more recently seen first.
    static bool precedes(const InsightsIssue& a, const InsightsIssue& b);
    JsonValue jsonObject() const;
};

}  // namespace plix
