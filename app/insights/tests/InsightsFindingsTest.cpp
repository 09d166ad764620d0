// Findings of a closed unit: N+1, duplicates, slow queries, logged errors, 5xx, failed jobs and slow requests,
// with their titles, hints, ids and order.
#include <gtest/gtest.h>

#include "app/insights/InsightsUnit.h"

namespace plix {
namespace {

using namespace std::chrono;
// One fixed instant for every unit and envelope keeps the findings independent of the clock.
const InsightsTime t0 = system_clock::time_point(seconds(1700000000));

// A unit fed directly, without the store. By default it is a web request for /posts/42, which the
// expected finding IDs show as GET /posts/{id}.
struct Fixture {
    InsightsUnit unit{"/srv/site", "/srv/site", "req-abcdef", 0, t0};
    explicit Fixture(const std::string& envelopeJson =
                         R"({"sapi": "fpm-fcgi", "kind": "web", "method": "GET", "uri": "/posts/42"})") {
        unit.absorbEnvelope(DumpRequestEnvelope::fromDictionary(JsonValue::parse(envelopeJson)), 1, 1, t0);
    }
    // Adds one executed query. The location is given relative to the site and gets the site root
    // in front, so the tests also cover its removal again.
    void query(const std::string& sql, JsonValue bindings, double time = 1,
               const std::string& location = "app/Http/C.php:10", const std::string& via = "") {
        JsonValue data{{"sql", sql}, {"bindings", bindings}, {"time", time}, {"connection_name", "mysql"}};
        if (!via.empty()) data["via"] = via;
        unit.absorbPayload(
            JsonValue{{"payload_type", "executed_query"}, {"location", "/srv/site/" + location}, {"data", data}}, {});
    }
    std::vector<InsightsFinding> findings(bool coldStart = false, const ViewSourceLookup& views = {}) const {
        // The thresholds all tests count on: 3 repeats for N+1, 3 for duplicates, 100 ms for a
        // slow query and 1000 ms for a slow request.
        return unit.makeSummary(InsightsUnitState::complete, 3, 3, coldStart, views, 100, 1000).findings;
    }
};

// Returns a pointer into the given vector, or null if no finding has that kind. Keep the vector in
// a variable when the result is used beyond the same expression.
const InsightsFinding* first(const std::vector<InsightsFinding>& findings, const std::string& kind) {
    for (const auto& f : findings)
        if (f.kind == kind) return &f;
    return nullptr;
}

TEST(InsightsFindings, NPlusOneNeedsDistinctValues) {
    Fixture f;
    // Every query goes first on its connection before; warm it up so the N+1 statement is not the first.
    f.query("select 1", JsonValue::array());
    // Bindings 0, 1 and 2 make three runs with three distinct values.
    for (int i = 0; i < 3; ++i) f.query("select * from comments where post_id = ?", {i});
    const auto findings = f.findings();
    const InsightsFinding* n = first(findings, "n_plus_one");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->title, "N+1: 3\xC3\x97 select * from comments where post_id = ?");
    EXPECT_EQ(n->severity, "warning");
    EXPECT_TRUE(n->actionable);
    EXPECT_EQ(n->distinct, 3);
    EXPECT_EQ(n->table, "comments");
    EXPECT_EQ(n->locationClass, InsightsLocationClass::app);
    EXPECT_EQ(
        n->hint,
        "The same query runs once per item. Load all rows with one query (whereIn or eager loading) before the loop.");
    // The example shows the first run, hence binding 0.
    EXPECT_EQ(n->example, "select * from comments where post_id = ? -- bindings: [0]");
    // The ID is built from the file without its line number, so the finding for app/Http/C.php:10
    // keeps its identity when the query moves within the file.
    EXPECT_EQ(n->id,
              findingID("n_plus_one", "select * from comments where post_id = ?", "app/Http/C.php", "GET /posts/{id}"));
    EXPECT_EQ(n->key->size(), 16u);

    Fixture same;
    // Three runs again, but with one value: the same statement is now a duplicate and no N+1.
    for (int i = 0; i < 3; ++i) same.query("select * from comments where post_id = ?", {1});
    const auto dup = same.findings();
    EXPECT_FALSE(first(dup, "n_plus_one"));
    const InsightsFinding* d = first(dup, "duplicate_query");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->title, "Duplicate query: 3\xC3\x97 select * from comments where post_id = ? from 1 place");
    EXPECT_EQ(d->hint,
              "The same query with the same values runs 3\xC3\x97 in one request. Run it once and reuse the result.");
}

