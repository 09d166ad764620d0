/*
 * Turns what was captured for a site into the text that answers a tool call. answer() parses the
 * arguments and takes one of two paths: "issues" gives a store snapshot to the report builder,
 * while "entries" filters and trims the dumps, looks up the analysis of their requests and renders
 * lines. The entries path relies on one list all the way, because collapsed groups refer to
 * entries by their position in it. Entries are taken as oldest first, so the recent ones are found
 * at the end. Fields that are missing or of the wrong type mostly become empty text or a default
 * instead of an error.
 */
#include "app/studio/host/DevtoolsDumpTool.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include "app/dumps/kinds/DumpDisplayKind.h"
#include "app/insights/InsightsReport.h"
#include "app/insights/InsightsText.h"
#include "app/insights/InsightsUnit.h"
#include "app/insights/QueryShape.h"
#include "app/dumps/store/DevtoolsDumpStore.h"
#include "platform/json/JsonEncoder.h"

namespace plix {

namespace {

using Json = DevtoolsDumpTool::Json;

constexpr const char* ellipsis = "\xE2\x80\xA6";  // …
constexpr const char* rule = "\xE2\x94\x80\xE2\x94\x80";  // ──
constexpr const char* times = "\xC3\x97";  // ×

// Null means no such key, or not an object. A key holding a JSON null gives a pointer to that
// null, so callers still check the type.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// A number gives empty text here, unlike in stringValue, which would write it out.
std::string textOf(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// The result points into the dump, which must outlive it; the static object gives missing data a
// valid reference too.
const Json& dataOf(const Json& dump) {
    static const Json empty = Json::object();
    const Json* data = member(dump, "data");
    return data && data->is_object() ? *data : empty;
}

// The text cut to n characters, with what was left out counted.
std::string cut(const std::string& text, std::size_t n) {
    // Counted in characters, not bytes, so a multibyte one is not split. With n 4000, a text of
    // 4100 keeps its first 4000 and ends in "[100 more characters]".
    const std::size_t count = scalarCount(text);
    if (count <= n) return text;
    return firstScalars(text, n) + ellipsis + " [" + std::to_string(count - n) + " more characters]";
}

// A form-encoded text as written: "+" a space, escapes decoded when they can be, white space trimmed.
std::string clean(std::string text) {
    // Plus signs go first: decoded earlier, an escaped plus would turn into a space. "a+b%2Bc"
    // becomes "a b+c".
    std::replace(text.begin(), text.end(), '+', ' ');
    if (auto decoded = percentDecoded(text)) text = std::move(*decoded);
    return std::string(trimmedWhitespace(text));
}

// The cache key of a statement: the shape the payload brings, else a digest of its SQL.
std::string statementCacheKey(const Json& data) {
    // The prefixes keep a shape and a digest that happen to be spelled alike from sharing a cache
    // entry.
    const Json* shape = member(data, "shape");
    if (shape && shape->is_string()) return "s:" + shape->get<std::string>();
    return "q:" + hexDigest16(textOf(data, "sql"));
}

bool isSessionMonitoringTable(const std::string& table) {
    static const std::set<std::string> tables{
        "sessions",         "granthoff_entries", "granthoff_entries_tags", "granthoff_monitoring", "zarny_entries",
        "zarny_aggregates", "zarny_values"};
    return tables.count(table) != 0;
}

std::int64_t limitArgument(const Json& args, std::int64_t fallback) {
    const Json* value = member(args, "limit");
    if (!value || !value->is_number()) return fallback;
    const double number = value->get<double>();
    // Fractions are cut off: 7.9 gives 7, 0.5 gives the fallback, 500 gives 200. The cap is tested
    // before the cast, so a huge number does not reach it.
    if (!std::isfinite(number) || number < 1) return fallback;
    return number > 200 ? 200 : std::int64_t(number);
}

std::optional<std::string> stringArgument(const Json& args, const char* key) {
    const Json* value = member(args, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::string flushedHiddenQueries(std::int64_t& count, double& total) {
    std::string line = std::string(ellipsis) + " " + std::to_string(count) + " session/monitoring " +
                       (count == 1 ? "query" : "queries") + " hidden (" + plix::formatMilliseconds(total) + " ms)";
    // Both counters are the caller's, reset here so that the next request starts from zero.
    count = 0;
    total = 0;
    return line;
}

}  // namespace

// Compares without regard to case. Some filters name a family and others a single type: "cache"
// takes any type starting with cache_, while "cache_hit" falls through to the last line and
// matches just itself.
bool payloadMatchesKind(const std::string& payloadType, const std::string& payloadName, const std::string& filter) {
    const QString f = QString::fromStdString(filter).toLower();
    const QString type = QString::fromStdString(payloadType).toLower();
    const QString name = QString::fromStdString(payloadName).toLower();
    const auto kind = dumpDisplayKindForPayload(type, name);
    if (f == u"query" || f == u"queries" || f == u"executed_query") return type == u"executed_query";
    if (f == u"cache") return type.startsWith(u"cache_");
    if (f == u"dumps") return type == u"dump";
    if (f == u"logs") return type == u"log";
    if (f == u"job" || f == u"jobs") return kind == DumpDisplayKind::jobs;
    // Both belong to the http display kind, so the payload name has to tell a request from a
    // response.
    if (f == u"request" || f == u"response") return kind == DumpDisplayKind::http && name == f;
    if (f == u"requests" || f == u"http") return kind == DumpDisplayKind::http;
    return type == f;
}

namespace DevtoolsDumpTool {

// The defaults and the maximum quoted in these texts are repeated as numbers in entriesArguments,
// issuesArguments and limitArgument, so they must change together.
Json definition() {
    auto parameter = [](const char* type, const char* description) {
        return Json{{"type", type}, {"description", description}, {"optional", true}};
    };
    return {
        {"name", "GetPlixInsights"},
        {"description",
         "Read what Plix captured at runtime for the site you are working on (Insights). view \"entries\" (default): the "
         "latest dump()/dd() output, executed queries, log lines, jobs, outgoing HTTP calls and cache events, oldest first, "
         "grouped by request, each request headed by a summary line (route, status, time, queries and issues found). view "
         "\"issues\": per request, the problems Plix found (N+1 queries, duplicate queries, slow queries, errors, slow "
         "requests) with the file and line and a fix hint. Plix captures page loads and queue jobs, tolvane commands only "
         "with \"Include php CLI commands\" on, and never test runs. To check a fix: note the cursor printed by the issues "
         "view, have the page loaded (or the job run) again, then call the issues view with \"after\" set to that cursor."},
        {"parameters",
         {{"view", parameter("string", "\"entries\" (default) or \"issues\".")},
          {"limit", parameter("number",
                              "entries: how many of the most recent entries (default 50, max 200). issues: how many "
                              "requests (default 20, max 200).")},
          {"type", parameter("string",
                             "Only return entries of this kind. One of: dump, executed_query, log, job, request, "
                             "response, cache_hit, cache_miss, cache_write, cache_forget. Omit for everything.")},
          {"after", parameter("number", "issues only: only requests that finished after this cursor.")},
          {"all_requests", parameter("boolean", "issues only: also list requests without issues.")},
          {"include_examples",
           parameter("boolean", "issues only: include one example SQL with its real values per finding.")}}}};
}

// A named worktree must be found or the answer is none; it does not fall back to another
// candidate. Without a name, the one candidate that has browsers is chosen.
std::optional<SessionCandidate> selectCandidate(const std::optional<std::string>& worktreeId,
                                                const std::vector<SessionCandidate>& candidates) {
    if (worktreeId && !worktreeId->empty()) {
        for (const SessionCandidate& candidate : candidates)
            if (candidate.worktreeId == worktreeId) return candidate;
        return std::nullopt;
    }
    std::optional<SessionCandidate> chosen;
    for (const SessionCandidate& candidate : candidates) {
        if (!candidate.hasBrowsers) continue;
        // A second candidate with browsers makes the choice ambiguous, so none is returned.
        if (chosen) return std::nullopt;
        chosen = candidate;
    }
    return chosen;
}

// A missing or blank argument means entries. Spaces, tabs and case are ignored for the comparison,
// so " Issues" works, but the argument is returned as written for the error message to quote.
View parseView(const std::optional<std::string>& argument) {
    if (!argument) return {ViewKind::entries, {}};
    std::string_view trimmed = *argument;
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) trimmed.remove_prefix(1);
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.remove_suffix(1);
    const std::string word = lowercasedUtf8(trimmed);
    if (word.empty() || word == "entries") return {ViewKind::entries, *argument};
    if (word == "issues") return {ViewKind::issues, *argument};
    return {ViewKind::other, *argument};
}

std::string unknownViewError(const std::string& argument) {
    return "Unknown view \"" + argument + "\". Use \"entries\" or \"issues\".";
}

// True for true, 1, "true" and "1"; anything else, such as 2, "yes" or "TRUE", counts as false.
bool parseFlag(const Json* value) {
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) return value->get<double>() == 1;
    if (value->is_string()) return *value == "true" || *value == "1";
    return false;
}

EntriesArguments entriesArguments(const Json& args) {
    EntriesArguments arguments;
    arguments.limit = limitArgument(args, 50);
    arguments.type = stringArgument(args, "type");
    // An empty type counts as no filter. The difference matters later, since session queries are
    // hidden just when no type is set.
    if (arguments.type && arguments.type->empty()) arguments.type.reset();
    return arguments;
}

IssuesArguments issuesArguments(const Json& args) {
    IssuesArguments arguments;
    arguments.limit = limitArgument(args, 20);
    // The cursor is accepted as a number or as text: 12, 12.9 and "12" are all read as 12. The
    // bound on floats keeps the cast inside 64 bits, and a value of another type leaves the cursor
    // unset.
    if (const Json* after = member(args, "after")) {
        if (after->is_number_integer())
            arguments.after = after->get<std::int64_t>();
        else if (after->is_number_unsigned())
            arguments.after = std::int64_t(std::min<std::uint64_t>(after->get<std::uint64_t>(), INT64_MAX));
        else if (after->is_number_float() && std::isfinite(after->get<double>()) &&
                 std::fabs(after->get<double>()) < 9.2e18)
            arguments.after = std::int64_t(after->get<double>());
        else if (after->is_string())
            arguments.after = parseInteger(after->get<std::string>());
    }
    arguments.allRequests = parseFlag(member(args, "all_requests"));
    arguments.examples = parseFlag(member(args, "include_examples"));
    return arguments;
}

std::vector<Json> filterEntries(const std::vector<Json>& entries, const std::optional<std::string>& type,
                                std::int64_t limit) {
    // Without a filter whole requests are weighed, and session queries do not use up the limit.
    // With one, the last matching entries are taken as they are, session queries included.
    if (!type || type->empty()) return selectRecent(entries, limit, true);
    std::vector<Json> matching;
    for (const Json& dump : entries)
        if (payloadMatchesKind(textOf(dump, "payload_type"), textOf(dump, "payload_name"), *type))
            matching.push_back(dump);
    return selectRecent(matching, limit, false);
}

// Grouped selection walks back request by request until the limit is used up. With limit 5, a last
// request of 3 visible entries fits and leaves room for 2; if the one before has 4, its third
// visible entry becomes the start. The result is one unbroken stretch from there to the end.
std::vector<Json> selectRecent(const std::vector<Json>& entries, std::int64_t limit, bool grouped) {
    const std::size_t n = entries.size();
    const std::size_t cap = limit < 1 ? 0 : std::size_t(limit);
    // A plain tail: 70 entries with a cap of 50 start at index 20.
    if (!grouped) return {entries.begin() + std::ptrdiff_t(n > cap ? n - cap : 0), entries.end()};
    SessionQueryCache cache;
    std::size_t shown = 0, start = n;
    std::size_t end = n;  // the current group is [begin, end)
    while (end > 0) {
        // A group is a run of neighbours with the same id, so one id met in two separate places
        // makes two groups.
        const std::string id = stringValue(member(entries[end - 1], "request_id"));
        std::size_t begin = end - 1;
        while (begin > 0 && stringValue(member(entries[begin - 1], "request_id")) == id) --begin;
        std::vector<std::size_t> visible;
        for (std::size_t i = begin; i < end; ++i)
            if (!isSessionQuery(entries[i], cache)) visible.push_back(i);
        // Cannot wrap below zero: the loop ends as soon as shown reaches the cap.
        const std::size_t room = cap - shown;
        if (!visible.empty() && visible.size() > room) {
            // Keeps the newest visible entries that fit. Hidden queries lying between them come
            // along, since the range is contiguous.
            start = room == 0 ? end : visible[visible.size() - room];
            break;
        }
        start = begin;
        // A request made up of session queries alone still counts as one, as it will print a
        // header and a hidden line.
        shown += visible.empty() ? 1 : visible.size();
        if (begin == 0 || shown >= cap) break;
        end = begin;
    }
    return {entries.begin() + std::ptrdiff_t(start), entries.end()};
}

bool isSessionQuery(const Json& dump, SessionQueryCache& cache) {
    if (textOf(dump, "payload_type") != "executed_query") return false;
    const Json& data = dataOf(dump);
    // Checked before the cache, because this mark belongs to the single entry, while the cached
    // answer is shared by all entries with the same statement.
    if (textOf(data, "via") == "Session") return true;
    const std::string key = statementCacheKey(data);
    if (auto known = cache.find(key); known != cache.end()) return known->second;
    // Parsing the SQL is the costly step, so its answer is kept per statement.
    const bool answer = isSessionMonitoringTable(makeQueryShapeInfo(normalizeSQL(textOf(data, "sql"))).table);
    cache.emplace(key, answer);
    return answer;
}

// Gathers the keys of all requests in the list so that the store is asked once. An entry without a
// usable site path or request id adds no key, and unitLookup then finds nothing for it.
InsightsContext insightsContext(const std::vector<Json>& entries, bool labelBySite, RequestInsightsStore& store) {
    InsightsContext context;
    context.labelBySite = labelBySite;
    std::set<RequestInsightsStore::UnitKey> keys;
    for (const Json& dump : entries) {
        const std::string raw = textOf(dump, "site_path");
        auto known = context.sitePaths.find(raw);
        // Kept under the raw path, because unitLookup has just that text to search with; it also
        // spares normalizing the same path again.
        if (known == context.sitePaths.end())
            known = context.sitePaths.emplace(raw, DevtoolsDumpStore::normalizedSitePath(raw)).first;
        const Json* request = member(dump, "request_id");
        if (!known->second.empty() && request && request->is_string() && !request->get<std::string>().empty())
            keys.insert({known->second, request->get<std::string>()});
    }
    context.lookups = store.lookup(keys);
    return context;
}

// Three outcomes: null when nothing is known of the request, a pointer to an empty lookup when it
// has no summary yet, and a pointer to a filled one otherwise. The pointer leads into the context,
// which must outlive it.
const RequestInsightsStore::UnitLookup* unitLookup(const Json& dump, const InsightsContext& context) {
    const Json* site = member(dump, "site_path");
    const Json* request = member(dump, "request_id");
    if (!request || !request->is_string()) return nullptr;
    // A missing site is searched as empty text, the same key insightsContext stored for it.
    auto key = context.sitePaths.find(site && site->is_string() ? site->get<std::string>() : std::string());
    if (key == context.sitePaths.end()) return nullptr;
    auto found = context.lookups.find({key->second, request->get<std::string>()});
    return found == context.lookups.end() ? nullptr : &found->second;
}

// Finds which queries belong to an N+1 or duplicate finding by computing their keys anew and
// comparing them with the keys in the findings. The pieces and their order must stay equal to
// those behind the stored keys; otherwise nothing matches and nothing is collapsed.
std::map<std::size_t, CollapsedGroup> collapsedGroups(const std::vector<Json>& entries,
                                                      const InsightsContext& context) {
    std::unordered_map<std::string, std::string> shapes;
    std::map<std::string, CollapsedGroup> groups;
    std::map<std::size_t, std::string> indexToGroup;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const Json& dump = entries[index];
        if (textOf(dump, "payload_type") != "executed_query") continue;
        const RequestInsightsStore::UnitLookup* unit = unitLookup(dump, context);
        if (!unit || !*unit) continue;
        const InsightsUnitSummary& summary = **unit;
        bool relevant = false;
        for (const InsightsFinding& finding : summary.findings)
            relevant =
                relevant || (finding.actionable && (finding.kind == "n_plus_one" || finding.kind == "duplicate_query"));
        // Without a finding that could match, the normalizing and hashing below would be wasted.
        if (!relevant) continue;
        const Json& data = dataOf(dump);
        const std::string sql = textOf(data, "sql");
        // The analysis keys connections by their valid UTF-8 text.
        const std::string connection = validUtf8(stringValue(member(data, "connection_name")));
        const std::string cacheKey = statementCacheKey(data);
        auto shape = shapes.find(cacheKey);
        if (shape == shapes.end()) shape = shapes.emplace(cacheKey, normalizeSQL(sql)).first;
        const std::string location = textOf(dump, "location");
        const std::string place =
            location.empty() ? std::string() : normalizeLocation(location, textOf(dump, "site_path"));

        // Connection, shape and place, in this order. The zero mixed in between marks where a
        // piece ends, so "ab" with "c" does not hash like "a" with "bc".
        std::uint64_t h = fnvMix(fnv1a64(fnvOffsetBasis, connection), 0);
        h = fnv1a64(fnvMix(fnv1a64(h, shape->second), 0), place);
        const std::string shapeKey = hex16(h);
        // The exact key covers the SQL with its bindings instead of the shape. If they cannot be
        // hashed there is no key, and the query cannot match a duplicate finding.
        std::uint64_t exact = fnvMix(fnv1a64(fnvOffsetBasis, connection), 0);
        const std::optional<std::string> exactKey =
            hashSQLAndBindings(sql, member(data, "bindings"), exact) ? std::optional(hex16(exact)) : std::nullopt;

        // N+1 findings are tried first, so a query that fits both kinds joins the N+1 group and is
        // not counted twice.
        const InsightsFinding* match = nullptr;
        for (const InsightsFinding& finding : summary.findings)
            if (finding.actionable && finding.kind == "n_plus_one" && finding.key == shapeKey) {
                match = &finding;
                break;
            }
        if (!match && exactKey)
            for (const InsightsFinding& finding : summary.findings)
                if (finding.actionable && finding.kind == "duplicate_query" && finding.key == exactKey) {
                    match = &finding;
                    break;
                }
        if (!match) continue;

        // Site and request are part of the id, so the same finding in another request gets a group
        // and a count of its own.
        const std::string id =
            summary.site + '\0' + summary.requestID + '\0' + match->kind + '\0' + match->key.value_or("");
        auto group = groups.find(id);
        if (group == groups.end()) {
            CollapsedGroup created;
            created.id = id;
            // The number is the finding's count, not the group's size: with older entries trimmed
            // from the list, the badge can say 12 while fewer are members.
            created.badge = std::string(match->kind == "n_plus_one" ? "[N+1 " : "[dup ") + times +
                            std::to_string(match->count) + "]";
            group = groups.emplace(id, std::move(created)).first;
        }
        group->second.members.push_back(index);
        // An N+1 key includes the place, so one source serves every member. A duplicate can come
        // from several places, so its source is searched by location.
        if (match->kind == "n_plus_one") {
            if (match->source) group->second.sources[index] = *match->source;
        } else if (match->locations) {
            for (const InsightsFinding::Place& at : *match->locations)
                if (at.location == place) {
                    if (at.source) group->second.sources[index] = *at.source;
                    break;
                }
        }
        indexToGroup[index] = id;
    }
    // Copied after the loop, when the member lists are complete; a copy made earlier would lack
    // the later members.
    std::map<std::size_t, CollapsedGroup> result;
    for (const auto& [index, id] : indexToGroup) result.emplace(index, groups.at(id));
    return result;
}

// Goes through the list once. The first three members of a collapsed group are printed in full,
// then the rest are summed up in one line: a group of 10 prints 3 and "7 more like this".
std::string renderEntries(const std::vector<Json>& entries, const std::string& siteLabel,
                          const InsightsContext* context, bool hideSessionQueries) {
    if (entries.empty())
        return "Runtime context is on, but Plix has not seen a request from " + siteLabel +
               " yet. Load the page (or run the queue job), then try again.";
    const std::map<std::size_t, CollapsedGroup> groups =
        context ? collapsedGroups(entries, *context) : std::map<std::size_t, CollapsedGroup>();
    std::vector<std::string> lines;
    std::int64_t hidden = 0;
    double hiddenTotal = 0;
    std::map<std::string, int> shownOfGroup;
    std::set<std::size_t> skipped;
    SessionQueryCache cache;
    std::optional<std::string> previousID;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        if (skipped.count(index)) continue;
        const Json& dump = entries[index];
        const std::string id = stringValue(member(dump, "request_id"));
        // A header opens whenever the id differs from the previous entry's. The id is optional so
        // that a first entry with an empty id gets one too.
        if (!previousID || *previousID != id) {
            // Flushed before the new header, so that the count stands under the request it belongs
            // to.
            if (hidden > 0) lines.push_back(flushedHiddenQueries(hidden, hiddenTotal));
            if (!lines.empty()) lines.emplace_back();
            lines.push_back(requestHeader(dump, id, context));
            previousID = id;
        }
        // Hidden queries leave no line of their own, just a count and a time; a time that is
        // missing or unreadable adds 0.
        if (hideSessionQueries && isSessionQuery(dump, cache)) {
            ++hidden;
            hiddenTotal += numberValue(member(dataOf(dump), "time")).value_or(0);
            continue;
        }
        const auto group = groups.find(index);
        std::string label = textOf(dump, "payload_name");
        if (label.empty()) label = textOf(dump, "payload_type");
        std::string line = "[" + label + "]";
        // Where the group knows a source for this entry it is shown first, with the captured
        // location in brackets.
        if (const std::string location = textOf(dump, "location"); !location.empty()) {
            const std::string* source = nullptr;
            if (group != groups.end())
                if (auto found = group->second.sources.find(index); found != group->second.sources.end())
                    source = &found->second;
            line += source ? " " + *source + " (" + location + ")" : " " + location;
        }
        if (group != groups.end()) line += " " + group->second.badge;
        lines.push_back(std::move(line));
        if (std::string body = renderBody(dump); !body.empty()) lines.push_back(std::move(body));
        if (group == groups.end()) continue;
        // Equality, not a minimum, so the summary is made once, at the third member.
        if (++shownOfGroup[group->second.id] != 3) continue;
        std::size_t more = 0;
        double total = 0;
        for (std::size_t other : group->second.members) {
            // Members are in list order, and those up to this one are already printed. The later
            // ones are summed here and marked as skipped.
            if (other <= index) continue;
            ++more;
            total += numberValue(member(dataOf(entries[other]), "time")).value_or(0);
            skipped.insert(other);
        }
        // With exactly three members nothing is left over, and no line is added.
        if (more > 0)
            lines.push_back(std::string(ellipsis) + " " + std::to_string(more) + " more like this (" +
                            plix::formatMilliseconds(total) + " ms)");
    }
    if (hidden > 0) lines.push_back(flushedHiddenQueries(hidden, hiddenTotal));
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) text += '\n';
        text += lines[i];
    }
    return text;
}

