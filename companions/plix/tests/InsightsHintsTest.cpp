// The commands the insights' hints tell a user to run are commands this tool has.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include "app/insights/InsightsUnit.h"

namespace plix {
namespace {

using namespace std::chrono;
// Feeds three made-up requests through an InsightsUnit, picks the "plix" commands named in the
// hints of the findings, and looks them up in the list the built tool prints. The findings come
// from code linked into the test, the list from a real run of the binary, so a command renamed on
// one side only makes the two disagree. The fixed time is both the start of the unit and the
// arrival of the envelope.
const InsightsTime t0 = system_clock::time_point(seconds(1700000000));

std::vector<InsightsFinding> findingsOf(const std::string& envelope, const std::vector<JsonValue>& payloads) {
    InsightsUnit unit{"/srv/site", "/srv/site", "req-abcdef", 0, t0};
    unit.absorbEnvelope(DumpRequestEnvelope::fromDictionary(JsonValue::parse(envelope)), 1, 1, t0);
    for (const JsonValue& payload : payloads) unit.absorbPayload(payload, {});
    return unit.makeSummary(InsightsUnitState::complete, 3, 3, false, {}, 100, 1000).findings;
}

// The names the tool's usage line lists.
QSet<QString> toolCommands() {
    QProcess process;
    // Without arguments the tool prints its usage and fails, which is why both output streams are
    // read and the exit status is not looked at.
    process.start(QStringLiteral(PLIX_TOOL), {});
    process.waitForFinished(30000);
    const QString usage = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    const qsizetype start = usage.indexOf(QStringLiteral("commands: "));
    if (start < 0) return {};
    QSet<QString> names;
    // The 10 is the length of "commands: ". Trimming drops the final line break, which would
    // otherwise stick to the last name and make its lookup fail.
    for (const QString& name : usage.mid(start + 10).trimmed().split(QStringLiteral(", "))) names.insert(name);
    return names;
}

TEST(InsightsHints, NameOnlyCommandsTheToolHas) {
    const JsonValue loggedError{{"payload_type", "log"},
                                {"location", "/srv/site/app/Http/C.php:20"},
                                {"data", {{"level", "error"}, {"message", "went wrong"}}}};
    const JsonValue slowQuery{
        {"payload_type", "executed_query"},
        {"location", "/srv/site/app/Http/C.php:10"},
        {"data", {{"sql", "select 1"}, {"bindings", JsonValue::array()}, {"time", 900}, {"connection_name", "mysql"}}}};
    // One request fails with status 500, one logs an error, and one spends 900 of its 1000 handled
    // milliseconds in a single query.
    const std::vector<std::vector<InsightsFinding>> cases{
        findingsOf(R"({"sapi": "fpm-fcgi", "kind": "web", "method": "GET", "uri": "/", "status": 500})", {}),
        findingsOf(R"({"sapi": "fpm-fcgi", "kind": "web", "method": "GET", "uri": "/", "status": 200})", {loggedError}),
        findingsOf(
            R"({"sapi": "fpm-fcgi", "kind": "web", "method": "GET", "uri": "/", "handled_ms": 1000, "duration_ms": 5})",
            {slowQuery}),
    };
    const QSet<QString> commands = toolCommands();
    ASSERT_TRUE(commands.contains(QStringLiteral("insights:list"))) << "the usage line lists no commands";
    // The capture stops at the first character that no command name has, so a hint with "plix
    // insights:list 5" in quotes yields insights:list.
    static const QRegularExpression named(QStringLiteral("\"plix ([a-z:-]+)"));
    int hinted = 0;
    for (const auto& findings : cases) {
        int inCase = 0;
        for (const InsightsFinding& finding : findings) {
            if (!finding.hint) continue;
            const QString hint = QString::fromStdString(*finding.hint);
            for (const auto& match : named.globalMatch(hint)) {
                ++inCase;
                EXPECT_TRUE(commands.contains(match.captured(1))) << hint.toStdString();
            }
        }
        // Counted per case, because a total alone could hide a request whose findings name no
        // command.
        EXPECT_GT(inCase, 0) << "a case whose findings hint at no command";
        hinted += inCase;
    }
    EXPECT_GE(hinted, 3);
}

}  // namespace
}  // namespace plix
