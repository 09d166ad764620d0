// The database modes as the inspector shows them: the picker's selected segment and description with and without
// a project default, what choosing a segment stores, the icon's badge and a workspace's database label.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include "app/sites/inspector/workspaces/WorkspaceDatabaseViews.h"

namespace plix {
namespace {

// The descriptions are compared in full, so a change of wording in the picker has to be made here
// too.
const QString sharedText = "Migrations and data changes in the workspace affect this site's database.";
const QString cloneText = "A copy of the site's current database — migrations and data changes stay in the workspace.";
const QString emptyText = "A fresh, empty database on the same server — migrations run from scratch.";
// Begins with a space because it is appended directly to a description.
const QString suffix = " (Project default from plix.yml.)";

// The stored choice comes first, then the project default, then shared. The suffix appears only
// when the default decides: nothing stored with default "clone" gives the copy text plus suffix,
// while a stored "empty" over the same default gives the plain empty text.
TEST(WorkspaceDatabasePicker, TheSegmentAndTextFollowTheChoiceThenTheProjectDefault) {
    struct Case {
        const char* chosen;
        std::optional<QString> projectDefault;
        QString segment, description;
    };
    const Case cases[] = {
        {"", std::nullopt, "shared", sharedText},
        {"", QString("empty"), "empty", emptyText + suffix},
        {"", QString("clone"), "clone", cloneText + suffix},
        {"empty", QString("clone"), "empty", emptyText},
        {"clone", std::nullopt, "clone", cloneText},
        {"mirror", std::nullopt, "", sharedText},  // outside the three: no segment, the shared text
    };
    for (const Case& c : cases) {
        QString stored = c.chosen;
        // The picker reads and writes the choice through the two callbacks, so the local string
        // acts as the stored setting.
        WorkspaceDatabasePicker picker([&] { return stored; }, [&](const QString& m) { stored = m; }, c.projectDefault);
        EXPECT_EQ(picker.selectedSegment(), c.segment) << c.chosen;
        EXPECT_EQ(picker.descriptionText(), c.description) << c.chosen;
    }
}

TEST(WorkspaceDatabasePicker, ChoosingASegmentStoresItsModeAndDropsTheDefaultSuffix) {
    QString stored;
    // With nothing stored, the picker starts on the default "clone", so the click on "empty" is a
    // real change.
    WorkspaceDatabasePicker picker([&] { return stored; }, [&](const QString& m) { stored = m; }, QString("clone"));
    ASSERT_NE(picker.segment("empty"), nullptr);
    EXPECT_EQ(picker.segment("clone")->text(), "Copy");
    QTest::mouseClick(picker.segment("empty"), Qt::LeftButton);
    EXPECT_EQ(stored, "empty");
    // The click alone must update the picker; no refresh() is called before these checks.
    EXPECT_EQ(picker.selectedSegment(), "empty");
    EXPECT_EQ(picker.descriptionText(), emptyText);
    stored.clear();  // the stored choice removed again
    // The string was cleared behind the picker's back, so it has to be told to read the choice
    // again.
    picker.refresh();
    EXPECT_EQ(picker.selectedSegment(), "clone");
    EXPECT_EQ(picker.descriptionText(), cloneText + suffix);
}

// One workspace is changed step by step, so each check also depends on the fields set earlier.
TEST(WorkspaceDatabaseLabels, LabelsAndBadges) {
    SiteWorkspace workspace;
    EXPECT_EQ(databaseLabel(workspace), "Shared");
    EXPECT_EQ(WorkspaceDatabaseIcon(workspace.databaseMode).badge(), "link");
    workspace.databaseMode = "clone";
    workspace.databaseDriver = "sqlite";
    // For sqlite the name is a path and the label keeps just its last part; the mysql name below
    // is shown whole.
    workspace.databaseName = "database/workspaces/shop-x.sqlite";
    EXPECT_EQ(databaseLabel(workspace), "Copy · shop-x.sqlite");
    EXPECT_EQ(WorkspaceDatabaseIcon(workspace.databaseMode).badge(), "doc.on.doc.fill");
    workspace.databaseDriver = "mysql";
    workspace.databaseName = "shop_x";
    EXPECT_EQ(databaseLabel(workspace), "Copy · shop_x");
    // An empty name must drop the separator as well, leaving the mode alone.
    workspace.databaseName = "";
    EXPECT_EQ(databaseLabel(workspace), "Copy");
    workspace.databaseMode = "empty";
    workspace.databaseName.reset();
    EXPECT_EQ(databaseLabel(workspace), "Empty");
    EXPECT_EQ(WorkspaceDatabaseIcon(workspace.databaseMode).badge(), std::nullopt);
    // An unknown mode falls back to the label and badge of a shared database.
    workspace.databaseMode = "weird";
    EXPECT_EQ(databaseLabel(workspace), "Shared");
    EXPECT_EQ(WorkspaceDatabaseIcon(workspace.databaseMode).badge(), "link");
}

}  // namespace
}  // namespace plix
