/*
 * Turns a chosen folder into the wizard's link settings. A show that the program itself causes
 * clears the former path and opens the chooser on the next event loop turn; the answer either
 * leaves link mode or fills the wizard's name, path and PHP version. The wizard owns those values:
 * edits in the form go to it, and its change signals come back to refresh(), which redraws the
 * whole page. A counter and guarded pointers drop an answer that arrives after a newer opening, or
 * after the page or the wizard is gone.
 */
#include "app/newsite/views/LinkProjectView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QShowEvent>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "app/foundation/Analytics.h"
#include "app/php/records/PhpVersion.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "app/newsite/WizardViewModel.h"
#include "app/newsite/views/WizardStyle.h"
#include "app/sites/Sites.h"

namespace plix {

LinkProjectView::FolderChooser LinkProjectView::systemFolderChooser() {
    return [](QWidget* parent, std::function<void(const FolderChoice&)> answer) {
        // The dialog belongs to the top-level window rather than to the page, so it can outlive
        // the page; it deletes itself on closing.
        auto* dialog = new QFileDialog(parent ? parent->window() : nullptr);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowTitle(chooserMessage);
        dialog->setFileMode(QFileDialog::Directory);
        // Read-only: no button that makes folders.
        dialog->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly | QFileDialog::DontUseNativeDialog);
        dialog->setLabelText(QFileDialog::Accept, chooserButton);
        dialog->setDirectory(QDir::homePath());
        dialog->resize(760, 480);
        // The dialog's buttons keep the width of their first label otherwise, and gain an icon later.
        if (auto* buttons = dialog->findChild<QDialogButtonBox*>()) {
            // The widest button sets the minimum: a text 90 wide with a 16 pixel icon asks for 90
            // + 16 + 36 = 142.
            int width = 0;
            for (QAbstractButton* button : buttons->buttons())
                width = std::max(
                    width, button->fontMetrics().horizontalAdvance(button->text()) + button->iconSize().width() + 36);
            buttons->setMinimumWidth(width);
        }
        // This signal comes for accepting and for cancelling alike, so a cancel is answered too,
        // with confirmed false and no folder.
        QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer](int result) {
            FolderChoice choice;
            choice.confirmed = result == QDialog::Accepted;
            if (choice.confirmed && !dialog->selectedUrls().isEmpty()) choice.folder = dialog->selectedUrls().first();
            answer(choice);
        });
        dialog->open();
    };
}

// alive_ watches the same wizard that wizard_ refers to. A reference cannot tell that its object
// is gone, so deferred code tests alive_ before it uses wizard_.
LinkProjectView::LinkProjectView(WizardViewModel& wizard, FolderChooser chooser, QWidget* parent)
    : QWidget(parent), wizard_(wizard), alive_(&wizard), chooser_(std::move(chooser)) {
    // The pages must be added in the order waiting, no folder, form, because refresh() picks them
    // by the indexes 0, 1 and 2.
    states_ = new QStackedLayout(this);

    auto* waiting = new QWidget;
    auto* waitingLayout = new QVBoxLayout(waiting);
    QProgressBar* spinner = makeBusyIndicator();
    waitingLayout->addStretch(1);
    waitingLayout->addWidget(spinner, 0, Qt::AlignHCenter);
    waitingLayout->addStretch(1);
    states_->addWidget(waiting);

    auto* none = new QLabel(QStringLiteral("No folder selected."));
    none->setAlignment(Qt::AlignCenter);
    states_->addWidget(none);

    auto* formPage = new QWidget;
    auto* pageLayout = new QVBoxLayout(formPage);
    auto* column = new QWidget;
    column->setMaximumWidth(440);
    auto* form = new QFormLayout(column);
    form->setVerticalSpacing(10);
    path_ = new QLineEdit;
    path_->setPlaceholderText(QStringLiteral("-"));
    path_->setReadOnly(true);
    path_->setEnabled(false);
    path_->setAccessibleName(QStringLiteral("Project Path"));
    form->addRow(QStringLiteral("Project Path:"), path_);
    name_ = new QLineEdit;
    name_->setPlaceholderText(QStringLiteral("What is the name of your project?"));
    name_->setAccessibleName(QStringLiteral("Project Name"));
    form->addRow(QStringLiteral("Project Name:"), name_);
    footer_ = new QLabel;
    footer_->setTextFormat(Qt::MarkdownText);
    makeCaption(footer_);
    makeSecondary(footer_);
    form->addRow(QString(), footer_);
    php_ = new QComboBox;
    php_->setAccessibleName(QStringLiteral("PHP Version"));
    form->addRow(QStringLiteral("PHP Version:"), php_);
    https_ = new QCheckBox;
    https_->setAccessibleName(QStringLiteral("HTTPS"));
    form->addRow(QStringLiteral("HTTPS:"), https_);
    pageLayout->addStretch(1);
    pageLayout->addWidget(column, 0, Qt::AlignHCenter);
    pageLayout->addStretch(1);
    states_->addWidget(formPage);

    // textEdited comes from typing alone, not from setText(), so refresh() can write the field
    // without calling the wizard again.
    connect(name_, &QLineEdit::textEdited, &wizard_, &WizardViewModel::setName);
    connect(php_, &QComboBox::activated, this,
            [this](int index) { wizard_.setLinkedPHPVersion(php_->itemData(index).toString()); });
    connect(https_, &QCheckBox::toggled, &wizard_, &WizardViewModel::setLinkedSecure);
    connect(&wizard_, &WizardViewModel::nameChanged, this, &LinkProjectView::refresh);
    connect(&wizard_, &WizardViewModel::linkedPathChanged, this, &LinkProjectView::refresh);
    connect(&wizard_, &WizardViewModel::linkedPHPVersionChanged, this, &LinkProjectView::refresh);
    connect(&wizard_, &WizardViewModel::linkedSecureChanged, this, &LinkProjectView::refresh);
    refresh();
}

