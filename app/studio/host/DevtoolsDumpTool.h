#pragma once
// The Insights tool that coding agents call ("GetPlixInsights") and the text it reads: the site's captured entries
// grouped by request, session and monitoring queries counted instead of listed, N+1 and duplicate queries folded
// under a badge and long texts cut; or the site's insights report. No state: each call reads the dump store and the
// request-insights store under their own locks, one at a time, and builds its text with no lock held.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/insights/RequestInsightsStore.h"

namespace plix {

class DevtoolsDumpStore;

// One Studio session as the tool sees it when it chooses the site of a call.
struct SessionCandidate {
    std::string site;
    std::optional<std::string> worktreeId;
    bool hasBrowsers = false;
    bool operator==(const SessionCandidate&) const = default;
};

// The query entries of one request that belong to one N+1 or duplicate finding.
struct CollapsedGroup {
    std::string id;
    std::string badge;
    std::vector<std::size_t> members;
    std::map<std::size_t, std::string> sources;
};

// What the renderer knows of the requests the entries belong to.
struct InsightsContext {
    bool labelBySite = false;
    std::map<RequestInsightsStore::UnitKey, RequestInsightsStore::UnitLookup> lookups;
    std::unordered_map<std::string, std::string> sitePaths;  // raw "site_path" → site key
};

// Whether a payload passes a type filter: kind names (query, cache, dumps, logs, jobs, http, …) or an exact type.
bool payloadMatchesKind(const std::string& payloadType, const std::string& payloadName, const std::string& filter);

namespace DevtoolsDumpTool {

using Json = nlohmann::ordered_json;

Json definition();

std::optional<SessionCandidate> selectCandidate(const std::optional<std::string>& worktreeId,
                                                const std::vector<SessionCandidate>& candidates);

enum class ViewKind { entries, issues, other };
struct View {
    ViewKind kind = ViewKind::entries;
    std::string argument;  // as sent
};
View parseView(const std::optional<std::string>& argument);
std::string unknownViewError(const std::string& argument);
bool parseFlag(const Json* value);

// The arguments of the two views, read leniently: a missing or ill-typed value is its default.
struct EntriesArguments {
    std::optional<std::string> type;
    std::int64_t limit = 50;
};
struct IssuesArguments {
    std::optional<std::int64_t> after;
    std::int64_t limit = 20;
    bool allRequests = false;
    bool examples = false;
};
EntriesArguments entriesArguments(const Json& args);
IssuesArguments issuesArguments(const Json& args);

std::vector<Json> filterEntries(const std::vector<Json>& entries, const std::optional<std::string>& type,
                                std::int64_t limit);
std::vector<Json> selectRecent(const std::vector<Json>& entries, std::int64_t limit, bool grouped);

using SessionQueryCache = std::unordered_map<std::string, bool>;
bool isSessionQuery(const Json& dump, SessionQueryCache& cache);

InsightsContext insightsContext(const std::vector<Json>& entries, bool labelBySite, RequestInsightsStore& store);
// The entry's unit: a summary, or nullopt inside for a unit still open; nullptr when the store knows none.
const RequestInsightsStore::UnitLookup* unitLookup(const Json& dump, const InsightsContext& context);
std::map<std::size_t, CollapsedGroup> collapsedGroups(const std::vector<Json>& entries, const InsightsContext& context);

std::string renderEntries(const std::vector<Json>& entries, const std::string& siteLabel,
                          const InsightsContext* context, bool hideSessionQueries);
std::string requestHeader(const Json& dump, const std::string& requestID, const InsightsContext* context);
std::string renderBody(const Json& dump);

std::string stringValue(const Json* value);
std::optional<double> numberValue(const Json* value);
std::string formatMilliseconds(double value);
std::string stripDumpHTML(const std::string& text);
std::string stripTags(const std::string& text);

// What the tool answers for one site: the text, or the error that fails the call.
struct Capture {
    bool intercepting = false;  // runtime capture is on
    bool cli = false;  // command-line runs are captured too
};
std::string captureOffNotice(const std::string& siteKey);
std::expected<std::string, std::string> answer(const std::string& siteKey, const std::string& sitePath,
                                               const Json& args, Capture capture, DevtoolsDumpStore& dumps,
                                               RequestInsightsStore& insights);

}  // namespace DevtoolsDumpTool
}  // namespace plix
