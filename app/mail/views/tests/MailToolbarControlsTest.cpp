// The Mail window's trailing toolbar controls: which show when, what a copy puts on the clipboard and for how long
// it says so, pinning the Mail window, and the inspector toggle.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "app/foundation/AppState.h"
#include "app/foundation/tests/SharedStateForTests.h"
#include "app/mail/PersistenceController.h"
#include "app/mail/MailEnvSnippet.h"
#include "app/mail/MailViewModel.h"
#include "app/mail/views/MailToolbarControls.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {
namespace {

// One context serves the whole process, so a mail saved here outlives its test unless the test
// deletes it and saves again.
platform::store::Context& store() { return PersistenceController::shared().container.viewContext(); }

// Members are built in declaration order and destroyed in reverse: the defaults file needs the
// folder, and the app state needs the defaults. The rollback in the constructor body runs after
// the model has been built on the same context.
struct ToolbarFixture {
    QTemporaryDir folder;
    platform::UserDefaults defaults{folder.filePath(QStringLiteral("defaults.plist"))};
    AppState appState{defaults, plix::testing::sharedStateLinks().links()};
    MailViewModel model{store()};
    // Earlier tests of this binary leave unsaved objects in the view context; they are not this test's to save.
    ToolbarFixture() { store().rollback(); }
};

}  // namespace

TEST(MailToolbarControlsTest, ControlsShowWithMailboxesAndASelection) {
    ToolbarFixture f;
    ToolbarViewRight toolbar(f.model, f.appState, {SiteEnvDialect::quandor});
    // isHidden() reads the button's own hide flag, so it tells the buttons apart although the
    // toolbar is never shown; isVisible() would be false for all three.
    EXPECT_TRUE(toolbar.copyButton()->isHidden());
    EXPECT_FALSE(toolbar.pinButton()->isHidden());
    EXPECT_TRUE(toolbar.inspectorButton()->isHidden());

    auto mail = store().insert<CDMail>();
    mail->setId(QStringLiteral("id_t"));
    mail->setMailbox(QStringLiteral("inbox"));
    ASSERT_TRUE(store().save());
    // The model takes up the saved mailbox through the event loop, so the copy button can be
    // checked only after this wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.model.uniqueMailboxes().isEmpty(); }, 5000));
    EXPECT_FALSE(toolbar.copyButton()->isHidden());
    EXPECT_TRUE(toolbar.inspectorButton()->isHidden());

    f.model.setSelectedMail(mail);
    EXPECT_FALSE(toolbar.inspectorButton()->isHidden());
    // The click is compared with the value before it, so the test does not depend on how the flag
    // starts.
    const bool before = f.model.showRightSidebar();
    toolbar.inspectorButton()->click();
    EXPECT_EQ(f.model.showRightSidebar(), !before);

    // Deleted and saved, or the mailbox would still be in the shared context when a later test
    // expects none.
    store().deleteObject(mail);
    ASSERT_TRUE(store().save());
}

TEST(MailToolbarControlsTest, CopyPutsTheLinesOnTheClipboardAndSaysSoForAWhile) {
    ToolbarFixture f;
    // With a single dialect the button has no menu and a click copies at once; with two, as below,
    // each dialect gets a menu entry.
    ToolbarViewRight single(f.model, f.appState, {SiteEnvDialect::quandor});
    EXPECT_EQ(single.copyButton()->menu(), nullptr);
    EXPECT_EQ(single.copyButton()->toolTip(), QStringLiteral("Copy mail .env settings"));
    single.copyButton()->click();
    const QString php = mailEnvSnippet(SiteEnvDialect::quandor, true);
    EXPECT_TRUE(php.endsWith(QLatin1Char('\n')));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), php);
    EXPECT_TRUE(single.copiedMailEnv());
    EXPECT_EQ(single.copyButton()->toolTip(), QStringLiteral("Copied mail .env settings"));
    EXPECT_EQ(single.copyButton()->accessibleName(), QStringLiteral("Copied mail .env settings"));
    // The copied state ends without another click; the wait keeps the event loop running and
    // allows it five seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !single.copiedMailEnv(); }, 5000));
    EXPECT_EQ(single.copyButton()->toolTip(), QStringLiteral("Copy mail .env settings"));

    ToolbarViewRight menu(f.model, f.appState, {SiteEnvDialect::quandor, SiteEnvDialect::quandorGo});
    ASSERT_NE(menu.copyButton()->menu(), nullptr);
    const auto entries = menu.copyButton()->menu()->actions();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0]->text(), QStringLiteral("Copy for PHP"));
    EXPECT_EQ(entries[1]->text(), QStringLiteral("Copy for Go"));
    // Triggers the action directly, without opening the menu.
    entries[1]->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), mailEnvSnippet(SiteEnvDialect::quandorGo, true));
    // The clipboard still held the first copy, so the check above would prove nothing if both
    // dialects gave the same text.
    EXPECT_NE(QGuiApplication::clipboard()->text(), php);
    EXPECT_TRUE(menu.copiedMailEnv());
}

TEST(MailToolbarControlsTest, PinningKeepsTheMailWindowOnTop) {
    ToolbarFixture f;
    QWidget mails;
    // The toolbar is handed neither window. Both are plain widgets that differ in their object
    // name, and just this one may take the flag.
    mails.setObjectName(QStringLiteral("Mails"));
    mails.show();
    QWidget other;
    other.setObjectName(QStringLiteral("Logs"));
    other.show();
    ToolbarViewRight toolbar(f.model, f.appState, {SiteEnvDialect::quandor});
    EXPECT_EQ(toolbar.pinButton()->toolTip(), QStringLiteral("Keep on top"));

    toolbar.pinButton()->click();
    EXPECT_TRUE(f.appState.keepMailsOnTop());
    EXPECT_EQ(toolbar.pinButton()->toolTip(), QStringLiteral("Unpin"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return mails.windowFlags().testFlag(Qt::WindowStaysOnTopHint); }, 5000));
    // Qt hides a visible window when its flags are changed through setWindowFlags(), so this
    // checks that pinning leaves it on screen.
    EXPECT_TRUE(mails.isVisible());
    EXPECT_FALSE(other.windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    toolbar.pinButton()->click();
    EXPECT_FALSE(f.appState.keepMailsOnTop());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !mails.windowFlags().testFlag(Qt::WindowStaysOnTopHint); }, 5000));
    EXPECT_TRUE(mails.isVisible());
}

}  // namespace plix
