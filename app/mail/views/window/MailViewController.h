#pragma once
// The Mail window's content and its leading toolbar items: the sidebar toggle, the mailbox pop-up and the
// deletion of the chosen mailbox (asked first).
#include <QAction>
#include <QComboBox>
#include <QPointer>
#include <QWidget>

#include "app/services/ServiceViewModel.h"

namespace plix {

class MailView;
class MailViewModel;
class ShellWindow;

namespace mailToolbar {
inline const QString identifier = QStringLiteral("MailToolbar");
inline const QString sidebarItem = QStringLiteral("MailSidebar");
inline const QString mailboxItem = QStringLiteral("MailMailbox");
inline const QString deleteItem = QStringLiteral("MailDeleteMailbox");
}  // namespace mailToolbar

class MailToolbarItems : public QObject {
    Q_OBJECT
public:
    // toggleSidebar runs the sidebar item; presentAlert asks before a mailbox is deleted.
    MailToolbarItems(MailViewModel& viewModel, std::function<void()> toggleSidebar, ServiceAlertPresenter presentAlert,
                     QObject* parent = nullptr);

    QAction* sidebarItem() const { return sidebar_; }
    QComboBox* mailboxPopUp() const { return mailboxPopUp_; }
    QAction* deleteItem() const { return delete_; }

    // Asks, then deletes every mail of the chosen mailbox.
    void deleteMailbox();

private:
    void rebuildMailboxMenu();
    void mailboxChanged(int index);

    MailViewModel& viewModel_;
    ServiceAlertPresenter presentAlert_;
    QAction *sidebar_, *delete_;
    QPointer<QComboBox> mailboxPopUp_;
};

class MailViewController : public QWidget {
    Q_OBJECT
public:
    // The toolbar and the mail's views alert through presentAlert.
    MailViewController(MailViewModel& viewModel, ServiceAlertPresenter presentAlert, QWidget* parent = nullptr);
    ~MailViewController() override;

    MailView* mailView() const { return view_; }
    // Made on first use.
    MailToolbarItems* toolbarItems();

protected:
    // Each time the window comes on screen: with no selection asked for yet, the newest mail of the mailbox.
    void showEvent(QShowEvent* event) override;

private:
    MailViewModel& viewModel_;
    ServiceAlertPresenter presentAlert_;
    MailView* view_;
    MailToolbarItems* toolbarItems_ = nullptr;
};

// The Mail window's content with its "MailToolbar": sidebar, mailbox, delete, a space, the trailing controls.
QWidget* makeMailWindowContent(ShellWindow& window, ServiceAlertPresenter presentAlert);

// The mailbox of a new or clicked mail and, for a non-empty id, the mail itself. A mail stored a moment ago is
// selected once the model's pending reload has fetched it.
void selectMailInModel(MailViewModel& model, const QString& mailbox, const QString& mailId);

class AppDelegate;
// The selections the shell asks of the Mail window, on the shared model (its content is makeMailWindowContent).
void installMailWindow(AppDelegate& delegate);

}  // namespace plix
