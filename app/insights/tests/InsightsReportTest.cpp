// The report: query parsing, filters, listing order, badges, the digest of clean requests and the guidance
// sentences with their cursor lines.
#include <gtest/gtest.h>

#include "app/insights/InsightsReport.h"

namespace plix {
namespace {

using Items = std::vector<std::pair<std::string, std::string>>;

TEST(InsightsQuery, Parsing) {
    EXPECT_EQ(InsightsQuery::fromQueryItems({}), InsightsQuery{});
    // Zero, negative, non-numeric and overflowing limits all fall back to the default of 20, while
    // a number that is merely too large is cut to 200. A plus sign and surrounding spaces are
    // accepted.
    const std::vector<std::pair<std::string, std::int64_t>> limits{
        {"0", 20}, {"-3", 20}, {"ten", 20}, {"500", 200}, {"+7", 7}, {" 9 ", 9}, {"99999999999999999999", 20}};
    for (const auto& [text, limit] : limits)
        EXPECT_EQ(InsightsQuery::fromQueryItems({{"limit", text}}).limit, limit) << text;
    EXPECT_TRUE(InsightsQuery::fromQueryItems({{"all", "YES"}}).all);
    EXPECT_TRUE(InsightsQuery::fromQueryItems({{"all", "On"}}).all);
    // The last value of a repeated key wins, so "nope" undoes the earlier "true". A blank value,
    // as in the next check, does not undo an earlier "1".
    EXPECT_FALSE(InsightsQuery::fromQueryItems({{"all", "true"}, {"all", "nope"}}).all);
    EXPECT_TRUE(InsightsQuery::fromQueryItems({{"all", "1"}, {"all", "  "}}).all);
    // Values ignore case, but key names do not.
    EXPECT_FALSE(InsightsQuery::fromQueryItems({{"All", "1"}}).all);
    // Infinity and NaN parse as doubles but are refused as thresholds, leaving slowMs unset.
    EXPECT_FALSE(InsightsQuery::fromQueryItems({{"slow_ms", "inf"}}).slowMs);
    EXPECT_FALSE(InsightsQuery::fromQueryItems({{"slow_ms", "nan"}}).slowMs);
    EXPECT_EQ(InsightsQuery::fromQueryItems({{"slow_ms", "12.5"}}).slowMs, 12.5);
    // A negative cursor is a valid number and is kept, whereas trailing characters, as in "4x",
    // make the whole value unset rather than 4.
    EXPECT_EQ(InsightsQuery::fromQueryItems({{"after", "-4"}}).after, -4);
    EXPECT_FALSE(InsightsQuery::fromQueryItems({{"after", "4x"}}).after);
    EXPECT_EQ(InsightsQuery::fromQueryItems({{"min_repeats", "-2"}}).minRepeats, -2);
    EXPECT_EQ(InsightsQuery::fromQueryItems({{"site", "my+blog%2Fx"}}).site, "my blog/x");
    // A malformed escape stays in the text as it is, while the plus before it still becomes a
    // space.
    EXPECT_EQ(InsightsQuery::fromQueryItems({{"site", "a+b%zz"}}).site, "a b%zz");
    // Trimming happens after decoding, so an escaped newline or space at the edges is removed as
    // well.
    EXPECT_EQ(InsightsQuery::fromQueryItems({{"site", "%0A blog %20"}}).site, "blog");
}

// The title repeats the kind, so expected texts below show the kind where a real title would
// stand. Severity stays "warning" unless passed, even for the kind "error".
InsightsFinding finding(std::string kind, std::int64_t count, bool actionable = true, std::optional<double> maxMs = {},
                        std::string severity = "warning") {
    InsightsFinding f;
    f.kind = std::move(kind);
    f.count = count;
    f.actionable = actionable;
    f.maxMs = maxMs;
    f.severity = std::move(severity);
    f.title = f.kind;
    return f;
}

// The site folder /srv/blog is what reports print as "blog", and the sequence number doubles as
// age: a higher seq finished later.
InsightsUnitSummary unit(std::int64_t seq, std::vector<InsightsFinding> findings = {}, std::string label = "GET /") {
    InsightsUnitSummary u;
    u.requestID = "req" + std::to_string(seq) + "xyz";
    u.site = "/srv/blog";
    u.effectiveKind = InsightsKind::web;
    u.label = std::move(label);
    u.completedSeq = seq;
    u.at = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    u.findings = std::move(findings);
    return u;
}

TEST(InsightsReport, Filters) {
    InsightsQuery q;
    q.minRepeats = 5;
    EXPECT_FALSE(keepFinding(finding("n_plus_one", 4), q));
    EXPECT_TRUE(keepFinding(finding("duplicate_query", 5), q));
    // A slow query without a measured time counts as 0 ms: it passes a threshold of 0 and fails a
    // threshold of 1. The comparison includes the limit itself, so exactly 1.0 ms passes below.
    q.slowMs = 0;
    EXPECT_TRUE(keepFinding(finding("slow_query", 1), q));
    q.slowMs = 1;
    EXPECT_FALSE(keepFinding(finding("slow_query", 1), q));
    EXPECT_TRUE(keepFinding(finding("slow_query", 1, true, 1.0), q));
    EXPECT_TRUE(keepFinding(finding("error", 1), q));

    // q still holds minRepeats 5, so the only finding, with 4 repeats, is dropped. The unit then
    // counts as analyzed but clean, and the text becomes the digest sentence.
    auto report = buildInsightsReport({unit(1, {finding("n_plus_one", 4)})}, {}, 0, q, "blog", true, true, 9);
    EXPECT_EQ(report.analyzed, 1);
    EXPECT_EQ(report.withIssues, 0);
    EXPECT_EQ(
        report.text,
        "No issues in the last 1 request for blog: blog: GET /.\n\nCursor: 9 (pass it as \"after\" to see only requests that finish later).");
    // The notice is the guidance alone; the cursor line belongs only to the text.
    EXPECT_EQ(report.notice, "No issues in the last 1 request for blog: blog: GET /.");
}

TEST(InsightsReport, BadgesAndHeader) {
    // Three badges are shown and the fourth becomes "+1 more". The expected literal is split after
    // \x97 because a hex escape takes in every hex digit that follows, so the 4 would become part
    // of it.
    EXPECT_EQ(unitBadges({finding("n_plus_one", 4), finding("duplicate_query", 3),
                          finding("slow_query", 1, true, 250.0), finding("slow_request", 1)}),
              "[N+1 \xC3\x97"
              "4] [dup \xC3\x97"
              "3] [slow query 250 ms] [+1 more]");
    // A finding that is not actionable gets no badge, and separate error findings add up to one: 2
    // + 3 gives "5 errors".
    EXPECT_EQ(unitBadges({finding("n_plus_one", 9, false), finding("error", 2), finding("slow_request", 1),
                          finding("error", 3)}),
              "[5 errors] [slow request]");
    EXPECT_EQ(unitBadges({finding("error", 1)}), "[1 error]");
    auto u = unit(3, {finding("error", 1)}, "GET /posts/{id}");
    u.uri = "/posts/42";
    u.status = 500;
    u.handledMs = 12.34;
    u.queryCount = 1;
    // 2.25 is exact in binary, so the expected 2.3 fixes that halves round up; plain printf
    // rounding to even would give 2.2. The handled time of 12.34 loses its decimals instead.
    u.queryTimeMs = 2.25;
    u.httpCount = 2;
    u.httpTimeMs = 40;
    u.state = InsightsUnitState::partial;
    // The state appears only as a suffix after the time, and the request ID is cut to six
    // characters: req3xyz prints as req3xy.
    EXPECT_EQ(
        unitHeaderLine(u, InsightsQuery{}),
        "\xE2\x94\x80\xE2\x94\x80 blog: GET /posts/{id} (/posts/42) \xE2\x86\x92 500 \xC2\xB7 12 ms \xC2\xB7 1 query (2.3 ms DB) \xC2\xB7 "
        "2 HTTP calls (40 ms) \xC2\xB7 [1 error] \xC2\xB7 request req3xy at 2023-11-14 22:13:20 UTC (partial) \xE2\x94\x80\xE2\x94\x80");
    // Once the query names a site, the "blog: " prefix would repeat on each line, so the header
    // leaves it out.
    InsightsQuery one;
    one.site = "blog";
    EXPECT_TRUE(unitHeaderLine(u, one).starts_with("\xE2\x94\x80\xE2\x94\x80 GET /posts/{id}"));
}

TEST(InsightsReport, FindingLines) {
    auto d = finding("duplicate_query", 8);
    d.location = "app/A.php:1";
    d.locations = std::vector<InsightsFinding::Place>{};
    // Seven places against a display limit of five give "+2 more". The place line lists these
    // instead of d.location, and a place with a known source shows that first, with the executed
    // file in parentheses.
    for (int i = 0; i < 7; ++i)
        d.locations->push_back({"app/P" + std::to_string(i) + ".php:1",
                                i == 0 ? std::optional<std::string>("v.blade.php") : std::nullopt, 1});
    d.via = "Cache";
    d.lazy = "App\\Post";
    d.hint = "h";
    d.example = "select 1";
    // The order is fixed: title, places, via and lazy on one shared line, hint, then the example,
    // which is present because the second argument asks for it.
    const auto lines = findingLines(d, true, unit(1));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1],
              "    at v.blade.php (app/P0.php:1) (1\xC3\x97), app/P1.php:1 (1\xC3\x97), app/P2.php:1 (1\xC3\x97), "
              "app/P3.php:1 (1\xC3\x97), app/P4.php:1 (1\xC3\x97), +2 more");
    EXPECT_EQ(lines[2], "    via Cache, lazy App\\Post");
    EXPECT_EQ(lines[3], "    hint: h");
    EXPECT_EQ(lines[4], "    example: select 1");
    auto e = finding("error", 1, true, {}, "error");
    e.location = "";
    auto job = unit(1);
    job.effectiveKind = InsightsKind::job;
    job.job = DumpRequestEnvelope::Job{};
    job.job->className = "App\\Jobs\\X";
    // For a job, the line under the title names the job class instead of a file. The bracket holds
    // the severity, and the second "error" is the title set by the helper.
    EXPECT_EQ(findingLines(e, false, job), (std::vector<std::string>{"  [error] error", "    in App\\Jobs\\X"}));
}

