/*
 * Switches between an intro page and a browser of list and detail, driven by the mail model's
 * signals. refresh() picks the page from the mailboxes, fillList() settles the scroll position
 * after the list has changed, and showSelection() copies the model's selection into the list and
 * chooses what the detail column holds. A click in the list goes the other way, into the model,
 * and applyingSelection_ stops the two directions from feeding each other. A timer that runs while
 * the view is shown keeps the note about mail ports current.
 */
#include "app/mail/views/MailView.h"

#include <QDesktopServices>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QListView>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QSplitter>
#include <QStackedWidget>
#include <QGuiApplication>
#include <QUrl>
#include <QVBoxLayout>

#include <utility>

#include "app/mail/PersistenceController.h"
#include "app/mail/MailEnvSnippet.h"
#include "app/mail/MailViewModel.h"
#include "app/mail/views/MailLabels.h"
#include "app/mail/views/MailSplitView.h"
#include "app/services/OwnPorts.h"
#include "app/services/views/ServiceEnvironmentSection.h"
#include "app/services/views/ServiceViewSettings.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {

namespace {

// The appearance as the palette gives it: a dark window colour is the dark appearance.
bool darkAppearance() { return QGuiApplication::palette().color(QPalette::Window).lightness() < 128; }

QColor pageBackground() { return darkAppearance() ? QColor::fromRgbF(0.15f, 0.15f, 0.15f) : QColor(Qt::white); }

// A pointSize of 0 or less keeps the default size. Plain text format makes any markup in the
// content appear as typed.
QLabel* text(const QString& content, double pointSize = 0, int weight = QFont::Normal) {
    auto* label = new QLabel(content);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    if (pointSize > 0) font.setPointSizeF(pointSize);
    font.setWeight(QFont::Weight(weight));
    label->setFont(font);
    return label;
}

void fill(QWidget* widget, const QColor& colour) {
    // A plain child widget does not paint its own Window colour unless this is on.
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
}

}  // namespace

// A page address of its own is used whole, without the documentation path. StrictMode turns a
// malformed address into an invalid URL, which the callers test before opening it.
QUrl mailDocumentationURL(platform::UserDefaults& defaults) {
    if (const std::optional<QString> page = defaults.string(mailDocumentationDefaultsKey))
        return QUrl(*page, QUrl::StrictMode);
    QString site = defaults.string(serviceDocumentationDefaultsKey).value_or(defaultDocumentationAddress);
    while (site.endsWith(u'/')) site.chop(1);
    // The path brings its own leading slash, so the trimming above leaves exactly one between site
    // and path, even for a site ending in two.
    return QUrl(site + mailDocumentationPath, QUrl::StrictMode);
}

MailView::MailView(MailViewModel& viewModel, QList<SiteEnvDialect> runtimes, platform::UserDefaults& defaults,
                   ServiceAlertPresenter presentAlert, QWidget* parent)
    : QWidget(parent),
      viewModel_(viewModel),
      runtimes_(std::move(runtimes)),
      defaults_(defaults),
      presentAlert_(std::move(presentAlert)),
      pages_(new QStackedWidget) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Beside another account's Plix, which settings reach this one's mail; looked at again while the window shows,
    // so that the note goes once that account's listener has.
    portsNote_ = text(QString(), 12);
    portsNote_->setObjectName(QStringLiteral("MailPortsNote"));
    portsNote_->setWordWrap(true);
    portsNote_->setContentsMargins(12, 8, 12, 8);
    layout->addWidget(portsNote_);
    portsCheck_ = new QTimer(this);
    // Only prepared here; showEvent() starts it.
    portsCheck_->setInterval(std::chrono::seconds(2));
    connect(portsCheck_, &QTimer::timeout, this, &MailView::followMailPorts);
    // Must follow addWidget(), which gives the note its parent: made visible without one, the
    // label would open as a window of its own.
    followMailPorts();
    layout->addWidget(pages_);
    // The order is fixed: refresh() and showsIntro() take index 0 for the intro and index 1 for
    // the browser.
    pages_->addWidget(makeIntro());
    pages_->addWidget(makeBrowser());

    auto* remove = new QShortcut(QKeySequence::Delete, this);
    // The key works wherever the focus is in the window, not just in the list.
    remove->setContext(Qt::WindowShortcut);
    connect(remove, &QShortcut::activated, this, &MailView::deleteSelectedMail);

    connect(&viewModel_, &MailViewModel::uniqueMailboxesChanged, this, &MailView::refresh);
    connect(&viewModel_, &MailViewModel::selectedMailboxChanged, this, &MailView::refresh);
    // Connected after makeBrowser() has built the list model: Qt calls slots in the order of
    // connection, and fillList() counts on the list model having started again.
    connect(&viewModel_, &MailViewModel::filteredMailsChanged, this, &MailView::fillList);
    connect(&viewModel_, &MailViewModel::selectedMailChanged, this, &MailView::showSelection);
    // The signals report changes only, so the state the model already has is brought in by hand,
    // once the widgets exist.
    refresh();
    fillList();
}

