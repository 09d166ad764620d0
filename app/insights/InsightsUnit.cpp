/*
 * Collects what one request, job or command sends, batch by batch, and turns it into a summary
 * with ranked findings. absorbEnvelope takes the batch data and tells whether the unit looks
 * complete, while absorbPayload routes each payload to the query, log or table-event handler.
 * Those handlers fill groups keyed by hash or text, with vectors that remember the order of first
 * appearance. New groups and cached shapes draw on one shared byte budget, and data dropped from
 * the groups sets the truncated flag. makeSummary only reads this state, and it must build the N+1
 * findings before the duplicate ones, which skip what the former already cover.
 */
#include "app/insights/InsightsUnit.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace plix {
namespace {

// The pointer leads into the given object, so it is valid only while that object lives unchanged.
// A key that is present with a JSON null still gives a pointer, which is why callers test the
// value's type as well.
const JsonValue* member(const JsonValue& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A missing key and a value of another type both give none, but an empty string is returned as a
// present value. Callers for which empty means absent must test for that themselves.
std::optional<std::string> textMember(const JsonValue& object, const char* key) {
    const JsonValue* v = member(object, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// The comparison is case-sensitive and expects a lower-case verb. Statements with other verbs
// still count in the unit's query totals but are never grouped, so they can't lead to a query
// finding.
bool isAcceptedVerb(const std::string& verb) {
    return verb == "select" || verb == "insert" || verb == "update" || verb == "delete" || verb == "with" ||
           verb == "replace";
}

// Only an exact, case-sensitive table name matches. Like a rejected verb, a match keeps the query
// out of the groups but not out of the totals.
bool isIgnoredTable(const std::string& table) {
    static constexpr std::array<std::string_view, 8> tables{
        "sessions",      "granthoff_entries", "granthoff_entries_tags", "granthoff_monitoring",
        "zarny_entries", "zarny_aggregates",  "zarny_values",           "migrations"};
    return std::find(tables.begin(), tables.end(), table) != tables.end();
}

// A statement kept as an example: long bulk statements are cut so a unit's memory stays bounded.
std::string retainedSQL(const std::string& sql) {
    // The limit is in bytes of the raw statement, and one of exactly that size is kept whole.
    if (sql.size() <= InsightsUnit::maxExampleSQLBytes) return validUtf8(sql);
    // The loop moves the cut back while it stands on a UTF-8 continuation byte (10xxxxxx). If the
    // cut falls on the third byte of a three-byte character, it moves back two bytes and the whole
    // character is dropped instead of being split.
    std::size_t cut = InsightsUnit::maxExampleSQLBytes;
    while (cut > 0 && (static_cast<unsigned char>(sql[cut]) & 0xC0) == 0x80) --cut;
    return validUtf8(sql.substr(0, cut)) + "\xE2\x80\xA6";
}

// Bytes a JSON value takes when kept, stopping once past the limit.
std::size_t approximateSize(const JsonValue& v, std::size_t limit) {
    // An explicit stack replaces recursion, so deeply nested input can't exhaust the call stack
    // here. For example, ["ab",1] counts 2 for the array, 4 for the string and 8 for the number,
    // 14 in all.
    std::size_t total = 0;
    std::vector<const JsonValue*> stack{&v};
    // The walk ends once the total passes the limit, so a result above the limit only means "too
    // big" and is not the real size.
    while (!stack.empty() && total <= limit) {
        const JsonValue* x = stack.back();
        stack.pop_back();
        if (x->is_string())
            total += x->get_ref<const std::string&>().size() + 2;
        else if (x->is_object()) {
            for (auto it = x->begin(); it != x->end(); ++it) {
                total += it.key().size() + 4;
                stack.push_back(&it.value());
            }
        } else if (x->is_array()) {
            for (const auto& e : *x) stack.push_back(&e);
            total += 2;
        } else
            total += 8;
    }
    return total;
}

// Bindings over the limit are dropped as a whole rather than cut, so an example shows either all
// of its values or none. A size equal to the limit is still kept.
std::optional<JsonValue> retainedBindings(const JsonValue* b) {
    if (!b) return std::nullopt;
    if (approximateSize(*b, InsightsUnit::maxExampleBindingsBytes) > InsightsUnit::maxExampleBindingsBytes)
        return std::nullopt;
    return *b;
}

std::string countNoun(std::int64_t n, const char* one, const char* many) { return n == 1 ? one : many; }

// A stored location split for reporting: the path without its line, the template behind a compiled
// view when the lookup finds one, and the class derived from both.
struct ResolvedLocation {
    std::string path;
    std::optional<std::string> source;
    InsightsLocationClass locationClass;
};

ResolvedLocation resolveLocation(const std::string& location, const ViewSourceLookup& viewSource) {
    ResolvedLocation r;
    r.path = splitPathLine(location).path;
    // The lookup may be empty and may find nothing. In both cases source stays unset and the
    // compiled path itself is classified.
    if (isCompiledViewPath(r.path) && viewSource) r.source = viewSource(r.path);
    r.locationClass = classifyLocation(r.path, r.source);
    return r;
}

// A lower number is a stronger class. duplicateFinding uses this order to choose which of several
// places stands for the finding.
int classStrength(InsightsLocationClass c) {
    switch (c) {
    case InsightsLocationClass::app: return 0;
    case InsightsLocationClass::vendor: return 1;
    case InsightsLocationClass::entry: return 2;
    case InsightsLocationClass::unknown: return 3;
    }
    // Reached only for a value outside the enumerators, which ranks as the weakest. The switch has
    // no default, so compilers can warn when an enumerator is added without a rank.
    return 3;
}

bool isSelectLike(const std::string& verb) { return verb == "select" || verb == "with"; }

std::optional<std::string> nPlusOneHint(const std::optional<std::string>& via, const std::optional<std::string>& lazy,
                                        const std::string& verb, const std::string& table, InsightsKind k) {
    // The first matching rule wins, so the specific causes come before the general advice by verb.
    // A lazy-loaded relation goes first, as its model name allows the most concrete hint.
    if (lazy) {
        const std::string m = lastNamespaceSegment(*lazy);
        return "Lazy-loaded relation on " + m + " inside a loop. Eager load it with ->with() (or ->load()) where the " +
               m + " models are fetched.";
    }
    if (via == "Validation")
        return "A validation rule (exists/unique) runs one query per array item. Check all values with one whereIn "
               "query instead.";
    if (via == "Queue" && isSelectLike(verb) && k == InsightsKind::job)
        return "The job restores each of its models with its own query (SerializesModels). Pass them as one "
               "collection, which is restored with a single query.";
    if (via == "Queue" && isSelectLike(verb))
        return "Each job run with dispatchSync() in this loop reloads its models from the database. Do the work for "
               "all items in one job, or push the jobs to a queue.";
    // Queue reads have returned above, so what arrives here through Queue is a write, besides
    // statements on the jobs table from elsewhere.
    if (via == "Queue" || table == "jobs")
        return "Jobs are dispatched one at a time in a loop. Dispatch them together with Bus::batch() or "
               "Queue::bulk() (one insert).";
    if (via == "Cache" || table == "cache")
        return "Cache entries are read or written one key at a time in a loop. Use Cache::many() / Cache::putMany(), "
               "or remember the value once per request.";
    if (isSelectLike(verb))
        return "The same query runs once per item. Load all rows with one query (whereIn or eager loading) before the "
               "loop.";
    if (verb == "insert" || verb == "replace")
        return "One insert per item. Insert the rows with one query (insert() or upsert()).";
    if (verb == "update") return "One update per item. Update the rows with one whereIn query.";
    if (verb == "delete") return "One delete per item. Delete the rows with one whereIn query.";
    // The accepted verbs are all handled above, so a group made by absorbQuery does get a hint.
    // None is left for a verb that absorbQuery would have rejected.
    return std::nullopt;
}

// Unlike nPlusOneHint this always gives a text, ending in a general one for writes. The order of
// the tests matters here too: a Queue read inside a job passes over the dispatchSync advice and
// goes on to the later rules.
std::string duplicateHint(const std::optional<std::string>& via, const std::optional<std::string>& lazy,
                          const std::string& verb, const std::string& table, std::int64_t count, InsightsKind k) {
    const std::string n = std::to_string(count);
    if (lazy)
        return "The same relation is lazy-loaded " + n +
               "\xC3\x97 with the same key. Eager load it, or reuse the loaded model.";
    if (via == "Queue" && isSelectLike(verb) && k != InsightsKind::job)
        return "Each job run with dispatchSync() in this loop reloads the same model from the database. Do the work "
               "for all items in one job, or push the jobs to a queue.";
    if (via == "Cache" || table == "cache")
        return "The same cache key is read " + n +
               "\xC3\x97 from the database store. Read it once per request (once() or Cache::memo()).";
    if (isSelectLike(verb))
        return "The same query with the same values runs " + n +
               "\xC3\x97 in one request. Run it once and reuse the result.";
    return "The same statement with the same values runs " + n + "\xC3\x97. Check whether the repeats are needed.";
}

std::string logHint(const std::string& level, bool hasException) {
    return std::string(hasException ? "The exception's message and stack trace are"
                                    : "The full message and its context are") +
           " in the log: list the " + level +
           " lines Plix caught with \"plix insights:list --type=logs\" (MCP: logs action read).";
}

// Without a uuid, or with an empty one, the hint falls back to looking up the id, as a retry
// command with a blank id would be useless.
std::string failedJobRetryHint(const std::optional<DumpRequestEnvelope::Job>& job) {
    if (job && job->uuid && !job->uuid->empty())
        return "After the fix, rerun the job with \"php tolvane queue:retry " + *job->uuid + "\".";
    return "After the fix, rerun the job with \"php tolvane queue:retry\" and its id from \"php tolvane queue:failed\".";
}

constexpr const char* times = "\xC3\x97";  // ×

// What an N+1 and a slow-query finding say alike about their statement group.
void describeStatement(InsightsFinding& f, const InsightsUnit::StatementGroup& g, const ResolvedLocation& r) {
    // Title, severity, counts and id are left to the caller. The location set here keeps its line
    // number, whereas the callers build the id from the path without it.
    f.fingerprint = g.shape.fingerprint;
    f.connection = g.connection;
    f.location = g.location;
    f.source = r.source;
    f.locationClass = r.locationClass;
    f.table = g.shape.table;
    f.via = g.via;
    f.lazy = g.lazy;
    f.key = hex16(g.key);
}

}  // namespace

// The result tells whether the unit looks complete after this batch. Identity fields such as sapi,
// uri and host keep the first value seen, while kind and command take the latest one and job
// reports are merged.
bool InsightsUnit::absorbEnvelope(const std::optional<DumpRequestEnvelope>& e, std::int64_t count, std::int64_t bytes,
                                  InsightsTime now) {
    ++batches;
    lastBatchAt = now;
    if (e) {
        if (!sapi) sapi = e->sapi;
        if (!sitePath) sitePath = e->sitePath;
        if (!method) method = e->method;
        if (!uri) uri = e->uri;
        if (!host) host = e->host;
        // A pid unknown on either side counts as a match. A final flag from a different process
        // must not end this unit, though its other fields are still absorbed.
        const bool pidMatches = !pid || !e->pid || *pid == *e->pid;
        if (!pid) pid = e->pid;
        if (e->kind) kind = e->kind;
        if (e->command) command = e->command;
        if (e->job) job = mergeJob(job, *e->job);
        // The mere presence of the field counts, even when it is false: this sender does announce
        // its end. The flag is never cleared here, and it turns off the guess by batch size below
        // for batches with an envelope.
        if (e->final) finalSupport = true;
        if (e->chunk && *e->chunk > 0 && (chunks.size() < maxChunks || chunks.count(*e->chunk)))
            chunks.insert(*e->chunk);
        // This follows every batch, whereas finalOutcome is set only by a matching final one. A
        // batch without an envelope resets it to an empty outcome.
        lastOutcome = outcomeFromEnvelope(e);
        if (e->final && *e->final && pidMatches) {
            finalOutcome = outcomeFromEnvelope(e);
            // The final batch's own number is taken as the number of batches to expect. If chunk 3
            // is final but only 1 and 3 have arrived, the unit stays open; without a usable number
            // it is complete at once.
            if (!e->chunk || *e->chunk < 1 || hasAllChunks(*e->chunk)) return true;
            finalAt = now;
            finalChunk = e->chunk;
            return false;
        }
        // Handles batches that arrive after the final one: when chunk 2 fills the gap before a
        // final chunk 3, this turns true. Until a final batch was seen it is false.
        if (finalSupport) return finalAt && finalChunk && hasAllChunks(*finalChunk);
    } else {
        lastOutcome = InsightsOutcome{};
    }
    // The fallback for batches without an envelope and for senders that have never sent a final
    // field. Only a web server's batch below both limits counts as the end; a larger one may have
    // a successor.
    return sapi && isWebServerSapi(*sapi) && count < 500 && bytes < 4194304;
}

bool InsightsUnit::hasAllChunks(std::int64_t n) const {
    if (n <= 0) return true;
    // The size test answers most incomplete cases early and also keeps the advance below from
    // running past the end of the set.
    if (chunks.empty() || static_cast<std::uint64_t>(n) > chunks.size()) return false;
    // The set is ordered and holds only numbers above 0: all of 1…n are there when the n-th smallest is n.
    auto it = chunks.begin();
    // With chunks {1, 2, 4} and n = 3 the third smallest is 4, so one is missing. With {1, 2, 3,
    // 5} it is 3, and the extra 5 does no harm.
    std::advance(it, n - 1);
    return *it == n;
}

// Every payload counts, also one of a type not handled below. A payload without a usable data
// object is still passed on and counted by its handler, with each field read as absent.
void InsightsUnit::absorbPayload(const JsonValue& p, std::optional<std::int64_t> s) {
    ++payloadCount;
    // These are the first and the latest number in order of arrival, not the smallest and the
    // largest.
    if (s) {
        if (!firstSeq) firstSeq = s;
        lastSeq = s;
    }
    // Tried again with each payload until one carries a date; later dates don't replace it.
    if (!date)
        if (auto d = textMember(p, "date")) date = validUtf8(*d);
    // Static, so that the reference bound to it below stays valid and no object is built for each
    // payload.
    static const JsonValue emptyObject = JsonValue::object();
    const JsonValue* dataMember = member(p, "data");
    const JsonValue& d = dataMember && dataMember->is_object() ? *dataMember : emptyObject;
    const std::string type = textMember(p, "payload_type").value_or("");
    const std::optional<std::string> location = textMember(p, "location");
    if (type == "executed_query") {
        absorbQuery(d, location);
    } else if (type == "log") {
        absorbLog(d, location);
    } else if (type == "dump") {
        ++dumpCount;
        const JsonValue* dd = member(d, "dd");
        // Only a real boolean true counts, and once set the flag stays. It later suppresses the
        // finding for a bare 5xx response, as ending a request with dd is deliberate.
        if (dd && dd->is_boolean() && dd->get<bool>()) sawDD = true;
    } else if (type == "table") {
        absorbTableEvent(d, textMember(p, "payload_name").value_or(""));
    }
}

// Groups error logs by level, normalized message and location. Only the first message of a group
// is kept; later ones just raise its count.
void InsightsUnit::absorbLog(const JsonValue& d, const std::optional<std::string>& l) {
    const std::string level = asciiLowercased(validUtf8(textMember(d, "level").value_or("")));
    // Other levels leave before any message is built or any budget is used.
    if (!isErrorLogLevel(level)) return;
    const std::string m = messageText(member(d, "message"));
    const std::string f = normalizeSQL(messageFingerprint(m));
    const std::string loc = l && !l->empty() ? normalizeLocation(*l, rawSitePath) : std::string();
    std::string key = level;
    // The zero byte keeps neighbouring parts apart: without it "ab" followed by "c" would give the
    // same key as "a" followed by "bc".
    key += '\0';
    key += f;
    key += '\0';
    key += loc;
    // Known groups are counted before the limits are tested, so their counts stay exact even after
    // the budget is used up.
    if (auto it = logGroups.find(key); it != logGroups.end()) {
        ++it->second.count;
        return;
    }
    // The sum tested here must match what is added to retainedBytes further down, or the budget
    // would drift from what was admitted.
    if (logGroups.size() >= maxLogGroups || retainedBytes + key.size() + m.size() > retainedByteBudget) {
        truncated = true;
        return;
    }
    // Read only when a group is created, so the class belongs to the same log line as the stored
    // message.
    std::optional<std::string> exceptionClass;
    if (const JsonValue* context = member(d, "context"); context && context->is_object())
        if (const JsonValue* exception = member(*context, "exception"); exception && exception->is_object())
            if (auto cls = textMember(*exception, "class"); cls && !cls->empty()) exceptionClass = validUtf8(*cls);
    retainedBytes += key.size() + m.size();
    // The map takes a copy of the key first, because the next line moves the key into the order
    // list and leaves it unspecified.
    logGroups.emplace(key, LogGroup{level, f, loc, m, exceptionClass, 1});
    logOrder.push_back(std::move(key));
}

// Handles two kinds of event: outgoing responses, whose durations are added up, and failed jobs.
// Calls that ran at the same time can add up to more than the request took, which
// addSlowRequestFinding caps.
void InsightsUnit::absorbTableEvent(const JsonValue& d, const std::string& name) {
    if (name == "Response") {
        ++responseCount;
        responseTime += durationMilliseconds(member(d, "Duration"));
    } else if (name == "Job") {
        auto event = textMember(d, "Event");
        // Matching the end accepts the event's name with or without a namespace. Only the first
        // failure is kept.
        if (event && event->ends_with("JobFailed") && !failedJobPayload) {
            auto jobText = textMember(d, "Job");
            auto exception = textMember(d, "Exception");
            // The texts are cut to 10000 scalars before they are stored, as they are not charged
            // to the byte budget.
            if (jobText) jobText = validUtf8(truncateScalars(*jobText, 10000));
            if (exception) exception = validUtf8(truncateScalars(*exception, 10000));
            failedJobPayload = FailedJobPayload{jobText, exception};
        }
    }
}

// Gives a statement's normalized shape and caches it, because normalizing is repeated work for a
// query in a loop. With a shape text from the payload that text is the cache key; otherwise the
// hash of the SQL is.
QueryShapeInfo InsightsUnit::shapeInfo(const std::string& sql, const std::optional<std::string>& p) {
    if (p && !p->empty()) {
        // On a hit the SQL is not looked at: statements sent with the same shape text share the
        // info made from the first of them.
        if (auto it = shapes.find(*p); it != shapes.end()) return it->second;
        QueryShapeInfo info = makeQueryShapeInfo(normalizeSQL(sql));
        std::size_t cost = p->size() + info.fingerprint.size();
        if (shapes.size() < maxShapeCacheEntries && retainedBytes + cost <= retainedByteBudget) {
            retainedBytes += cost;
            shapes.emplace(*p, info);
        }
        // With a full cache the info is still returned, only computed anew each time. Nothing is
        // lost, so truncated is not set.
        return info;
    }
    // Only the 64-bit hash is stored as the key, not the SQL, so the budget is charged for the
    // fingerprint alone.
    const std::uint64_t k = fnv1a64(fnvOffsetBasis, sql);
    if (auto it = unshaped.find(k); it != unshaped.end()) return it->second;
    QueryShapeInfo info = makeQueryShapeInfo(normalizeSQL(sql));
    if (unshaped.size() < maxShapeCacheEntries && retainedBytes + info.fingerprint.size() <= retainedByteBudget) {
        retainedBytes += info.fingerprint.size();
        unshaped.emplace(k, info);
    }
    return info;
}

// Puts one query into two groupings. A statement group joins runs of one shape at one location,
// the base for N+1 and slow queries; a literal group joins runs with the same SQL and values at
// whatever location, the base for duplicates.
void InsightsUnit::absorbQuery(const JsonValue& d, const std::optional<std::string>& l) {
    // The index is zero-based and unique within the unit, which the key for incomparable queries
    // below relies on.
    const std::int64_t i = queryCount++;
    static const std::string noSQL;
    const JsonValue* sqlMember = member(d, "sql");
    // A reference avoids copying a long bulk statement. The static empty string gives it something
    // lasting to refer to when there is no SQL.
    const std::string& sql = sqlMember && sqlMember->is_string() ? sqlMember->get_ref<const std::string&>() : noSQL;
    const JsonValue* timeMember = member(d, "time");
    const double time = timeMember && timeMember->is_number() ? timeMember->get<double>() : 0;
    // The count and the time are taken before any filter, so the totals include session, cache and
    // other ungrouped queries.
    queryTime += time;
    const std::string c = validUtf8(textMember(d, "connection_name").value_or(""));
    bool startsConnection = false;
    // This has to come before the filter below: an ignored session query may be the one that
    // opened the connection, and then the next query's time does not include connecting.
    if (!firstQueryOfConnection.count(c)) {
        startsConnection = true;
        if (firstQueryOfConnection.size() < maxConnections) firstQueryOfConnection.emplace(c, i);
    }
    const QueryShapeInfo s = shapeInfo(sql, textMember(d, "shape"));
    std::optional<std::string> via = textMember(d, "via");
    // From here on only statements that may appear in a finding remain.
    if (!isAcceptedVerb(s.verb) || via == "Session" || isIgnoredTable(s.table)) return;
    std::optional<std::string> lazy = textMember(d, "lazy");
    if (via) via = validUtf8(*via);
    if (lazy) lazy = validUtf8(*lazy);
    const JsonValue* b = member(d, "bindings");
    const std::string loc = l && !l->empty() ? normalizeLocation(*l, rawSitePath) : std::string();

    // The key for identical runs covers connection, SQL and values but not the location, so that
    // repeats from different places meet in one group.
    std::uint64_t literalKey = fnvMix(fnv1a64(fnvOffsetBasis, c), 0);
    const bool comparable = hashSQLAndBindings(sql, b, literalKey);
    if (!comparable) {
        // Values that can't be compared get a key built from the query's index, so each such run
        // counts as a distinct value in its statement group. For the third query the hash takes
        // the connection, two zero bytes, "#" and "2".
        literalKey = fnvMix(fnvMix(fnvMix(fnv1a64(fnvOffsetBasis, c), 0), 0), '#');
        literalKey = fnv1a64(literalKey, std::to_string(i));
    }
    // The key for a statement leaves out the values but includes the location with its line, so
    // the same query on two lines makes two groups.
    std::uint64_t statementKey = fnvMix(fnv1a64(fnvOffsetBasis, c), 0);
    statementKey = fnvMix(fnv1a64(statementKey, s.fingerprint), 0);
    statementKey = fnv1a64(statementKey, loc);

    auto group = statementGroups.find(statementKey);
    if (group == statementGroups.end()) {
        // Charges the example SQL at no more than its cap, since retainedSQL cuts longer text.
        // Bindings are not part of the sum; they have a limit of their own.
        const std::size_t cost =
            s.fingerprint.size() + std::min(sql.size(), maxExampleSQLBytes) + loc.size() + c.size();
        // At a limit no group is made, but the query goes on: it may still be counted as a
        // duplicate below.
        if (statementGroups.size() >= maxStatementGroups || retainedBytes + cost > retainedByteBudget) {
            truncated = true;
        } else {
            retainedBytes += cost;
            StatementGroup created;
            created.key = statementKey;
            created.connection = c;
            created.shape = s;
            created.location = loc;
            created.firstSQL = retainedSQL(sql);
            created.firstBindings = retainedBindings(b);
            // The iterator now points at the new group, so the block below treats its first run
            // and later runs alike.
            group = statementGroups.emplace(statementKey, std::move(created)).first;
            statementOrder.push_back(statementKey);
        }
    }
    if (group != statementGroups.end()) {
        StatementGroup& g = group->second;
        ++g.count;
        g.time += time;
        // The limit is shared by all statements of the unit. Since recording never resumes once it
        // is reached, a group's times are an unbroken run from its first execution, or empty. Thus
        // front() is the first run, while count and time go on growing.
        if (recordedTimes < maxRecordedTimes) {
            g.times.push_back(time);
            ++recordedTimes;
        } else {
            truncated = true;
        }
        // With the set full, seeing a known key again loses nothing; only a new key means that the
        // distinct count is now too low.
        if (g.literals.size() >= maxLiteralKeysPerStatement || recordedLiteralKeys >= maxLiteralKeys) {
            if (!g.literals.count(literalKey)) truncated = true;
        } else if (g.literals.insert(literalKey).second) {
            ++recordedLiteralKeys;
        }
        if (!g.via) g.via = via;
        if (!g.lazy) g.lazy = lazy;
        // The first run is kept apart from the others because its time may include connecting. Its
        // example was stored when the group was made.
        if (g.count == 1) {
            g.startsConnection = startsConnection;
        } else if (time > g.restMaxTime) {
            // Only a strictly slower run replaces the example, so SQL, bindings and time always
            // belong to the same run.
            g.restMaxTime = time;
            g.restMaxSQL = retainedSQL(sql);
            g.restMaxBindings = retainedBindings(b);
        }
    }

    // Without comparable values a repeat can't be proven, so such a run takes no part in
    // duplicates.
    if (!comparable) return;
    auto literal = literalGroups.find(literalKey);
    if (literal == literalGroups.end()) {
        const std::size_t cost = s.fingerprint.size() + c.size();
        if (literalGroups.size() >= maxLiteralGroups || retainedBytes + cost > retainedByteBudget) {
            truncated = true;
            return;
        }
        retainedBytes += cost;
        literal = literalGroups.emplace(literalKey, LiteralGroup(literalKey, c, s)).first;
        literalOrder.push_back(literalKey);
    }
    LiteralGroup& g = literal->second;
    ++g.count;
    g.time += time;
    if (!g.via) g.via = via;
    if (!g.lazy) g.lazy = lazy;
    // The example is stored at the second run, so the many statements that run only once hold no
    // SQL or bindings here.
    if (g.count == 2) {
        g.exampleSQL = retainedSQL(sql);
        g.exampleBindings = retainedBindings(b);
    }
    // A linear search is enough, as the number of places per group is capped. A new place beyond a
    // limit is not listed, though the group's count already includes its run.
    auto place = std::find_if(g.places.begin(), g.places.end(), [&](const auto& p) { return p.first == loc; });
    if (place != g.places.end())
        ++place->second;
    else if (g.places.size() < maxPlacesPerLiteralGroup && recordedPlaces < maxPlaces) {
        g.places.emplace_back(loc, 1);
        ++recordedPlaces;
    } else {
        truncated = true;
    }
}

// Brings a location to the form used in keys and classification: forward slashes, path relative to
// the root, then the line. Groups and covered statements compare this text exactly, so a change
// here changes how runs are grouped.
std::string normalizeLocation(const std::string& l, const std::string& root) {
    if (l.empty()) return {};
    PathLine parts = splitPathLine(validUtf8(l));
    std::replace(parts.path.begin(), parts.path.end(), '\\', '/');
    std::string out = relativeLocation(parts.path, root);
    if (parts.line) out += ":" + *parts.line;
    return out;
}

// The leading letter keeps types apart: the string "1" becomes "s1" and the integer 1 becomes
// "i1". None means that the value can't be compared reliably, and the whole query then counts as
// incomparable.
std::optional<std::string> bindingTag(const JsonValue& v) {
    if (v.is_null()) return "n";
    if (v.is_string()) return "s" + v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "t" : "f";
    if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        // The bound is 2^53, from which on a double no longer holds every integer exactly. Two
        // different numbers could have become equal on the way, so there is no tag.
        if (n > -9007199254740992LL && n < 9007199254740992LL) return "i" + std::to_string(n);
        return std::nullopt;
    }
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n < 9007199254740992ULL) return "i" + std::to_string(n);
        return std::nullopt;
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // A whole float gets the integer's tag, so 2.0 and 2 are both "i2". A fraction such as
        // 2.5, an infinity or a NaN falls through to none.
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9007199254740992.0)
            return "i" + std::to_string(static_cast<std::int64_t>(d));
    }
    return std::nullopt;
}

