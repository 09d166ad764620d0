// The pieces the workspace routes decide with: host to workspace name, the host pattern, the tool's output and a
// client's event.
#include "app/workspaces/WorkspaceServeResult.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

using namespace plix;

TEST(WorkspaceServeResultTest, HostsBecomeWorkspaceNamesOfKnownSites) {
    // The host is put in lower case, then loses its port and the ".test" ending:
    // "Feature-X.MyApp.test:443" becomes "feature-x.myapp". The ending matches in any case, and a
    // host with another ending, like "a.b.local", keeps its whole name.
    EXPECT_EQ(workspaceNameFromHost("Feature-X.MyApp.test:443", "test"), "feature-x.myapp");
    EXPECT_EQ(workspaceNameFromHost("myapp.TEST", "Test"), "myapp");
    EXPECT_EQ(workspaceNameFromHost("a.b.local", "test"), "a.b.local");
    EXPECT_TRUE(isWorkspaceHostName("feature-x.myapp"));
    // A name needs at least two parts. Refused here are a single part, a hyphen at either end of a
    // part, an empty part, and an underscore, capital, quote or space.
    for (const char* refused : {"myapp", "-x.myapp", "x-.myapp", "x..myapp", "x.my_app", "X.myapp", "x.\"a b\""})
        EXPECT_FALSE(isWorkspaceHostName(refused)) << refused;
    // Everything after the first dot must equal a known site, ignoring case, and an empty entry in
    // the list matches nothing. Sites may contain dots themselves: "a.b.c" belongs to "b.c".
    EXPECT_TRUE(isWorkspaceOfKnownSite("feature-x.myapp", {"", "MyApp"}));
    EXPECT_TRUE(isWorkspaceOfKnownSite("a.b.c", {"b.c"}));
    EXPECT_FALSE(isWorkspaceOfKnownSite("a.b.shop", {"shop"})) << "the part after the first dot is b.shop";
    EXPECT_FALSE(isWorkspaceOfKnownSite("feature-x.myapp", {"", "other"}));
    // Without a dot there is no site part, so a site is not a workspace of itself.
    EXPECT_FALSE(isWorkspaceOfKnownSite("myapp", {"myapp"}));
}

