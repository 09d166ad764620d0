/*
 * Turns a snapshot of analysed units and issues into a report whose plain text an agent or a
 * person can read. Query items are first parsed into a filter; buildInsightsReport then drops
 * units at or before the cursor, strips findings the filter rejects, ranks what is left and writes
 * a header line and finding lines for each listed unit. If nothing can be listed it writes a
 * sentence on what to do next, and such sentences also go into the notice. Nothing is kept between
 * calls: the functions work on their arguments alone, so the caller supplies the cursor to print.
 */
#include "app/insights/InsightsReport.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace plix {
namespace {

constexpr const char* quote = "\"";

// Accepts a number only if the whole text is one finite number. from_chars refuses a leading plus
// sign, so one is removed here and a second is refused: "+2.5" gives 2.5, while "++2", "2ms",
// "inf" and an empty text give no value.
std::optional<double> parseDouble(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Anything outside these four words counts as false, so a typo switches a flag off.
bool truth(const std::string& value) {
    const std::string l = lowercasedUtf8(value);
    return l == "1" || l == "true" || l == "yes" || l == "on";
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

std::string noun(std::int64_t n) { return n == 1 ? "request" : "requests"; }

// Rank of the worst finding, where a lower number is worse. The start value of 3 is also the
// ceiling, so a unit without findings ranks as 3. Findings that are not actionable count here too.
int unitRank(const InsightsUnitSummary& u) {
    int rank = 3;
    for (const auto& f : u.findings) rank = std::min(rank, severityRank(f.severity));
    return rank;
}

std::int64_t actionableCount(const InsightsUnitSummary& u) {
    return std::count_if(u.findings.begin(), u.findings.end(), [](const auto& f) { return f.actionable; });
}

// Worst first: lower rank, then more actionable findings, then later completion. A unit of rank 1
// with one actionable finding comes before a unit of rank 2 with five, since counts matter only
// between equal ranks. Each comparison is strict, as std::stable_sort needs.
bool unitOrderedBefore(const InsightsUnitSummary& a, const InsightsUnitSummary& b) {
    if (int x = unitRank(a), y = unitRank(b); x != y) return x < y;
    if (auto x = actionableCount(a), y = actionableCount(b); x != y) return x > y;
    return a.completedSeq > b.completedSeq;
}

std::string stateSuffix(InsightsUnitState state) {
    switch (state) {
    case InsightsUnitState::partial: return " (partial)";
    case InsightsUnitState::incomplete: return " (incomplete)";
    default: return "";
    }
}

// The site name is given only when the answer can mix sites, that is when all is set or no site
// was asked for. For a single site it would just repeat on each line.
std::optional<std::string> siteNameFor(const InsightsUnitSummary& unit, const InsightsQuery& query) {
    if (query.all || !query.site) return lastPathComponent(unit.site);
    return std::nullopt;
}

// The text starts with a space because callers append it straight after a full stop. An absent
// value gives an empty tail, so no claim is made about commands when the setting was not passed.
std::string captureScopeTail(std::optional<bool> capturingCLI) {
    if (!capturingCLI) return "";
    std::string tail = " ";
    if (*capturingCLI)
        tail += "Plix captures page loads, queue jobs and tolvane commands, never test runs.";
    else
        tail += std::string("Plix captures page loads and queue jobs, tolvane commands only with ") + quote +
                "Include php CLI commands" + quote + " on in Plix > Settings > AI (ask the user), never test runs.";
    return tail + " A queue worker started while runtime context was off is only captured once it is restarted.";
}

std::string noRequestsYetMessage(const std::string& label, std::optional<bool> capturingCLI) {
    return "Runtime context is on, but Plix has not seen a request from " + label +
           " yet. Load the page (or run the queue job), then try again." + captureScopeTail(capturingCLI);
}

}  // namespace

// A later item wins over an earlier one of the same name, unknown names are ignored, and a value
// that is blank after trimming leaves the field as it was.
InsightsQuery InsightsQuery::fromQueryItems(const std::vector<std::pair<std::string, std::string>>& items) {
    InsightsQuery q;
    for (const auto& [name, raw] : items) {
        std::string spaced = raw;
        // Plus signs must become spaces before the escapes are decoded. The other way round, an
        // escaped plus, "%2B", would turn into "+" and then be lost as a space.
        std::replace(spaced.begin(), spaced.end(), '+', ' ');
        // A malformed escape or a result that is not UTF-8 gives no decoded text; the raw value
        // then stands with only its plus signs replaced.
        const std::string decoded = percentDecoded(spaced).value_or(spaced);
        const std::string value(trimmedWhitespace(decoded));
        if (value.empty()) continue;
        if (name == "site")
            q.site = value;
        else if (name == "all")
            q.all = truth(value);
        else if (name == "after")
            q.after = parseInteger(value);
        else if (name == "limit") {
            auto n = parseInteger(value);
            // Text that is no integer or is below 1 falls back to 20, and larger values are
            // capped: "0" and "ten" give 20, "500" gives 200. A parsed limit is thus between 1 and
            // 200.
            q.limit = n && *n >= 1 ? std::min<std::int64_t>(*n, 200) : 20;
        } else if (name == "all_requests")
            q.allRequests = truth(value);
        else if (name == "examples")
            q.examples = truth(value);
        else if (name == "min_repeats")
            q.minRepeats = parseInteger(value);
        else if (name == "slow_ms")
            q.slowMs = parseDouble(value);
    }
    // after, min_repeats and slow_ms hold no value if their text did not parse, which the filters
    // treat as no bound.
    return q;
}

// Decides whether a finding passes the query's thresholds: repeat counts for repeated queries,
// time for slow ones, while other kinds pass regardless. Both bounds are inclusive, so with
// minRepeats 5 a count of 5 stays and 4 goes. Issues are judged by it too, through a probe.
bool keepFinding(const InsightsFinding& f, const InsightsQuery& q) {
    if (f.kind == "n_plus_one" || f.kind == "duplicate_query") return !q.minRepeats || f.count >= *q.minRepeats;
    if (f.kind == "slow_query") {
        if (!q.slowMs) return true;
        if (f.maxMs) return !(*f.maxMs < *q.slowMs);
        // A slow query without a known time passes only a bound of zero or less, since it cannot
        // be shown to reach a positive one.
        return !(*q.slowMs > 0);
    }
    return true;
}

// Returns the requested path only where it says more than the route's pattern or the templated
// path. Without a route, "/orders/42" differs from "/orders/{id}" and is returned, while "/about"
// equals its template and gives nothing. If a UUID is the only id, both sides hold {id} and
// nothing is returned either.
std::optional<std::string> concretePath(const InsightsUnitSummary& s) {
    if (s.effectiveKind != InsightsKind::web || !s.uri || s.uri->empty()) return std::nullopt;
    const std::string t = pathTemplateKeepingNumbers(*s.uri);
    const std::string r = s.route && s.route->uri ? *s.route->uri : pathTemplate(*s.uri);
    if (t != r) return t;
    return std::nullopt;
}

// Built from the inside out: the path, then an arrow with the job or HTTP status, then the site in
// front. Other kinds show no status even if one is stored. A web unit "GET /orders" with status
// 500 on site "shop" becomes "shop: GET /orders → 500".
std::string reportUnitLabel(const InsightsUnitSummary& u, const std::optional<std::string>& siteName, bool concrete) {
    std::string label = u.label;
    if (concrete)
        if (auto path = concretePath(u)) label += " (" + *path + ")";
    if (u.effectiveKind == InsightsKind::job && u.job && u.job->status)
        label += " \xE2\x86\x92 " + *u.job->status;
    else if (u.effectiveKind == InsightsKind::web && u.status)
        label += " \xE2\x86\x92 " + std::to_string(*u.status);
    if (siteName) label = *siteName + ": " + label;
    return label;
}

std::string unitBadges(const std::vector<InsightsFinding>& findings) {
    std::vector<std::string> badges;
    // Errors share one badge, written at the first of them, so their counts must be added up
    // before the second pass. Counts of 2 and 3 give a single "[5 errors]".
    std::int64_t errorSum = 0;
    for (const auto& f : findings)
        if (f.actionable && f.kind == "error") errorSum += f.count;
    bool errorBadge = false;
    for (const auto& f : findings) {
        if (!f.actionable) continue;
        if (f.kind == "n_plus_one")
            badges.push_back("[N+1 \xC3\x97" + std::to_string(f.count) + "]");
        else if (f.kind == "duplicate_query")
            badges.push_back("[dup \xC3\x97" + std::to_string(f.count) + "]");
        else if (f.kind == "slow_query")
            badges.push_back("[slow query " + formatMilliseconds(f.maxMs.value_or(0)) + " ms]");
        else if (f.kind == "slow_request")
            badges.push_back("[slow request]");
        else if (f.kind == "error" && !errorBadge) {
            errorBadge = true;
            badges.push_back("[" + std::to_string(errorSum) + " " + (errorSum == 1 ? "error" : "errors") + "]");
        }
    }
    // Four or more badges shrink to the first three and the number of the rest: six badges end in
    // "[+3 more]".
    if (badges.size() >= 4) {
        const std::size_t more = badges.size() - 3;
        badges.resize(3);
        badges.push_back("[+" + std::to_string(more) + " more]");
    }
    return joined(badges, " ");
}

namespace {

// The parts of a unit's line between its label and its request.
std::string unitLine(const InsightsUnitSummary& u, std::string label, const std::string& request) {
    std::vector<std::string> parts;
    parts.push_back(std::move(label));
    // The handled time wins over the full duration when both are known; with neither, the line
    // shows no time at all.
    if (u.handledMs)
        parts.push_back(formatMilliseconds(*u.handledMs) + " ms");
    else if (u.durationMs)
        parts.push_back(formatMilliseconds(*u.durationMs) + " ms");
    if (u.queryCount > 0)
        parts.push_back(std::to_string(u.queryCount) + " " + (u.queryCount == 1 ? "query" : "queries") + " (" +
                        formatMilliseconds(u.queryTimeMs) + " ms DB)");
    if (u.httpCount > 0)
        parts.push_back(std::to_string(u.httpCount) + " " + (u.httpCount == 1 ? "HTTP call" : "HTTP calls") + " (" +
                        formatMilliseconds(u.httpTimeMs) + " ms)");
    if (std::string badges = unitBadges(u.findings); !badges.empty()) parts.push_back(badges);
    parts.push_back(request + stateSuffix(u.state));
    return "\xE2\x94\x80\xE2\x94\x80 " + joined(parts, " \xC2\xB7 ") + " \xE2\x94\x80\xE2\x94\x80";
}

}  // namespace

// A date carried by the unit is printed as it stands with "UTC" behind it, so it must already be
// in UTC. Otherwise the text is made from the unit's own time.
std::string unitHeaderLine(const InsightsUnitSummary& u, const InsightsQuery& q) {
    const std::string date = u.date ? *u.date : utcTimestampText(u.at);
    return unitLine(u, reportUnitLabel(u, siteNameFor(u, q), true),
                    "request " + firstScalars(u.requestID, 6) + " at " + date + " UTC");
}

// Unlike unitHeaderLine, this takes the date and site name from the caller and leaves out the
// concrete path.
std::string unitSummaryLine(const InsightsUnitSummary& u, const std::string& date,
                            const std::optional<std::string>& siteLabel) {
    return unitLine(u, reportUnitLabel(u, siteLabel, false),
                    "request " + lastScalars(u.requestID, 6) + " at " + date + " UTC");
}

// Writes a finding as an indented block in which each line after the title appears only if its
// data is there. The unit serves just as a fallback place for slow requests and errors that have
// no location.
std::vector<std::string> findingLines(const InsightsFinding& f, bool examples, const InsightsUnitSummary& u) {
    std::vector<std::string> lines;
    lines.push_back("  [" + f.severity + "] " + f.title);
    if (f.location && !f.location->empty()) {
        // A duplicate query can come from several places, so up to five are listed with their
        // counts; seven places give five entries and ", +2 more". Without that list the single
        // location is used, as for other kinds.
        if (f.kind == "duplicate_query" && f.locations && !f.locations->empty()) {
            std::vector<std::string> places;
            for (std::size_t i = 0; i < f.locations->size() && i < 5; ++i) {
                const auto& p = (*f.locations)[i];
                std::string text = p.source ? *p.source + " (" + p.location + ")" : p.location;
                places.push_back(text + " (" + std::to_string(p.count) + "\xC3\x97)");
            }
            std::string line = "    at " + joined(places, ", ");
            if (f.locations->size() > 5) line += ", +" + std::to_string(f.locations->size() - 5) + " more";
            lines.push_back(line);
        } else if (f.source) {
            lines.push_back("    at " + *f.source + " (" + *f.location + ")");
        } else {
            lines.push_back("    at " + *f.location);
        }
    } else if (f.kind == "slow_request" || f.kind == "error") {
        std::optional<std::string> where;
        if (u.effectiveKind == InsightsKind::job)
            where = u.job ? u.job->className : std::nullopt;
        else
            where = u.route ? u.route->action : std::nullopt;
        if (where && !where->empty()) lines.push_back("    in " + *where);
    }
    if (f.kind == "n_plus_one" || f.kind == "duplicate_query" || f.kind == "slow_query") {
        // Both values share one line when via is set; lazy gets its own line only without it.
        if (f.via)
            lines.push_back("    via " + *f.via + (f.lazy ? ", lazy " + *f.lazy : std::string()));
        else if (f.lazy)
            lines.push_back("    lazy " + *f.lazy);
    }
    if (f.hint) lines.push_back("    hint: " + *f.hint);
    if (examples && f.example) lines.push_back("    example: " + *f.example);
    return lines;
}

// Sums up units as a list of labels, newest first, with equal labels counted together. Three units
// reading "GET /", the last of them the newest, and one reading "GET /about" give "GET / (3×), GET
// /about".
std::string noIssuesDigest(std::vector<InsightsUnitSummary> units, const InsightsQuery& q) {
    std::stable_sort(units.begin(), units.end(),
                     [](const auto& a, const auto& b) { return a.completedSeq > b.completedSeq; });
    std::vector<std::pair<std::string, std::int64_t>> keys;
    for (const auto& u : units) {
        // The key is the printed text itself, with status, dd mark and state, so units that differ
        // in one of these are listed apart.
        std::string key = reportUnitLabel(u, siteNameFor(u, q), false);
        if (u.dd && u.effectiveKind == InsightsKind::web) key += " (dd)";
        key += stateSuffix(u.state);
        // The linear search keeps the keys in order of first appearance, and so newest first. A
        // sorted or hashed map would lose that order.
        auto it = std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return k.first == key; });
        if (it != keys.end())
            ++it->second;
        else
            keys.emplace_back(key, 1);
    }
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < keys.size() && i < 5; ++i)
        parts.push_back(keys[i].second == 1 ? keys[i].first
                                            : keys[i].first + " (" + std::to_string(keys[i].second) + "\xC3\x97)");
    std::string digest = joined(parts, ", ");
    if (keys.size() > 5) digest += ", +" + std::to_string(keys.size() - 5) + " more";
    return digest;
}