TEST(InsightsReport, ListingDigestAndLimits) {
    std::vector<InsightsUnitSummary> units;
    for (int i = 1; i <= 8; ++i)
        units.push_back(unit(i, {finding("n_plus_one", i, true, {}, i == 2 ? "error" : "warning")}));
    InsightsQuery q;
    // The limit shortens only the listing; the header still counts all 8 requests and says that 3
    // are shown.
    q.limit = 3;
    auto report = buildInsightsReport(units, {}, 0, q, "blog", true, true, 8);
    ASSERT_EQ(report.units.size(), 3u);
    EXPECT_EQ(report.units[0].completedSeq, 2);  // the error first, then newest first
    EXPECT_EQ(report.units[1].completedSeq, 8);
    EXPECT_TRUE(report.text.starts_with(
        "Insights for blog: 8 requests analyzed, 8 with issues. Showing the worst 3; pass a higher limit for the rest."));

    std::vector<InsightsUnitSummary> clean{unit(1), unit(2), unit(3), unit(4, {}, "GET /a")};
    // Clean requests are grouped by label, newest group first: unit 4 leads with its dd mark, and
    // units 1 to 3 collapse into one entry with a count of 3.
    clean[3].dd = true;
    EXPECT_EQ(noIssuesDigest(clean, InsightsQuery{}), "blog: GET /a (dd), blog: GET / (3\xC3\x97)");
    std::vector<InsightsUnitSummary> many;
    for (int i = 0; i < 7; ++i) many.push_back(unit(i, {}, "GET /" + std::to_string(i)));
    InsightsQuery site;
    site.site = "blog";
    // Seven different labels exceed the five a digest names, so the two oldest, GET /1 and GET /0,
    // end up in "+2 more".
    EXPECT_EQ(noIssuesDigest(many, site), "GET /6, GET /5, GET /4, GET /3, GET /2, +2 more");

    std::vector<InsightsIssue> issues(60);
    for (int i = 0; i < 60; ++i) issues[i].kind = "error", issues[i].lastCompletedSeq = i;
    // Issues have their own cap of 50; the query's default limit of 20 does not apply to them.
    EXPECT_EQ(buildInsightsReport({}, issues, 0, InsightsQuery{}, "blog", true, true, 0).issues.size(), 50u);
    InsightsQuery after;
    after.after = 55;
    // The cursor is exclusive: after 55, only the issues with sequence 56 to 59 remain, which
    // makes 4.
    EXPECT_EQ(buildInsightsReport({}, issues, 0, after, "blog", true, true, 0).issues.size(), 4u);
}

