// The pieces the workspace routes decide with: host to workspace name, the host pattern, the tool's output and a
// client's event.
#include "app/workspaces/WorkspaceServeResult.h"

#include <gtest/gtest.h>

namespace {

using namespace plix;

TEST(WorkspaceServeResultTest, HostsBecomeWorkspaceNamesOfKnownSites) {
    EXPECT_EQ(workspaceNameFromHost("Feature-X.MyApp.test:443", "test"), "feature-x.myapp");
    EXPECT_EQ(workspaceNameFromHost("myapp.TEST", "Test"), "myapp");
    EXPECT_EQ(workspaceNameFromHost("a.b.local", "test"), "a.b.local");
    EXPECT_TRUE(isWorkspaceHostName("feature-x.myapp"));
    for (const char* refused : {"myapp", "-x.myapp", "x-.myapp", "x..myapp", "x.my_app", "X.myapp", "x.\"a b\""})
        EXPECT_FALSE(isWorkspaceHostName(refused)) << refused;
    EXPECT_TRUE(isWorkspaceOfKnownSite("feature-x.myapp", {"", "MyApp"}));
    EXPECT_TRUE(isWorkspaceOfKnownSite("a.b.c", {"b.c"}));
    EXPECT_FALSE(isWorkspaceOfKnownSite("feature-x.myapp", {"", "other"}));
    EXPECT_FALSE(isWorkspaceOfKnownSite("myapp", {"myapp"}));
}

TEST(WorkspaceServeResultTest, TheToolsOutputGivesTheOutcome) {
    auto served = WorkspaceServeResult::parse("Serving…\n{\"served\":true,\"url\":\"http://x.app.test\",\"branch\":\"x\"}\n");
    EXPECT_TRUE(served.served);
    EXPECT_EQ(served.url, "http://x.app.test");
    EXPECT_EQ(served.branch, "x");
    EXPECT_FALSE(served.error);
    auto failed = WorkspaceServeResult::parse("ERROR: no worktree named x\n");
    EXPECT_FALSE(failed.served);
    EXPECT_EQ(failed.error, "no worktree named x");
    EXPECT_FALSE(WorkspaceServeResult::parse("").served);
    EXPECT_FALSE(WorkspaceServeResult::parse("{not json\n{\"served\":\"yes\"}").served);
}

TEST(WorkspaceServeResultTest, EventsNeedCreateOrDeleteAndFillTheirDefaults) {
    using Json = platform::json::Value;
    auto created = WorkspaceCLIEvent::parse(Json{{"event", "create"}});
    ASSERT_TRUE(created);
    EXPECT_EQ(created->source, "cli");
    EXPECT_EQ(created->database, "shared");
    auto deleted = WorkspaceCLIEvent::parse(Json{{"event", "delete"}, {"source", "mcp"}, {"database", "copy"}});
    ASSERT_TRUE(deleted);
    EXPECT_EQ(WorkspaceCLIEvent::analyticsProperties(false, *deleted),
              (QMap<QString, QString>{{"source", "mcp"}, {"database", "copy"}, {"studio_enabled", "false"}}));
    for (const Json& refused : {Json{{"event", "rename"}}, Json{{"event", 1}}, Json::array(), Json()})
        EXPECT_FALSE(WorkspaceCLIEvent::parse(refused)) << refused.dump();
}

}  // namespace