// Changes h only on success, so after a false result it still holds what the caller passed in.
// Missing or null bindings hash the SQL alone; an empty array adds a zero byte and so gives a
// different input.
bool hashSQLAndBindings(const std::string& sql, const JsonValue* b, std::uint64_t& h) {
    if (!b || b->is_null()) {
        h = fnv1a64(h, sql);
        return true;
    }
    // Bindings in any other form than a list, such as an object, are not compared.
    if (!b->is_array()) return false;
    std::uint64_t x = fnvMix(fnv1a64(h, sql), 0);
    bool first = true;
    for (const JsonValue& element : *b) {
        auto tag = bindingTag(element);
        if (!tag) return false;
        // The separator goes between values only: ["a","b"] is hashed as "sa", 0x1F, "sb", which
        // differs from the "sasb" of the single value "asb".
        if (!first) x = fnvMix(x, 0x1F);
        x = fnv1a64(x, *tag);
        first = false;
    }
    h = x;
    return true;
}

// Expects a path already relative to the site's root. A path that is still absolute therefore lies
// outside the site and counts as entry, like the site's own start scripts.
InsightsLocationClass classifyLocation(const std::string& path, const std::optional<std::string>& source) {
    if (path.empty()) return InsightsLocationClass::unknown;
    // For a compiled view the template decides, so a package's view counts as vendor although its
    // compiled file lies in the site's storage.
    if ((source ? *source : path).starts_with("vendor/")) return InsightsLocationClass::vendor;
    if (path == "public/index.php" || path == "tolvane" || path == "server.php" || path.starts_with("/") ||
        isDrivePath(path) || path.starts_with("phar://"))
        return InsightsLocationClass::entry;
    return InsightsLocationClass::app;
}