// Three forms: the summary line of an analysed request, a short line marked as in progress when
// its lookup is empty, and the same line without the mark when nothing is known.
std::string requestHeader(const Json& dump, const std::string& requestID, const InsightsContext* context) {
    const std::string shortID = lastScalars(requestID, 6);
    const std::string date = textOf(dump, "date");
    if (context) {
        if (const RequestInsightsStore::UnitLookup* unit = unitLookup(dump, *context)) {
            if (!*unit) return std::string(rule) + " request " + shortID + " at " + date + " UTC (in progress) " + rule;
            const std::optional<std::string> site =
                context->labelBySite ? std::optional(lastPathComponent((*unit)->site)) : std::nullopt;
            return unitSummaryLine(**unit, date, site);
        }
    }
    return std::string(rule) + " request " + shortID + " at " + date + " UTC " + rule;
}

// The text under an entry's label. Dumps, queries and logs have forms of their own; other types
// list their data key by key.
std::string renderBody(const Json& dump) {
    const std::string type = textOf(dump, "payload_type");
    const Json& data = dataOf(dump);
    if (type == "dump") {
        std::string text = clean(stringValue(member(data, "cli_content")));
        // The HTML version is used just when the plain one is empty after cleaning.
        if (text.empty()) text = stripDumpHTML(clean(stringValue(member(data, "content"))));
        // Cut after the markup is gone, so the limit counts characters the reader sees.
        text = cut(text, 4000);
        const std::string name = stringValue(member(data, "variable_name"));
        return name.empty() ? text : "$" + name + " = " + text;
    }
    if (type == "executed_query") {
        std::string body = cut(stringValue(member(data, "sql")), 1000);
        // The time may be a number or numeric text. The connection is named beside it, so without
        // a time it is left out: 0.42 on main gives "-- 0.42 ms on main".
        if (const std::optional<double> time = numberValue(member(data, "time"))) {
            body += "\n-- " + formatMilliseconds(*time) + " ms";
            if (const std::string connection = stringValue(member(data, "connection_name")); !connection.empty())
                body += " on " + connection;
        }
        return body;
    }
    if (type == "log") {
        const std::string message = cut(stringValue(member(data, "message")), 4000);
        const std::string level = QString::fromStdString(stringValue(member(data, "level"))).toUpper().toStdString();
        return level.empty() ? message : level + ": " + message;
    }
    std::vector<std::string> keys;
    for (auto it = data.begin(); it != data.end(); ++it) keys.push_back(it.key());
    // Sorted so that equal data prints in the same order whatever order the keys came in.
    std::sort(keys.begin(), keys.end());  // UTF-8 byte order is code point order
    std::string body;
    for (const std::string& key : keys) {
        if (!body.empty()) body += '\n';
        body += key + ": " + cut(stripDumpHTML(stringValue(&data.at(key))), 2000);
    }
    return body;
}

