// The Insights tool's text and rules: golden entries texts from small hand-made requests (N+1 and duplicate queries
// folded, hidden session queries, headers of closed, open and unknown requests, cut texts, every body kind), the
// argument rules, the choice of the site, the selection that keeps whole requests, the answer of each view, and the
// one sequence the dump store shares with the insights store.
#include <gtest/gtest.h>

#include "app/insights/InsightsBatch.h"
#include "app/insights/InsightsReport.h"
#include "app/dumps/store/DevtoolsDumpStore.h"
#include "app/studio/host/DevtoolsDumpTool.h"
#include "tests/support/GoldenFile.h"

#ifndef PLIX_DUMPTOOL_FIXTURES
#error "PLIX_DUMPTOOL_FIXTURES names the fixture folder"
#endif

namespace plix {
namespace {

using Json = DevtoolsDumpTool::Json;
using namespace std::chrono;
namespace tool = DevtoolsDumpTool;

// Not a folder on disk, so its site key is the text itself.
const std::string site = "/nonexistent-plix-site/blog";
// This is the same moment as the Unix time 1797674400 passed to the analysis in capture, read as
// UTC. Fixed times keep the golden texts equal from run to run.
const std::string date = "2026-12-19 10:00:00";

// Builds a payload in the shape the intake files. The site path gets a trailing slash although the
// tests later ask for the site without one, so they also hold that both spellings name the same
// site. An empty location or name leaves its key out altogether, which is a different input from a
// key holding empty text.
Json payload(const std::string& request, const std::string& type, Json data, const std::string& location = "",
             const std::string& name = "") {
    Json p{{"payload_type", type},
           {"request_id", request},
           {"site_path", site + "/"},
           {"date", date},
           {"data", std::move(data)}};
    if (!location.empty()) p["location"] = location;
    if (!name.empty()) p["payload_name"] = name;
    return p;
}
// The time is in milliseconds: 0.5 is later expected as "0.50 ms on mysql".
Json query(const std::string& request, const std::string& sql, Json bindings, double time,
           const std::string& location) {
    return payload(request, "executed_query",
                   {{"sql", sql}, {"bindings", std::move(bindings)}, {"time", time}, {"connection_name", "mysql"}},
                   location, "query");
}

std::string golden(const std::string& name) { return std::string(PLIX_DUMPTOOL_FIXTURES) + "/" + name; }

// Holds the two stores the tool reads and the steps that fill and print them. Entries must go
// through capture before render if their headers and badges are to come from the analysis, because
// render looks the requests up in the insights store.
class DumpTool : public ::testing::Test {
protected:
    DevtoolsDumpStore dumps;
    // The insights store draws its numbers from the dump store through a callback that captures
    // this fixture. The dump store therefore has to be declared first, so that it is built before
    // and destroyed after the store that calls it.
    RequestInsightsStore insights{InsightsConfig{}, [this] { return dumps.nextSequence(); }, {}};

