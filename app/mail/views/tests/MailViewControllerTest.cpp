// The Mail window's controller and leading toolbar items: the mailbox pop-up follows the model, choosing and
// deleting a mailbox (asked first), and the first selection when the window comes on screen.
#include <gtest/gtest.h>

#include <algorithm>

#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <QToolBar>

#include "app/api/InternalAPIServer.h"
#include "app/mail/PersistenceController.h"
#include "app/mail/MailViewModel.h"
#include "app/mail/views/web/MailContentView.h"
#include "app/mail/views/tests/WebEngineReady.h"
#include "app/mail/views/window/MailViewController.h"
#include "app/services/ServiceViewModel.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/tests/StandInWindowContents.h"
#include "app/shell/ShellWindows.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {
namespace {

// The views under test ask nothing here: an alert is a fault.
int unexpectedAlert(const ServiceAlert& alert) {
    ADD_FAILURE() << "unexpected alert: " << alert.messageText.toStdString();
    return int(alert.buttons.size()) - 1;
}

platform::store::Context& store() { return PersistenceController::shared().container.viewContext(); }

void storeMail(const QString& id, const QString& mailbox, int minute) {
    auto mail = store().insert<CDMail>();
    mail->setId(id);
    mail->setMailbox(mailbox);
    mail->setDate(QDateTime(QDate(2025, 3, 1), QTime(12, 0), QTimeZone::utc()).addSecs(60 * minute));
    ASSERT_TRUE(store().save());
}

QStringList popUpTitles(QComboBox* popUp) {
    QStringList titles;
    for (int i = 0; i < popUp->count(); ++i) titles << popUp->itemText(i);
    return titles;
}

}  // namespace

TEST(MailViewControllerTest, MailboxItemsFollowTheModelAndDeletingAsksFirst) {
    MailViewModel model(store());
    QList<ServiceAlert> asked;
    int answer = 1;
    MailToolbarItems items(model, {}, [&](const ServiceAlert& alert) {
        asked.append(alert);
        return answer;
    });
    auto* popUp = items.mailboxPopUp();
    EXPECT_EQ(popUpTitles(popUp), QStringList{QStringLiteral("No mailboxes")});
    EXPECT_FALSE(popUp->isEnabled());
    EXPECT_FALSE(items.sidebarItem()->isEnabled());
    EXPECT_FALSE(items.deleteItem()->isEnabled());

    storeMail("id_a1", "alpha", 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return popUp->isEnabled(); }, 5000));
    EXPECT_EQ(popUpTitles(popUp), QStringList{QStringLiteral("alpha")});
    EXPECT_EQ(popUp->currentText(), model.selectedMailbox());
    EXPECT_TRUE(items.sidebarItem()->isEnabled());
    EXPECT_TRUE(items.deleteItem()->isEnabled());

    storeMail("id_b1", "beta", 2);
    storeMail("id_b2", "beta", 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return popUp->count() == 2; }, 5000));
    const int beta = popUp->findText(QStringLiteral("beta"));
    ASSERT_GE(beta, 0);
    popUp->setCurrentIndex(beta);
    emit popUp->activated(beta);
    EXPECT_EQ(model.selectedMailbox(), QStringLiteral("beta"));

    // Cancel keeps every mail; Delete takes the mailbox.
    items.deleteItem()->trigger();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].messageText, QStringLiteral("Delete Mailbox"));
    EXPECT_EQ(asked[0].informativeText,
              QStringLiteral("Are you sure you want to delete this mailbox and all contained emails?"));
    EXPECT_EQ(asked[0].buttons, (QStringList{"Delete", "Cancel"}));
    QCoreApplication::processEvents();
    EXPECT_EQ(store().fetch<CDMail>(CDMail::fetchRequest()).value().size(), 3);
    answer = 0;
    items.deleteItem()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return popUpTitles(popUp) == QStringList{QStringLiteral("alpha")}; }, 5000));
    EXPECT_EQ(store().fetch<CDMail>(CDMail::fetchRequest()).value().size(), 1);

    model.deleteMailbox(QStringLiteral("alpha"));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return popUpTitles(popUp) == QStringList{QStringLiteral("No mailboxes")}; }, 5000));
    EXPECT_FALSE(items.deleteItem()->isEnabled());
}

TEST(MailViewControllerTest, ComingOnScreenSelectsTheNewestMailOnce) {
    ASSERT_TRUE(webEngineReady);
    {
        // No mail stored: the selection is asked for with nothing, so it is not asked again.
        MailViewModel model(store());
        MailViewController controller(model, unexpectedAlert);
        controller.show();
        ASSERT_TRUE(model.selectedMailID().has_value());
        EXPECT_EQ(*model.selectedMailID(), QString());
    }
    storeMail("id_1", "inbox", 1);
    storeMail("id_3", "inbox", 3);
    storeMail("id_2", "inbox", 2);
    MailViewModel model(store());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.selectedMailbox() == QStringLiteral("inbox"); }, 5000));
    MailViewController controller(model, unexpectedAlert);
    controller.show();
    ASSERT_TRUE(model.selectedMail());
    EXPECT_EQ(model.selectedMail()->id(), QStringLiteral("id_3"));
    model.selectMail(QStringLiteral("id_1"));
    controller.hide();
    controller.show();
    EXPECT_EQ(model.selectedMail()->id(), QStringLiteral("id_1"));
    model.deleteMailbox(QStringLiteral("inbox"));
}

