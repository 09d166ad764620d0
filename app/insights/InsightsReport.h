#pragma once
// The question coding agents and the command-line tool ask about a site's recent requests, and the plain-text
// answer they read. Pure functions: the caller takes the store snapshot and the cursor.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/insights/InsightsIssue.h"
#include "app/insights/InsightsSummary.h"

namespace plix {

struct InsightsQuery {
    std::optional<std::string> site;
    bool all = false;
    std::optional<std::int64_t> after;
    std::int64_t limit = 20;
    bool allRequests = false;
    bool examples = false;
    std::optional<std::int64_t> minRepeats;
    std::optional<double> slowMs;

    bool operator==(const InsightsQuery&) const = default;

    // Values as they stand in a URL query: "+" is a space and percent escapes are decoded.
    static InsightsQuery fromQueryItems(const std::vector<std::pair<std::string, std::string>>& items);
};

struct InsightsReport {
    std::int64_t analyzed = 0;
    std::int64_t withIssues = 0;
    std::vector<InsightsUnitSummary> units;
    std::vector<InsightsIssue> issues;
    std::string text;
    std::optional<std::string> notice;
};

InsightsReport buildInsightsReport(const std::vector<InsightsUnitSummary>& summaries,
                                   const std::vector<InsightsIssue>& issues, std::int64_t openUnits,
                                   const InsightsQuery& query, const std::string& siteLabel, bool capturing,
                                   bool capturingCLI, std::int64_t cursor);

std::string noCapturedEntriesMessage(const std::string& siteLabel, const std::optional<std::string>& kind,
                                     std::optional<bool> capturingCLI);
JsonValue captureStatus(bool capturing, bool capturingCLI);

// The line builders of the report.
bool keepFinding(const InsightsFinding& finding, const InsightsQuery& query);
std::optional<std::string> concretePath(const InsightsUnitSummary& summary);
std::string reportUnitLabel(const InsightsUnitSummary& unit, const std::optional<std::string>& siteName, bool concrete);
std::string unitBadges(const std::vector<InsightsFinding>& findings);
std::string unitHeaderLine(const InsightsUnitSummary& unit, const InsightsQuery& query);
// The line that heads a unit's captured entries: its request by the last 6 characters of its id, at the date given.
std::string unitSummaryLine(const InsightsUnitSummary& unit, const std::string& date,
                            const std::optional<std::string>& siteLabel);
std::vector<std::string> findingLines(const InsightsFinding& finding, bool examples, const InsightsUnitSummary& unit);
std::string noIssuesDigest(std::vector<InsightsUnitSummary> units, const InsightsQuery& query);

}  // namespace plix
