#include <gtest/gtest.h>

#include <QFile>

#include "app/workspaces/WorkspaceRegistry.h"

namespace plix {
namespace {

void writeRegistry(const QByteArray& text) {
    QFile file(WorkspaceRegistry::filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

TEST(WorkspaceRegistryFile, RecordsAndUnusableFiles) {
    EXPECT_EQ(WorkspaceRegistry::load(), QList<SiteWorkspace>{});  // no file: no workspaces
    writeRegistry(R"({"workspaces": [
        {"name": "feature", "site": "shop-feature", "parent_site": "shop", "path": "/w/shop-feature", "extra": 1},
        {"name": "fix", "site": "blog-fix", "parent_site": "blog", "path": "/w/blog-fix"}]})");
    const auto records = WorkspaceRegistry::load();
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 2);
    EXPECT_EQ(records->first(), (SiteWorkspace{"feature", "shop-feature", "shop", "/w/shop-feature"}));
    EXPECT_EQ(WorkspaceRegistry::allSites(), (QSet<QString>{"shop-feature", "blog-fix"}));

    for (const QByteArray& text : {QByteArray("{"), QByteArray("[]"), QByteArray(R"({"other": []})"),
                                   QByteArray(R"({"workspaces": [{"name": "x"}]})"),
                                   QByteArray(R"({"workspaces": [{"site": "a", "status": 1}]})"),
                                   QByteArray(R"({"workspaces": [{"site": "a", "provisioning_pid": 4294967296}]})"),
                                   QByteArray(R"({"workspaces": [{"site": "a", "provisioning_pid": 1.5}]})")}) {
        writeRegistry(text);
        EXPECT_FALSE(WorkspaceRegistry::load()) << text.constData();
        EXPECT_TRUE(WorkspaceRegistry::allSites().isEmpty());
    }
}

TEST(WorkspaceRegistryFile, FullRecordsListedByTheirParent) {
    writeRegistry(R"({"workspaces": [
        {"name": "feature", "site": "shop-feature", "parent_site": "shop", "path": "/w/shop-feature",
         "url": "https://shop-feature.test", "branch": "feature", "kind": "worktree", "database_mode": "clone",
         "database_name": "shop_feature", "database_driver": "mysql", "status": "provisioning",
         "provisioning_pid": 4242},
        {"name": "fix", "site": "blog-fix", "parent_site": "blog", "path": "/w/blog-fix", "status": null},
        {"name": "other", "site": "shop-other", "parent_site": "shop", "path": "/w/shop-other", "database_mode": ""}]})");
    const QList<SiteWorkspace> shop = WorkspaceRegistry::workspaces("shop");
    ASSERT_EQ(shop.size(), 2);
    const SiteWorkspace& first = shop[0];
    EXPECT_EQ(first.url, "https://shop-feature.test");
    EXPECT_EQ(first.branch, "feature");
    EXPECT_EQ(first.kind, "worktree");
    EXPECT_EQ(first.databaseMode, "clone");
    EXPECT_EQ(first.databaseName, "shop_feature");
    EXPECT_EQ(first.databaseDriver, "mysql");
    EXPECT_EQ(first.status, "provisioning");
    EXPECT_EQ(first.provisioningPid, 4242);
    // A present empty mode is kept apart from an absent one.
    EXPECT_EQ(shop[1].databaseMode, QString());
    EXPECT_EQ(shop[1].site, "shop-other");
    const QList<SiteWorkspace> blog = WorkspaceRegistry::workspaces("blog");
    ASSERT_EQ(blog.size(), 1);
    EXPECT_FALSE(blog[0].status);
    EXPECT_FALSE(blog[0].databaseMode);
    EXPECT_TRUE(WorkspaceRegistry::workspaces("none").isEmpty());

    writeRegistry("{");
    EXPECT_TRUE(WorkspaceRegistry::workspaces("shop").isEmpty());
}

TEST(WorkspaceInfo, ParsesTheJsonTailOfTheToolsOutput) {
    const WorkspaceInfo info = WorkspaceInfo::parse(
        "Checking worktrees...\n  {\"defaults\": {\"database\": \"clone\"},\n"
        " \"unserved\": [{\"path\": \"/w/a\", \"branch\": \"topic\", \"name\": \"a\", \"host\": \"a.test\","
        " \"serve_url\": \"https://a.test\", \"detached\": false},\n"
        " {\"path\": \"/w/b\", \"branch\": \"\", \"name\": \"b\", \"head\": \"1a2b3c4\", \"host\": \"b.test\","
        " \"serve_url\": \"https://b.test\"},\n"
        " {\"path\": \"/w/c\", \"name\": \"c\", \"host\": \"c.test\", \"serve_url\": \"https://c.test\"}]}\n");
    EXPECT_EQ(info.databaseDefault, "clone");
    ASSERT_EQ(info.unserved.size(), 3);
    EXPECT_EQ(info.unserved[0].path, "/w/a");
    EXPECT_EQ(info.unserved[0].serveUrl, "https://a.test");
    EXPECT_EQ(info.unserved[0].title(), "topic");
    EXPECT_EQ(info.unserved[1].title(), "1a2b3c4 (detached)");
    EXPECT_EQ(info.unserved[2].title(), "c (detached)");

    // One undecodable worktree empties the list but keeps the default.
    const WorkspaceInfo partial = WorkspaceInfo::parse(
        R"({"defaults": {"database": "empty"}, "unserved": [{"path": "/w/a", "name": "a", "host": "a.test", "serve_url": "u"}, {"path": 3}]})");
    EXPECT_EQ(partial.databaseDefault, "empty");
    EXPECT_TRUE(partial.unserved.isEmpty());

    for (const QString& output : {QString(), QString("ERROR no repository"), QString("{ not json"),
                                  QString("[1, 2]"), QString("noise {\"defaults\": {}}")})
        EXPECT_EQ(WorkspaceInfo::parse(output), WorkspaceInfo{}) << output.toStdString();
}

TEST(WorkspaceDatabaseMode, ChosenThenProjectDefaultThenShared) {
    const struct {
        QString chosen;
        std::optional<QString> projectDefault;
        QString mode;
    } cases[] = {
        {"clone", "empty", "clone"}, {"", "empty", "empty"},     {"", std::nullopt, "shared"},
        {"bogus", "empty", "shared"}, {"", "bogus", "shared"},   {"", "", "shared"},
        {"empty", std::nullopt, "empty"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(effectiveWorkspaceDatabaseMode(c.chosen, c.projectDefault), c.mode) << c.chosen.toStdString();
}

}  // namespace
}  // namespace plix
