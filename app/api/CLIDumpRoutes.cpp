// The command-line tool's reads of captured entries and insights, the capture status, clearing and the capture
// switch. The entries are the Studio dump store's per-site buffers, the insights the request-insights store's;
// each store is touched only under its own lock, and never both at once.
#include "app/api/CommandLineRoutes.h"

#include <QPointer>

#include <algorithm>
#include <set>

#include "app/api/ApiReplies.h"
#include "platform/dispatch/Dispatch.h"
#include "app/api/MailCLIQuery.h"
#include "app/dumps/DumpPayloadInfo.h"
#include "app/foundation/AppState.h"
#include "app/foundation/PlixConfig.h"
#include "app/insights/InsightsJson.h"
#include "app/insights/InsightsKinds.h"
#include "app/insights/InsightsPipeline.h"
#include "app/insights/InsightsReport.h"
#include "app/dumps/store/DevtoolsDumpStore.h"
#include "app/studio/host/DevtoolsDumpTool.h"

namespace plix {
namespace {

using platform::http::Request;
using platform::http::Response;
using Json = platform::json::Value;

// A copy of the two capture switches. Handlers carry it along so that AppState is read once per
// request, on the main thread.
struct Capture {
    bool intercepting = false;
    bool cli = false;
};

// Both switches are read in a single block, so a reply cannot mix one value from before a change
// with another from after it.
Capture readCapture(platform::dispatch::Gate& gate) {
    Capture capture;
    platform::dispatch::mainSync(gate, [&] {
        capture.intercepting = AppState::shared().interceptDumps();
        capture.cli = AppState::shared().watchViaCLI();
    });
    return capture;
}

// Sorted here so that site lists come out in the same order whatever order the store returns its
// keys in.
QStringList toQt(const std::vector<std::string>& keys) {
    QStringList out;
    for (const std::string& key : keys) out << QString::fromStdString(key);
    out.sort();
    return out;
}

// "/work/shop" gives "shop" and a key without a slash gives itself; a key that ended in a slash
// would give an empty name.
QString lastComponent(const QString& key) { return key.section('/', -1); }

// A dump that is not an object, a missing key and a value of another type all read as an empty
// text, so callers need no checks of their own.
std::string text(const Json& dump, const char* key) {
    auto it = dump.is_object() ? dump.find(key) : dump.end();
    return it != dump.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The number after the "d" of "id"; 0 when there is none.
std::int64_t sequenceOf(const Json& dump) {
    // "d42" gives 42, while "d" and "x42" give 0. An entry numbered 0 is dropped by any "after" of
    // 0 or more and never raises the cursor.
    const std::string id = text(dump, "id");
    if (id.size() < 2 || id[0] != 'd') return 0;
    const auto parsed = parseCLIInteger(QString::fromStdString(id.substr(1)));
    return parsed.value_or(0);
}

// Sentences name the scope: the resolved site's folder, the asked text, or every site.
QString siteLabel(const std::optional<QString>& resolved, const std::optional<QString>& asked) {
    // The order matters: a resolved site shows its folder's name, and a site that was asked for
    // but not found shows the text as typed instead of passing for all sites.
    if (resolved) return lastComponent(*resolved);
    if (asked) return *asked;
    return QStringLiteral("all sites");
}

}  // namespace

// Handlers go through this reference to the store in the collaborators, while the dump store is
// reached as a shared instance.
RequestInsightsStore& CommandLineRoutes::insights() { return c_.insights.store; }

void CommandLineRoutes::addRoutesOfDumps(const AddRoute& add) {
    add("GET", "/cli/dumps", [this](Request& request) { return cliDumps(request); });
    add("GET", "/cli/insights", [this](Request& request) { return cliInsights(request); });
    add("GET", "/cli/dumps/status", [this](Request&) { return api::cliReply(200, dumpsStatusRecord()); });
    add("POST", "/cli/dumps/clear", [this](Request& request) { return cliDumpsClear(request); });
    add("POST", "/cli/dumps/intercept", [this](Request& request) { return cliDumpsIntercept(request); });
}

Response CommandLineRoutes::cliDumps(Request& request) {
    std::optional<QString> site, type;
    std::optional<qint64> after;
    int limit = 50;
    // Values are decoded but names are compared as sent. Empty values are skipped as if absent,
    // and when a parameter is repeated the last non-empty one counts.
    for (const auto& [name, raw] : request.query) {
        const QString value = decodeCLIQueryValue(raw);
        if (value.isEmpty()) continue;
        if (name == "site")
            site = value;
        else if (name == "type")
            type = value;
        else if (name == "limit") {
            const std::optional<qint64> n = parseCLIInteger(value);
            // An unreadable number, 0 and negatives fall back to 50, and 500 is cut to 200. The
            // minimum is taken on the 64-bit value, so the cast to int cannot overflow.
            limit = !n || *n < 1 ? 50 : int(std::min<qint64>(*n, 200));
        } else if (name == "after") {
            // An unreadable value leaves no lower bound at all, so the newest entries come back as
            // on a first call.
            after = parseCLIInteger(value);
        }
    }
    DevtoolsDumpStore& store = DevtoolsDumpStore::shared();
    std::optional<QString> resolved;
    std::vector<Json> scope;
    if (site) {
        // A site that matches no key leaves the scope empty; it does not widen to all sites. The
        // match runs over the dump store's own keys, not over knownSiteKeys.
        resolved = resolveSiteFilter(*site, toQt(store.siteKeys()));
        if (resolved) scope = store.entries(resolved->toStdString());
    } else {
        scope = store.allEntries();
    }
    // The cursor comes from the whole scope, before the filters. With d7 matching the type and d9
    // not, it is at least 9, so a client that polls with a type does not go over d9 again.
    std::int64_t cursor = 0;
    for (const Json& dump : scope) cursor = std::max(cursor, sequenceOf(dump));
    // The store's own counter also counts, so an empty scope still answers with a usable cursor
    // instead of 0.
    cursor = std::max(cursor, store.currentSequence());

    std::vector<Json> filtered;
    for (const Json& dump : scope) {
        // The bound is exclusive: after=7 drops d7 and keeps d8, so a client can send back the
        // cursor it received without seeing that entry twice.
        if (after && sequenceOf(dump) <= *after) continue;
        if (type && !payloadMatchesKind(text(dump, "payload_type"), text(dump, "payload_name"), type->toStdString()))
            continue;
        filtered.push_back(dump);
    }
    // Keeps the last entries in stored order: of 120 matches with a limit of 50, those from index
    // 70 on. The size test must come before the subtraction, which is unsigned and would wrap for
    // 30 matches and a limit of 50.
    const std::vector<Json> shown(
        filtered.begin() + std::ptrdiff_t(filtered.size() > std::size_t(limit) ? filtered.size() - limit : 0),
        filtered.end());

    const Capture capture = readCapture(*c_.link.gate);
    const QString label = siteLabel(resolved, site);
    // Entries of several sites name the site in their request headers.
    std::string rendered;
    // With nothing to show the text stays empty and the insights store is not asked. The context
    // and the rendering cover only the entries that are sent, not the whole scope.
    if (!shown.empty()) {
        const InsightsContext context = DevtoolsDumpTool::insightsContext(shown, !resolved, insights());
        rendered = DevtoolsDumpTool::renderEntries(shown, label.toStdString(), &context, !type);
    }
    Json dumps(shown);
    Json notice = nullptr;
    // The notice explains an empty answer only while capture is on, and that includes an answer
    // emptied by "after" or "type". When capture is off it stays null and the "capture" field
    // carries the state.
    if (dumps.empty() && capture.intercepting)
        notice = noCapturedEntriesMessage(label.toStdString(), type ? std::optional(type->toStdString()) : std::nullopt,
                                          capture.cli);
    // "requested" is the site as the client gave it and "site" the key it resolved to; a null
    // "site" beside a set "requested" means that nothing matched.
    return api::cliReply(200, Json{{"site", resolved ? Json(resolved->toStdString()) : Json(nullptr)},
                                   {"requested", site ? Json(site->toStdString()) : Json(nullptr)},
                                   {"cursor", cursor},
                                   {"capture", captureStatus(capture.intercepting, capture.cli)},
                                   {"dumps", std::move(dumps)},
                                   {"text", std::move(rendered)},
                                   {"notice", std::move(notice)}});
}

// The set merges the keys of both stores, so a site with insights but no dumps, or the reverse,
// can still be named, and one that is in both appears once.
QStringList CommandLineRoutes::knownSiteKeys() {
    std::set<std::string> keys;
    for (const std::string& key : DevtoolsDumpStore::shared().siteKeys()) keys.insert(key);
    for (const std::string& key : insights().siteKeys()) keys.insert(key);
    return toQt({keys.begin(), keys.end()});
}

Response CommandLineRoutes::cliInsights(Request& request) {
    const InsightsQuery query = InsightsQuery::fromQueryItems(request.query);
    const Capture capture = readCapture(*c_.link.gate);
    // Read before the snapshot is taken, so a dump that arrives while the report is being built
    // gets a number beyond this cursor.
    const std::int64_t cursor = DevtoolsDumpStore::shared().currentSequence();
    RequestInsightsStore& store = insights();
    RequestInsightsStore::Snapshot snapshot;
    std::optional<QString> resolved;
    QString label = QStringLiteral("all sites");
    // "all" wins over a site given in the same request. A site that does not resolve leaves the
    // snapshot empty, so the report covers nothing and carries the asked text as its label.
    if (!query.all && query.site) {
        const QString asked = QString::fromStdString(*query.site);
        resolved = resolveSiteFilter(asked, knownSiteKeys());
        label = resolved ? lastComponent(*resolved) : asked;
        if (resolved) snapshot = store.snapshot(resolved->toStdString());
    } else {
        snapshot = store.snapshot();
    }
    // Units, issues, counts and text all come from this one snapshot, so the parts of the reply
    // agree with each other even if the store changes meanwhile.
    const InsightsReport report = buildInsightsReport(snapshot.summaries, snapshot.issues, snapshot.openUnits, query,
                                                      label.toStdString(), capture.intercepting, capture.cli, cursor);
    const InsightsConfig config = store.config();
    Json requests = Json::array();
    for (const InsightsUnitSummary& unit : report.units) requests.push_back(summaryObject(unit, query.examples));
    Json issues = Json::array();
    for (const InsightsIssue& issue : report.issues) issues.push_back(issue.jsonObject());
    // "analyzed" and "with_issues" are the report's figures, whereas "open" is taken straight from
    // the snapshot. The thresholds are sent along so that a reader can see by which limits the
    // issues were judged.
    return api::cliReply(200,
                         Json{{"site", resolved ? Json(resolved->toStdString()) : Json(nullptr)},
                              {"requested", !query.all && query.site ? Json(*query.site) : Json(nullptr)},
                              {"cursor", cursor},
                              {"capture", captureStatus(capture.intercepting, capture.cli)},
                              {"thresholds", thresholdsObject(config.nPlusOneMinRepeats, config.duplicateMinRepeats,
                                                              config.slowQueryMs, config.slowRequestMs)},
                              {"analyzed", report.analyzed},
                              {"with_issues", report.withIssues},
                              {"open", snapshot.openUnits},
                              {"requests", std::move(requests)},
                              {"issues", std::move(issues)},
                              {"notice", report.notice ? Json(*report.notice) : Json(nullptr)},
                              {"text", report.text}});
}

// Serves the status route and also closes the intercept route, whose caller thereby sees the state
// after the change.
Json CommandLineRoutes::dumpsStatusRecord() {
    bool intercepting = false;
    ServiceStatus status = ServiceStatus::inactive;
    platform::dispatch::mainSync(*c_.link.gate, [&] {
        intercepting = AppState::shared().interceptDumps();
        status = c_.serverStatus();
    });
    DevtoolsDumpStore& store = DevtoolsDumpStore::shared();
    Json sites = Json::array();
    std::int64_t total = 0;
    // Each site's entries are fetched and counted in turn. The total is the sum of these counts,
    // not a separate query, so it agrees with the rows of this reply even if entries arrive
    // meanwhile.
    for (const QString& key : toQt(store.siteKeys())) {
        const auto count = std::int64_t(store.entries(key.toStdString()).size());
        total += count;
        sites.push_back(
            Json{{"path", key.toStdString()}, {"name", lastComponent(key).toStdString()}, {"count", count}});
    }
    return Json{
        {"intercepting", intercepting},       {"preserve", true},          {"server", statusText(status).toStdString()},
        {"port", PlixConfig::load().apiPort}, {"sites", std::move(sites)}, {"total", total}};
}

Response CommandLineRoutes::cliDumpsClear(Request& request) {
    const Json body = api::jsonObject(request);
    DevtoolsDumpStore& store = DevtoolsDumpStore::shared();
    auto site = body.find("site");
    // Only a non-empty text limits the clearing to one site. A missing, empty or non-text "site"
    // falls through to the branch that clears every site, so a client has to send the name as a
    // string.
    if (site != body.end() && site->is_string() && !site->get<std::string>().empty()) {
        const std::optional<QString> key =
            resolveSiteFilter(QString::fromStdString(site->get<std::string>()), knownSiteKeys());
        // A named site that nothing matches clears nothing and still answers 200, with a count of
        // 0 and a null site; it must not reach the clearing of everything below.
        if (!key) return api::cliReply(200, Json{{"cleared", 0}, {"site", nullptr}});
        // Counted before the clear, as nothing would be left to count after it. Only dumps are
        // counted: a site with insights alone is cleared with "cleared" 0 and its key in "site".
        const auto count = std::int64_t(store.entries(key->toStdString()).size());
        store.clear(key->toStdString());
        insights().clear(key->toStdString());
        return api::cliReply(200, Json{{"cleared", count}, {"site", key->toStdString()}});
    }
    const auto count = std::int64_t(store.allEntries().size());
    store.clearAll();
    insights().clearAll();
    // The callback is copied into the block, so it does not depend on this object when it runs
    // later on the main thread. The reply does not wait for it, and an unset callback is skipped.
    platform::dispatch::mainAsync([clear = c_.clearDumpsPage] {
        if (clear) clear();
    });
    return api::cliReply(200, Json{{"cleared", count}, {"site", nullptr}});
}

Response CommandLineRoutes::cliDumpsIntercept(Request& request) {
    const Json body = api::jsonObject(request);
    // Only a JSON boolean is accepted; 1 or "true" gets a 400, so a mistyped request cannot flip
    // the switch.
    auto enabled = body.find("enabled");
    if (enabled == body.end() || !enabled->is_boolean())
        return api::cliError(400, QStringLiteral("pass enabled: true|false"));
    const bool value = enabled->get<bool>();
    // Comparing and setting happen in one block on the main thread, and the setter is called only
    // on a real change, so repeating a request does not set off its effects again.
    platform::dispatch::mainSync(*c_.link.gate, [&] {
        if (AppState::shared().interceptDumps() != value) AppState::shared().setInterceptDumps(value);
    });
    return api::cliReply(200, dumpsStatusRecord());
}

}  // namespace plix
