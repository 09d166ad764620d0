// One unit: the envelope merge and completion rule, payload dispatch, log groups, statement and literal groups,
// and the caps that bound a unit however many queries a request runs.
#include <gtest/gtest.h>

#include "app/insights/InsightsUnit.h"

namespace plix {
namespace {

using namespace std::chrono;
// A fixed start time lets lastBatchAt and finalAt be compared exactly.
const InsightsTime t0 = system_clock::time_point(seconds(1700000000));

InsightsUnit unit(std::string root = "/srv/site") { return InsightsUnit(root, root, "r1", 0, t0); }

DumpRequestEnvelope envelope(const std::string& json) {
    return DumpRequestEnvelope::fromDictionary(JsonValue::parse(json));
}

// The default is an empty binding list. A discarded JsonValue leaves the bindings key out
// altogether, which hashSQLAndBindings keys differently from an empty list.
JsonValue query(const std::string& sql, JsonValue bindings = JsonValue::array(), double time = 1,
                const std::string& location = "/srv/site/app/Http/Controllers/PostController.php:12",
                const std::string& connection = "mysql") {
    JsonValue data{{"sql", sql}, {"time", time}, {"connection_name", connection}};
    if (!bindings.is_discarded()) data["bindings"] = bindings;
    return JsonValue{{"payload_type", "executed_query"}, {"location", location}, {"data", data}};
}

JsonValue logPayload(const std::string& level, const std::string& message,
                     const std::string& location = "/srv/site/app/A.php:3") {
    return JsonValue{
        {"payload_type", "log"}, {"location", location}, {"data", {{"level", level}, {"message", message}}}};
}

TEST(InsightsUnit, WebFallbackCompletion) {
    // absorbEnvelope returns whether the unit is now complete. Without a final flag, a web unit
    // completes on a batch that stays under both limits: the second argument below 500 and the
    // third below 4194304.
    auto u = unit();
    EXPECT_FALSE(u.absorbEnvelope(std::nullopt, 1, 10, t0));  // no server interface known yet
    EXPECT_EQ(u.batches, 1);
    EXPECT_FALSE(u.absorbEnvelope(envelope(R"({"sapi": "fpm-fcgi"})"), 500, 10, t0 + 1s));
    EXPECT_EQ(u.lastBatchAt, t0 + 1s);
    // The batch has no envelope, yet it completes the unit, because the sapi from the batch before
    // is remembered. Both numbers are the largest that still pass.
    EXPECT_TRUE(u.absorbEnvelope(std::nullopt, 499, 4194303, t0));
    EXPECT_FALSE(u.absorbEnvelope(std::nullopt, 1, 4194304, t0));
    // The size rule needs a web sapi; a tiny cli batch leaves the unit open.
    auto cli = unit();
    EXPECT_FALSE(cli.absorbEnvelope(envelope(R"({"sapi": "cli"})"), 1, 1, t0));
}

TEST(InsightsUnit, FinalChunksArrivingOutOfOrder) {
    auto u = unit();
    // The final chunk arrives first and says there are three, so the unit notes finalAt and
    // finalChunk but waits for the other two.
    EXPECT_FALSE(u.absorbEnvelope(envelope(R"({"sapi": "fpm-fcgi", "final": true, "chunk": 3, "pid": 7})"), 1, 1, t0));
    EXPECT_EQ(u.finalAt, t0);
    EXPECT_EQ(u.finalChunk, 3);
    // A later "final": false does not take back the final flag already seen.
    EXPECT_FALSE(u.absorbEnvelope(envelope(R"({"chunk": 1, "final": false})"), 1, 1, t0));
    // The third batch fills the count, so this call returns true although it carries no final flag
    // itself.
    EXPECT_TRUE(u.absorbEnvelope(envelope(R"({"chunk": 2})"), 1, 1, t0));

    auto other = unit();
    other.absorbEnvelope(envelope(R"({"sapi": "fpm-fcgi", "final": false, "pid": 7, "status": 200})"), 1, 1, t0);
    // A final flag from another process is judged like any other batch.
    EXPECT_FALSE(other.absorbEnvelope(envelope(R"({"final": true, "pid": 8, "status": 500})"), 1, 1, t0));
    // The unit belongs to pid 7, so pid 8's final flag sets no final outcome; its status 500 is
    // still kept as the last outcome.
    EXPECT_FALSE(other.finalOutcome);
    EXPECT_EQ(other.lastOutcome.status, 500);
    // Final flags always false: no envelope completes it, a small batch without one does.
    EXPECT_FALSE(other.absorbEnvelope(envelope(R"({"final": false})"), 1, 1, t0));
    EXPECT_TRUE(other.absorbEnvelope(std::nullopt, 1, 1, t0));
}

TEST(InsightsUnit, EnvelopeFieldsMerge) {
    auto u = unit();
    u.absorbEnvelope(envelope(R"({"method": "GET", "uri": "/a", "kind": "web", "job": {"class": "A", "uuid": "u1"}})"),
                     1, 1, t0);
    // The fields follow different rules when both envelopes set them: method and uri keep the
    // first value, kind takes the later one. Job fields are merged one by one, so class and uuid
    // survive beside the new status.
    u.absorbEnvelope(envelope(R"({"method": "POST", "uri": "/b", "kind": "job", "command": "x",
                                 "job": {"status": "failed", "exception": {"message": "boom"}}})"),
                     1, 1, t0);
    EXPECT_EQ(u.method, "GET");
    EXPECT_EQ(u.uri, "/a");
    EXPECT_EQ(u.kind, "job");
    EXPECT_EQ(u.command, "x");
    ASSERT_TRUE(u.job);
    EXPECT_EQ(u.job->className, "A");
    EXPECT_EQ(u.job->uuid, "u1");
    EXPECT_EQ(u.job->status, "failed");
    EXPECT_EQ(u.job->exception->message, "boom");
    EXPECT_FALSE(u.job->exception->className);
    // Merging reaches into the nested exception: the class is added and the message from the
    // second envelope stays.
    u.absorbEnvelope(envelope(R"({"job": {"exception": {"class": "E"}}})"), 1, 1, t0);
    EXPECT_EQ(u.job->exception->className, "E");
    EXPECT_EQ(u.job->exception->message, "boom");
}

TEST(InsightsUnit, PayloadDispatch) {
    auto u = unit();
    // dd counts only as the boolean true; the number 1 leaves sawDD unset.
    u.absorbPayload(JsonValue{{"payload_type", "dump"}, {"date", "d1"}, {"data", {{"dd", 1}}}}, 7);
    EXPECT_FALSE(u.sawDD);
    u.absorbPayload(JsonValue{{"payload_type", "dump"}, {"date", "d2"}, {"data", {{"dd", true}}}}, 3);
    EXPECT_TRUE(u.sawDD);
    EXPECT_EQ(u.dumpCount, 2);
    // These follow arrival and not size: 7 came first and 3 last, so firstSeq is larger than
    // lastSeq. The date also stays with the first payload.
    EXPECT_EQ(u.firstSeq, 7);
    EXPECT_EQ(u.lastSeq, 3);
    EXPECT_EQ(u.date, "d1");
    // The duration is text; the leading space and the ms suffix are dropped to get 12.5.
    u.absorbPayload(
        JsonValue{{"payload_type", "table"}, {"payload_name", "Response"}, {"data", {{"Duration", " 12.5ms"}}}}, {});
    u.absorbPayload(
        JsonValue{{"payload_type", "table"},
                  {"payload_name", "Job"},
                  {"data", {{"Event", "Queue\\JobFailed"}, {"Job", "App\\Jobs\\Send"}, {"Exception", "E: one"}}}},
        {});
    // A second failed job adds to payloadCount, but failedJobPayload keeps the first.
    u.absorbPayload(JsonValue{{"payload_type", "table"},
                              {"payload_name", "Job"},
                              {"data", {{"Event", "Queue\\JobFailed"}, {"Job", "Other"}}}},
                    {});
    EXPECT_EQ(u.responseCount, 1);
    EXPECT_EQ(u.responseTime, 12.5);
    ASSERT_TRUE(u.failedJobPayload);
    EXPECT_EQ(u.failedJobPayload->job, "App\\Jobs\\Send");
    EXPECT_EQ(u.payloadCount, 5);
}

TEST(InsightsUnit, LogGroups) {
    auto u = unit();
    // The number and the mail address both become ? in the fingerprint and the level is
    // lowercased, so this message and the next share one group. The warning after them opens none.
    u.absorbPayload(logPayload("ERROR", "User 42 not found for a@b.c"), {});
    u.absorbPayload(logPayload("error", "User 43 not found for x@y.z"), {});
    u.absorbPayload(logPayload("warning", "ignored"), {});
    ASSERT_EQ(u.logOrder.size(), 1u);
    const auto& g = u.logGroups.at(u.logOrder[0]);
    EXPECT_EQ(g.level, "error");
    EXPECT_EQ(g.messageFingerprint, "User ? not found for ?");
    EXPECT_EQ(g.location, "app/A.php:3");
    EXPECT_EQ(g.firstMessage, "User 42 not found for a@b.c");
    EXPECT_EQ(g.count, 2);
    // Messages that differ only in their count of letters have different fingerprints, so 250 more
    // groups are asked for; the table stops at 200 and the unit is marked truncated.
    for (int i = 0; i < 250; ++i) u.absorbPayload(logPayload("critical", "m" + std::string(i + 1, 'x')), {});
    EXPECT_EQ(u.logGroups.size(), 200u);
    EXPECT_TRUE(u.truncated);
    // A full table refuses new groups only; a message whose group exists is still counted.
    u.absorbPayload(logPayload("error", "User 44 not found for q@r.s"), {});
    EXPECT_EQ(u.logGroups.at(u.logOrder[0]).count, 3);
}

TEST(InsightsUnit, StatementAndLiteralGroups) {
    auto u = unit();
    // Different bindings share one statement group, which holds a literal key for each, while
    // every binding set gets its own literal group.
    u.absorbPayload(query("select * from posts where id = ?", {1}), {});
    u.absorbPayload(query("select * from posts where id = ?", {2}), {});
    ASSERT_EQ(u.statementOrder.size(), 1u);
    const auto& s = u.statementGroups.at(u.statementOrder[0]);
    EXPECT_EQ(s.count, 2);
    EXPECT_EQ(s.literals.size(), 2u);
    EXPECT_EQ(s.location, "app/Http/Controllers/PostController.php:12");
    EXPECT_TRUE(s.startsConnection);
    EXPECT_EQ(u.literalOrder.size(), 2u);

    auto places = unit();
    places.absorbPayload(query("select * from posts where id = ?", {1}, 1, "/srv/site/a.php:1"), {});
    // Statement groups are split by location and literal groups are not. The same SQL and binding
    // from two files thus give two statement groups but one literal group with two places, each
    // counted once.
    places.absorbPayload(query("select * from posts where id = ?", {1}, 2, "/srv/site/b.php:2"), {});
    EXPECT_EQ(places.statementOrder.size(), 2u);
    ASSERT_EQ(places.literalOrder.size(), 1u);
    const auto& l = places.literalGroups.at(places.literalOrder[0]);
    EXPECT_EQ(l.count, 2);
    ASSERT_EQ(l.places.size(), 2u);
    EXPECT_EQ(l.places[1], (std::pair<std::string, std::int64_t>{"b.php:2", 1}));
    EXPECT_EQ(l.exampleBindings, JsonValue({1}));
    // The first statement group already started the mysql connection.
    EXPECT_FALSE(places.statementGroups.at(places.statementOrder[1]).startsConnection);

    auto odd = unit();
    // Neither a fractional number nor a keyed object opens a literal group, yet the statement
    // group still tells the two apart.
    odd.absorbPayload(query("select * from posts where id = ?", {1.5}), {});
    odd.absorbPayload(query("select * from posts where id = ?", JsonValue{{"id", 1}}), {});
    EXPECT_EQ(odd.statementGroups.at(odd.statementOrder[0]).literals.size(), 2u);
    EXPECT_TRUE(odd.literalOrder.empty());
}

TEST(InsightsUnit, LiteralKeys) {
    // hashSQLAndBindings mixes into the hash it is given, so each call starts from a fresh basis.
    // A false result, meaning no key can be made, becomes nullopt.
    auto key = [](const JsonValue* bindings) {
        std::uint64_t h = fnvOffsetBasis;
        return hashSQLAndBindings("q", bindings, h) ? std::optional(h) : std::nullopt;
    };
    // Braces around one value make a one-element list: three is [3] and not a bare 3.
    const JsonValue t{true}, one{1}, three{3}, threeF{3.0}, null = nullptr, empty = JsonValue::array();
    // Bindings are told apart by type, so true is not 1, but a whole double counts as the integer
    // it equals. Missing and null bindings share a key that an empty list does not.
    EXPECT_NE(key(&t), key(&one));
    EXPECT_EQ(key(&three), key(&threeF));
    EXPECT_EQ(key(nullptr), key(&null));
    EXPECT_NE(key(nullptr), key(&empty));
    // The double is 2^53, from where neighbouring integers can no longer all be told apart, so no
    // key is made. A list inside the bindings is refused as well.
    const JsonValue big{9007199254740992.0}, nested{JsonValue::array()};
    EXPECT_FALSE(key(&big));
    EXPECT_FALSE(key(&nested));
    // The leading letter gives the type, which keeps the number 4 apart from the text "4".
    EXPECT_EQ(bindingTag(JsonValue(-4)), "i-4");
    EXPECT_EQ(bindingTag(JsonValue("x")), "sx");
}

TEST(InsightsUnit, FiltersKeepPlumbingOut) {
    // Queries run by the session, on the migrations table or with show count towards the totals,
    // with a time of 1 + 1 + 4 = 6, but open no groups.
    auto u = unit();
    auto session = query("select * from users");
    session["data"]["via"] = "Session";
    u.absorbPayload(session, {});
    u.absorbPayload(query("select * from migrations"), {});
    u.absorbPayload(query("show tables", JsonValue::array(), 4), {});
    EXPECT_EQ(u.queryCount, 3);
    EXPECT_EQ(u.queryTime, 6);
    EXPECT_TRUE(u.statementGroups.empty());
    EXPECT_TRUE(u.literalGroups.empty());
}

TEST(InsightsUnit, LocationsNormalised) {
    EXPECT_EQ(normalizeLocation("C:\\www\\app\\Services\\Billing.php:42", "c:/www"), "app/Services/Billing.php:42");
    EXPECT_EQ(normalizeLocation("/srv/site/app/Models/User.php:17", "/srv/site/"), "app/Models/User.php:17");
    EXPECT_EQ(normalizeLocation("/srv/site/app/Models/User.php:17", "/other"), "/srv/site/app/Models/User.php:17");
    EXPECT_EQ(normalizeLocation("/srv/site/a.php", "/srv/site"), "a.php");
    // The tail xy is no line number, yet the root is still stripped.
    EXPECT_EQ(normalizeLocation("/srv/site/a.php:xy", "/srv/site"), "a.php:xy");
}

TEST(InsightsUnit, HundredThousandDistinctQueriesStayBounded) {
    auto u = unit();
    const std::string blob(500, 'x');
    // The index goes into the table name, the binding and the file name, so no two queries share a
    // group. Digits inside a name are not replaced, so t1 and t2 are different shapes.
    for (int i = 0; i < 100000; ++i)
        u.absorbPayload(query("select * from t" + std::to_string(i) + " where note = '" + blob + "'", {i}, 0.5,
                              "/srv/site/app/L" + std::to_string(i) + ".php:1"),
                        {});
    // Totals stay exact after the caps are reached; only the grouped detail is dropped.
    EXPECT_EQ(u.queryCount, 100000);
    EXPECT_TRUE(u.truncated);
    EXPECT_LE(u.statementGroups.size(), InsightsUnit::maxStatementGroups);
    EXPECT_LE(u.literalGroups.size(), InsightsUnit::maxLiteralGroups);
    EXPECT_LE(u.unshaped.size(), InsightsUnit::maxShapeCacheEntries);
    EXPECT_LE(u.retainedBytes, InsightsUnit::retainedByteBudget);

    // Keys and places add up across groups: each is bounded for the whole unit too.
    auto wide = unit();
    // One hundred statements get 2,100 distinct bindings each, 210,000 keys in all, and their sum
    // must stop exactly at maxLiteralKeys.
    for (int i = 0; i < 210000; ++i)
        wide.absorbPayload(query("select * from s" + std::to_string(i % 100) + " where id = ?", {i}, 0.1), {});
    auto spread = unit();
    // Each of the 50 bindings visits 1,200 files once, so 60,000 places are asked for across 50
    // literal groups.
    for (int i = 0; i < 60000; ++i)
        spread.absorbPayload(query("select * from p where id = ?", {i % 50}, 0.1,
                                   "/srv/site/app/P" + std::to_string(i / 50 % 1200) + ".php:1"),
                             {});
    std::size_t keys = 0, places = 0;
    for (const auto& [key, g] : wide.statementGroups) keys += g.literals.size();
    for (const auto& [key, g] : spread.literalGroups) places += g.places.size();
    EXPECT_EQ(keys, InsightsUnit::maxLiteralKeys);
    EXPECT_EQ(places, InsightsUnit::maxPlaces);
    EXPECT_TRUE(wide.truncated);
    EXPECT_TRUE(spread.truncated);

    auto repeated = unit();
    // One statement sees 20,000 distinct bindings over and over. Its count stays exact while its
    // literal keys and recorded times stop at their own caps.
    for (int i = 0; i < 150000; ++i) repeated.absorbPayload(query("select * from posts where id = ?", {i % 20000}), {});
    const auto& g = repeated.statementGroups.at(repeated.statementOrder[0]);
    EXPECT_EQ(g.count, 150000);
    EXPECT_EQ(g.literals.size(), InsightsUnit::maxLiteralKeysPerStatement);
    EXPECT_EQ(g.times.size(), InsightsUnit::maxRecordedTimes);
    EXPECT_TRUE(repeated.truncated);
}

}  // namespace
}  // namespace plix