TEST(InsightsFindings, PaginationIsNoNPlusOne) {
    Fixture offset, keyset;
    for (int i = 0; i < 4; ++i) {
        // The offsets 0, 10, 20 and 30 differ only in a number, so the four texts share one shape
        // and would reach the repeat threshold if paging were not recognised.
        offset.query("select * from posts order by id limit 10 offset " + std::to_string(i * 10), JsonValue::array());
        // Paging by key: the statement is the same each time and the values 0 to 3 are distinct,
        // which would otherwise look just like an N+1.
        keyset.query("select * from posts where id > ? order by id limit 10", {i});
    }
    EXPECT_FALSE(first(offset.findings(), "n_plus_one"));
    EXPECT_FALSE(first(keyset.findings(), "n_plus_one"));
    // A range comparison on the ordering column together with a limit marks paging. The equality
    // in the next case does not, even with the same order and limit.
    EXPECT_TRUE(isPaginatedQuery("select * from posts where created_at < ? order by created_at, id limit ?"));
    EXPECT_FALSE(isPaginatedQuery("select * from posts where a = ? order by id limit ?"));
}

TEST(InsightsFindings, DuplicatesCoveredByNPlusOneAndAcrossPlaces) {
    Fixture covered;
    // Four runs with the values 1, 1, 1 and 2. Two distinct values are enough for an N+1 here. The
    // three runs with value 1 would make a duplicate by themselves, but the N+1 already covers
    // them.
    covered.query("select * from users where id = ?", {1});
    covered.query("select * from users where id = ?", {1});
    covered.query("select * from users where id = ?", {1});
    covered.query("select * from users where id = ?", {2});
    const auto a = covered.findings();
    EXPECT_TRUE(first(a, "n_plus_one"));
    EXPECT_FALSE(first(a, "duplicate_query"));

    Fixture places;
    // The application file is deliberately neither first nor last, so choosing it shows that the
    // class of a location counts and not its position.
    const char* locations[] = {"public/index.php:5", "vendor/pkg/Src.php:9", "app/Models/User.php:7",
                               "vendor/pkg/Other.php:1"};
    for (const char* location : locations) places.query("select * from users where id = ?", {1}, 1, location);
    const auto b = places.findings();
    const InsightsFinding* d = first(b, "duplicate_query");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->location, "app/Models/User.php:7");
    EXPECT_EQ(d->locationClass, InsightsLocationClass::app);
    EXPECT_EQ(d->severity, "warning");
    EXPECT_TRUE(d->title.ends_with(" from 4 places"));
    // One place is named in the finding, but all four are kept in the list.
    ASSERT_EQ(d->locations->size(), 4u);
    EXPECT_EQ(classifyLocation("public/index.php", std::nullopt), InsightsLocationClass::entry);
    // When a template source is known it decides the class: the compiled file lies in storage, yet
    // the finding belongs to vendor.
    EXPECT_EQ(classifyLocation("storage/framework/views/x.php", std::string("vendor/v.blade.php")),
              InsightsLocationClass::vendor);
}

TEST(InsightsFindings, SlowQueriesAndConnectionSetup) {
    Fixture web;
    // The first query on its connection, at 250 ms against a limit of 100. Its time may include
    // connecting, so the finding is only informational and not actionable.
    web.query("select * from big", JsonValue::array(), 250);
    const auto a = web.findings();
    const InsightsFinding* s = first(a, "slow_query");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->connectionSetup, true);
    EXPECT_EQ(s->severity, "info");
    EXPECT_FALSE(s->actionable);
    EXPECT_EQ(s->title, "Slow query: 250 ms select * from big (includes connection setup)");
    EXPECT_EQ(s->hint,
              "This was the first query on the mysql connection, so its time includes connecting to the database.");

    // The same first query in a job gets no such allowance and stays a warning.
    Fixture job(R"({"kind": "job", "job": {"class": "App\\Jobs\\Import"}})");
    job.query("select * from big", JsonValue::array(), 250);
    const auto b = job.findings();
    ASSERT_TRUE(first(b, "slow_query"));
    EXPECT_EQ(first(b, "slow_query")->connectionSetup, false);
    EXPECT_EQ(first(b, "slow_query")->severity, "warning");

    Fixture many;
    // Takes the place of the first query on the connection, so the slow ones below are not put
    // down to connection setup.
    many.query("select 1", JsonValue::array());
    // The run of 5 ms is under the limit and left out. The other three give a count of 3, a sum of
    // 120 + 300 + 150 = 570 and a maximum of 300.
    for (double t : {120.0, 5.0, 300.0, 150.0}) many.query("select * from t where a = ?", {1}, t);
    const auto c = many.findings();
    const InsightsFinding* m = first(c, "slow_query");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->title, "Slow query: 3\xC3\x97 up to 300 ms select * from t where a = ?");
    EXPECT_EQ(m->count, 3);
    EXPECT_EQ(m->timeMs, 570);
    EXPECT_EQ(m->maxMs, 300);
}