// The order of steps matters: the cursor filter comes before the analyzed count, the threshold
// filter before the search for actionable findings, and the sort before the limit. A unit thus
// counts as having issues only if an actionable finding survives the thresholds, and the limit
// cuts from the mild end.
InsightsReport buildInsightsReport(const std::vector<InsightsUnitSummary>& summaries,
                                   const std::vector<InsightsIssue>& issues, std::int64_t openUnits,
                                   const InsightsQuery& q, const std::string& siteLabel, bool capturing,
                                   bool capturingCLI, std::int64_t cursor) {
    InsightsReport report;
    std::vector<InsightsUnitSummary> units;
    // The cursor is exclusive: with after = 40 a unit with completedSeq 40 is left out and 41 is
    // let in.
    for (const auto& s : summaries)
        if (!q.after || s.completedSeq > *q.after) units.push_back(s);
    report.analyzed = static_cast<std::int64_t>(units.size());
    for (auto& u : units) {
        std::vector<InsightsFinding> kept;
        // Findings can be moved out because units holds copies; the caller's summaries stay as
        // they were.
        for (auto& f : u.findings)
            if (keepFinding(f, q)) kept.push_back(std::move(f));
        u.findings = std::move(kept);
    }
    std::vector<InsightsUnitSummary> candidates;
    for (const auto& u : units) {
        const bool hasActionable = actionableCount(u) > 0;
        // Counted before the limit applies, so the header may say 12 with issues while 5 are
        // listed. Units let in only by allRequests do not raise this count.
        if (hasActionable) ++report.withIssues;
        if (q.allRequests || hasActionable) candidates.push_back(u);
    }
    std::stable_sort(candidates.begin(), candidates.end(), unitOrderedBefore);
    // A negative limit must become zero before the cast, or -1 would turn into a huge unsigned
    // number and list everything.
    const std::size_t listed =
        std::min<std::size_t>(candidates.size(), static_cast<std::size_t>(std::max<std::int64_t>(q.limit, 0)));
    report.units.assign(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(listed));

    // Issues pass the same cursor and threshold rules but are returned as data only, not in the
    // text. They keep the caller's order, which therefore decides which 50 remain.
    for (const auto& issue : issues) {
        if (q.after && !(issue.lastCompletedSeq > *q.after)) continue;
        // keepFinding reads only the kind, the count and the largest time, so filling in these
        // three is enough to judge an issue.
        InsightsFinding probe;
        probe.kind = issue.kind;
        probe.count = issue.lastCount;
        probe.maxMs = issue.lastMaxMs;
        if (!keepFinding(probe, q)) continue;
        // Checked after the filters, so rejected issues take none of the 50 places.
        if (report.issues.size() >= 50) break;
        report.issues.push_back(issue);
    }

    std::vector<std::string> text, guidance;
    // Guidance goes into both the text and the notice, while headers, unit lines and cursor lines
    // go into the text alone. The notice stays unset when no guidance was given.
    auto guide = [&](const std::string& sentence) {
        text.push_back(sentence);
        guidance.push_back(sentence);
    };
    auto cursorLines = [&] {
        text.push_back("");
        text.push_back("Cursor: " + std::to_string(cursor) + " (pass it as " + quote + "after" + quote +
                       " to see only requests that finish later).");
    };

    // This does not end the report: units captured earlier are still listed below the sentence.
    if (!capturing)
        guide("Runtime context is off, so Plix is not capturing anything for " + siteLabel + ". Turn it on with " +
              quote + "plix insights:capture on" + quote +
              " (MCP: insights action capture) or in Plix > Settings > AI, then load the page or run the code again.");
    // Finished units come first in the choice, so open ones go unmentioned as long as there is
    // something analysed to show.
    if (report.analyzed > 0) {
        const std::string n = noun(report.analyzed);
        if (!report.units.empty()) {
            std::string header = "Insights for " + siteLabel + ": " + std::to_string(report.analyzed) + " " + n +
                                 " analyzed, " + std::to_string(report.withIssues) + " with issues.";
            if (report.units.size() < candidates.size())
                header +=
                    " Showing the worst " + std::to_string(report.units.size()) + "; pass a higher limit for the rest.";
            text.push_back(header);
            for (const auto& u : report.units) {
                text.push_back("");
                text.push_back(unitHeaderLine(u, q));
                for (const auto& f : u.findings)
                    for (auto& line : findingLines(f, q.examples, u)) text.push_back(std::move(line));
            }
        } else {
            const std::string digest = noIssuesDigest(units, q);
            if (!q.after)
                guide("No issues in the last " + std::to_string(report.analyzed) + " " + n + " for " + siteLabel +
                      (digest.empty() ? std::string() : ": " + digest) + ".");
            else
                guide("No issues in the " + std::to_string(report.analyzed) + " " + n + " for " + siteLabel +
                      " that finished after cursor " + std::to_string(*q.after) +
                      (digest.empty() ? std::string() : ": " + digest) + ".");
        }
        cursorLines();
    } else if (openUnits == 0) {
        // The sentence already names the cursor to retry with, so no cursor lines follow. With
        // neither a cursor nor capturing, nothing is added, as the sentence about the context
        // being off already says what to do.
        if (q.after) {
            guide("No request of " + siteLabel + " has finished after cursor " + std::to_string(*q.after) +
                  " yet. Load the page (or run the queue job) again, then retry with after=" +
                  std::to_string(*q.after) + "." + captureScopeTail(capturingCLI));
        } else if (capturing) {
            guide(noRequestsYetMessage(siteLabel, capturingCLI));
            cursorLines();
        }
    } else {
        guide("Plix is still waiting for " + std::to_string(openUnits) + " " + noun(openUnits) + " for " + siteLabel +
              " to finish (a long request, job or command). Try again when it is done rather than starting it again.");
        if (!q.after && capturing) cursorLines();
    }

    report.text = joined(text, "\n");
    if (!guidance.empty()) report.notice = joined(guidance, "\n");
    return report;
}

// An absent or empty kind falls back to the general sentence about requests.
std::string noCapturedEntriesMessage(const std::string& siteLabel, const std::optional<std::string>& kind,
                                     std::optional<bool> capturingCLI) {
    if (kind && !kind->empty())
        return std::string("Plix has not captured any ") + quote + *kind + quote + " entries for " + siteLabel +
               " yet. Load the page (or run the queue job), then try again." + captureScopeTail(capturingCLI);
    return noRequestsYetMessage(siteLabel, capturingCLI);
}

JsonValue captureStatus(bool capturing, bool capturingCLI) {
    JsonValue o = JsonValue::object();
    o["intercepting"] = capturing;
    o["cli"] = capturingCLI;
    return o;
}

}  // namespace plix