void MailView::followMailPorts() {
    const QString advice = mailPortsAdvice(usualPorts);
    // Compared first, so that the check every 2 s does not set the same text and lay out the label
    // again.
    if (portsNote_->text() != advice) portsNote_->setText(advice);
    portsNote_->setVisible(!advice.isEmpty());
}

void MailView::showEvent(QShowEvent* event) {
    // Looks at once, since the first tick comes only after 2 s and the note may be out of date
    // from the time hidden.
    followMailPorts();
    portsCheck_->start();
    QWidget::showEvent(event);
}

void MailView::hideEvent(QHideEvent* event) {
    portsCheck_->stop();
    QWidget::hideEvent(event);
}

// Reads the default anew on each call. A stored quandorRust counts only while runtimes_ contains
// it; otherwise the answer is quandor, whether or not that is in the list.
SiteEnvDialect MailView::effectiveRuntime() const {
    const auto stored = siteEnvDialectFromRawValue(defaults_.string(envRuntimeDefaultsKey).value_or(QString()));
    return stored && runtimes_.contains(*stored) ? *stored : SiteEnvDialect::quandor;
}

bool MailView::showsIntro() const { return pages_->currentIndex() == 0; }
QString MailView::snippetText() const { return snippet_->text(); }
// isHidden() tells whether the note itself was switched off; isVisible() would also be false while
// the window is closed or the browser page is up.
bool MailView::showsCargoNote() const { return !cargoNote_->isHidden(); }

// Compares widgets, not indexes, because the split view comes and goes; whatever is neither of the
// two fixed pages is the split view.
QString MailView::detailPage() const {
    if (detail_->currentWidget() == documentationPage_) return QStringLiteral("documentation");
    if (detail_->currentWidget() == selectHint_) return QStringLiteral("select");
    return QStringLiteral("split");
}