TEST(InsightsFindings, ServerErrorsAndDumps) {
    // Tells whether a unit with the given envelope members reports an error. The text in extra is
    // spliced into the JSON object, so it must consist of complete members.
    auto status = [](const std::string& extra, bool dump, bool dd) {
        Fixture f(R"({"sapi": "fpm-fcgi", "method": "GET", "uri": "/", )" + extra + "}");
        if (dump) f.unit.absorbPayload(JsonValue{{"payload_type", "dump"}, {"data", {{"dd", dd}}}}, {});
        return first(f.findings(), "error") != nullptr;
    };
    // A plain dump explains a status of 500 but not 503, whereas a dump with dd set explains 503
    // too. Without a dump, or once the envelope is marked final, a 500 is reported.
    EXPECT_FALSE(status(R"("status": 500)", true, false));
    EXPECT_TRUE(status(R"("status": 503)", true, false));
    EXPECT_FALSE(status(R"("status": 503)", true, true));
    EXPECT_TRUE(status(R"("status": 500)", false, false));
    EXPECT_TRUE(status(R"("status": 500, "final": true)", true, false));
}

TEST(InsightsFindings, LoggedErrorTakesOverTheFailedJob) {
    // The job's exception and the logged one below have the same class, so both describe one
    // failure.
    Fixture f(R"({"kind": "job", "job": {"class": "App\\Jobs\\Send", "uuid": "9f", "status": "failed",
                  "exception": {"class": "App\\Errors\\Boom", "message": "went wrong"}}})");
    f.unit.absorbPayload(JsonValue{{"payload_type", "log"},
                                   {"location", "/srv/site/app/Jobs/Send.php:20"},
                                   {"data",
                                    {{"level", "error"},
                                     {"message", "went wrong"},
                                     {"context", {{"exception", {{"class", "App\\Errors\\Boom"}}}}}}}},
                         {});
    const auto findings = f.findings();
    // Exactly one finding: the logged error replaces the failed job instead of standing beside it.
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].title, "Logged error: went wrong (Boom)");
    // The job's uuid from the envelope ends up in the retry command, although the finding comes
    // from the log.
    EXPECT_EQ(
        findings[0].hint,
        "The exception's message and stack trace are in the log: list the error lines Plix caught with "
        "\"plix insights:list --type=logs\" (MCP: logs action read). After the fix, rerun the job with \"php tolvane queue:retry 9f\".");

    // Without a log entry the failed job is reported itself. It has no uuid either, so the hint
    // says where to look up the ID.
    Fixture other(R"({"kind": "job", "job": {"class": "App\\Jobs\\Send", "status": "failed",
                      "exception": {"class": "App\\Errors\\Boom", "message": "went wrong"}}})");
    const auto jobOnly = other.findings();
    ASSERT_EQ(jobOnly.size(), 1u);
    EXPECT_EQ(jobOnly[0].title, "Job failed: Send (Boom)");
    // The fingerprint keeps the full class names, while the title above shortens them to the last
    // part.
    EXPECT_EQ(jobOnly[0].fingerprint, "job_failed:App\\Jobs\\Send:App\\Errors\\Boom");
    EXPECT_EQ(jobOnly[0].example, "went wrong");
    EXPECT_TRUE(jobOnly[0].hint->ends_with("and its id from \"php tolvane queue:failed\"."));
}