// Writes any JSON value as text: true becomes "1", 3.0 becomes "3", and arrays and objects become
// JSON. A missing value is empty, whereas a JSON null goes to the encoder.
std::string stringValue(const Json* value) {
    if (!value) return {};
    if (value->is_string()) return value->get<std::string>();
    if (value->is_boolean()) return value->get<bool>() ? "1" : "0";
    if (value->is_number_integer()) return std::to_string(value->get<std::int64_t>());
    if (value->is_number_unsigned()) return std::to_string(value->get<std::uint64_t>());
    if (value->is_number_float()) {
        const double number = value->get<double>();
        // Below this bound a double holds whole numbers exactly and the cast fits, so the fraction
        // can be dropped.
        if (std::isfinite(number) && std::floor(number) == number && std::fabs(number) < 1e15)
            return std::to_string(std::int64_t(number));
        return value->dump();
    }
    if (auto encoded = platform::json::encode(*value)) return *encoded;
    return value->dump();
}

std::optional<double> numberValue(const Json* value) {
    if (!value) return std::nullopt;
    if (value->is_number()) return value->get<double>();
    if (!value->is_string()) return std::nullopt;
    const std::string& text = value->get_ref<const std::string&>();
    // strtod would skip leading white space and read an empty text as 0, so both are refused
    // first.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    // The whole text must be used up: "1.5" is a number, "1.5 ms" is not.
    if (end != text.c_str() + text.size()) return std::nullopt;
    return parsed;
}