// The directory may stand anywhere in the path, so this also works for paths that were not made
// relative.
bool isCompiledViewPath(const std::string& path) {
    return path.find("storage/framework/views/") != std::string::npos && path.ends_with(".php");
}

// Recognizes paging, whose repeats with other values are intended and not an N+1. Besides an
// offset it accepts paging by key: a final limit, and a comparison on the first column of the
// order.
bool isPaginatedQuery(const std::string& fingerprint) {
    const std::string l = lowercasedUtf8(fingerprint);
    if (l.find(" offset ") != std::string::npos) return true;
    if (!l.ends_with(" limit ?")) return false;
    const std::size_t order = l.rfind(" order by ");
    if (order == std::string::npos) return false;
    // Skips the 10 characters of " order by ". For "select * from posts where id > ? order by id
    // limit ?" the rest is "id limit ?", the column is "id", and "id > ?" is found before the
    // order clause, so the query is paginated.
    std::string_view rest = std::string_view(l).substr(order + 10);
    const std::size_t end = rest.find_first_of(" ,");
    const std::string column(rest.substr(0, end));
    // An empty column would leave just " > ?" to search for, which would match a comparison on any
    // column.
    if (column.empty()) return false;
    const std::string_view before = std::string_view(l).substr(0, order);
    return before.find(column + " > ?") != std::string_view::npos ||
           before.find(column + " < ?") != std::string_view::npos;
}