QWidget* MailView::makeIntro() {
    auto* page = new QWidget;
    fill(page, pageBackground());
    page->setMinimumWidth(550);
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(50, 0, 50, 0);
    outer->addStretch();
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    column->setAlignment(Qt::AlignHCenter);
    auto* title = text(QStringLiteral("Mail"), 50, QFont::Bold);
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addSpacing(20);
    auto* intro = text(QStringLiteral("Plix allows you to easily debug and test outgoing emails during development.\n"
                                      "To get started, modify your .env file to use the following mail settings:"),
                       16, QFont::Light);
    intro->setAlignment(Qt::AlignHCenter);
    intro->setWordWrap(true);
    intro->setFixedWidth(600);
    // Its height is settled by its fixed width: a height-for-width item in this centred column made the layout
    // place the .env lines below it with less than their height, drawing only some of them.
    intro->setFixedHeight(intro->heightForWidth(600));
    // QLabel sets this flag itself when word wrap is turned on, so it is cleared after
    // setWordWrap().
    QSizePolicy introPolicy = intro->sizePolicy();
    introPolicy.setHeightForWidth(false);
    intro->setSizePolicy(introPolicy);
    column->addWidget(intro, 0, Qt::AlignHCenter);
    column->addSpacing(20);
    picker_ = new EnvRuntimePicker(runtimes_, effectiveRuntime());
    // The handler takes no value from the signal but reads the stored choice again, so the picker
    // must have stored it before emitting.
    connect(picker_, &EnvRuntimePicker::selectionChanged, this, [this] { showIntroSnippet(); });
    column->addWidget(picker_, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    snippet_ = new QLabel;
    snippet_->setTextFormat(Qt::PlainText);
    snippet_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(16);
    snippet_->setFont(mono);
    snippet_->setStyleSheet(darkAppearance()
                                ? QStringLiteral("background: rgba(0,0,0,128); border-radius: 5px; padding: 10px;")
                                : QStringLiteral("background: white; border-radius: 5px; padding: 10px;"));
    column->addWidget(snippet_, 0, Qt::AlignHCenter);
    cargoNote_ =
        secondaryLabel(text(QStringLiteral("The app's Cargo.toml needs the `ses` feature of quandor-rust."), 13));
    cargoNote_->setContentsMargins(0, 8, 0, 0);
    column->addWidget(cargoNote_, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    learnMore_ = new CustomButton(QStringLiteral("Learn more"), QColor::fromRgbF(0.976f, 0.2f, 0.169f));
    QFont buttonFont = learnMore_->font();
    buttonFont.setPointSize(16);
    buttonFont.setWeight(QFont::Medium);
    learnMore_->setFont(buttonFont);
    // An invalid address opens nothing, but the window is asked to close either way.
    connect(learnMore_, &QPushButton::clicked, this, [this] {
        if (const QUrl url = mailDocumentationURL(defaults_); url.isValid()) QDesktopServices::openUrl(url);
        emit closeRequested();
    });
    column->addWidget(learnMore_, 0, Qt::AlignHCenter);
    outer->addLayout(column);
    outer->addStretch();
    // Must follow addLayout(), which makes the page the parent of the column's widgets; cargoNote_
    // shown without a parent would become a separate window.
    showIntroSnippet();
    return page;
}

void MailView::showIntroSnippet() {
    const SiteEnvDialect runtime = effectiveRuntime();
    snippet_->setText(mailEnvSnippet(runtime, false));
    cargoNote_->setVisible(runtime == SiteEnvDialect::quandorRust);
}

QWidget* MailView::makeBrowser() {
    auto* columns = new QSplitter(Qt::Horizontal);
    columns->setChildrenCollapsible(false);
    list_ = new QListView;
    // The view takes ownership of neither its model nor its delegate, so both get the list as
    // parent and go with it.
    listModel_ = new MailListModel(viewModel_, list_);
    list_->setModel(listModel_);
    list_->setItemDelegate(new MailRow(list_));
    // Lets the view use one row's size for all of them, which holds only while MailRow gives every
    // row the same height.
    list_->setUniformItemSizes(true);
    list_->setMinimumWidth(250);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette palette = list_->palette();
    palette.setColor(QPalette::Base, pageBackground());
    list_->setPalette(palette);
    // Connected after setModel(), which installs a new selection model; an earlier connection
    // would listen to the discarded one.
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        // An invalid index comes from clearing or resetting the list, which must not change the
        // model's selected mail.
        if (applyingSelection_ || !current.isValid()) return;
        // The row is the position in the filtered list, the same numbering filteredPosition()
        // answers in showSelection().
        viewModel_.setSelectedMail(viewModel_.filteredMail(current.row()));
    });
    columns->addWidget(list_);

    detail_ = new QStackedWidget;
    detail_->setMinimumWidth(350);
    selectHint_ = new QWidget;
    auto* hint = new QVBoxLayout(selectHint_);
    // A default of 10 points gives 8.5. A default font set in pixels reports -1, and text() then
    // keeps its size.
    auto* hintText = secondaryLabel(text(QStringLiteral("Select a mail on the left."), QFont().pointSizeF() * 0.85));
    hint->addWidget(hintText, 0, Qt::AlignCenter);
    detail_->addWidget(selectHint_);
    documentationPage_ = new QWidget;
    auto* docs = new QVBoxLayout(documentationPage_);
    docs->addStretch();
    auto* docsText =
        secondaryLabel(text(QStringLiteral("Learn how to preview mails with Plix by checking out the documentation. "
                                           "And this empty state needs to get wayyy more fancy.")));
    docsText->setWordWrap(true);
    docsText->setMaximumSize(300, 50);
    docs->addWidget(docsText, 0, Qt::AlignHCenter);
    documentation_ = new QPushButton(QStringLiteral("Documentation"));
    connect(documentation_, &QPushButton::clicked, this, [this] {
        if (const QUrl url = mailDocumentationURL(defaults_); url.isValid()) QDesktopServices::openUrl(url);
    });
    docs->addWidget(documentation_, 0, Qt::AlignHCenter);
    docs->addStretch();
    detail_->addWidget(documentationPage_);
    columns->addWidget(detail_);
    // The list keeps its width when the window is resized; the detail column takes the difference.
    columns->setStretchFactor(0, 0);
    columns->setStretchFactor(1, 1);
    columns->setSizes({250, 810});
    return columns;
}