// Whole values print bare and others with two decimals: 12.0 gives "12", 0.416 gives "0.42".
// Unqualified calls in this namespace reach this function; those written with plix:: look in the
// outer namespace instead.
std::string formatMilliseconds(double value) {
    if (std::isfinite(value) && std::floor(value) == value && std::fabs(value) < 1e15)
        return std::to_string(std::int64_t(value));
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    return buffer;
}

std::string stripDumpHTML(const std::string& text) {
    // Without this marker the text is returned as it is, so angle brackets in ordinary values
    // survive.
    if (text.find("sf-dump") == std::string::npos) return text;
    // Scripts and styles go with their contents; stripTags would remove just the tags and leave
    // the code as text.
    static const QRegularExpression scripts(QStringLiteral("<(script|style)[^>]*>[\\s\\S]*?</\\1>"));
    return stripTags(QString::fromStdString(text).remove(scripts).toStdString());
}

std::string stripTags(const std::string& text) {
    if (text.find_first_of("<&") == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '<') {
            const std::size_t close = text.find('>', i + 1);
            // A less-than sign that is never closed is ordinary text, so the rest is kept, as in
            // "a < b".
            if (close == std::string::npos) {
                out.append(text, i, std::string::npos);
                break;
            }
            // An empty pair of brackets is no tag; its characters are copied like any others.
            if (close > i + 1) {
                i = close + 1;
                continue;
            }
        }
        out += text[i++];
    }
    // Copies into a new string in one pass and does not look at its own replacements again.
    auto replaceAll = [&](const std::string& from, const std::string& to) {
        std::string replaced;
        replaced.reserve(out.size());
        for (std::size_t at = 0;;) {
            const std::size_t next = out.find(from, at);
            if (next == std::string::npos) {
                replaced.append(out, at, std::string::npos);
                break;
            }
            replaced.append(out, at, next - at).append(to);
            at = next + from.size();
        }
        out = std::move(replaced);
    };
    // Entities are decoded after the tags are removed, so an escaped bracket becomes visible text
    // and is not mistaken for a tag.
    replaceAll("&quot;", "\"");
    replaceAll("&#039;", "'");
    replaceAll("&lt;", "<");
    replaceAll("&gt;", ">");
    // The ampersand comes last: decoded earlier, a doubly escaped entity would be decoded twice.
    replaceAll("&amp;", "&");
    return std::string(trimmedWhitespace(out));
}