// The id contains no count, time or line, since callers pass the path alone as place. It thus
// stays the same between runs and when code moves within its file. The zero bytes keep the parts
// from running together.
std::string findingID(std::string_view kind, std::string_view key, std::string_view place, std::string_view routeKey) {
    std::string text(key);
    text += '\0';
    text += place;
    text += '\0';
    text += routeKey;
    return std::string(kind) + ":" + hexDigest16(text);
}

std::string exampleWithBindings(const std::string& sql, const std::optional<JsonValue>& b) {
    // Scalars and a stored JSON null add no suffix, as they list no values.
    if (b && (b->is_array() || b->is_object())) return sql + " -- bindings: " + jsonText(*b);
    return sql;
}

// Orders by severity, then kind, then the higher count, then the longer time, with a missing time
// read as 0. The id comes last, so findings that tie on all else don't change places between
// summaries.
void sortFindings(std::vector<InsightsFinding>& findings) {
    std::stable_sort(findings.begin(), findings.end(), [](const InsightsFinding& a, const InsightsFinding& b) {
        if (int x = severityRank(a.severity), y = severityRank(b.severity); x != y) return x < y;
        if (int x = findingKindRank(a.kind), y = findingKindRank(b.kind); x != y) return x < y;
        if (a.count != b.count) return a.count > b.count;
        if (double x = a.timeMs.value_or(0), y = b.timeMs.value_or(0); x != y) return x > y;
        return a.id < b.id;  // std::string compares bytes as unsigned char
    });
}

