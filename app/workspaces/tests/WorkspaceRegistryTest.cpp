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
                                   QByteArray(R"({"workspaces": [{"name": "x"}]})")}) {
        writeRegistry(text);
        EXPECT_FALSE(WorkspaceRegistry::load()) << text.constData();
        EXPECT_TRUE(WorkspaceRegistry::allSites().isEmpty());
    }
}

}  // namespace
}  // namespace plix
