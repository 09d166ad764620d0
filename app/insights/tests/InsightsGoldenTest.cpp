// Golden files: loader-format batches of a blog (a page sent in two chunks, a failed queue job, a command) read by
// the batch reader, fed through the store, and written as summary JSON and as the report text agents read.
// PLIX_UPDATE_GOLDEN=1 rewrites the expected files.
#include <gtest/gtest.h>

#include "app/insights/InsightsJson.h"
#include "app/insights/InsightsReport.h"
#include "app/insights/RequestInsightsStore.h"
#include "tests/support/GoldenFile.h"

#ifndef PLIX_INSIGHTS_FIXTURES
#error "PLIX_INSIGHTS_FIXTURES names the fixture folder"
#endif

namespace plix {
namespace {

using namespace std::chrono;

std::string readFile(const std::string& path) { return plix::testing::readGoldenFile(path); }

void compareGolden(const std::string& name, const std::string& actual) {
    plix::testing::expectGolden(std::string(PLIX_INSIGHTS_FIXTURES) + "/" + name, actual);
}

// Feeds every loader body of a fixture file through the batch reader into the store, as the intake would.
void ingestBodies(RequestInsightsStore& store, const std::string& file, InsightsTime at) {
    const JsonValue bodies = JsonValue::parse(readFile(std::string(PLIX_INSIGHTS_FIXTURES) + "/" + file));
    std::int64_t id = 0;
    for (const JsonValue& body : bodies) {
        auto decoded = DumpPayloadBatch::decode(body.dump());
        ASSERT_TRUE(decoded);
        InsightsBatch batch;
        batch.requestID = decoded->requestID.value_or("");
        batch.envelope = decoded->request;
        batch.count = static_cast<std::int64_t>(decoded->payloads.size());
        for (const std::string& text : decoded->payloads) {
            batch.bytes += static_cast<std::int64_t>(text.size());
            JsonValue dump = JsonValue::parse(text);
            dump["id"] = "d" + std::to_string(++id);  // as the Studio's store files it
            batch.payloads.push_back({dumpSequence(dump), std::move(dump)});
        }
        store.ingest(batch, at);
        at += milliseconds(250);
    }
}

class GoldenTest : public ::testing::Test {
protected:
    std::int64_t sequence = 40;
    RequestInsightsStore store{InsightsConfig{}, [this] { return ++sequence; },
                               [](const std::string& root, const std::string& path) -> std::optional<std::string> {
                                   if (root == "/srv/www/blog" && path == "storage/framework/views/5f1e2d.php")
                                       return "resources/views/posts/index.blade.php";
                                   return std::nullopt;
                               }};

    void SetUp() override {
        ingestBodies(store, "blog-batches.json",
                     system_clock::time_point(seconds(1797674400)));  // 2026-12-19 10:00 UTC
    }
};

TEST_F(GoldenTest, SummariesAsJson) {
    const auto snapshot = store.snapshot("/srv/www/blog");
    ASSERT_EQ(snapshot.summaries.size(), 3u);
    EXPECT_EQ(snapshot.openUnits, 0);
    JsonValue all = JsonValue::array();
    for (const auto& s : snapshot.summaries) all.push_back(summaryObject(s, true));
    compareGolden("blog-summaries.json", all.dump(2, ' ', false) + "\n");
    JsonValue issues = JsonValue::array();
    for (const auto& i : snapshot.issues) issues.push_back(i.jsonObject());
    compareGolden("blog-issues.json", issues.dump(2, ' ', false) + "\n");
    // Without examples the exception message and the example texts stay out.
    const JsonValue plain = summaryObject(snapshot.summaries[1], false);
    EXPECT_FALSE(plain["job"]["exception"].contains("message"));
    EXPECT_TRUE(plain["job"]["exception"].contains("class"));
    for (const auto& f : plain["findings"]) EXPECT_FALSE(f.contains("example"));
}

TEST_F(GoldenTest, ReportText) {
    const auto snapshot = store.snapshot();
    InsightsQuery query = InsightsQuery::fromQueryItems({{"examples", "1"}, {"all_requests", "yes"}});
    auto report =
        buildInsightsReport(snapshot.summaries, snapshot.issues, snapshot.openUnits, query, "blog", true, false, 47);
    EXPECT_EQ(report.analyzed, 3);
    EXPECT_EQ(report.withIssues, 2);
    EXPECT_FALSE(report.notice);
    compareGolden("blog-report.txt", report.text + "\n");

    query = InsightsQuery::fromQueryItems({{"site", "blog"}, {"after", "42"}, {"limit", "1"}, {"min_repeats", "6"}});
    report =
        buildInsightsReport(snapshot.summaries, snapshot.issues, snapshot.openUnits, query, "blog", false, true, 47);
    compareGolden("blog-report-after.txt", report.text + "\n");
    // Both guidance sentences, without the cursor lines.
    EXPECT_EQ(report.notice, report.text.substr(0, report.text.find("\n\nCursor")));
}

// Twelve batches the dump loader posted for a framework command (php8.2 with the extension and the loader, a
// small application whose bootstrap reports its queries), with the site folder renamed.
TEST(CapturedGoldenTest, CommandFromTheDumpLoader) {
    std::int64_t sequence = 0;
    RequestInsightsStore store(InsightsConfig{}, [&] { return ++sequence; }, {});
    ingestBodies(store, "captured-command-batches.json", system_clock::time_point(seconds(1797675562)));
    const auto snapshot = store.snapshot("/srv/www/shop");
    ASSERT_EQ(snapshot.summaries.size(), 1u);  // the twelfth, final chunk closes it
    EXPECT_EQ(snapshot.openUnits, 0);
    EXPECT_EQ(snapshot.summaries[0].chunks, 12);
    compareGolden("captured-command-summary.json",
                  summaryObject(snapshot.summaries[0], true).dump(2, ' ', false) + "\n");
    InsightsQuery query;
    query.examples = true;
    const auto report =
        buildInsightsReport(snapshot.summaries, snapshot.issues, 0, query, "shop", true, true, sequence);
    compareGolden("captured-command-report.txt", report.text + "\n");
}

}  // namespace
}  // namespace plix
