/*
 * Builds the Mail window's content and toolbar around the shared MailViewModel. The toolbar items
 * write the user's choices to the model and refill themselves when its signals arrive, so the
 * model holds the state and the widgets only mirror it. makeMailWindowContent() puts controller
 * and toolbar together, while installMailWindow() gives the app delegate a way to select a mail,
 * which waits if a reload is pending.
 */
#include "app/mail/views/window/MailViewController.h"

#include <QIcon>
#include <QSizePolicy>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <memory>
#include <utility>

#include "app/foundation/AppState.h"
#include "app/mail/PersistenceController.h"
#include "app/mail/MailViewModel.h"
#include "app/mail/views/MailToolbarControls.h"
#include "app/mail/views/MailView.h"
#include "app/services/ServiceViewModel.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/ShellWindows.h"
#include "app/sites/SiteServiceCategory.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {

// The pop-up is made without a parent; QToolBar::addWidget() takes it over when the toolbar is put
// together. Both actions stay children of this object.
MailToolbarItems::MailToolbarItems(MailViewModel& viewModel, std::function<void()> toggleSidebar,
                                   ServiceAlertPresenter presentAlert, QObject* parent)
    : QObject(parent),
      viewModel_(viewModel),
      presentAlert_(std::move(presentAlert)),
      sidebar_(new QAction(this)),
      delete_(new QAction(this)),
      mailboxPopUp_(new QComboBox) {
    sidebar_->setObjectName(mailToolbar::sidebarItem);
    sidebar_->setText(QStringLiteral("Mailboxes"));
    sidebar_->setToolTip(QStringLiteral("Show or Hide the Mailboxes"));
    sidebar_->setIcon(
        QIcon::fromTheme(QStringLiteral("sidebar-show"), QIcon::fromTheme(QStringLiteral("view-left-pane"))));
    // The callback is copied into the connection and may be empty, in which case the action does
    // nothing.
    connect(sidebar_, &QAction::triggered, this, [toggleSidebar] {
        if (toggleSidebar) toggleSidebar();
    });

    mailboxPopUp_->setObjectName(mailToolbar::mailboxItem);
    mailboxPopUp_->setToolTip(QStringLiteral("Mailbox"));
    mailboxPopUp_->setAccessibleName(QStringLiteral("Mailbox"));
    mailboxPopUp_->setMinimumWidth(120);
    mailboxPopUp_->setMaximumWidth(260);
    mailboxPopUp_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // activated comes only when the user picks an entry, so the clearing and refilling in
    // rebuildMailboxMenu() never writes a selection back to the model.
    connect(mailboxPopUp_, &QComboBox::activated, this, &MailToolbarItems::mailboxChanged);

    delete_->setObjectName(mailToolbar::deleteItem);
    delete_->setText(QStringLiteral("Delete Mailbox"));
    delete_->setToolTip(QStringLiteral("Delete Mailbox"));
    delete_->setIcon(QIcon::fromTheme(QStringLiteral("user-trash"), QIcon::fromTheme(QStringLiteral("edit-delete"))));
    connect(delete_, &QAction::triggered, this, &MailToolbarItems::deleteMailbox);

    // Fills the menu once directly, since the model may already have its mailboxes and send no
    // signal.
    rebuildMailboxMenu();
    // Queued, so that both published values are in place.
    for (auto signal : {&MailViewModel::uniqueMailboxesChanged, &MailViewModel::selectedMailboxChanged})
        connect(&viewModel_, signal, this, &MailToolbarItems::rebuildMailboxMenu, Qt::QueuedConnection);
}

void MailToolbarItems::rebuildMailboxMenu() {
    if (!mailboxPopUp_) return;
    const QStringList& mailboxes = viewModel_.uniqueMailboxes();
    mailboxPopUp_->clear();
    // The name is stored as item data as well, which is how mailboxChanged() tells a mailbox from
    // the placeholder.
    for (const QString& mailbox : mailboxes) mailboxPopUp_->addItem(mailbox, mailbox);
    if (mailboxes.isEmpty()) {
        // This entry carries no data, so choosing it would change nothing.
        mailboxPopUp_->addItem(QStringLiteral("No mailboxes"));
    } else if (const int index = int(mailboxes.indexOf(viewModel_.selectedMailbox())); index >= 0) {
        mailboxPopUp_->setCurrentIndex(index);
    }
    // Without mailboxes, the sidebar toggle goes grey together with the pop-up and the delete
    // action.
    const bool enabled = !mailboxes.isEmpty();
    mailboxPopUp_->setEnabled(enabled);
    sidebar_->setEnabled(enabled);
    delete_->setEnabled(enabled);
}