void LinkProjectView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, for instance when a minimised window
    // returns; it must not throw away the folder already chosen.
    if (event->spontaneous() || !alive_) return;
    selectedFolder_ = false;
    wizard_.setLinkedPath(std::nullopt);
    refresh();
    // If the page is hidden and shown again before the timer fires, the first timer holds 1 while
    // opening_ is 2, so just the second one opens a chooser.
    const quint64 opening = ++opening_;
    // On the next turn, so that the pane is on screen under the chooser.
    QTimer::singleShot(0, this, [this, opening] {
        if (opening != opening_ || !alive_) return;
        const QPointer<LinkProjectView> self(this);
        chooser_(this, [self, opening](const FolderChoice& choice) {
            if (self && opening == self->opening_ && self->alive_) self->chosen(choice);
        });
    });
}

void LinkProjectView::chosen(const FolderChoice& choice) {
    if (!choice.confirmed) {
        site_.reset();
        wizard_.setLinkProject(false);
        return;
    }
    site_ = choice.folder;
    if (site_) {
        const QString path = site_->toLocalFile();
        // A folder /home/me/shop proposes the name "shop", which the user can still change in the
        // form.
        wizard_.setName(QFileInfo(path).fileName());
        wizard_.setLinkedPath(path);
        wizard_.setLinkedPHPVersion(Sites::suggestedPhpVersion(path));
    }
    // Set even when no folder came with the answer, so that the page says so instead of spinning
    // on.
    selectedFolder_ = true;
    AnalyticsClient::shared().capture(QStringLiteral("wizard_link_project_select_folder"));
    refresh();
}

int LinkProjectView::shownState() const { return states_->currentIndex(); }

void LinkProjectView::refresh() {
    states_->setCurrentIndex(!selectedFolder_ ? 0 : !site_ ? 1 : 2);
    path_->setText(site_ ? site_->toLocalFile() : QString());
    // Writing the text only when it differs keeps the caret in place while the user types in the
    // middle of the name.
    if (name_->text() != wizard_.name()) name_->setText(wizard_.name());
    const QString slug = makeSiteSlug(wizard_.name());
    footer_->setVisible(!slug.isEmpty());
    // The address shows in code style; the slug holds only letters, digits, "-" and ".".
    footer_->setText(QStringLiteral("The project will be available as `") + slug + QStringLiteral(".test`"));

    const QSignalBlocker blockPicker(php_);
    php_->clear();
    for (const PhpVersion* version : RuntimeCatalogue::phpVersions())
        if (version->isInstalled()) php_->addItem(version->version(), version->version());
    // findData() gives -1 when the wizard's version is not installed, which leaves the picker
    // without a selection.
    php_->setCurrentIndex(php_->findData(wizard_.linkedPHPVersion()));
    // setChecked() emits toggled, which is connected to the wizard; the blocker keeps a redraw
    // from being taken for a user's change.
    const QSignalBlocker blockSwitch(https_);
    https_->setChecked(wizard_.linkedSecure());
}

}  // namespace plix
