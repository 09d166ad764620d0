/*
 * Keeps three tool buttons in step with the mail model, the app state and the copied_ flag.
 * refresh() recomputes their look from these and runs after each signal connected here. The pin
 * button only changes the app state, whose change signal then redraws the button and moves the
 * window through setMailWindowLevel(); copying sets copied_ directly and lets a timer take it
 * back.
 */
#include "app/mail/views/MailToolbarControls.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QIcon>
#include <QMenu>
#include <QMimeData>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

#include "app/foundation/AppState.h"
#include "app/mail/MailEnvSnippet.h"
#include "app/mail/MailViewModel.h"
#include "app/services/views/ServiceEnvironmentSection.h"

namespace plix {

namespace {

// The desktop theme's icon for what the symbol shows, else the style's.
QIcon symbol(const QString& themeName, QStyle::StandardPixmap fallback) {
    return QIcon::fromTheme(themeName, QApplication::style()->standardIcon(fallback));
}

}  // namespace

void setMailWindowLevel(bool pinned) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() != QLatin1String("Mails")) continue;
        // Read before the flag changes, because afterwards it would be false; a window that was
        // hidden stays hidden.
        const bool visible = window->isVisible();
        window->setWindowFlag(Qt::WindowStaysOnTopHint, pinned);
        // Changing the flags hides the window.
        if (visible) window->show();
        // Only the first window with that object name is changed.
        return;
    }
}

ToolbarViewRight::ToolbarViewRight(MailViewModel& viewModel, AppState& appState, QList<SiteEnvDialect> runtimes,
                                   QWidget* parent)
    : QWidget(parent),
      viewModel_(viewModel),
      appState_(appState),
      runtimes_(std::move(runtimes)),
      copy_(new QToolButton),
      pin_(new QToolButton),
      inspector_(new QToolButton) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    for (auto* button : {copy_, pin_, inspector_}) {
        button->setAutoRaise(true);
        button->setIconSize(QSize(20, 20));
        row->addWidget(button, 0, Qt::AlignVCenter);
    }
    // With fewer than two runtimes there is nothing to choose, so a plain click copies the quandor
    // lines.
    if (runtimes_.size() < 2) {
        connect(copy_, &QToolButton::clicked, this, [this] { copyMailEnv(SiteEnvDialect::quandor); });
    } else {
        auto* menu = new QMenu(copy_);
        for (SiteEnvDialect runtime : runtimes_)
            menu->addAction(QStringLiteral("Copy for ") + runtimeName(runtime), this,
                            [this, runtime] { copyMailEnv(runtime); });
        copy_->setMenu(menu);
        // A press opens the menu at once, so in this branch copying starts from its actions and no
        // clicked handler is connected.
        copy_->setPopupMode(QToolButton::InstantPopup);
    }
    connect(pin_, &QToolButton::clicked, this, [this] { appState_.setKeepMailsOnTop(!appState_.keepMailsOnTop()); });
    inspector_->setIcon(symbol(QStringLiteral("view-right-pane"), QStyle::SP_FileDialogDetailedView));
    inspector_->setAccessibleName(QStringLiteral("sidebar.right"));
    connect(inspector_, &QToolButton::clicked, &viewModel_, &MailViewModel::toggleRightSidebar);

    connect(&appState_, &AppState::keepMailsOnTopChanged, this, [this](bool value) {
        refresh();
        // Put off until control is back in the event loop, so the window is not hidden and shown
        // again inside the click that caused it. With this as context, the call is dropped if the
        // toolbar is destroyed first.
        QTimer::singleShot(0, this, [value] { setMailWindowLevel(value); });
    });
    connect(&viewModel_, &MailViewModel::uniqueMailboxesChanged, this, &ToolbarViewRight::refresh);
    connect(&viewModel_, &MailViewModel::selectedMailChanged, this, &ToolbarViewRight::refresh);
    // Comes after the layout has made this widget the buttons' parent: setVisible(true) on a
    // button without a parent would open it as a window.
    refresh();
}

void ToolbarViewRight::copyMailEnv(SiteEnvDialect runtime) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(mailEnvSnippet(runtime, true));
    copied_ = true;
    refresh();
    // Each copy resets the flag 1.5 s after itself.
    QTimer::singleShot(copiedResetMs, this, [this] {
        // Timers are not restarted: after copies at 0 s and 1 s the button changes back at 1.5 s,
        // and the second timer finds nothing left to change.
        copied_ = false;
        refresh();
    });
}

void ToolbarViewRight::refresh() {
    copy_->setVisible(!viewModel_.uniqueMailboxes().isEmpty());
    copy_->setIcon(copied_ ? symbol(QStringLiteral("object-select"), QStyle::SP_DialogApplyButton)
                           : symbol(QStringLiteral("edit-copy"), QStyle::SP_FileIcon));
    const QString copyText =
        copied_ ? QStringLiteral("Copied mail .env settings") : QStringLiteral("Copy mail .env settings");
    copy_->setToolTip(copyText);
    copy_->setAccessibleName(copyText);

    const bool pinned = appState_.keepMailsOnTop();
    // The icon and tool tip show what a click will do, the accessible name the present state.
    pin_->setIcon(pinned ? symbol(QStringLiteral("window-unpin"), QStyle::SP_TitleBarUnshadeButton)
                         : symbol(QStringLiteral("window-pin"), QStyle::SP_TitleBarShadeButton));
    pin_->setAccessibleName(pinned ? QStringLiteral("pin.fill") : QStringLiteral("pin"));
    pin_->setToolTip(pinned ? QStringLiteral("Unpin") : QStringLiteral("Keep on top"));

    inspector_->setVisible(viewModel_.selectedMail() != nullptr);
}

}  // namespace plix