void MailToolbarItems::mailboxChanged(int index) {
    const QVariant mailbox = mailboxPopUp_->itemData(index);
    if (mailbox.typeId() != QMetaType::QString) return;
    viewModel_.setSelectedMailbox(mailbox.toString());
}

void MailToolbarItems::deleteMailbox() {
    // Read before the question is put, so the mailbox deleted is the one selected when the action
    // was triggered, whatever the model selects meanwhile.
    const QString mailbox = viewModel_.selectedMailbox();
    if (mailbox.isEmpty()) return;
    const int answer =
        presentAlert_({QStringLiteral("Delete Mailbox"),
                       QStringLiteral("Are you sure you want to delete this mailbox and all contained emails?"),
                       AlertStyle::warning,
                       {QStringLiteral("Delete"), QStringLiteral("Cancel")}});
    // The answer is compared with the position in the button list: 0 is "Delete", and any other
    // value leaves the mailbox alone.
    if (answer == 0) viewModel_.deleteMailbox(mailbox);
}

// The view gets the member presentAlert_, as the parameter has been moved from by then. Members
// initialise in order of declaration, so presentAlert_ must stay declared before view_.
MailViewController::MailViewController(MailViewModel& viewModel, ServiceAlertPresenter presentAlert, QWidget* parent)
    : QWidget(parent),
      viewModel_(viewModel),
      presentAlert_(std::move(presentAlert)),
      view_(new MailView(viewModel, detectInstalledRuntimes(), platform::UserDefaults::standard(), presentAlert_)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    setMinimumSize(600, 600);
    // window() is asked when the signal arrives, because the controller is placed in its window
    // only after construction.
    connect(view_, &MailView::closeRequested, this, [this] { window()->close(); });
}

MailViewController::~MailViewController() = default;

// Made on the first call, then the same set is returned. The items are children of the controller,
// so their callback into view_ does not outlive it.
MailToolbarItems* MailViewController::toolbarItems() {
    if (!toolbarItems_)
        toolbarItems_ = new MailToolbarItems(
            viewModel_, [this] { view_->toggleSidebar(); }, presentAlert_, this);
    return toolbarItems_;
}

// Runs at every show but keeps an existing selection; otherwise it picks the first listed mail.
// With an empty list, the model gets an empty id.
void MailViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (viewModel_.selectedMailID()) return;
    const auto first = viewModel_.listedMail(0);
    viewModel_.selectMail(first ? first->id.value_or(QString()) : QString());
}

// The controller is returned without a parent, so the caller has to place it; the toolbar already
// belongs to the window.
QWidget* makeMailWindowContent(ShellWindow& window, ServiceAlertPresenter presentAlert) {
    auto* controller = new MailViewController(MailViewModel::shared(), std::move(presentAlert));
    auto* toolbar = new QToolBar(&window);
    toolbar->setObjectName(mailToolbar::identifier);
    toolbar->setMovable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    MailToolbarItems* items = controller->toolbarItems();
    toolbar->addAction(items->sidebarItem());
    toolbar->addWidget(items->mailboxPopUp());
    toolbar->addAction(items->deleteItem());
    // An expanding blank widget takes up the spare width and pushes the controls added after it to
    // the right end.
    auto* space = new QWidget;
    space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(space);
    auto* controls = new ToolbarViewRight(MailViewModel::shared(), AppState::shared(), detectInstalledRuntimes());
    controls->setObjectName(QStringLiteral("Second"));
    toolbar->addWidget(controls);
    window.addToolBar(toolbar);
    return controller;
}

void selectMailInModel(MailViewModel& model, const QString& mailbox, const QString& mailId) {
    // Holds copies of both strings, since it may run after this function has returned. An empty
    // mailId selects just the mailbox.
    const auto select = [&model, mailbox, mailId] {
        model.setSelectedMailbox(mailbox);
        if (!mailId.isEmpty()) model.selectMail(mailId);
    };
    if (!model.reloadPending()) return select();
    // The reload ends with the mailboxes: the mail and its mailbox are known by then.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = QObject::connect(&model, &MailViewModel::uniqueMailboxesChanged, &model, [once, select] {
        // Disconnects before selecting, so that the request is carried out once and later mailbox
        // changes do not pull the selection back. Of two requests waiting on the same reload, the
        // later one runs last and wins.
        QObject::disconnect(*once);
        select();
    });
}

void installMailWindow(AppDelegate& delegate) {
    // Goes to the shared model directly, so the callback needs no Mail window to exist.
    delegate.selectMailInWindow = [](const QString& mailbox, const QString& mailId) {
        selectMailInModel(MailViewModel::shared(), mailbox, mailId);
    };
}

}  // namespace plix
