// Issues: making, merging, ordering and the JSON form.
#include <gtest/gtest.h>

#include "app/insights/InsightsIssue.h"

namespace plix {
namespace {

using namespace std::chrono;
// 1700000000 s is 2023-11-14 22:13:20 UTC, the literal the first_seen check expects; changing this
// value means changing that string too.
const InsightsTime t0 = system_clock::time_point(seconds(1700000000));

TEST(InsightsIssue, MakeMergeAndJson) {
    InsightsFinding f;
    f.id = "n_plus_one:0123456789abcdef";
    f.kind = "n_plus_one";
    f.severity = "warning";
    f.actionable = true;
    f.title = "N+1";
    f.count = 5;
    f.maxMs = 3;
    f.fingerprint = std::string(1001, 'x');
    f.location = "app/A.php:1";
    f.hint = "do less";
    InsightsUnitSummary s;
    s.requestID = "r1";
    s.completedSeq = 7;
    s.label = "GET /";
    s.site = "/site";
    InsightsIssue issue = InsightsIssue::make(f, s, t0);
    const JsonValue json = issue.jsonObject();
    EXPECT_EQ(json.size(), 18u);
    // The fingerprint is one character over what the JSON keeps: 1001 becomes 1000 followed by an
    // ellipsis, which is three bytes in UTF-8.
    EXPECT_EQ(json["fingerprint"], std::string(1000, 'x') + "\xE2\x80\xA6");
    EXPECT_TRUE(json["location_class"].is_null());
    EXPECT_TRUE(json["source"].is_null());
    EXPECT_EQ(json["first_seen"], "2023-11-14T22:13:20Z");
    EXPECT_EQ(json["last_completed_seq"], 7);
    // Key order is part of the contract. An alphabetically sorted object would put first_seen
    // before id and fail here.
    EXPECT_EQ(json.begin().key(), "id");
    EXPECT_EQ((--json.end()).key(), "last_completed_seq");

    // A weaker second sighting without hint or maxMs shows what merge replaces and what it
    // accumulates: the latest values win even when they are absent, while maxCount stays at 5 and
    // firstSeen stays at t0.
    f.count = 2;
    f.hint.reset();
    f.maxMs.reset();
    s.requestID = "r2";
    s.completedSeq = 9;
    s.label = "GET /b";
    issue.merge(f, s, t0 + 5s);
    EXPECT_EQ(issue.occurrences, 2);
    EXPECT_EQ(issue.lastCount, 2);
    EXPECT_EQ(issue.maxCount, 5);
    EXPECT_FALSE(issue.hint);
    EXPECT_FALSE(issue.lastMaxMs);
    EXPECT_EQ(issue.route, "GET /b");
    EXPECT_EQ(issue.firstSeen, t0);
    EXPECT_EQ(issue.lastSeen, t0 + 5s);
    EXPECT_EQ(InsightsIssue::make(std::move(f), s, t0).jsonObject()["fingerprint"].get<std::string>().size(),
              1000u + 3);
}

TEST(InsightsIssue, Order) {
    auto issue = [](std::string severity, std::int64_t occurrences, std::int64_t seq) {
        InsightsIssue i;
        i.severity = std::move(severity);
        i.occurrences = occurrences;
        i.lastCompletedSeq = seq;
        return i;
    };
    // Severity decides before anything else, and "fatal" sorts even after "info", so its 9
    // occurrences do not help it.
    EXPECT_TRUE(InsightsIssue::precedes(issue("info", 1, 1), issue("fatal", 9, 9)));
    EXPECT_TRUE(InsightsIssue::precedes(issue("error", 1, 1), issue("warning", 9, 9)));
    EXPECT_TRUE(InsightsIssue::precedes(issue("warning", 3, 1), issue("warning", 2, 9)));
    EXPECT_TRUE(InsightsIssue::precedes(issue("warning", 2, 9), issue("warning", 2, 1)));
    // Equal issues must not precede each other, in either direction; std::sort requires such a
    // strict ordering.
    EXPECT_FALSE(InsightsIssue::precedes(issue("warning", 2, 1), issue("warning", 2, 1)));
}

}  // namespace
}  // namespace plix