// Prefers the route's own pattern; the template of the path is the fallback when no route is
// known.
std::string InsightsUnit::routeOrPath() const {
    const InsightsOutcome& o = outcome();
    if (o.route && o.route->uri) return *o.route->uri;
    return pathTemplate(uri.value_or(""));
}

// Goes into each finding's id, so any change to this text changes the ids. It is not trimmed,
// unlike the label, and is empty for kinds without a natural key.
std::string InsightsUnit::routeKey() const {
    switch (effective()) {
    case InsightsKind::web: return method.value_or("") + " " + routeOrPath();
    case InsightsKind::job: return job && job->className ? *job->className : std::string();
    case InsightsKind::command:
    case InsightsKind::commandSkip: return command.value_or("");
    default: return {};
    }
}

// The text shown for the unit. Each kind has a fallback, so a unit without a method, path or class
// name still gets a readable label.
std::string InsightsUnit::unitLabel() const {
    switch (effective()) {
    case InsightsKind::web: {
        std::string label(trimmedWhitespace(method.value_or("") + " " + routeOrPath()));
        return label.empty() ? "request" : label;
    }
    case InsightsKind::job: {
        const std::string name = lastNamespaceSegment(job && job->className ? *job->className : std::string());
        return name.empty() ? "job" : "job " + name;
    }
    case InsightsKind::command:
    case InsightsKind::commandSkip: return std::string(trimmedWhitespace("tolvane " + command.value_or("")));
    case InsightsKind::cli: return "cli";
    default: return "request";
    }
}

// Tells requests to developer tools apart from the site's own, first by path and then by the
// controller's namespace, which also works when a tool is mounted under another path.
bool InsightsUnit::isToolRequest() const {
    const std::string path = routeOrPath();
    // A prefix must end at a segment boundary: "/zarny" and "/zarny/api" match, "/zarnyx" does
    // not.
    for (std::string_view prefix : {"/granthoff", "/velmoth", "/zarny", "/_debugbar", "/_ignition", "/clockwork"})
        if (path == prefix || path.starts_with(std::string(prefix) + "/")) return true;
    const InsightsOutcome& o = outcome();
    if (o.route && o.route->action) {
        const std::string& action = *o.route->action;
        for (std::string_view prefix : {"Quandor\\Granthoff\\", "Quandor\\Velmoth\\", "Quandor\\Zarny\\"})
            if (action.starts_with(prefix)) return true;
        // The debug bar's controllers, whichever vendor namespace they sit under.
        if (action.starts_with("Debugbar\\") || action.find("\\Debugbar\\") != std::string::npos) return true;
    }
    return false;
}

