/*
 * Shows a search field above either the list of panes or the search results, and opens the chosen
 * result. A change of the text selects the first result and rebuilds the rows; the arrow keys move
 * the selection and rebuild too. Return and a click both end in open(), which clears the field,
 * navigates and then sets the highlight. Rows are replaced and not updated, so the selection lives
 * in an index that outlasts them.
 */
#include "app/settings/SettingsSidebarSearch.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/settings/SettingsNavigationHistory.h"
#include "app/settings/SettingsWindow.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

SettingsSearchField::SettingsSearchField(QWidget* parent) : QLineEdit(parent) {
    setPlaceholderText(QStringLiteral("Search"));
    setClearButtonEnabled(true);
    QFont small = font();
    small.setPointSizeF(12 * 0.75);
    setFont(small);
    setFixedHeight(24);
}

// The keys handled here do not reach QLineEdit, so the field keeps the focus while the selection
// moves in the list. Escape empties the text, and the resulting change signal brings the pane list
// back.
void SettingsSearchField::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Down: emit moveRequested(1); return;
    case Qt::Key_Up: emit moveRequested(-1); return;
    case Qt::Key_Return:
    case Qt::Key_Enter: emit submitted(); return;
    case Qt::Key_Escape: clear(); return;
    default: QLineEdit::keyPressEvent(event);
    }
}

// The selected look is fixed at construction, which is why moving the selection creates new rows.
SettingsSearchResultRow::SettingsSearchResultRow(const SettingsSearchEntry& entry, bool isSelected, QWidget* parent)
    : SettingsHoverRow(parent), entry_(entry), selected_(isSelected) {
    setObjectName(entry.id());
    setToolTip(entry.helpText);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 5, 6, 5);
    layout->setSpacing(1);
    title_ = new QLabel(entry.title, this);
    title_->setWordWrap(true);
    QFont titleFont = font();
    titleFont.setPointSizeF(12 * 0.75);
    title_->setFont(titleFont);
    title_->setMaximumHeight(QFontMetrics(titleFont).lineSpacing() * 2);
    pageTitle_ = new QLabel(entry.pageTitle, this);
    QFont pageFont = font();
    pageFont.setPointSizeF(10 * 0.75);
    pageTitle_->setFont(pageFont);
    QPalette titlePalette = title_->palette(), pagePalette = pageTitle_->palette();
    if (selected_) {
        titlePalette.setColor(QPalette::WindowText, Qt::white);
        pagePalette.setColor(QPalette::WindowText, QColor(255, 255, 255, 191));
    } else {
        pagePalette.setColor(QPalette::WindowText, palette().color(QPalette::PlaceholderText));
    }
    title_->setPalette(titlePalette);
    pageTitle_->setPalette(pagePalette);
    layout->addWidget(title_);
    layout->addWidget(pageTitle_);
}

void SettingsSearchResultRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintBackground(painter, selected_);
}

void SettingsSearchResultRow::mouseReleaseEvent(QMouseEvent* event) {
    // A press that is dragged off the row and released outside does not activate it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit activated();
}

SettingsSidebarSearch::SettingsSidebarSearch(QWidget* paneList, std::function<bool()> studioEnabled,
                                             SettingsSearchHighlighter& highlighter, QWidget* parent)
    : QWidget(parent), studioEnabled_(std::move(studioEnabled)), highlighter_(highlighter), paneList_(paneList) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    field_ = new SettingsSearchField(this);
    layout->addWidget(field_);
    layout->addSpacing(8);
    stack_ = new QStackedWidget(this);
    layout->addWidget(stack_, 1);

    auto* panes = new QWidget(stack_);
    auto* paneLayout = new QVBoxLayout(panes);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    paneLayout->addWidget(paneList_);
    paneLayout->addStretch(1);
    // Must be added before the results area: rebuild() and showsPaneList() take index 0 for the
    // panes and 1 for the results.
    stack_->addWidget(panes);

    const platform::ui::ScrollColumn results = platform::ui::scrollColumn(stack_);
    resultsArea_ = results.area;
    resultsPage_ = results.content;
    resultsLayout_ = results.column;
    resultsLayout_->setSpacing(2);
    resultsArea_->viewport()->setAutoFillBackground(false);
    resultsPage_->setAutoFillBackground(false);
    stack_->addWidget(resultsArea_);

    connect(field_, &QLineEdit::textChanged, this, [this] {
        // Reset before rebuild() reads it, or the old position would be selected among the new
        // results.
        selectedIndex_ = 0;
        rebuild();
    });
    connect(field_, &SettingsSearchField::moveRequested, this, &SettingsSidebarSearch::moveSelection);
    connect(field_, &SettingsSearchField::submitted, this, &SettingsSidebarSearch::submitSelection);
    auto* find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WindowShortcut);
    connect(find, &QShortcut::activated, this, &SettingsSidebarSearch::requestFocus);
}

