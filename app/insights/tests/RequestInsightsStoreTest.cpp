// The store: which batches it drops, when units close and how, cold starts and tool pages, the caps on open units,
// closed ids, summaries and issues, snapshots, lookups and clears.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "app/insights/RequestInsightsStore.h"

namespace plix {
namespace {

using namespace std::chrono;
const InsightsTime t0 = system_clock::time_point(seconds(1700000000));

class StoreTest : public ::testing::Test {
protected:
    // Supplies the completion numbers: the first unit to close gets 1.
    std::int64_t sequence = 0;
    std::vector<std::pair<std::string, std::string>> viewLookups;
    // Declared after the counter and the lookup list that its callbacks write to, so it is built
    // after them and destroyed before them.
    RequestInsightsStore store{InsightsConfig{}, [this] { return ++sequence; },
                               [this](const std::string& root, const std::string& path) -> std::optional<std::string> {
                                   // Each lookup is recorded and gets the same answer, so a test
                                   // can check both how often the store asks and where the answer
                                   // ends up.
                                   viewLookups.emplace_back(root, path);
                                   return "resources/views/x.blade.php";
                               }};
    // Not a path on disk, so its key is the text itself.
    const std::string site = "/nonexistent-plix-site/blog";

    // An empty envelope text leaves the envelope unset. Otherwise sitePath is filled in only if
    // the JSON names no site_path itself; passing an empty sitePath yields a batch without a site.
    static InsightsBatch batch(const std::string& id, const std::string& envelope, std::vector<JsonValue> payloads = {},
                               const std::string& sitePath = "/nonexistent-plix-site/blog") {
        InsightsBatch b;
        b.requestID = id;
        if (!envelope.empty()) {
            JsonValue e = JsonValue::parse(envelope);
            if (!e.contains("site_path") && !sitePath.empty()) e["site_path"] = sitePath;
            b.envelope = DumpRequestEnvelope::fromDictionary(e);
        }
        // Braces evaluate from left to right, so dumpSequence reads the payload before it is moved
        // from.
        for (auto& p : payloads) b.payloads.push_back({dumpSequence(p), std::move(p)});
        b.count = static_cast<std::int64_t>(b.payloads.size());
        return b;
    }
    // The extra text is spliced in as raw JSON after the uri and must start with its own comma.
    static std::string web(const std::string& uri = "/", const std::string& extra = "") {
        return R"({"sapi": "fpm-fcgi", "kind": "web", "method": "GET", "uri": ")" + uri + "\"" + extra + "}";
    }
};

TEST_F(StoreTest, DroppedBatches) {
    // A worker, a test run, an empty id and a batch without any site path each leave no unit and
    // no site key behind.
    store.ingest(batch("w", R"({"kind": "worker"})"), t0);
    store.ingest(batch("t", R"({"kind": "test"})"), t0);
    store.ingest(batch("", web()), t0);
    store.ingest(batch("n", R"({"sapi": "cli"})", {}, ""), t0);
    EXPECT_FALSE(store.hasOpenUnits());
    EXPECT_TRUE(store.siteKeys().empty());
    // A site path from the first payload when the envelope has none.
    store.ingest(batch("p", "", {JsonValue{{"site_path", site + "/"}, {"payload_type", "dump"}}}), t0);
    // The trailing slash is dropped, so both spellings of a folder lead to one key.
    EXPECT_EQ(store.siteKeys(), std::vector<std::string>{site});
}

TEST_F(StoreTest, CompleteWebRequestYieldsSummaryAndIssues) {
    // The final flag closes the unit inside ingest, so the summary is there at once; status 503
    // gives it an issue of kind error.
    store.ingest(batch("r1", web("/", R"(, "status": 503, "final": true)")), t0);
    auto snap = store.snapshot(site);
    ASSERT_EQ(snap.summaries.size(), 1u);
    EXPECT_EQ(snap.summaries[0].completedSeq, 1);
    EXPECT_EQ(snap.summaries[0].label, "GET /");
    ASSERT_EQ(snap.issues.size(), 1u);
    EXPECT_EQ(snap.issues[0].kind, "error");
    EXPECT_EQ(snap.openUnits, 0);
    // The same id again is a closed unit's and changes nothing.
    store.ingest(batch("r1", web("/", R"(, "status": 503, "final": true)")), t0 + 1s);
    EXPECT_EQ(store.snapshot().summaries.size(), 1u);
    // A new id with the same failure joins the existing issue. Its completion number is 2, which
    // also shows that the repeated r1 used none up.
    store.ingest(batch("r2", web("/", R"(, "status": 503, "final": true)")), t0 + 2s);
    snap = store.snapshot();
    EXPECT_EQ(snap.issues[0].occurrences, 2);
    EXPECT_EQ(snap.issues[0].lastRequestID, "r2");
    EXPECT_EQ(snap.issues[0].lastCompletedSeq, 2);
}

TEST_F(StoreTest, IdleRules) {
    InsightsBatch large = batch("fpm", R"({"sapi": "fpm-fcgi"})");
    large.count = 500;  // too many payloads to count as the request's only batch
    store.ingest(large, t0);  // no final flag: 2 s
    store.ingest(batch("cli", R"({"sapi": "cli", "kind": "command"})"), t0);  // 5 s
    store.ingest(batch("webf", web("/w", R"(, "final": false)")), t0);  // 120 s
    store.ingest(batch("jobf", R"({"kind": "job", "final": false})"), t0);  // 1800 s
    // The final flag announces two chunks and only one has come, so the unit stays open for the
    // missing one.
    store.ingest(batch("part", web("/p", R"(, "final": true, "chunk": 2)")), t0);  // 2 s after finalAt
    EXPECT_EQ(store.snapshot().openUnits, 5);
    auto states = [&] {
        std::map<std::string, std::string> out;
        for (const auto& s : store.snapshot().summaries) out[s.requestID] = rawValue(s.state);
        return out;
    };
    // Just under the shortest limit nothing closes; the next call shows that reaching a limit
    // exactly is enough.
    store.closeIdleUnits(t0 + 1900ms);
    EXPECT_TRUE(states().empty());
    store.closeIdleUnits(t0 + 2s);
    // The state tells how the unit ended. Without any final flag it counts as complete; with a
    // final flag but a missing chunk it is partial. The units below that said "final": false and
    // never got a true one end as incomplete.
    EXPECT_EQ(states(), (std::map<std::string, std::string>{{"fpm", "complete"}, {"part", "partial"}}));
    store.closeIdleUnits(t0 + 5s);
    EXPECT_EQ(states().at("cli"), "complete");
    store.closeIdleUnits(t0 + 119s);
    EXPECT_FALSE(states().count("webf"));
    store.closeIdleUnits(t0 + 120s);
    EXPECT_EQ(states().at("webf"), "incomplete");
    store.closeIdleUnits(t0 + 1799s);
    EXPECT_FALSE(states().count("jobf"));
    store.closeIdleUnits(t0 + 1800s);
    EXPECT_EQ(states().at("jobf"), "incomplete");
    EXPECT_FALSE(store.hasOpenUnits());
}

TEST_F(StoreTest, SixtyFifthOpenUnitClosesTheLongestIdle) {
    // Each unit is one second younger than the one before, so the order of idleness is clear.
    for (int i = 0; i < 64; ++i) store.ingest(batch("u" + std::to_string(i), R"({"sapi": "cli"})"), t0 + seconds(i));
    store.ingest(batch("u0", R"({"sapi": "cli"})"), t0 + 100s);  // u0 is fresh again; u1 is now the oldest
    store.ingest(batch("new", R"({"sapi": "cli"})"), t0 + 101s);
    auto snap = store.snapshot(site);
    // Still 64: one unit left to make room for the new one. It closes as incomplete, since it was
    // pushed out and did not finish.
    EXPECT_EQ(snap.openUnits, 64);
    ASSERT_EQ(snap.summaries.size(), 1u);
    EXPECT_EQ(snap.summaries[0].requestID, "u1");
    EXPECT_EQ(snap.summaries[0].state, InsightsUnitState::incomplete);
}

TEST_F(StoreTest, ClosedIdsAreRememberedFor256Closes) {
    // A small web batch without a final flag completes at once, so each ingest here is one close.
    store.ingest(batch("first", web()), t0);
    for (int i = 0; i < 255; ++i) store.ingest(batch("c" + std::to_string(i), web()), t0);
    // With first and c0 to c254, exactly 256 ids are remembered, so first is still known and the
    // batch is dropped.
    store.ingest(batch("first", web()), t0);
    EXPECT_FALSE(store.hasOpenUnits());
    EXPECT_EQ(store.snapshot().summaries.size(), 200u);  // capped
    // Of 256 summaries the oldest 56 are gone: first and c0 to c54.
    EXPECT_EQ(store.snapshot().summaries.front().requestID, "c55");
    // The 257th close pushes first out of the memory. Its next batch says "final": false so that
    // the reopened unit stays open and can be seen.
    store.ingest(batch("c255", web()), t0);
    store.ingest(batch("first", web("/", R"(, "final": false)")), t0);
    EXPECT_TRUE(store.hasOpenUnits());
}

TEST_F(StoreTest, ColdStartsToolPagesAndClears) {
    // Two seconds is slow enough for a finding, and the finding carries the coldStart flag that
    // this test reads.
    auto slow = R"(, "duration_ms": 2000)";
    store.ingest(batch("a", web("/", slow)), t0);
    store.ingest(batch("b", web("/", slow)), t0 + 10s);
    store.ingest(batch("tool", web("/granthoff/x", slow)), t0 + 700s);
    // This comes 700 s after b but only 10 s after the tool page.
    store.ingest(batch("c", web("/", slow)), t0 + 710s);
    store.ingest(batch("w", R"({"kind": "worker"})"), t0 + 2000s);
    auto snap = store.snapshot();
    // Only a, b and c remain: the tool page and the worker leave no summary.
    ASSERT_EQ(snap.summaries.size(), 3u);
    auto cold = [](const InsightsUnitSummary& s) { return s.findings.at(0).coldStart.value(); };
    EXPECT_TRUE(cold(snap.summaries[0]));
    EXPECT_FALSE(cold(snap.summaries[1]));
    EXPECT_FALSE(cold(snap.summaries[2]));  // the tool page counted as the last web close
    store.clear(site);
    snap = store.snapshot(site);
    EXPECT_TRUE(snap.summaries.empty());
    EXPECT_TRUE(snap.issues.empty());
    store.ingest(batch("d", web("/", slow)), t0 + 720s);
    EXPECT_FALSE(cold(store.snapshot().summaries.at(0)));  // the last web close survives a clear
    store.clearAll();
    EXPECT_TRUE(store.snapshot().summaries.empty());
    // Asking for an unknown site gives an empty snapshot.
    EXPECT_EQ(store.snapshot("/nonexistent-plix-site/other").openUnits, 0);
}

TEST_F(StoreTest, IssueCapDropsTheLeastRecentlySeen) {
    // The messages differ only in their number of letters, so each opens its own issue. The 101st
    // goes over the cap of 100, and the one from the first request, with completion number 1, must
    // go.
    for (int i = 0; i < 101; ++i) {
        JsonValue log{{"payload_type", "log"},
                      {"location", "/x/app/A.php:1"},
                      {"data", {{"level", "error"}, {"message", "failure number " + std::string(i + 1, 'q')}}}};
        store.ingest(batch("r" + std::to_string(i), web(), {log}), t0);
    }
    auto snap = store.snapshot();
    EXPECT_EQ(snap.issues.size(), 100u);
    for (const auto& issue : snap.issues) EXPECT_NE(issue.lastCompletedSeq, 1);
    // Issues are listed in issue order: same severity and occurrences, newest first.
    EXPECT_EQ(snap.issues.front().lastCompletedSeq, 101);
}

TEST_F(StoreTest, Lookup) {
    store.ingest(batch("done", web()), t0);
    store.ingest(batch("open", R"({"sapi": "cli"})"), t0);
    using Key = RequestInsightsStore::UnitKey;
    EXPECT_TRUE(store.lookup({}).empty());
    // The result has entries only for units the store knows. A closed unit comes with its summary
    // and an open one with an empty value, while an unknown id or another site is left out, so a
    // caller can tell "still open" from "not found".
    auto found = store.lookup({{site, "done"}, {site, "open"}, {site, "none"}, {"/elsewhere", "done"}});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found.at(Key{site, "done"})->requestID, "done");
    EXPECT_FALSE(found.at(Key{site, "open"}));
}

