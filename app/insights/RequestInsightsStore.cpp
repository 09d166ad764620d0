/*
 * Gathers the batches of one request into an open unit and turns the unit, once closed, into a
 * summary and a set of recurring issues, all kept per site. ingest closes a unit when its envelope
 * reports the end or when room is needed; closeIdleUnits closes those that have gone quiet. Both
 * go through closeUnit, which feeds recordIssue. The public methods take the lock and the private
 * ones rely on it being held. Readers get copies, so results stay valid after the lock is
 * released.
 */
#include "app/insights/RequestInsightsStore.h"

#include <algorithm>

#include "app/dumps/store/DevtoolsDumpStore.h"

namespace plix {
namespace {

// A value that is no object, a missing key and a value of another type all give nullopt, so
// callers need a single fallback.
std::optional<std::string> textOf(const JsonValue& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The compiled-template paths a batch's query and log payloads point at, as the unit will resolve them.
std::vector<std::string> compiledViewPaths(const InsightsBatch& batch, const std::string& root) {
    std::vector<std::string> paths;
    for (const auto& payload : batch.payloads) {
        const std::string type = textOf(payload.dump, "payload_type").value_or("");
        if (type != "executed_query" && type != "log") continue;
        const auto location = textOf(payload.dump, "location");
        if (!location || location->empty()) continue;
        std::string path = splitPathLine(normalizeLocation(*location, root)).path;
        // Paths are kept once each, in order of first appearance. The linear search stays cheap
        // because the list is capped.
        if (!isCompiledViewPath(path) || std::find(paths.begin(), paths.end(), path) != paths.end()) continue;
        paths.push_back(std::move(path));
        if (paths.size() >= RequestInsightsStore::maxViewLookupsPerBatch) break;
    }
    return paths;
}

}  // namespace

RequestInsightsStore::RequestInsightsStore(InsightsConfig config, ReserveSequence reserveSequence,
                                           ViewSource viewSource)
    : config_(config), reserveSequence_(std::move(reserveSequence)), viewSource_(std::move(viewSource)) {}

void RequestInsightsStore::ingest(const InsightsBatch& batch, InsightsTime now) {
    // These kinds are dropped before any state is touched. A unit whose kind turns out so only
    // later is caught in closeUnit.
    if (batch.envelope && (batch.envelope->kind == "worker" || batch.envelope->kind == "test")) return;
    if (batch.requestID.empty()) return;
    std::string rawSitePath;
    if (batch.envelope && batch.envelope->sitePath)
        rawSitePath = *batch.envelope->sitePath;
    else if (!batch.payloads.empty())
        rawSitePath = textOf(batch.payloads.front().dump, "site_path").value_or("");
    // The normalised path is the site's key, while the raw path is kept for resolving locations.
    // Without a usable path there is no site to file the batch under.
    const std::string key = DevtoolsDumpStore::normalizedSitePath(rawSitePath);
    if (key.empty()) return;

    // Compiled-template sources are read from disk, so they are looked up before the lock, relative to the root
    // the unit will use.
    std::map<std::string, std::optional<std::string>> views;
    if (viewSource_) {
        // An open unit keeps the root of its first batch, so a later batch that spells the site
        // path differently is still resolved against that one.
        std::string root = rawSitePath;
        {
            // Held only to read the root. Other threads may open or close the unit before the lock
            // is taken again, which is why everything is looked up afresh below.
            std::lock_guard guard(lock_);
            if (auto site = sites_.find(key); site != sites_.end())
                if (auto unit = site->second.open.find(batch.requestID); unit != site->second.open.end())
                    root = unit->second->rawSitePath;
        }
        for (const std::string& path : compiledViewPaths(batch, root)) views.emplace(path, viewSource_(root, path));
    }

    std::lock_guard guard(lock_);
    auto found = sites_.find(key);
    // A straggler for a closed request is dropped; otherwise it would open a second unit under the
    // same ID. This holds as long as the ID is among the last maxClosedIDs.
    if (found != sites_.end() && found->second.closedIDSet.count(batch.requestID)) return;
    SiteState& site = found != sites_.end() ? found->second : sites_[key];
    auto unitIt = site.open.find(batch.requestID);
    if (unitIt == site.open.end()) {
        // At the limit the unit that has waited longest since its last batch makes room, with the
        // opening order breaking ties. It is closed as incomplete, so its data still reaches a
        // summary.
        if (site.open.size() >= maxOpenUnits) {
            auto oldest = std::min_element(site.open.begin(), site.open.end(), [](const auto& a, const auto& b) {
                if (a.second->lastBatchAt != b.second->lastBatchAt)
                    return a.second->lastBatchAt < b.second->lastBatchAt;
                return a.second->order < b.second->order;
            });
            closeUnit(oldest->first, InsightsUnitState::incomplete, site, now);
        }
        auto unit = std::make_unique<InsightsUnit>(key, rawSitePath, batch.requestID, nextOrder_++, now);
        unitIt = site.open.emplace(batch.requestID, std::move(unit)).first;
    }
    InsightsUnit& unit = *unitIt->second;
    for (auto& [path, source] : views)
        if (unit.viewSources.size() < InsightsUnit::maxViewSources || unit.viewSources.count(path))
            unit.viewSources[path] = std::move(source);
    // The end is only remembered here: the payloads of the same batch must be absorbed before the
    // unit is closed, or they would be missing from its summary.
    const bool finished = unit.absorbEnvelope(batch.envelope, batch.count, batch.bytes, now);
    for (const auto& payload : batch.payloads) unit.absorbPayload(payload.dump, payload.sequence);
    if (finished) closeUnit(batch.requestID, InsightsUnitState::complete, site, now);
}

void RequestInsightsStore::closeIdleUnits(InsightsTime now) {
    std::lock_guard guard(lock_);
    struct Candidate {
        std::int64_t order;
        std::string site, requestID;
        const InsightsUnit* unit;
    };
    // Closing erases from the map being walked, so the units are collected first.
    std::vector<Candidate> candidates;
    for (auto& [key, site] : sites_)
        for (auto& [id, unit] : site.open) candidates.push_back({unit->order, key, id, unit.get()});
    // Oldest first over all sites, so that sequence numbers follow the order of opening and not
    // the order of the hash maps.
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
    for (const Candidate& c : candidates) {
        auto site = sites_.find(c.site);
        if (site == sites_.end()) continue;
        auto it = site->second.open.find(c.requestID);
        if (it == site->second.open.end() || it->second.get() != c.unit) continue;
        const InsightsUnit& unit = *it->second;
        const double idle = std::chrono::duration<double>(now - unit.lastBatchAt).count();
        std::optional<InsightsUnitState> state;
        // The wait depends on what the unit has told so far. After a final mark it is 2 seconds
        // from that mark, not from the last batch. If a final mark is supported but has not come,
        // it is 120 idle seconds for web and 1800 for other kinds. Without such support a web
        // server unit needs 2 idle seconds and others 5: a last batch at second 10 keeps the
        // latter open at 14.9 and closes it at 15.
        if (unit.finalAt) {
            if (std::chrono::duration<double>(now - *unit.finalAt).count() >= 2) state = InsightsUnitState::partial;
        } else if (unit.finalSupport) {
            if (idle >= (unit.effective() == InsightsKind::web ? 120 : 1800)) state = InsightsUnitState::incomplete;
        } else if (unit.sapi && isWebServerSapi(*unit.sapi)) {
            if (idle >= 2) state = InsightsUnitState::complete;
        } else if (idle >= 5) {
            state = InsightsUnitState::complete;
        }
        if (state) closeUnit(c.requestID, *state, site->second, now);
    }
}

bool RequestInsightsStore::hasOpenUnits() {
    std::lock_guard guard(lock_);
    // Sites remain after their units have closed, so each one's open map has to be checked.
    return std::any_of(sites_.begin(), sites_.end(), [](const auto& s) { return !s.second.open.empty(); });
}

// The caller must hold lock_. The ID is taken by value because ingest passes the key of the very
// map entry that is erased here.
void RequestInsightsStore::closeUnit(std::string requestID, InsightsUnitState state, SiteState& site,
                                     InsightsTime now) {
    auto it = site.open.find(requestID);
    if (it == site.open.end()) return;
    // Moved out of the map so that the unit lives until the end of this function; closed and the
    // lookup below refer to it.
    std::unique_ptr<InsightsUnit> unit = std::move(it->second);
    site.open.erase(it);
    // Recorded before the early returns, so late batches are also refused for units that leave no
    // summary. The queue gives the age, the set the fast test, and both must change together.
    site.closedIDs.push_back(requestID);
    site.closedIDSet.insert(requestID);
    if (site.closedIDs.size() > maxClosedIDs) {
        site.closedIDSet.erase(site.closedIDs.front());
        site.closedIDs.pop_front();
    }
    const InsightsKind kind = unit->effective();
    if (kind == InsightsKind::worker || kind == InsightsKind::test) return;
    bool coldStart = false;
    if (kind == InsightsKind::web) {
        // Must be worked out before the time is overwritten. With the last web unit closed at
        // second 100, one closing at 699 is warm and one at 700 is a cold start.
        coldStart = !site.lastWebClosedAt || std::chrono::duration<double>(now - *site.lastWebClosedAt).count() >= 600;
        site.lastWebClosedAt = now;
        // Leaves no summary, yet has already counted as the site's latest web activity.
        if (unit->isToolRequest()) return;
    }
    const InsightsUnit& closed = *unit;
    // Answers from the sources gathered during ingest, so no disk access happens under the lock.
    // An unknown path and a path without a source both give nullopt.
    ViewSourceLookup views = [&closed](const std::string& path) -> std::optional<std::string> {
        auto found = closed.viewSources.find(path);
        return found == closed.viewSources.end() ? std::nullopt : found->second;
    };
    InsightsUnitSummary summary = unit->makeSummary(state, config_.nPlusOneMinRepeats, config_.duplicateMinRepeats,
                                                    coldStart, views, config_.slowQueryMs, config_.slowRequestMs);
    // The callback runs with lock_ held and must not call back into this store, as the mutex is
    // not recursive.
    summary.completedSeq = reserveSequence_ ? reserveSequence_() : 0;
    site.summaries.push_back(std::move(summary));
    while (site.summaries.size() > maxSummaries) site.summaries.pop_front();
    // The reference stays valid through the loop because recordIssue changes only the issues.
    const InsightsUnitSummary& stored = site.summaries.back();
    for (const InsightsFinding& finding : stored.findings) recordIssue(finding, stored, site, now);
}

void RequestInsightsStore::recordIssue(const InsightsFinding& finding, const InsightsUnitSummary& summary,
                                       SiteState& site, InsightsTime now) {
    // Comes before the limit check, so a finding that recurs never pushes another issue out.
    if (auto it = site.issues.find(finding.id); it != site.issues.end()) {
        it->second.merge(finding, summary, now);
        return;
    }
    if (site.issues.size() >= maxIssues) {
        // The issue whose last occurrence lies furthest back goes first.
        auto oldest = std::min_element(site.issues.begin(), site.issues.end(), [](const auto& a, const auto& b) {
            return a.second.lastCompletedSeq < b.second.lastCompletedSeq;
        });
        site.issues.erase(oldest);
    }
    site.issues.emplace(finding.id, InsightsIssue::make(finding, summary, now));
}

RequestInsightsStore::Snapshot RequestInsightsStore::snapshot(const std::optional<std::string>& siteText) {
    // An unknown site gives an empty snapshot.
    const std::optional<std::string> key =
        siteText ? std::optional(DevtoolsDumpStore::normalizedSitePath(*siteText)) : std::nullopt;
    Snapshot result;
    std::lock_guard guard(lock_);
    auto take = [&](const SiteState& site) {
        result.summaries.insert(result.summaries.end(), site.summaries.begin(), site.summaries.end());
        for (const auto& [id, issue] : site.issues) result.issues.push_back(issue);
        result.openUnits += static_cast<std::int64_t>(site.open.size());
    };
    if (key) {
        if (auto it = sites_.find(*key); it != sites_.end()) take(it->second);
    } else {
        for (const auto& [k, site] : sites_) take(site);
    }
    // Each site's summaries are appended in turn, so several sites need merging into one order.
    std::sort(result.summaries.begin(), result.summaries.end(),
              [](const auto& a, const auto& b) { return a.completedSeq < b.completedSeq; });
    std::sort(result.issues.begin(), result.issues.end(), InsightsIssue::precedes);
    return result;
}

std::map<RequestInsightsStore::UnitKey, RequestInsightsStore::UnitLookup> RequestInsightsStore::lookup(
    const std::set<UnitKey>& keys) {
    std::map<UnitKey, UnitLookup> result;
    if (keys.empty()) return result;
    // Grouped so that each site's summaries are walked once, however many IDs are asked for. Sites
    // are matched as given and must already be normalised keys.
    std::map<std::string, std::set<std::string>> bySite;
    for (const UnitKey& k : keys) bySite[k.site].insert(k.requestID);
    std::lock_guard guard(lock_);
    for (const auto& [siteKey, ids] : bySite) {
        auto site = sites_.find(siteKey);
        if (site == sites_.end()) continue;
        for (const InsightsUnitSummary& summary : site->second.summaries)
            if (ids.count(summary.requestID)) result[{siteKey, summary.requestID}] = summary;
        // Written after the summaries, so an ID found in both counts as still collecting. An ID
        // found in neither is absent from the result.
        for (const std::string& id : ids)
            if (site->second.open.count(id)) result[{siteKey, id}] = std::nullopt;
    }
    return result;
}

void RequestInsightsStore::clear(const std::string& siteText) {
    const std::string key = DevtoolsDumpStore::normalizedSitePath(siteText);
    std::lock_guard guard(lock_);
    if (auto it = sites_.find(key); it != sites_.end()) {
        SiteState fresh;
        // Kept so that the next web request is not taken for a cold start just because the data
        // was cleared. Open units are discarded without a summary and closed IDs are forgotten;
        // the site itself stays known.
        fresh.lastWebClosedAt = it->second.lastWebClosedAt;
        it->second = std::move(fresh);
    }
}

void RequestInsightsStore::clearAll() {
    std::lock_guard guard(lock_);
    for (auto& [key, site] : sites_) {
        SiteState fresh;
        fresh.lastWebClosedAt = site.lastWebClosedAt;
        site = std::move(fresh);
    }
}

InsightsConfig RequestInsightsStore::config() {
    std::lock_guard guard(lock_);
    return config_;
}

void RequestInsightsStore::setConfig(const InsightsConfig& config) {
    std::lock_guard guard(lock_);
    // Thresholds are read when a unit closes, so units open now are judged by the new values,
    // while stored summaries keep their findings.
    config_ = config;
}

std::vector<std::string> RequestInsightsStore::siteKeys() {
    std::vector<std::string> keys;
    {
        std::lock_guard guard(lock_);
        for (const auto& [key, site] : sites_) keys.push_back(key);
    }
    // Sorting the copy needs no lock.
    std::sort(keys.begin(), keys.end());
    return keys;
}

}  // namespace plix