// Changes nothing in the unit, so it can be called for a running unit and again later with other
// thresholds.
InsightsUnitSummary InsightsUnit::makeSummary(InsightsUnitState state, std::int64_t nPlusOneMinRepeats,
                                              std::int64_t duplicateMinRepeats, bool coldStart,
                                              const ViewSourceLookup& viewSource, double slowQueryMs,
                                              double slowRequestMs) const {
    const InsightsKind k = effective();
    const SummaryInputs in{.kind = k,
                           .route = routeKey(),
                           .viewSource = viewSource,
                           .nPlusOneMinRepeats = nPlusOneMinRepeats,
                           .duplicateMinRepeats = duplicateMinRepeats,
                           .coldStart = coldStart,
                           .slowQueryMs = slowQueryMs,
                           .slowRequestMs = slowRequestMs};
    // Kinds differ in what is worth reporting. Web, job and command units get all query findings,
    // cli and unknown ones only slow queries, skipped commands only errors, and workers and tests
    // none.
    const bool queries = k == InsightsKind::web || k == InsightsKind::job || k == InsightsKind::command;
    const bool slowQueries = queries || k == InsightsKind::cli || k == InsightsKind::unknown;
    const bool anyFindings = k != InsightsKind::worker && k != InsightsKind::test;
    std::vector<InsightsFinding> findings;
    if (queries) {
        std::vector<CoveredStatement> covered;
        // Has to run first: it fills covered, which addDuplicateFindings reads to avoid reporting
        // the same loop twice.
        addNPlusOneFindings(in, findings, covered);
        addDuplicateFindings(in, findings, covered);
    }
    if (slowQueries) addSlowQueryFindings(in, findings);
    if (anyFindings) addErrorFindings(in, findings);
    if (k == InsightsKind::web) addSlowRequestFinding(in, findings);
    sortFindings(findings);
    return summaryOf(state, std::move(findings));
}

// Statements run again and again with other values: one query in a loop where one with all of them would do.
void InsightsUnit::addNPlusOneFindings(const SummaryInputs& in, std::vector<InsightsFinding>& findings,
                                       std::vector<CoveredStatement>& covered) const {
    const InsightsKind k = in.kind;
    const std::string& route = in.route;
    const ViewSourceLookup& viewSource = in.viewSource;
    const std::int64_t nPlusOneMinRepeats = in.nPlusOneMinRepeats;
    // Walks the order list rather than the map, so findings are made in the order in which
    // statements first appeared.
    for (std::uint64_t key : statementOrder) {
        auto it = statementGroups.find(key);
        if (it == statementGroups.end()) continue;
        const StatementGroup& g = it->second;
        // At least two different sets of values are needed; otherwise the repeats are plain
        // duplicates. With a minimum of 5, six runs with six ids pass, while six runs with one id
        // are left to addDuplicateFindings.
        if (g.count < nPlusOneMinRepeats || g.literals.size() < 2 || isPaginatedQuery(g.shape.fingerprint)) continue;
        const ResolvedLocation r = resolveLocation(g.location, viewSource);
        InsightsFinding f;
        f.kind = "n_plus_one";
        // Only the site's own code earns a warning. A place in vendor code is still actionable,
        // because the call that leads there can often be changed.
        f.severity = r.locationClass == InsightsLocationClass::app ? "warning" : "info";
        f.actionable =
            r.locationClass == InsightsLocationClass::app || r.locationClass == InsightsLocationClass::vendor;
        f.title = "N+1: " + std::to_string(g.count) + times + " " + truncateScalars(g.shape.fingerprint, 200);
        f.count = g.count;
        f.distinct = static_cast<std::int64_t>(g.literals.size());
        f.timeMs = g.time;
        describeStatement(f, g, r);
        f.hint = nPlusOneHint(g.via, g.lazy, g.shape.verb, g.shape.table, k);
        f.example = exampleWithBindings(g.firstSQL, g.firstBindings);
        f.id = findingID("n_plus_one", g.shape.fingerprint, r.source ? *r.source : r.path, route);
        // Stores the full location with its line, the same text that literal groups keep in their
        // places, so the two can be compared directly.
        covered.push_back({g.connection, g.shape.fingerprint, g.location});
        findings.push_back(std::move(f));
    }
}

// The same statement with the same values, unless an N+1 finding already names its one place.
void InsightsUnit::addDuplicateFindings(const SummaryInputs& in, std::vector<InsightsFinding>& findings,
                                        const std::vector<CoveredStatement>& covered) const {
    const std::int64_t duplicateMinRepeats = in.duplicateMinRepeats;
    for (std::uint64_t key : literalOrder) {
        auto it = literalGroups.find(key);
        if (it == literalGroups.end()) continue;
        const LiteralGroup& g = it->second;
        if (g.count < duplicateMinRepeats) continue;
        // Only a group with a single covered place is skipped. If the same values also came from a
        // second place, the N+1 finding doesn't tell the whole story and the duplicate is
        // reported. The size test also makes front() valid.
        if (g.places.size() == 1 && std::any_of(covered.begin(), covered.end(), [&](const CoveredStatement& c) {
                return c.connection == g.connection && c.fingerprint == g.shape.fingerprint &&
                       c.location == g.places.front().first;
            }))
            continue;
        findings.push_back(duplicateFinding(in, g));
    }
}

InsightsFinding InsightsUnit::duplicateFinding(const SummaryInputs& in, const LiteralGroup& g) const {
    const InsightsKind k = in.kind;
    const std::string& route = in.route;
    const ViewSourceLookup& viewSource = in.viewSource;
    std::vector<InsightsFinding::Place> places;
    std::vector<InsightsLocationClass> classes;
    // Starts at the weakest class, so any stronger place replaces it.
    InsightsLocationClass best = InsightsLocationClass::unknown;
    for (const auto& [location, count] : g.places) {
        const ResolvedLocation r = resolveLocation(location, viewSource);
        places.push_back({location, r.source, count});
        classes.push_back(r.locationClass);
        if (classStrength(r.locationClass) < classStrength(best)) best = r.locationClass;
    }
    // The first place of the strongest class stands for the whole finding, for instance an app
    // line even when a vendor line was seen earlier. It is unset only if no place was recorded.
    std::optional<std::size_t> representative;
    for (std::size_t i = 0; i < classes.size(); ++i)
        if (classes[i] == best) {
            representative = i;
            break;
        }
    InsightsFinding f;
    f.kind = "duplicate_query";
    f.severity = best == InsightsLocationClass::app ? "warning" : "info";
    f.actionable = best == InsightsLocationClass::app || best == InsightsLocationClass::vendor;
    f.title = "Duplicate query: " + std::to_string(g.count) + times + " " + truncateScalars(g.shape.fingerprint, 200) +
              " from " + std::to_string(g.places.size()) + " " +
              countNoun(static_cast<std::int64_t>(g.places.size()), "place", "places");
    f.count = g.count;
    f.timeMs = g.time;
    f.fingerprint = g.shape.fingerprint;
    f.connection = g.connection;
    f.table = g.shape.table;
    f.via = g.via;
    f.lazy = g.lazy;
    f.key = hex16(g.key);
    f.location = representative ? places[*representative].location : std::string();
    if (representative) f.source = places[*representative].source;
    f.locationClass = best;
    f.locations = places;
    f.hint = duplicateHint(g.via, g.lazy, g.shape.verb, g.shape.table, g.count, k);
    // The example exists from the second run on, so a group with a single run would have none.
    if (g.exampleSQL) f.example = exampleWithBindings(*g.exampleSQL, g.exampleBindings);
    f.id = findingID("duplicate_query", g.shape.fingerprint,
                     representative ? splitPathLine(places[*representative].location).path : std::string(), route);
    return f;
}