TEST_F(StoreTest, CompiledViewsAreResolvedBeforeTheLock) {
    JsonValue q{{"payload_type", "executed_query"},
                {"location", site + "/storage/framework/views/abc.php:4"},
                {"data", {{"sql", "select * from tags where id = ?"}, {"bindings", {1}}, {"connection_name", "m"}}}};
    std::vector<JsonValue> queries;
    for (int i = 0; i < 3; ++i) queries.push_back(q);
    store.ingest(batch("v", web("/", R"(, "final": true)"), queries), t0);
    // Three queries from the same compiled view cause one lookup. The path is made relative to the
    // site and loses its line number first.
    ASSERT_EQ(viewLookups.size(), 1u);
    EXPECT_EQ(viewLookups[0], std::make_pair(site, std::string("storage/framework/views/abc.php")));
    auto snap = store.snapshot();
    ASSERT_FALSE(snap.summaries.at(0).findings.empty());
    // The SQL and bindings are the same all three times, which is enough for a duplicate finding;
    // its location shows the looked-up source.
    EXPECT_EQ(snap.summaries[0].findings[0].kind, "duplicate_query");
    EXPECT_EQ(snap.summaries[0].findings[0].locations->at(0).source, "resources/views/x.blade.php");
}

TEST_F(StoreTest, SiteKeysResolveLinks) {
    // mkdtemp writes the real name over the six X characters, so the path must be a mutable
    // string.
    std::string folder = (std::filesystem::temp_directory_path() / "plix-store-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(folder.data()));
    const std::filesystem::path root = folder;
    std::filesystem::create_directories(root / "real");
    std::filesystem::create_symlink(root / "real", root / "link");
    store.ingest(batch("l", R"({"sapi": "cli"})", {}, (root / "link").string() + "/"), t0);
    // The expected path is made canonical too, because the temporary folder may itself lie behind
    // a link.
    EXPECT_EQ(store.siteKeys(), std::vector<std::string>{std::filesystem::canonical(root / "real").string()});
    // The check above is an EXPECT, so a mismatch still reaches this cleanup.
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace plix