TEST(MailViewControllerTest, TheWindowsToolbarHoldsItsItemsInOrder) {
    QTemporaryDir folder;
    platform::UserDefaults defaults(folder.filePath(QStringLiteral("d.plist")));
    ShellWindow window(windowSpecs::mails(), defaults,
                       [](ShellWindow& shell) { return makeMailWindowContent(shell, unexpectedAlert); });
    auto* toolbar = window.findChild<QToolBar*>(mailToolbar::identifier);
    ASSERT_NE(toolbar, nullptr);
    EXPECT_EQ(toolbar->toolButtonStyle(), Qt::ToolButtonIconOnly);
    QStringList names;
    for (QAction* action : toolbar->actions()) {
        QWidget* widget = toolbar->widgetForAction(action);
        names << (action->objectName().isEmpty() && widget ? widget->objectName() : action->objectName());
    }
    ASSERT_EQ(names.size(), 5);
    EXPECT_EQ(names[0], mailToolbar::sidebarItem);
    EXPECT_EQ(names[1], mailToolbar::mailboxItem);
    EXPECT_EQ(names[2], mailToolbar::deleteItem);
    EXPECT_EQ(names[4], QStringLiteral("Second"));
}

// The shell's road to a mail: a mail stored while the Mail window is open shows in its list and selects nothing
// (a burst would otherwise load every body in turn); a click on a notice opens the window on its mail. A mail
// stored a moment ago waits for the model's reload instead of selecting nothing.
TEST(MailViewControllerTest, NewMailOnlyJoinsTheListAndANoticeClickOpensTheWindowOnIt) {
    ASSERT_TRUE(webEngineReady);
    QTemporaryDir folder;
    platform::UserDefaults defaults(folder.filePath(QStringLiteral("d.plist")));
    AppDelegate::WindowContents contents = plix::testing::standInWindowContents();
    contents.mails = [](ShellWindow& shell) { return makeMailWindowContent(shell, unexpectedAlert); };
    plix::testing::StandInCollaborators collaborators;
    AppDelegate delegate(defaults, {}, contents, collaborators.collaborators());
    installMailWindow(delegate);
    MailViewModel& model = MailViewModel::shared();
    const auto notice = [](const QString& mailbox, const QString& id) {
        emit plix::testing::standInInternalApi().mailReceived({{"mailbox", mailbox}, {"mailId", id}});
    };
    const auto selectedId = [&] { return model.selectedMail() ? model.selectedMail()->id().value_or("") : QString(); };
    const auto listed = [&](const QString& id) {
        for (qint64 i = 0; i < model.fetchedMailCount(); ++i)
            if (const auto mail = model.fetchedMail(i); mail && mail->id() == id) return true;
        return false;
    };

    storeMail("id_road_1", "road-a", 10);
    notice("road-a", "id_road_1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed("id_road_1") && !model.reloadPending(); }, 5000));
    EXPECT_EQ(delegate.mailWindow(), nullptr) << "a notice does not open the window";

    delegate.showMails();
    ASSERT_TRUE(delegate.mailWindow()->isVisible());
    const QString shown = selectedId();
    storeMail("id_road_2", "road-b", 11);
    notice("road-b", "id_road_2");
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed("id_road_2") && !model.reloadPending(); }, 5000));
    // A later reload, so that any work the notice had queued has run by then.
    storeMail("id_road_2b", "road-c", 12);
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed("id_road_2b") && !model.reloadPending(); }, 5000));
    EXPECT_EQ(selectedId(), shown);
    EXPECT_NE(model.selectedMailbox(), "road-b");

    // Straight after the store: the model's reload has not fetched the mail yet.
    storeMail("id_road_3", "road-b", 12);
    ASSERT_TRUE(model.reloadPending());
    selectMailInModel(model, "road-b", "id_road_3");
    ASSERT_TRUE(QTest::qWaitFor([&] { return selectedId() == "id_road_3"; }, 5000));

    // A click on a notice, with the window closed: the window opens on that mail. An empty id selects the mailbox only.
    delegate.mailWindow()->close();
    ASSERT_FALSE(delegate.mailWindow()->isVisible());
    delegate.handleNotification("MailNotificationClicked", {},
                                QVariantMap{{"mailbox", "road-a"}, {"mailId", "id_road_1"}});
    EXPECT_TRUE(delegate.mailWindow()->isVisible());
    EXPECT_EQ(model.selectedMailbox(), "road-a");
    EXPECT_EQ(selectedId(), "id_road_1");
    delegate.handleNotification("MailNotificationClicked", {}, QVariantMap{{"mailbox", "road-b"}, {"mailId", ""}});
    EXPECT_EQ(model.selectedMailbox(), "road-b");
    EXPECT_EQ(selectedId(), "id_road_1");
    delegate.handleNotification("MailNotificationClicked", {}, QVariantMap{{"mailbox", "road-a"}});
    EXPECT_EQ(model.selectedMailbox(), "road-b") << "without an id text nothing happens";

    delegate.mailWindow()->close();
    for (const QString mailbox : {"road-a", "road-b", "road-c"}) model.deleteMailbox(mailbox);
}

}  // namespace plix
