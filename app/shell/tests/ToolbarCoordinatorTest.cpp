/*
 * Checks a toolbar coordinator built from two item lists, the default items and the further
 * allowed ones. One test looks items up by identifier and reads both identifier lists back; the
 * other fills a QToolBar and compares the widgets behind its actions with those handed in.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QToolBar>

#include "app/shell/ToolbarCoordinator.h"

namespace plix {
namespace {

TEST(ToolbarCoordinator, AnswersFromItsListsInOrder) {
    QLabel first, duplicate, extra, spaceView;
    ToolbarCoordinator coordinator({{"Title", &first},
                                    ToolbarItem::flexibleSpace(),
                                    {"Title", &duplicate},
                                    {toolbarIdentifiers::flexibleSpace, &spaceView}},
                                   {{"Extra", &extra}, {"Title", &extra}});
    EXPECT_EQ(coordinator.itemForIdentifier("Title")->view, &first);
    EXPECT_EQ(coordinator.itemForIdentifier("Extra")->view, &extra);
    // A lookup gives no item for the flexible space, even though the default list holds an entry
    // under that identifier with a view of its own.
    EXPECT_EQ(coordinator.itemForIdentifier(toolbarIdentifiers::flexibleSpace), nullptr);
    EXPECT_EQ(coordinator.itemForIdentifier("Missing"), nullptr);
    EXPECT_EQ(coordinator.defaultItemIdentifiers(),
              (QStringList{"Title", toolbarIdentifiers::flexibleSpace, "Title", toolbarIdentifiers::flexibleSpace}));
    // Allowed means the defaults followed by the extras, repeats kept: four plus two gives six.
    EXPECT_EQ(coordinator.allowedItemIdentifiers(), (QStringList{"Title", toolbarIdentifiers::flexibleSpace, "Title",
                                                                 toolbarIdentifiers::flexibleSpace, "Extra", "Title"}));
}

TEST(ToolbarCoordinator, FillsTheToolbarWithTheGivenInstances) {
    auto* title = new QLabel("t");
    auto* search = new QLabel("s");
    auto* extra = new QLabel("e");
    QToolBar toolbar;
    ToolbarCoordinator coordinator({{"Title", title}, ToolbarItem::flexibleSpace(), {"Search", search}},
                                   {{"Extra", extra}});
    coordinator.fill(toolbar);
    ASSERT_EQ(toolbar.actions().size(), 3);
    EXPECT_EQ(toolbar.widgetForAction(toolbar.actions()[0]), title);
    EXPECT_EQ(toolbar.widgetForAction(toolbar.actions()[1])->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(toolbar.widgetForAction(toolbar.actions()[2]), search);
    // The toolbar took over title and search, but extra was merely allowed and not placed, so it
    // has no parent and the test must delete it.
    EXPECT_EQ(extra->parent(), nullptr);
    delete extra;
}

}  // namespace
}  // namespace plix