    // Files the payloads as the intake does and hands them to the analysis as one batch of a web request.
    std::vector<Json> capture(const std::string& request, std::vector<Json> payloads, bool final = true,
                              const std::string& uri = "/posts") {
        // The returned payloads are the filed ones, not the caller's: filing gives them the id
        // from which dumpSequence reads their number. Tests render these so that the entries match
        // what the analysis was given.
        std::vector<Json> stored;
        InsightsBatch batch;
        batch.requestID = request;
        for (auto& result : dumps.add(payloads, true, true)) {
            stored.push_back(result->second);
            batch.payloads.push_back({dumpSequence(result->second), result->second});
        }
        // The count has to agree with the payloads in the batch, so it is taken after the loop.
        batch.count = std::int64_t(batch.payloads.size());
        // The envelope describes one successful GET. With final set to false the request stays
        // open in the analysis, which is how the header test gets a request that is still being
        // collected.
        batch.envelope = DumpRequestEnvelope::fromDictionary({{"sapi", "fpm-fcgi"},
                                                              {"kind", "web"},
                                                              {"method", "GET"},
                                                              {"uri", uri},
                                                              {"status", 200},
                                                              {"final", final},
                                                              {"duration_ms", 48.2},
                                                              {"site_path", site}});
        insights.ingest(batch, system_clock::time_point(seconds(1797674400)));
        return stored;
    }
    // The context joins the entries to what the analysis knows of their requests. With labelBySite
    // set, the header of a closed request starts with the site's name.
    std::string render(const std::vector<Json>& entries, bool hideSessionQueries = true, bool labelBySite = false) {
        const InsightsContext context = tool::insightsContext(entries, labelBySite, insights);
        return tool::renderEntries(entries, "blog", &context, hideSessionQueries);
    }
};

// Twelve queries of one N+1 finding, four repeats of one statement, three session queries and a dump: the first
// three of each finding are listed with their badge and the rest counted; the session queries are one line.
TEST_F(DumpTool, RepeatedQueriesAreFoldedAndSessionQueriesCounted) {
    // The order matters for the golden text: the N+1 queries and the repeats stand between session
    // queries, so hiding and folding have to work together in one request.
    std::vector<Json> payloads;
    payloads.push_back(query("r-00000fa3b21", "select * from `sessions` where `id` = ? limit 1", {"s1"}, 0.5,
                             site + "/vendor/quandor/framework/src/Session/DatabaseSessionHandler.php:96"));
    // The id is written into the SQL and the bindings are empty, so the twelve texts all differ.
    // They form one finding only if statements are compared without their literal values. Three
    // are listed and the other nine counted.
    for (int id = 1; id <= 12; ++id)
        payloads.push_back(query("r-00000fa3b21",
                                 "select * from `users` where `users`.`id` = " + std::to_string(id) + " limit 1",
                                 Json::array(), 1.25, site + "/app/Http/Controllers/PostController.php:42"));
    // Here text and bindings are the same four times, which makes these duplicates, not an N+1
    // finding. Three are listed and one is counted.
    for (int i = 0; i < 4; ++i)
        payloads.push_back(query("r-00000fa3b21", "select `value` from `settings` where `key` = ? limit 1",
                                 {"mail.from"}, 0.75, site + "/app/Support/Settings.php:18"));
    // This session query has no location, so its SQL alone has to give it away.
    payloads.push_back(
        query("r-00000fa3b21", "update `sessions` set `payload` = ? where `id` = ?", {"p", "s1"}, 0.5, ""));
    // The SQL says nothing about sessions, so the "via" value has to mark this one. Its time is
    // text, not a number, which numberValue also accepts.
    payloads.push_back(
        payload("r-00000fa3b21", "executed_query", {{"sql", "select 1"}, {"via", "Session"}, {"time", "0.5"}}));
    // The dump's terminal text is form-encoded: a plus is a space and %0A a line break. The tool
    // has to decode it before printing.
    payloads.push_back(payload("r-00000fa3b21", "dump", {{"cli_content", "array:1+[%0A++%22id%22+=%3E+7%0A]%0A"}},
                               site + "/app/Http/Controllers/PostController.php:50", "dump"));
    const std::vector<Json> entries = capture("r-00000fa3b21", payloads);
    plix::testing::expectGolden(golden("folded-queries.txt"), render(entries));
    // The issues view of the same request: the report, with the store's sequence as the cursor.
    const auto issues =
        tool::answer("blog", site, {{"view", "issues"}, {"include_examples", "1"}}, {true, true}, dumps, insights);
    // The answer holds either a text or an error, so it is checked before it is dereferenced.
    ASSERT_TRUE(issues);
    plix::testing::expectGolden(golden("folded-queries-issues.txt"), *issues + "\n");

    // With a type filter the session queries are listed like the others; without a context nothing folds.
    const std::string listed = render(entries, false);
    EXPECT_NE(listed.find("[query] " + site +
                          "/vendor/quandor/framework/src/Session/DatabaseSessionHandler.php:96\n"
                          "select * from `sessions` where `id` = ? limit 1\n-- 0.50 ms on mysql"),
              std::string::npos)
        << listed;
    // Without a context there are no findings to badge and no method or route for the header. The
    // header then falls back to the end of the request id: r-00000fa3b21 becomes fa3b21. The
    // escaped bytes in the check below are two horizontal box-drawing lines.
    const std::string plain = tool::renderEntries(entries, "blog", nullptr, true);
    EXPECT_EQ(plain.find("[N+1"), std::string::npos) << plain;
    EXPECT_NE(plain.find("\xE2\x94\x80\xE2\x94\x80 request fa3b21 at"), std::string::npos)
        << "the last 6 characters: " << plain;
}

// The headers of requests the analysis closed, still collects or never saw, and the body of every payload kind.
TEST_F(DumpTool, HeadersAndBodiesOfEveryKind) {
    std::vector<Json> entries;
    // Unknown to the analysis, an id of six characters: shown whole.
    Json dumped = payload("abc123", "dump",
                          {{"cli_content", ""},
                           {"variable_name", "order"},
                           {"content",
                            "<pre class=sf-dump id=sf-dump-1><style>.sf-dump{color:red}</style>"
                            "<span class=sf-dump-str>&quot;caf&eacute; &amp; co&quot;</span>"
                            "<script>Sfdump(\"sf-dump-1\")</script></pre>"}},
                          site + "/app/Orders.php:12", "dump");
    entries.push_back(dumped);
    // Long texts, here 4100 characters and below a statement of 1005, are there to be cut. The
    // golden text fixes where the cut falls and how it is marked.
    entries.push_back(payload("abc123", "dump", {{"cli_content", std::string(4100, 'x')}}, "", "dump"));
    // The three queries lose one detail after another: first time and connection, then a
    // whole-number time without a connection, then neither. The line under the statement has to
    // cope with each.
    entries.push_back(payload("abc123", "executed_query",
                              {{"sql", "select * from `orders`"}, {"time", 1.5}, {"connection_name", "pgsql"}}));
    entries.push_back(payload("abc123", "executed_query", {{"sql", "select * from `orders`"}, {"time", 12}}));
    entries.push_back(payload("abc123", "executed_query", {{"sql", std::string(1005, 's')}}));
    // One log entry has a level and a location, the next has neither.
    entries.push_back(
        payload("abc123", "log", {{"level", "error"}, {"message", "Order 7 failed"}}, site + "/app/Orders.php:30"));
    entries.push_back(payload("abc123", "log", {{"message", "no level"}}));
    // A job carries arbitrary keys, among them a nested object and a capitalised name, so the
    // golden text also fixes their order and how nested values are written.
    entries.push_back(payload("abc123", "job",
                              {{"status", "processed"},
                               {"attempt", 2},
                               {"class", "App\\Jobs\\Ship"},
                               {"payload", {{"order", 7}, {"rush", true}}},
                               {"Zeta", 1.5}},
                              "", "job"));
    // A kind with an empty data object must still give an entry.
    entries.push_back(payload("abc123", "cache_hit", Json::object()));
    // These entries go into the dump store alone and are never handed to the analysis, which is
    // what keeps request abc123 unknown to it.
    std::vector<Json> all;
    for (auto& result : dumps.add(entries, false, true)) all.push_back(result->second);
    // An open request, then a closed one with a twelve-character id.
    const auto open = capture("r-open000001", {payload("r-open000001", "dump", {{"cli_content", "1"}})}, false);
    // The id at the end of this path shows up as a placeholder in the header: /orders/7 is printed
    // as /orders/{id}.
    const auto closed =
        capture("r-closed0042", {payload("r-closed0042", "log", {{"level", "warning"}, {"message", "slow"}})}, true,
                "/orders/7");
    // Requests are appended whole, one after the other, so that the entries of each stay next to
    // one another.
    all.insert(all.end(), open.begin(), open.end());
    all.insert(all.end(), closed.begin(), closed.end());
    plix::testing::expectGolden(golden("headers-and-bodies.txt"), render(all));
    // Entries of several sites name the site of a closed request.
    EXPECT_NE(render(closed, true, true).find("\xE2\x94\x80\xE2\x94\x80 blog: GET /orders/{id} → 200"),
              std::string::npos);
    // An empty list gives a sentence that tells the reader what to do next, not an empty text.
    EXPECT_EQ(render({}),
              "Runtime context is on, but Plix has not seen a request from blog yet. Load the page (or run the "
              "queue job), then try again.");
}

// Covers the small conversions the entry texts are built from. Values are passed as pointers, so a
// missing value (a null pointer, giving empty text) can be told from a JSON null (giving "null").
TEST(DumpToolValues, ConversionsAndCuts) {
    EXPECT_EQ(tool::stringValue(nullptr), "");
    // Booleans become 1 and 0, a whole double loses its fraction, and lists and objects become
    // compact JSON with escaped slashes. The last row has b before a and expects that order back,
    // so keys must not be sorted.
    const struct {
        Json value;
        std::string text;
    } texts[] = {{"a", "a"},
                 {12, "12"},
                 {1.5, "1.5"},
                 {2.0, "2"},
                 {true, "1"},
                 {false, "0"},
                 {nullptr, "null"},
                 {Json::array({1, "a/b"}), "[1,\"a\\/b\"]"},
                 {{{"b", 1}, {"a", 2}}, "{\"b\":1,\"a\":2}"}};
    for (const auto& c : texts) EXPECT_EQ(tool::stringValue(&c.value), c.text) << c.value.dump();
    // Text counts as a number only when all of it is one: "2.25" passes, while a space on either
    // side, an empty text or a boolean gives no number.
    const struct {
        Json value;
        std::optional<double> number;
    } numbers[] = {{1.5, 1.5},          {"2.25", 2.25},     {" 2", std::nullopt}, {"2 ", std::nullopt},
                   {"x", std::nullopt}, {"", std::nullopt}, {true, std::nullopt}, {Json::array(), std::nullopt}};
    for (const auto& c : numbers) EXPECT_EQ(tool::numberValue(&c.value), c.number) << c.value.dump();
    // Whole values are printed bare, others with two decimals, so 12.5 becomes 12.50.
    EXPECT_EQ(tool::formatMilliseconds(12), "12");
    EXPECT_EQ(tool::formatMilliseconds(0.35), "0.35");
    EXPECT_EQ(tool::formatMilliseconds(12.5), "12.50");
    EXPECT_EQ(tool::stripTags("a < b"), "a < b") << "a lone bracket is no tag";
    // Tags go first and entities are decoded afterwards, once. That is why &lt;y&gt; survives as
    // <y> and is not taken for a tag, and why &amp;lt; ends as &lt; and not as a bracket. Outer
    // spaces are trimmed.
    EXPECT_EQ(tool::stripTags(" <b>x</b> &lt;y&gt; &amp;lt; "), "x <y> &lt;");
    EXPECT_EQ(tool::stripDumpHTML("<b>plain</b>"), "<b>plain</b>") << "only dumps' HTML is stripped";
}

// The same arguments are read by both views, so each row gives the expected result of both
// parsers. No row is an error: a bad value counts as not given.
TEST(DumpToolArguments, MalformedValuesFallBackToTheirDefaults) {
    const struct {
        const char* args;
        // The default is 50 for entries and 20 for issues, and both stop at 200. Zero, negative
        // numbers and text such as "30" give the default; 500 becomes 200 and 7.9 is cut to 7.
        std::int64_t entriesLimit, issuesLimit;
        // The cursor may be a number or text that is an integer from end to end, with an optional
        // sign: "+12" gives 12 and "-3" gives -3, but "12abc" and " 4" give none.
        std::optional<std::int64_t> after;
        // True, the number 1 (also as 1.0), "1" and lower-case "true" switch a flag on. "TRUE",
        // "yes" and 2 leave it off.
        bool allRequests, examples;
        // An empty type means no filter, and so does one that is not text.
        std::optional<std::string> type;
    } cases[] = {
        {R"({})", 50, 20, std::nullopt, false, false, std::nullopt},
        {R"({"limit": 0, "after": "12abc", "type": ""})", 50, 20, std::nullopt, false, false, std::nullopt},
        {R"({"limit": -4, "after": "+12", "all_requests": "TRUE", "include_examples": 1, "type": "log"})", 50, 20, 12,
         false, true, "log"},
        {R"({"limit": "30", "after": 7, "all_requests": "true", "include_examples": "1"})", 50, 20, 7, true, true,
         std::nullopt},
        {R"({"limit": 500, "after": "-3", "all_requests": true, "include_examples": 2, "type": 5})", 200, 200, -3, true,
         false, std::nullopt},
        {R"({"limit": 7.9, "after": " 4", "all_requests": 1.0, "include_examples": "yes"})", 7, 7, std::nullopt, true,
         false, std::nullopt},
    };
    for (const auto& c : cases) {
        const Json args = Json::parse(c.args);
        const tool::EntriesArguments entries = tool::entriesArguments(args);
        const tool::IssuesArguments issues = tool::issuesArguments(args);
        EXPECT_EQ(entries.limit, c.entriesLimit) << c.args;
        EXPECT_EQ(entries.type, c.type) << c.args;
        EXPECT_EQ(issues.limit, c.issuesLimit) << c.args;
        EXPECT_EQ(issues.after, c.after) << c.args;
        EXPECT_EQ(issues.allRequests, c.allRequests) << c.args;
        EXPECT_EQ(issues.examples, c.examples) << c.args;
    }
    // Spaces and tabs around the name and its case are ignored, and a missing or blank name means
    // entries. A line break is not trimmed, so "\nissues" is an unknown view.
    const struct {
        std::optional<std::string> view;
        tool::ViewKind kind;
    } views[] = {{std::nullopt, tool::ViewKind::entries},  {"", tool::ViewKind::entries},
                 {" \tEntries ", tool::ViewKind::entries}, {"  Issues", tool::ViewKind::issues},
                 {"issue", tool::ViewKind::other},         {"\nissues", tool::ViewKind::other}};
    for (const auto& c : views) EXPECT_EQ(tool::parseView(c.view).kind, c.kind) << c.view.value_or("(none)");
    // The message repeats the name as it was given, spaces and capitals included.
    EXPECT_EQ(tool::unknownViewError(" Tables "), "Unknown view \" Tables \". Use \"entries\" or \"issues\".");
}

TEST(DumpToolSites, AWorktreeChoosesWithoutFallbackAndBrowsersOnlyWhenOneSiteHasThem) {
    // Each candidate is a site, its worktree if it has one, and whether a browser is connected to
    // it.
    const std::vector<SessionCandidate> candidates{
        {"blog", "wt-1", false}, {"shop", std::nullopt, true}, {"docs", "wt-2", false}};
    // A non-empty worktree decides alone. Without one, the site is taken from the browsers, and
    // only if exactly one candidate has them: two give no choice, and a single site without a
    // browser is not chosen either.
    const struct {
        std::optional<std::string> worktree;
        std::vector<SessionCandidate> candidates;
        std::optional<std::string> chosen;
    } cases[] = {
        {"wt-2", candidates, "docs"},
        {"wt-9", candidates, std::nullopt},  // no fallback to the one site with a browser
        {std::nullopt, candidates, "shop"},
        {"", candidates, "shop"},
        {std::nullopt, {{"blog", std::nullopt, true}, {"shop", std::nullopt, true}}, std::nullopt},
        {std::nullopt, {{"blog", std::nullopt, false}}, std::nullopt},
        {std::nullopt, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto chosen = tool::selectCandidate(c.worktree, c.candidates);
        EXPECT_EQ(chosen ? std::optional(chosen->site) : std::nullopt, c.chosen) << c.worktree.value_or("(none)");
    }
}

// A limit that falls inside a request keeps its newest visible entries; session queries use up none of it.
TEST(DumpToolSelection, WholeRequestsAndVisibleEntriesOnly) {
    // The number n is the entry's place in the list, so a selection can be checked by its numbers.
    // Session entries are recognised by their SQL.
    auto entry = [](const std::string& request, int n, bool session = false) {
        Json p{{"payload_type", session ? "executed_query" : "dump"}, {"request_id", request}, {"n", n}};
        if (session) p["data"] = {{"sql", "select * from sessions"}};
        return p;
    };
    // Oldest first, so selection starts from D. Request B mixes visible and hidden entries, and C
    // has nothing but a hidden one.
    const std::vector<Json> entries{entry("A", 1), entry("A", 2),       entry("B", 3),       entry("B", 4, true),
                                    entry("B", 5), entry("B", 6, true), entry("C", 7, true), entry("D", 8)};
    auto numbers = [](const std::vector<Json>& selected) {
        std::vector<int> out;
        for (const Json& p : selected) out.push_back(p["n"].get<int>());
        return out;
    };
    EXPECT_EQ(numbers(tool::selectRecent(entries, 1, true)), std::vector<int>{8});
    EXPECT_EQ(numbers(tool::selectRecent(entries, 2, true)), (std::vector<int>{7, 8}))
        << "a hidden-only request costs one";
    // D and C use up two of the three, which leaves one for B. Its newest visible entry is 5; the
    // hidden 6 after it comes along free, while 3 and 4 fall off.
    EXPECT_EQ(numbers(tool::selectRecent(entries, 3, true)), (std::vector<int>{5, 6, 7, 8})) << "cut inside B";
    // One more covers both visible entries of B, so B is whole and A stays out.
    EXPECT_EQ(numbers(tool::selectRecent(entries, 4, true)), (std::vector<int>{3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(numbers(tool::selectRecent(entries, 50, true)), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    // When session queries are not hidden they cost like the rest, so the last three entries are
    // taken as they stand.
    EXPECT_EQ(numbers(tool::selectRecent(entries, 3, false)), (std::vector<int>{6, 7, 8}));
    // The filter name is matched without regard to case, and "queries" stands for executed_query.
    // The matches are 4, 6 and 7, of which the newest two are kept. Session queries count here.
    EXPECT_EQ(numbers(tool::filterEntries(entries, "QUERIES", 2)), (std::vector<int>{6, 7}));
}

// The steps build on one another: the first answers need empty stores, the later ones the single
// request captured halfway through.
TEST_F(DumpTool, TheViewsAnswerWithTheNoticeTheEntriesOrTheReport) {
    using tool::Capture;
    // The first flag of the capture pair says whether runtime context is on; when it is off, the
    // entries view brings the notice. The site is passed with a trailing slash to show that it
    // still finds the same entries.
    auto answer = [&](const char* args, Capture capture) {
        return tool::answer("blog", site + "/", Json::parse(args), capture, dumps, insights);
    };
    EXPECT_EQ(answer(R"({"view": "Tables"})", {true, true}).error(),
              "Unknown view \"Tables\". Use \"entries\" or \"issues\".");
    EXPECT_EQ(
        *answer(R"({"type": "log"})", {true, false}),
        "Plix has not captured any \"log\" entries for blog yet. Load the page (or run the queue job), then try again. Plix "
        "captures page loads and queue jobs, tolvane commands only with \"Include php CLI commands\" on in Plix > Settings > "
        "AI (ask the user), never test runs. A queue worker started while runtime context was off is only captured once it "
        "is restarted.");
    const std::string notice = tool::captureOffNotice("blog");
    EXPECT_EQ(
        notice,
        "Runtime context is off, so Plix is not capturing anything for blog. Turn it on with \"plix insights:capture "
        "on\" (MCP: insights action capture) or in Plix > Settings > AI, then load the page or run the code again.");
    // With capture off and nothing stored, the notice is the whole answer. Once entries exist,
    // they follow the notice after an empty line.
    EXPECT_EQ(*answer("{}", {false, false}), notice);

    const auto stored = capture("r-1", {query("r-1", "select 1", Json::array(), 2, "")});
    const std::string entries = render(stored);
    EXPECT_EQ(*answer("{}", {true, false}), entries);
    EXPECT_EQ(*answer(R"({"view": "entries"})", {false, false}), notice + "\n\n" + entries);
    // The Studio panel's start mark hides nothing from the agent.
    dumps.clearStudio(site);
    EXPECT_TRUE(dumps.studioDumps(site).empty());
    EXPECT_EQ(*answer("{}", {true, false}), entries);
    // The issues view is the report itself, told whether capture is on, with the store's sequence as its cursor.
    const RequestInsightsStore::Snapshot snapshot = insights.snapshot(site);
    InsightsQuery asked;
    asked.site = site + "/";
    // The call below asks for 900, which is cut to 200, so the expected report is built with 200.
    asked.limit = 200;
    asked.allRequests = true;
    // The cursor is the current sequence, so nothing may be captured between building this report
    // and asking for the same one through the tool.
    const std::string report =
        buildInsightsReport(snapshot.summaries, snapshot.issues, 0, asked, "blog", false, true, dumps.currentSequence())
            .text;
    EXPECT_EQ(*answer(R"({"view": "issues", "limit": 900, "all_requests": true})", {false, true}), report);
    EXPECT_NE(report.find(std::to_string(dumps.currentSequence())), std::string::npos) << report;
}

// Dump ids and the analysis' units count on one sequence, which a clear never resets.
TEST_F(DumpTool, OneSequenceNumbersDumpsAndUnits) {
    // Expected ids are counted from the sequence found at the start, so the test does not depend
    // on where a new store begins.
    const std::int64_t start = dumps.currentSequence();
    auto id = [&](std::int64_t n) { return "d" + std::to_string(start + n); };
    EXPECT_EQ(capture("r-1", {payload("r-1", "dump", {{"cli_content", "1"}})})[0]["id"], id(1));
    EXPECT_EQ(insights.snapshot(site).summaries.at(0).completedSeq, start + 2) << "the unit took the next number";
    // This dump goes to the store alone. No unit is closed for it, so it takes the number right
    // after the one used by the first request.
    EXPECT_EQ(dumps.add({payload("r-2", "dump", Json::object())}, true, false)[0]->second["id"], id(3));
    dumps.clearAll();
    // After the clear the count goes on with 4. Starting again would hand out ids that a reader's
    // cursor has already passed.
    EXPECT_EQ(dumps.add({payload("r-3", "dump", Json::object())}, true, false)[0]->second["id"], id(4));
    EXPECT_EQ(dumps.entries(site).size(), 1u);
    // The minimum duration comes in as seconds and goes out as milliseconds: 0.05 becomes 50.0.
    EXPECT_EQ(
        makeDumpsStatusMessage(true, 0.05, false),
        Json::parse(R"({"type": "dumps.status", "enabled": true, "minQueryDuration": 50.0, "preserveLogs": false})"));
    // Comparing JSON numbers does not tell 50 from 50.0, so the floating-point type is checked on
    // its own.
    EXPECT_TRUE(makeDumpsStatusMessage(false, 0.0125, true)["minQueryDuration"].is_number_float());
    EXPECT_DOUBLE_EQ(makeDumpsStatusMessage(false, 0.0125, true)["minQueryDuration"].get<double>(), 12.5);
}

}  // namespace
}  // namespace plix
