// The split view of one mail: the inspector follows the model's flag for each new mail, stays collapsed while
// switched off, and the divider position is kept for the next mail.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "app/foundation/PersistenceController.h"
#include "app/mail/MailViewModel.h"
#include "app/mail/views/MailSplitView.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

platform::store::Context& store() { return PersistenceController::shared().container.viewContext(); }

struct SplitFixture {
    QTemporaryDir folder;
    platform::UserDefaults defaults{folder.filePath(QStringLiteral("defaults.plist"))};
    MailViewModel model{store()};

    std::unique_ptr<MailSplitView> show(int width = 1000) {
        auto view = std::make_unique<MailSplitView>(model, store().insert<CDMail>(), defaults);
        view->resize(width, 500);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return view;
    }
};

bool waitForCollapsed(const MailSplitView& view, bool collapsed) {
    return QTest::qWaitFor([&] { return view.isInspectorCollapsed() == collapsed; }, 5000);
}

}  // namespace

TEST(MailSplitViewTest, EachNewMailTakesTheModelsInspectorFlag) {
    SplitFixture f;
    ASSERT_TRUE(f.model.showRightSidebar());
    auto first = f.show();
    EXPECT_EQ(f.model.splitViewController.data()->parent(), first.get());
    EXPECT_TRUE(first->showInspector());
    EXPECT_FALSE(first->isInspectorCollapsed());
    EXPECT_GE(first->sizes()[0], MailSplitView::leftMinimumWidth);
    EXPECT_GE(first->sizes()[1], MailSplitView::rightMinimumWidth);

    // Hidden on this mail only: the next mail shows it again.
    first->toggleCustomInspector();
    EXPECT_FALSE(first->showInspector());
    EXPECT_TRUE(waitForCollapsed(*first, true));
    first.reset();
    EXPECT_TRUE(f.model.splitViewController.isNull());
    auto second = f.show();
    EXPECT_FALSE(second->isInspectorCollapsed());

    // Through the model (the toolbar): animated, and the next mail follows.
    f.model.toggleRightSidebar();
    EXPECT_FALSE(second->showInspector());
    EXPECT_FALSE(second->isInspectorCollapsed());  // still on its way
    EXPECT_TRUE(waitForCollapsed(*second, true));
    second.reset();
    auto third = f.show();
    EXPECT_FALSE(third->showInspector());
    EXPECT_TRUE(third->isInspectorCollapsed());
    f.model.toggleRightSidebar();
    EXPECT_TRUE(waitForCollapsed(*third, false));
    EXPECT_GE(third->sizes()[1], MailSplitView::rightMinimumWidth);
}

TEST(MailSplitViewTest, AnInspectorSwitchedOffStaysCollapsedThroughResizesAndDrags) {
    SplitFixture f;
    f.model.setShowRightSidebar(false);
    auto view = f.show();
    EXPECT_TRUE(view->isInspectorCollapsed());
    for (int width : {1400, 700, 1200}) {
        view->resize(width, 500);
        QCoreApplication::processEvents();
        EXPECT_TRUE(view->isInspectorCollapsed()) << width;
        EXPECT_FALSE(view->showInspector());
    }
    // A drag that uncovers it: collapsed again at once.
    view->moveDivider(600);
    EXPECT_TRUE(view->isInspectorCollapsed());
}

TEST(MailSplitViewTest, TheDividerPositionIsKeptForTheNextMail) {
    SplitFixture f;
    auto first = f.show();
    const int defaultLeft = first->sizes()[0];
    first->moveDivider(560);
    ASSERT_EQ(first->sizes()[0], 560);
    ASSERT_NE(defaultLeft, 560);
    first.reset();
    auto second = f.show();
    EXPECT_EQ(second->sizes()[0], 560);
    EXPECT_FALSE(second->isInspectorCollapsed());

    // Kept across restarts: the store is the defaults file.
    second.reset();
    platform::UserDefaults reread(f.defaults.filePath());
    EXPECT_TRUE(reread.data(MailSplitView::stateKey()).has_value());

    // The kept state of a hidden inspector does not win over the flag, nor a flag off over a kept shown one.
    f.model.setShowRightSidebar(false);
    auto hidden = f.show();
    EXPECT_TRUE(hidden->isInspectorCollapsed());
    f.model.setShowRightSidebar(true);
    hidden.reset();
    auto shown = f.show();
    EXPECT_FALSE(shown->isInspectorCollapsed());
    EXPECT_EQ(shown->sizes()[0], 560);

    // Unreadable kept data is ignored.
    f.defaults.set(MailSplitView::stateKey(), QByteArray("\x01garbage"));
    shown.reset();
    auto fresh = f.show();
    EXPECT_FALSE(fresh->isInspectorCollapsed());
    EXPECT_GE(fresh->sizes()[0], MailSplitView::leftMinimumWidth);
}

}  // namespace plix