TEST(InsightsReport, GuidanceSentences) {
    // With capture off there is nothing to poll for, so no cursor line follows and the notice
    // equals the whole text.
    auto off = buildInsightsReport({}, {}, 0, InsightsQuery{}, "blog", false, false, 5);
    EXPECT_EQ(
        off.text,
        "Runtime context is off, so Plix is not capturing anything for blog. Turn it on with \"plix insights:capture on\" "
        "(MCP: insights action capture) or in Plix > Settings > AI, then load the page or run the code again.");
    EXPECT_EQ(off.notice, off.text);

    auto on = buildInsightsReport({}, {}, 0, InsightsQuery{}, "blog", true, true, 5);
    const std::string yet =
        "Runtime context is on, but Plix has not seen a request from blog yet. Load the page (or run the queue job), "
        "then try again. Plix captures page loads, queue jobs and tolvane commands, never test runs. A queue worker "
        "started while runtime context was off is only captured once it is restarted.";
    EXPECT_EQ(on.text, yet + "\n\nCursor: 5 (pass it as \"after\" to see only requests that finish later).");
    EXPECT_EQ(on.notice, yet);

    InsightsQuery after;
    after.after = 3;
    // Here the sentence itself says to retry with after=3, so the current cursor of 5 is not
    // printed; a reader is given one value to use. Passing false for command capture also changes
    // the closing sentence about tolvane commands.
    auto nothing = buildInsightsReport({}, {}, 0, after, "blog", true, false, 5);
    EXPECT_TRUE(nothing.text.starts_with(
        "No request of blog has finished after cursor 3 yet. Load the page (or run the queue job) "
        "again, then retry with after=3. Plix captures page loads and queue jobs, tolvane commands "
        "only with \"Include php CLI commands\" on in Plix > Settings > AI (ask the user), never test runs."));
    EXPECT_EQ(nothing.text.find("Cursor"), std::string::npos);

    auto waiting = buildInsightsReport({}, {}, 1, InsightsQuery{}, "blog", false, true, 5);
    // The waiting sentence starts after the first line break, and the exact match also shows that
    // no cursor follows while capture is off. The next case, with capture on, does end with one.
    EXPECT_EQ(
        waiting.text.substr(waiting.text.find('\n') + 1),
        "Plix is still waiting for 1 request for blog to finish (a long request, job or command). Try again when it is "
        "done rather than starting it again.");
    auto waitingOn = buildInsightsReport({}, {}, 2, InsightsQuery{}, "blog", true, true, 5);
    EXPECT_TRUE(
        waitingOn.text.ends_with("\n\nCursor: 5 (pass it as \"after\" to see only requests that finish later)."));

    // Naming an entry type gives a shorter message that quotes the type and leaves out what Plix
    // captures.
    EXPECT_EQ(
        noCapturedEntriesMessage("blog", std::string("query"), std::nullopt),
        "Plix has not captured any \"query\" entries for blog yet. Load the page (or run the queue job), then try again.");
    EXPECT_EQ(noCapturedEntriesMessage("blog", std::string(""), true), yet);
    // The comparison is on the dumped text, so the order of the two keys matters too.
    EXPECT_EQ(captureStatus(true, false).dump(), R"({"intercepting":true,"cli":false})");
}

}  // namespace
}  // namespace plix