TEST(InsightsFindings, SlowRequests) {
    auto slow = [](const std::string& extra, bool coldStart) {
        Fixture f(R"({"sapi": "fpm-fcgi", "method": "GET", "uri": "/", )" + extra + "}");
        auto findings = f.findings(coldStart);
        const InsightsFinding* s = first(findings, "slow_request");
        // Copied out, since the vector the pointer refers to ends with this lambda.
        return s ? std::optional(*s) : std::nullopt;
    };
    // handled_ms takes precedence over duration_ms, as the 5 ms would not be slow. Exactly 1000 ms
    // already counts. No query ran, so the whole time is put down to the application.
    auto at = slow(R"("handled_ms": 1000, "duration_ms": 5)", false);
    ASSERT_TRUE(at);
    EXPECT_EQ(at->title, "Slow request: 1000 ms (DB 0.0 ms \xC2\xB7 app 1000 ms)");
    EXPECT_EQ(at->severity, "warning");
    EXPECT_TRUE(
        at->hint->starts_with("Most of the time is spent in PHP code outside queries and HTTP calls (1000 ms)."));
    // Time measured with Xdebug on is not reported.
    EXPECT_FALSE(slow(R"("handled_ms": 1000, "xdebug": true)", false));
    // Without handled_ms the duration counts, and it is compared unrounded: 999.9 stays below
    // 1000.
    EXPECT_FALSE(slow(R"("duration_ms": 999.9)", false));
    // Well over the limit, but after a cold start the finding is only informational.
    auto cold = slow(R"("duration_ms": 2000)", true);
    ASSERT_TRUE(cold);
    EXPECT_EQ(cold->severity, "info");
    EXPECT_FALSE(cold->actionable);
    EXPECT_TRUE(cold->hint->starts_with("This was the first request in a while"));
}

TEST(InsightsFindings, OrderAndTools) {
    std::vector<InsightsFinding> findings(2);
    findings[0].id = "b";
    findings[1].id = "a";
    // All other fields are made equal, so only the ID can decide the order and "a" must come
    // before "b".
    for (auto& f : findings) f.severity = "warning", f.kind = "slow_query", f.count = 1;
    sortFindings(findings);
    EXPECT_EQ(findings[0].id, "a");
    Fixture tool(R"({"sapi": "fpm-fcgi", "method": "GET", "uri": "/granthoff/requests"})");
    EXPECT_TRUE(tool.unit.isToolRequest());
    // Begins with the same letters as the tool's path but goes on within the segment, so a plain
    // prefix comparison would wrongly match it.
    Fixture page(R"({"sapi": "fpm-fcgi", "method": "GET", "uri": "/granthoffer"})");
    EXPECT_FALSE(page.unit.isToolRequest());
    // With no URI given, the controller in the route's action is enough to recognise the tool.
    Fixture action(R"({"sapi": "fpm-fcgi", "route": {"action": "Quandor\\Velmoth\\Http\\Home@index"}})");
    EXPECT_TRUE(action.unit.isToolRequest());
}

TEST(InsightsFindings, CompiledViewSourcesNameTheTemplate) {
    Fixture f;
    f.query("select 1", JsonValue::array());
    // Three distinct values make an N+1 whose location is a compiled template.
    for (int i = 0; i < 3; ++i) f.query("select * from tags where id = ?", {i}, 1, "storage/framework/views/abc.php:4");
    // Stands in for the sources the store gathers, and knows just this one path.
    ViewSourceLookup views = [](const std::string& path) -> std::optional<std::string> {
        return path == "storage/framework/views/abc.php"
                   ? std::optional<std::string>("resources/views/post.blade.php:9")
                   : std::nullopt;
    };
    const auto findings = f.findings(false, views);
    const InsightsFinding* n = first(findings, "n_plus_one");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->source, "resources/views/post.blade.php:9");
    // The class follows the template and not the compiled file under storage.
    EXPECT_EQ(n->locationClass, InsightsLocationClass::app);
    // The ID uses the template's source, here including its line, in place of the compiled file's
    // path.
    EXPECT_EQ(n->id,
              findingID("n_plus_one", n->fingerprint.value(), "resources/views/post.blade.php:9", "GET /posts/{id}"));
}

}  // namespace
}  // namespace plix