TEST(WorkspaceServeResultTest, TheLastDecidingLineGivesTheOutcome) {
    // The fields are, in order, served, url, branch and error.
    const WorkspaceServeResult servedX{true, "http://x.app.test", "x", std::nullopt};
    // A deciding line is a JSON object or one starting with ERROR; the last one wins, and later
    // lines such as "{not json" or "[1]" are passed over. The text after ERROR is trimmed but
    // keeps its colon, hence ": no worktree named x". Only a boolean true counts as served, the
    // url is taken from "workspace" and not from the top level, and output with no deciding line
    // gives a default result.
    const struct {
        const char* output;
        WorkspaceServeResult result;
    } cases[] = {
        {"Serving…\n{\"served\":true,\"workspace\":{\"url\":\"http://x.app.test\",\"branch\":\"x\"}}\n\n", servedX},
        {"ERROR: no worktree named x\n", {false, std::nullopt, std::nullopt, ": no worktree named x"}},
        {"ERROR first\n  {\"served\":true,\"workspace\":{\"url\":\"http://x.app.test\",\"branch\":\"x\"}}  ", servedX},
        {"{\"served\":true,\"workspace\":{\"url\":\"http://x.app.test\"}}\nERROR   late  \n",
         {false, std::nullopt, std::nullopt, "late"}},
        {"{\"served\":\"yes\",\"url\":\"top\",\"error\":\"no branch\"}\n{not json\n[1]\n",
         {false, std::nullopt, std::nullopt, "no branch"}},
        {"{\"served\":true,\"workspace\":[1]}", {true, std::nullopt, std::nullopt, std::nullopt}},
        {"Serving…\nDone\n", {}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WorkspaceServeResult::parse(QString::fromUtf8(c.output)), c.result) << c.output;
}

TEST(WorkspaceServeResultTest, EventsNeedCreateOrDeleteAndFillTheirDefaults) {
    using Json = platform::json::Value;
    using Event = WorkspaceCLIEvent;
    // Only the exact source "mcp" is kept; "MCP" or none becomes "cli". For a create, an unknown
    // or non-string database becomes "shared", while a delete carries no database even if the
    // payload names one. Any other event, or a payload that is not an object, gives none.
    const struct {
        Json payload;
        std::optional<Event> event;
    } cases[] = {
        {Json{{"event", "create"}}, Event{Event::Kind::create, "cli", "shared"}},
        {Json{{"event", "create"}, {"source", "MCP"}, {"database", "copy"}},
         Event{Event::Kind::create, "cli", "shared"}},
        {Json{{"event", "create"}, {"source", "mcp"}, {"database", "empty"}},
         Event{Event::Kind::create, "mcp", "empty"}},
        {Json{{"event", "create"}, {"database", 3}}, Event{Event::Kind::create, "cli", "shared"}},
        {Json{{"event", "delete"}, {"source", "mcp"}, {"database", "clone"}},
         Event{Event::Kind::remove, "mcp", std::nullopt}},
        {Json{{"event", "rename"}}, std::nullopt},
        {Json{{"event", 1}}, std::nullopt},
        {Json::object(), std::nullopt},
        {Json::array(), std::nullopt},
        {Json(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Event::parse(c.payload), c.event) << c.payload.dump();
    // The flag is written as "0" or "1" under "studio", and "database" appears only if the event
    // has one.
    EXPECT_EQ((Event{Event::Kind::remove, "mcp", std::nullopt}.analyticsProperties(false)),
              (QMap<QString, QString>{{"source", "mcp"}, {"studio", "0"}}));
    EXPECT_EQ((Event{Event::Kind::create, "cli", "clone"}.analyticsProperties(true)),
              (QMap<QString, QString>{{"source", "cli"}, {"studio", "1"}, {"database", "clone"}}));
}

TEST(WorkspaceEnterAgent, ToolsArePlainNamesAndPromptsAreDroppedAlone) {
    // The longest name accepted; one more letter is refused below.
    const QString longest(32, 'a');
    for (const QString& tool : {QString("codex"), QString("agent-2"), longest})
        EXPECT_EQ(WorkspaceEnterAgent::validated(tool, std::nullopt), (WorkspaceEnterAgent{tool, std::nullopt}))
            << tool.toStdString();
    // A name must start with a lower-case ASCII letter and go on with such letters, digits or
    // hyphens. A good prompt does not make up for a bad name.
    for (const std::optional<QString>& tool :
         {std::optional<QString>("Codex"), std::optional<QString>("2agent"), std::optional<QString>("-agent"),
          std::optional<QString>(""), std::optional<QString>(longest + "a"), std::optional<QString>("a_b"),
          std::optional<QString>("agent\u00e9"), std::optional<QString>()})
        EXPECT_FALSE(WorkspaceEnterAgent::validated(tool, "prompt")) << tool.value_or("-").toStdString();
    // A blank or oversized prompt is dropped while the agent itself is still accepted. The limit
    // is 65536 characters, inclusive.
    EXPECT_FALSE(WorkspaceEnterAgent::validated("codex", " \n\t ")->prompt);
    EXPECT_FALSE(WorkspaceEnterAgent::validated("codex", QString(65537, 'x'))->prompt);
    EXPECT_EQ(WorkspaceEnterAgent::validated("codex", QString(65536, 'x'))->prompt->size(), 65536);
    EXPECT_EQ(WorkspaceEnterAgent::validated("codex", "  fix it\n")->prompt, "  fix it\n") << "kept unchanged";
    EXPECT_EQ((WorkspaceEnterAgent{"codex", "go"}.message()),
              (QJsonObject{{"type", "workspace.enter_agent"}, {"tool", "codex"}, {"prompt", "go"}}));
    // Without a prompt the key is left out of the message, not sent as null.
    EXPECT_EQ((WorkspaceEnterAgent{"codex", std::nullopt}.message()),
              (QJsonObject{{"type", "workspace.enter_agent"}, {"tool", "codex"}}));

    WorkspaceEnterAgentQueue queue;
    // The queue is handed the time by its caller, so expiry can be tested without waiting.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    // Stored under "Shop-Feature" and taken as "shop-feature": the queue ignores case.
    queue.put("Shop-Feature", {"codex", "go"}, now);
    // Put 300 seconds earlier, so it has already expired when the take for another workspace
    // clears it out.
    queue.put("other", {"codex", std::nullopt}, now.addSecs(-300));
    EXPECT_EQ(queue.take("shop-feature", now.addSecs(299)), (WorkspaceEnterAgent{"codex", "go"}));
    EXPECT_FALSE(queue.pending.contains("other")) << "expired entries go at the next take";
    EXPECT_FALSE(queue.take("shop-feature", now.addSecs(299))) << "taken once";
    queue.put("shop", {"codex", std::nullopt}, now);
    // An entry lives for less than 300 seconds: at 299 it could still be taken, at exactly 300 it
    // cannot, and the failed take also removes it.
    EXPECT_FALSE(queue.take("shop", now.addSecs(300))) << "at the expiry time it is gone";
    EXPECT_TRUE(queue.pending.isEmpty());
}

}  // namespace