void InsightsUnit::addSlowQueryFindings(const SummaryInputs& in, std::vector<InsightsFinding>& findings) const {
    for (std::uint64_t key : statementOrder) {
        auto it = statementGroups.find(key);
        // Times may be empty when the unit's recording limit was reached before this statement
        // appeared, and slowQueryFinding calls front() without a check.
        if (it == statementGroups.end() || it->second.times.empty()) continue;
        if (std::optional<InsightsFinding> f = slowQueryFinding(in, it->second)) findings.push_back(std::move(*f));
    }
}

// The statement's slow runs; its first one only when nothing else was slow, as it includes connecting.
std::optional<InsightsFinding> InsightsUnit::slowQueryFinding(const SummaryInputs& in, const StatementGroup& g) const {
    const InsightsKind k = in.kind;
    const std::string& route = in.route;
    const ViewSourceLookup& viewSource = in.viewSource;
    const double slowQueryMs = in.slowQueryMs;
    // The first query on a connection also pays for connecting, so its time is set aside. Jobs are
    // exempt from this rule.
    const bool skipFirst = k != InsightsKind::job && g.startsConnection;
    std::vector<double> slow;
    for (std::size_t i = skipFirst ? 1 : 0; i < g.times.size(); ++i)
        if (g.times[i] >= slowQueryMs) slow.push_back(g.times[i]);
    bool connectionSetup = false;
    double max = 0;
    const std::string* sql = nullptr;
    const std::optional<JsonValue>* bindings = nullptr;
    if (!slow.empty()) {
        // With a threshold of 100 and times 300, 150 and 20, a skipped first run leaves one slow
        // run with a maximum of 150. If the first run counts, there are two and the maximum is
        // 300.
        if (!skipFirst && g.times.front() >= g.restMaxTime) {
            max = g.times.front();
            sql = &g.firstSQL;
            bindings = &g.firstBindings;
        } else {
            max = g.restMaxTime;
            sql = &g.restMaxSQL;
            bindings = &g.restMaxBindings;
        }
    } else if (skipFirst && g.times.front() >= slowQueryMs) {
        // Here only the connection's first run was slow. It is reported alone and marked as
        // connection setup, which makes it merely informative and not actionable.
        slow.push_back(g.times.front());
        max = g.times.front();
        sql = &g.firstSQL;
        bindings = &g.firstBindings;
        connectionSetup = true;
    } else {
        return std::nullopt;
    }
    const ResolvedLocation r = resolveLocation(g.location, viewSource);
    const bool appOrVendor =
        r.locationClass == InsightsLocationClass::app || r.locationClass == InsightsLocationClass::vendor;
    InsightsFinding f;
    f.kind = "slow_query";
    f.severity = r.locationClass == InsightsLocationClass::app && !connectionSetup ? "warning" : "info";
    f.actionable = appOrVendor && !connectionSetup;
    f.title = "Slow query: ";
    if (slow.size() >= 2) f.title += std::to_string(slow.size()) + times + " up to ";
    f.title += formatMilliseconds(max) + " ms " + truncateScalars(g.shape.fingerprint, 200);
    if (connectionSetup) f.title += " (includes connection setup)";
    f.count = static_cast<std::int64_t>(slow.size());
    // The reported time covers the slow runs only, not the statement's total as in an N+1 finding.
    double sum = 0;
    for (double t : slow) sum += t;
    f.timeMs = sum;
    f.maxMs = max;
    describeStatement(f, g, r);
    f.connectionSetup = connectionSetup;
    f.hint = connectionSetup ? "This was the first query on the " + g.connection +
                                   " connection, so its time includes connecting to the database."
                             : "Check the query plan (EXPLAIN) and add an index for its where/order by columns.";
    // Both pointers are set in every branch that gets this far. They point into the group, so the
    // example matches the run whose time is the maximum.
    f.example = exampleWithBindings(*sql, *bindings);
    f.id = findingID("slow_query", g.shape.fingerprint, r.source ? *r.source : r.path, route);
    return f;
}

// The failed job, from the job's own report or else from the failed-job payload.
std::optional<InsightsUnit::FailedJob> InsightsUnit::failedJob() const {
    std::optional<FailedJob> failed;
    // The job's own report takes precedence. A missing class name or exception becomes empty text,
    // which later code reads as unknown.
    if (job && job->status == "failed") {
        failed = FailedJob{job->className.value_or(""),
                           job->exception && job->exception->className ? *job->exception->className : std::string(),
                           job->exception ? job->exception->message : std::nullopt};
    } else if (!finalSupport && failedJobPayload) {
        // The fallback, used only if no envelope carried the final field. The text is split at the
        // first ": ", so "RuntimeException: Boom: x" gives the class "RuntimeException" and the
        // message "Boom: x". Without a separator the whole text is taken as the class and there is
        // no message.
        const std::string text = failedJobPayload->exception.value_or("");
        FailedJob info;
        const std::size_t separator = text.find(": ");
        if (separator != std::string::npos) info.message = text.substr(separator + 2);
        info.className = job && job->className ? *job->className : failedJobPayload->job.value_or("");
        info.exceptionClass =
            job && job->exception && job->exception->className ? *job->exception->className : text.substr(0, separator);
        failed = info;
    }
    return failed;
}

// Logged errors, a server error without one, and a failed job its logged exception does not already name.
void InsightsUnit::addErrorFindings(const SummaryInputs& in, std::vector<InsightsFinding>& findings) const {
    const InsightsKind k = in.kind;
    const std::string& route = in.route;
    const InsightsOutcome& o = outcome();
    const std::optional<FailedJob> failed = failedJob();
    // Set exactly when failed is, so code that has checked failed may dereference it.
    const std::optional<std::string> retryHint = failed ? std::optional(failedJobRetryHint(job)) : std::nullopt;
    bool failedTakenOver = false;

    // Runs before the two findings below, as both depend on it: a logged error makes the bare
    // status finding needless, and a log with the job's exception replaces the failed-job finding.
    const bool loggedError = addLogFindings(in, failed, retryHint, failedTakenOver, findings);

    // A 5xx response is reported by itself only if nothing explains it. Calling dd counts as an
    // explanation, and so does any dump alongside a 500 when no final field was seen: a 503
    // without logs is reported, a 500 after dd is not.
    if (k == InsightsKind::web && o.status && *o.status >= 500 && !loggedError && !sawDD &&
        !(*o.status == 500 && !finalSupport && dumpCount >= 1)) {
        InsightsFinding f;
        f.kind = "error";
        f.severity = "error";
        f.actionable = true;
        f.count = 1;
        f.fingerprint = "status:" + std::to_string(*o.status);
        f.location = std::string();
        f.status = o.status;
        f.title = "HTTP " + std::to_string(*o.status) + " response";
        f.hint =
            "Reproduce it and see the exception in the log lines Plix caught with \"plix insights:list --type=logs\" "
            "(MCP: site action error, logs action read).";
        f.id = findingID("error", *f.fingerprint, "", route);
        findings.push_back(std::move(f));
    }

    if (failed && !failedTakenOver) {
        InsightsFinding f;
        f.kind = "error";
        f.severity = "error";
        f.actionable = true;
        f.count = 1;
        // Built from the class names but not the message, so failures of one job with the same
        // exception share an id whatever their message says.
        f.fingerprint = "job_failed:" + failed->className + ":" + failed->exceptionClass;
        f.location = std::string();
        const std::string name = lastNamespaceSegment(failed->className);
        f.title = "Job failed: " + (name.empty() ? std::string("job") : name);
        if (!failed->exceptionClass.empty()) f.title += " (" + lastNamespaceSegment(failed->exceptionClass) + ")";
        f.hint =
            "\"php tolvane queue:failed\" lists the job but not its exception: the exception and its stack "
            "trace are in the exception column of the failed_jobs table. " +
            *retryHint;
        f.example = failed->message;
        f.id = findingID("error", *f.fingerprint, "", route);
        findings.push_back(std::move(f));
    }
}