std::string captureOffNotice(const std::string& siteKey) {
    return "Runtime context is off, so Plix is not capturing anything for " + siteKey +
           ". Turn it on with \"plix insights:capture on\" (MCP: insights action capture) or in Plix > Settings > AI, "
           "then load the page or run the code again.";
}

std::expected<std::string, std::string> answer(const std::string& siteKey, const std::string& sitePath,
                                               const Json& args, Capture capture, DevtoolsDumpStore& dumps,
                                               RequestInsightsStore& insights) {
    const View view = parseView(stringArgument(args, "view"));
    // The one case answered as an error; empty results are ordinary text.
    if (view.kind == ViewKind::other) return std::unexpected(unknownViewError(view.argument));
    if (view.kind == ViewKind::issues) {
        const IssuesArguments arguments = issuesArguments(args);
        // Read before the snapshot. In the other order, a request finishing between the two would
        // be missing from this report and also lie behind the cursor printed for the next one.
        const std::int64_t cursor = dumps.currentSequence();
        const RequestInsightsStore::Snapshot snapshot = insights.snapshot(sitePath);
        InsightsQuery query;
        query.site = sitePath;
        query.all = false;
        query.after = arguments.after;
        query.limit = arguments.limit;
        query.allRequests = arguments.allRequests;
        query.examples = arguments.examples;
        return buildInsightsReport(snapshot.summaries, snapshot.issues, snapshot.openUnits, query, siteKey,
                                   capture.intercepting, capture.cli, cursor)
            .text;
    }
    const EntriesArguments arguments = entriesArguments(args);
    const std::vector<Json> entries = filterEntries(dumps.entries(sitePath), arguments.type, arguments.limit);
    // With capture off, entries kept from before can still be shown; the notice then stands above
    // them, or alone when there are none.
    const std::optional<std::string> notice =
        capture.intercepting ? std::nullopt : std::optional(captureOffNotice(siteKey));
    if (entries.empty()) return notice ? *notice : noCapturedEntriesMessage(siteKey, arguments.type, capture.cli);
    // Built from the trimmed list, so requests that will not be printed are not looked up.
    const InsightsContext context = insightsContext(entries, false, insights);
    // Session queries are hidden just when no type is given, the same case in which the limit was
    // counted without them.
    const std::string text = renderEntries(entries, siteKey, &context, !arguments.type);
    return notice ? *notice + "\n\n" + text : text;
}

}  // namespace DevtoolsDumpTool
}  // namespace plix