void MailView::refresh() {
    // Decided by the mailboxes, not by the filtered mails, so a filter that matches nothing stays
    // in the browser.
    pages_->setCurrentIndex(viewModel_.uniqueMailboxes().isEmpty() ? 0 : 1);
    setWindowTitle(viewModel_.selectedMailbox());
}

void MailView::fillList() {
    // The list model has started again by now; only the rows shown will be read.
    const int scrolled = list_->verticalScrollBar()->value();
    // The scroll position is read before this call, since setting the current row can scroll the
    // list.
    showSelection();
    const int n = viewModel_.filteredMailCount();
    // A grown list shows its newest mail, at the top; the selection stays.
    if (previousMailCount_ < n && n > 0) {
        list_->scrollToTop();
    } else {
        // Laid out now rather than later: until then the scroll bar can still have a shorter
        // range, and setValue() would cut the position to it.
        list_->doItemsLayout();
        list_->verticalScrollBar()->setValue(scrolled);
    }
    // Stored after the comparison. Going from 3 mails to 4 scrolls to the top, from 4 to 3 keeps
    // the position; the initial 0 makes the first filled list start at the top.
    previousMailCount_ = n;
}

void MailView::showSelection() {
    const auto& selected = viewModel_.selectedMail();
    // Both branches below emit currentChanged, which would otherwise write back to the model in
    // the middle of following it.
    applyingSelection_ = true;
    // No row means no mail is selected or the filter leaves it out. This affects the list's
    // highlight only; the detail column is decided separately below.
    const std::optional<int> row = viewModel_.filteredPosition(selected);
    if (row) {
        list_->selectionModel()->setCurrentIndex(listModel_->index(*row), QItemSelectionModel::ClearAndSelect);
    } else {
        list_->selectionModel()->clear();
    }
    applyingSelection_ = false;

    // An empty list gives the documentation page whatever is selected, a filled one the hint
    // without a selection and the split view with one.
    QWidget* page = documentationPage_;
    if (viewModel_.filteredMailCount() > 0) page = selected ? nullptr : selectHint_;
    if (page) {
        detail_->setCurrentWidget(page);
        if (split_) {
            detail_->removeWidget(split_);
            // removeWidget() does not delete. The deletion waits for the event loop, so a split
            // view whose own handler led here is not destroyed under it; the null pointer makes
            // the next mail build a new one.
            split_->deleteLater();
            split_ = nullptr;
        }
        return;
    }
    // One split view, and so one body view, for whatever is selected.
    if (split_) {
        split_->setMail(selected);
    } else {
        // presentAlert_ is copied, not moved, because a later split view needs it again.
        split_ = new MailSplitView(viewModel_, selected, defaults_, presentAlert_);
        detail_->addWidget(split_);
    }
    detail_->setCurrentWidget(split_);
}

// isHidden() reflects only this list's own switch, so toggling also works before the window is
// shown.
void MailView::toggleSidebar() { list_->setVisible(list_->isHidden()); }

void MailView::deleteSelectedMail() {
    // Holds its own copy of the pointer, which stays the same if deleteMail() changes the model's
    // selection; without a selected mail nothing happens.
    if (const auto selected = viewModel_.selectedMail()) viewModel_.deleteMail(selected);
}

}  // namespace plix