bool SettingsSidebarSearch::isSearching() const {
    // Spaces and tabs only keep the pane list.
    const QString text = query();
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c != u' ' && c != u'\t'; });
}

QList<SettingsSearchEntry> SettingsSidebarSearch::results() const {
    // Whether this system can dictate is the settings window's to say: a sidebar outside one offers no dictation.
    const SettingsWindowContent* window = nullptr;
    for (QWidget* above = parentWidget(); above && !window; above = above->parentWidget())
        window = qobject_cast<const SettingsWindowContent*>(above);
    // An empty studioEnabled_ counts as off. The window pointer is used only while this search
    // runs, so it needs no guard.
    return SettingsSearchEntry::search(query(), studioEnabled_ && studioEnabled_(),
                                       [window] { return window && window->dictationAvailable(); });
}

QList<SettingsSearchResultRow*> SettingsSidebarSearch::resultRows() const { return rows_; }

bool SettingsSidebarSearch::showsPaneList() const { return stack_->currentIndex() == 0; }

void SettingsSidebarSearch::refresh() { rebuild(); }

void SettingsSidebarSearch::rebuild() {
    // takeAt() hands over the layout item but not the widget in it, so the two are disposed of
    // separately. Spacers and stretches have no widget.
    while (QLayoutItem* item = resultsLayout_->takeAt(0)) {
        // A row may be the sender of the click being handled: it goes on the next turn, out of sight now.
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // These rows are already due for deletion, so their pointers must not be kept.
    rows_.clear();
    noResults_ = nullptr;
    if (!isSearching()) {
        stack_->setCurrentIndex(0);
        return;
    }
    const QList<SettingsSearchEntry> found = results();
    if (found.isEmpty()) {
        noResults_ = new QLabel(QStringLiteral("No Results"), resultsPage_);
        QFont small = noResults_->font();
        small.setPointSizeF(12 * 0.75);
        noResults_->setFont(small);
        QPalette secondary = noResults_->palette();
        secondary.setColor(QPalette::WindowText, palette().color(QPalette::PlaceholderText));
        noResults_->setPalette(secondary);
        noResults_->setAlignment(Qt::AlignHCenter);
        resultsLayout_->addSpacing(12);
        resultsLayout_->addWidget(noResults_);
    } else {
        for (int i = 0; i < found.size(); ++i) {
            auto* row = new SettingsSearchResultRow(found[i], i == selectedIndex_, resultsPage_);
            // Captures a copy, because the list of found entries ends with this function while the
            // row can be clicked later.
            connect(row, &SettingsSearchResultRow::activated, this, [this, entry = found[i]] { open(entry); });
            resultsLayout_->addWidget(row);
            rows_ << row;
        }
    }
    resultsLayout_->addStretch(1);
    stack_->setCurrentIndex(1);
    if (selectedIndex_ >= 0 && selectedIndex_ < rows_.size())
        resultsArea_->ensureWidgetVisible(rows_[selectedIndex_], 0, 0);
}

void SettingsSidebarSearch::moveSelection(int step) {
    const qsizetype count = results().size();
    if (count == 0) return;
    // Stops at the ends and does not wrap: with 5 results, 4 + 1 stays 4 and 0 - 1 stays 0. An
    // index left beyond a list that became shorter is also brought back into range.
    selectedIndex_ = static_cast<int>(std::clamp<qsizetype>(selectedIndex_ + step, 0, count - 1));
    rebuild();
}

void SettingsSidebarSearch::submitSelection() {
    const QList<SettingsSearchEntry> found = results();
    // With no results the range check fails and Return does nothing.
    if (selectedIndex_ >= 0 && selectedIndex_ < found.size()) open(found[selectedIndex_]);
}

void SettingsSidebarSearch::open(const SettingsSearchEntry& entry) {
    // Runs rebuild() at once through textChanged, which discards the rows. The entry survives
    // this: it lies in the caller's local list or in the connection of a row whose deletion is
    // deferred.
    field_->clear();
    auto& history = SettingsNavigationHistory::shared();
    // A result on the current location adds no navigation step, but apply() below runs in either
    // case.
    if (history.current() != entry.location) history.navigate(entry.location);
    history.apply(entry.location);
    // Comes after the navigation, so the target page has been requested first. Entries without an
    // anchor, such as Services, only open their page.
    if (entry.anchor) highlighter_.highlight(*entry.anchor);
}

void SettingsSidebarSearch::requestFocus() {
    field_->setFocus(Qt::ShortcutFocusReason);
    // With the old query selected, typing replaces it.
    field_->selectAll();
}

}  // namespace plix