// Whether any was logged; a log of the failed job's exception carries the retry hint in its place.
bool InsightsUnit::addLogFindings(const SummaryInputs& in, const std::optional<FailedJob>& failed,
                                  const std::optional<std::string>& retryHint, bool& failedTakenOver,
                                  std::vector<InsightsFinding>& findings) const {
    const std::string& route = in.route;
    const ViewSourceLookup& viewSource = in.viewSource;
    bool loggedError = false;
    for (const std::string& key : logOrder) {
        auto it = logGroups.find(key);
        if (it == logGroups.end()) continue;
        const LogGroup& g = it->second;
        const ResolvedLocation r = resolveLocation(g.location, viewSource);
        InsightsFinding f;
        f.kind = "error";
        f.severity = "error";
        f.actionable = true;
        f.count = g.count;
        // The hash keeps the fingerprint short, while the id below is made from the full
        // normalized message.
        f.fingerprint = "log:" + g.level + ":" + hexDigest16(g.messageFingerprint);
        f.location = g.location;
        f.source = r.source;
        f.locationClass = r.locationClass;
        f.title = "Logged " + g.level + ": " + truncateScalars(g.firstMessage, 200);
        if (g.exceptionClass) f.title += " (" + lastNamespaceSegment(*g.exceptionClass) + ")";
        f.hint = logHint(g.level, g.exceptionClass.has_value());
        // An exact match of the class name is required, and a log without a class never matches.
        // Each matching log gets the retry hint; the flag is only ever set here, so the caller has
        // to start it at false.
        if (failed && !failed->exceptionClass.empty() && g.exceptionClass == failed->exceptionClass) {
            *f.hint += " " + *retryHint;
            failedTakenOver = true;
        }
        f.example = g.firstMessage;
        f.id = findingID("error", "log:" + g.level + ":" + g.messageFingerprint, r.source ? *r.source : r.path, route);
        findings.push_back(std::move(f));
        loggedError = true;
    }

    return loggedError;
}

void InsightsUnit::addSlowRequestFinding(const SummaryInputs& in, std::vector<InsightsFinding>& findings) const {
    const std::string& route = in.route;
    const bool coldStart = in.coldStart;
    const double slowRequestMs = in.slowRequestMs;
    const InsightsOutcome& o = outcome();
    // The handled time is preferred, and the full duration is used when it is missing. Without
    // either there is no finding.
    const std::optional<double> x = o.handledMs ? o.handledMs : o.durationMs;
    // Only a known true for xdebug suppresses the finding, since that extension slows PHP down; an
    // unknown state does not.
    if (x && *x >= slowRequestMs && o.xdebug != true) {
        const double db = queryTime;
        // Parallel calls can add up to more than the request, so their sum is capped at its
        // length. With 1000 ms in all, 300 ms of queries and 900 ms of calls, the app share would
        // be -200 and is raised to 0.
        const double http = std::min(responseTime, *x);
        const double app = std::max(*x - db - http, 0.0);
        InsightsFinding f;
        f.kind = "slow_request";
        f.severity = coldStart ? "info" : "warning";
        f.actionable = !coldStart;
        f.count = 1;
        f.timeMs = *x;
        f.fingerprint = "slow_request";
        f.location = std::string();
        f.coldStart = coldStart;
        f.breakdown = InsightsFinding::Breakdown{db, http, app};
        f.title = "Slow request: " + formatMilliseconds(*x) + " ms (DB " + formatMilliseconds(db) + " ms";
        if (http != 0) f.title += " \xC2\xB7 HTTP " + formatMilliseconds(http) + " ms";
        f.title += " \xC2\xB7 app " + formatMilliseconds(app) + " ms)";
        std::string hint = coldStart ? "This was the first request in a while, so it may include warm-up (opcache, "
                                       "compiled views). Reload to confirm. "
                                     : "";
        // Queries are tested first, so with 500 ms each for queries and calls in a 1000 ms request
        // the hint is about queries.
        if (db >= *x * 0.5)
            hint += "Most of the time is spent in database queries (" + formatMilliseconds(db) + " ms over " +
                    std::to_string(queryCount) + " " + countNoun(queryCount, "query", "queries") +
                    "); list them with \"plix insights:list --type=query\" (MCP: insights action list, type query).";
        else if (http >= *x * 0.5)
            hint += "Most of the time is spent waiting for outgoing HTTP calls (" + formatMilliseconds(http) +
                    " ms, sum of call durations).";
        else
            hint += "Most of the time is spent in PHP code outside queries and HTTP calls (" + formatMilliseconds(app) +
                    " ms). Time the suspect parts with Corvantine\\Support\\Benchmark::measure() to find them, or ask "
                    "the user to profile the request with Plix's profiler.";
        f.hint = hint;
        f.id = findingID("slow_request", "slow_request", "", route);
        findings.push_back(std::move(f));
    }
}

// Copies the unit's state beside the findings, so the summary doesn't depend on later batches.
InsightsUnitSummary InsightsUnit::summaryOf(InsightsUnitState state, std::vector<InsightsFinding> findings) const {
    const InsightsKind k = effective();
    const InsightsOutcome& o = outcome();
    InsightsUnitSummary s;
    s.requestID = requestID;
    s.site = site;
    s.effectiveKind = k;
    s.state = state;
    s.label = unitLabel();
    s.sapi = sapi;
    s.method = method;
    s.uri = uri;
    s.host = host;
    s.route = o.route;
    s.status = o.status;
    s.durationMs = o.durationMs;
    s.handledMs = o.handledMs;
    s.memoryPeak = o.memoryPeak;
    s.memoryLimit = o.memoryLimit;
    s.xdebug = o.xdebug;
    s.job = job;
    s.command = command;
    s.date = date;
    s.at = at;
    s.firstSeq = firstSeq;
    s.lastSeq = lastSeq;
    // Counts the batches received, including repeated ones and those without a number, so it can
    // differ from the size of the chunk set.
    s.chunks = batches;
    s.payloads = payloadCount;
    // Totals over all queries, including those that were never grouped, so they can exceed what
    // the findings add up to.
    s.queryCount = queryCount;
    s.queryTimeMs = queryTime;
    s.httpCount = responseCount;
    s.httpTimeMs = responseTime;
    // Tells the reader that a limit was reached, so counts of values or places may be too low and
    // some findings may be missing.
    s.truncated = truncated;
    s.findings = std::move(findings);
    s.dd = sawDD;
    return s;
}

}  // namespace plix
