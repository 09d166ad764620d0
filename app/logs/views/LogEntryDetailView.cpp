/*
 * Shows the log entry selected in the view model, or a placeholder when there is none. The model's
 * changed signal leads to refresh(), which updates the header, compares the entry and site with
 * those on display and, when they differ, lets rebuildSections() put a fresh widget tree into the
 * scroll area. The copy buttons and the AI button read the selection from the model at the moment
 * of the click. A copy raises a flag that updateButtons() turns into a label and that a scheduled
 * callback lowers again. Searchable context values feed back into the model's search text.
 */
#include "app/logs/views/LogEntryDetailView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/logs/LogViewerViewModel.h"
#include "app/logs/StackTrace.h"
#include "app/logs/views/LevelFilterBar.h"
#include "app/logs/views/LogEntryExport.h"
#include "app/logs/views/LogSidebarView.h"
#include "app/logs/views/LogTableView.h"
#include "app/logs/views/LogViewStyle.h"
#include "app/logs/views/StackTraceViews.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

using namespace logstyle;

// Case, underscores and hyphens are dropped before an exact comparison, so X-Request-Id becomes
// xrequestid and matches, while request_id_2 becomes requestid2 and does not. A new key has to
// enter the list in this folded form.
bool isSearchableContextKey(const QString& key) {
    QString folded = key.toLower();
    folded.remove(u'_');
    folded.remove(u'-');
    static const QStringList searchable{QStringLiteral("requestid"),     QStringLiteral("traceid"),
                                        QStringLiteral("correlationid"), QStringLiteral("xrequestid"),
                                        QStringLiteral("jobid"),         QStringLiteral("batchid"),
                                        QStringLiteral("sessionid")};
    return searchable.contains(folded);
}

namespace {

// Gives the painted LevelBadge a place in the header row. The class is local to this file, so the
// view holds it as a plain QWidget and refresh() casts it back to set the level.
class BadgeWidget : public QWidget {
public:
    void setLevel(const QString& level) {
        // The size is asked for after the level is stored, so that it fits the new badge. Two
        // levels of equal size cause no resize and thus no repaint, hence the explicit update().
        badge_.level = level;
        setFixedSize(badge_.sizeHint());
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        badge_.paint(painter, rect(), palette());
    }

private:
    LevelBadge badge_;
};

void setColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    // Labels draw their text with WindowText and tool buttons with ButtonText; setting both lets
    // one helper serve either.
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget->setPalette(palette);
}

QToolButton* headerButton(const QString& tooltip) {
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setFont(systemFont(11));
    button->setToolTip(tooltip);
    button->setIconSize({12, 12});
    return button;
}

void setLabel(QAbstractButton* button, const QString& text, const QString& symbol) {
    button->setText(text);
    // The symbol is tinted with the button's palette and drawn for its pixel ratio as they are
    // now; a later change of either shows after the next call.
    button->setIcon(
        QIcon(platform::ui::symbolPixmap(symbol, 12, secondary(button->palette()), button->devicePixelRatioF())));
}

QLabel* heading(const QString& text) {
    // The upper case goes into the text itself, not into the font, and the raw entry's toggle
    // relies on that when it reads the text back.
    auto* label = new QLabel(text.toUpper());
    QFont font = systemFont(10, Weight::semibold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    label->setFont(font);
    setColour(label, secondary(label->palette()));
    return label;
}

// The box is returned without a parent and belongs to the layout it is added to next. The heading
// stays at its own width on the left while the body takes the full width.
QWidget* section(QLabel* head, QWidget* body, int spacing) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    column->addWidget(head, 0, Qt::AlignLeft);
    column->addWidget(body);
    return box;
}

}  // namespace

LogEntryDetailView::LogEntryDetailView(LogViewerViewModel& viewModel, double fontSize, StudioPromptHost* promptHost,
                                       QWidget* parent)
    : QWidget(parent),
      viewModel_(viewModel),
      promptHost_(promptHost),
      fontSize_(fontSize),
      placeholder_(new QLabel(QStringLiteral("Select a log entry to see its details"))),
      entryPane_(new QWidget),
      badge_(new BadgeWidget),
      date_(new QLabel),
      copy_(headerButton(QStringLiteral("Copy the raw log entry"))),
      markdown_(headerButton(QStringLiteral("Copy this entry as Markdown, ready to paste into an AI agent"))),
      fix_(headerButton(QStringLiteral("Send this entry to the Plix AI assistant and open the studio"))),
      scroll_(platform::ui::scrollArea()) {
    // With the view as its context, the timer is dropped when the view is destroyed. A scheduler
    // set from outside need not do that, so copied() guards its callback itself.
    scheduler_ = [this](int milliseconds, std::function<void()> work) {
        QTimer::singleShot(milliseconds, this, std::move(work));
    };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    placeholder_->setAlignment(Qt::AlignCenter);
    setColour(placeholder_, secondary(palette()));
    // Both widgets sit in the same layout and refresh() shows exactly one of them, which then gets
    // the whole area.
    layout->addWidget(placeholder_);
    layout->addWidget(entryPane_);

    auto* pane = new QVBoxLayout(entryPane_);
    pane->setContentsMargins(0, 0, 0, 0);
    pane->setSpacing(0);
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);
    row->addWidget(badge_);
    date_->setFont(monospacedDigitFont(12));
    setColour(date_, secondary(palette()));
    row->addWidget(date_);
    row->addStretch(1);
    row->addWidget(copy_);
    row->addWidget(markdown_);
    // This label stays the same for the life of the view; those of the two copy buttons change and
    // come from updateButtons().
    setLabel(fix_, QStringLiteral("Fix with AI"), QStringLiteral("sparkles"));
    row->addWidget(fix_);
    pane->addWidget(header);
    pane->addWidget(platform::ui::divider());
    pane->addWidget(scroll_, 1);

    connect(copy_, &QAbstractButton::clicked, this, [this] {
        // Without a selection the click copies nothing and raises no confirmation.
        if (!viewModel_.selectedLogEntry()) return;
        copyToClipboard(rawEntryText(*viewModel_.selectedLogEntry()));
        copied(false);
    });
    connect(markdown_, &QAbstractButton::clicked, this, [this] {
        if (!viewModel_.selectedLogEntry()) return;
        copyToClipboard(entryMarkdown(*viewModel_.selectedLogEntry(), viewModel_));
        copied(true);
    });
    connect(fix_, &QAbstractButton::clicked, this, [this] {
        if (viewModel_.selectedLogEntry()) fixWithAI(*viewModel_.selectedLogEntry(), viewModel_, promptHost_);
    });
    connect(&viewModel_, &LogViewerViewModel::changed, this, &LogEntryDetailView::refresh);
    // The signal reports later changes only, so the first state is fetched by hand. This call also
    // gives the copy buttons their first labels.
    refresh();
}

void LogEntryDetailView::setFontSize(double fontSize) {
    if (fontSize == fontSize_) return;
    fontSize_ = fontSize;
    // The entry itself has not changed, so refresh() would return before rebuilding; forgetting
    // the shown entry forces new sections in the new size. At size 12 the title gets 13 and the
    // raw text 11.
    shownEntry_.reset();
    refresh();
}

void LogEntryDetailView::copied(bool markdown) {
    (markdown ? justCopiedMarkdown_ : justCopied_) = true;
    updateButtons();
    // One timer per click: the first to fire lowers the flag, a later one finds nothing left to lower.
    QPointer<LogEntryDetailView> self(this);
    // With clicks at 0 and 1000 ms the first timer ends the confirmation at 1500 ms, and the one
    // at 2500 ms sets a flag that is already false.
    scheduler_(copiedMs, [self, markdown] {
        // The scheduler may hold the work longer than the view lives.
        if (!self) return;
        (markdown ? self->justCopiedMarkdown_ : self->justCopied_) = false;
        self->updateButtons();
    });
}

void LogEntryDetailView::updateButtons() {
    if (justCopied_)
        setLabel(copy_, QStringLiteral("Copied"), QStringLiteral("checkmark"));
    else
        setLabel(copy_, QStringLiteral("Copy"), QStringLiteral("doc.on.doc"));
    if (justCopiedMarkdown_)
        setLabel(markdown_, QStringLiteral("Copied"), QStringLiteral("checkmark"));
    else
        setLabel(markdown_, QStringLiteral("Markdown"), QStringLiteral("doc.on.clipboard"));
}

void LogEntryDetailView::refresh() {
    // Selections are told apart by id here, with no selection counting as a value of its own, so
    // new content under the same id leaves a confirmation standing.
    const std::optional<LogEntry>& entry = viewModel_.selectedLogEntry();
    const std::optional<QString> id = entry ? std::optional<QString>(entry->id) : std::nullopt;
    if (id != lastEntryId_) {
        // Another entry: the raw copy's confirmation belongs to the old one; the Markdown one runs out by itself.
        lastEntryId_ = id;
        justCopied_ = false;
    }
    updateButtons();
    placeholder_->setVisible(!entry);
    entryPane_->setVisible(entry.has_value());
    if (!entry) {
        // Selecting the same entry again after this builds its sections anew instead of taking the
        // early return below.
        shownEntry_.reset();
        return;
    }
    static_cast<BadgeWidget*>(badge_)->setLevel(entry->level);
    date_->setText(entry->datetime);
    // Settled before the comparison below, because the answer can change while the entry stays the
    // same.
    fix_->setVisible(canFixWithAI(viewModel_, promptHost_));
    // The site counts as well as the entry, since the origin and the stack frames are worked out
    // from both.
    if (shownEntry_ == entry && shownSite_ == viewModel_.selectedSite()) return;
    shownEntry_ = entry;
    shownSite_ = viewModel_.selectedSite();
    rebuildSections(*entry);
}

void LogEntryDetailView::rebuildSections(const LogEntry& entry) {
    // Sections an entry lacks are skipped below, so their pointers are cleared first; otherwise
    // the accessors would return widgets of the previous entry, which die when the scroll area
    // takes the new tree. The title needs no clearing, as it is assigned for each entry.
    origin_ = nullptr;
    trace_ = nullptr;
    contextRows_.clear();
    contextKeys_.clear();
    rawToggle_ = nullptr;
    rawText_ = nullptr;
    sections_ = new QWidget;
    auto* column = new QVBoxLayout(sections_);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(14);

    title_ = new QLabel(displayMessage(entry.message));
    // Log text may contain angle brackets; without this QLabel could take it for rich text and
    // hide the tags.
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(systemFont(fontSize_ + 1, Weight::medium));
    title_->setWordWrap(true);
    title_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(title_);

    const QString site = viewModel_.selectedSite();
    if (const auto display = originDisplay(site, entry)) {
        origin_ = new LogOriginRow(*display, originTarget(entry), fontSize_);
        column->addWidget(origin_);
    }
    const QList<StackFrame> frames = extractStackFrames(site, entry);
    if (!frames.isEmpty()) {
        trace_ = new StackTraceView(groupStackFrames(frames), fontSize_);
        column->addWidget(section(heading(QStringLiteral("Stack Trace")), trace_, 6));
    }
    if (!entry.contextData.isEmpty()) {
        QStringList keys = entry.contextData.keys();
        // Plain text order: upper case before lower case.
        std::sort(keys.begin(), keys.end());
        auto* box = new DetailBox;
        auto* rows = new QVBoxLayout(box);
        rows->setContentsMargins(0, 2, 0, 2);
        rows->setSpacing(0);
        for (const QString& key : keys) {
            std::function<void(const QString&)> onSearch;
            // For other keys the function stays empty, and ContextRow receives it like that.
            if (isSearchableContextKey(key)) onSearch = [this](const QString& value) { searchForContextValue(value); };
            auto* row = new ContextRow(key, entry.contextData.value(key), fontSize_, onSearch);
            rows->addWidget(row);
            contextRows_.append(row);
        }
        // Keys and rows are filled in the same sorted order, so equal indexes belong together.
        contextKeys_ = keys;
        column->addWidget(section(heading(QStringLiteral("Context")), box, 6));
    }
    if (!entry.stringContext.isEmpty()) {
        auto* raw = new QWidget;
        auto* rawColumn = new QVBoxLayout(raw);
        rawColumn->setContentsMargins(0, 0, 0, 0);
        rawColumn->setSpacing(6);
        auto* toggle = new QToolButton;
        toggle->setAutoRaise(true);
        toggle->setCheckable(true);
        toggle->setArrowType(Qt::RightArrow);
        toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        // A heading is made just to borrow its upper-case text and its font, so that the toggle
        // looks like the other section titles. It never gets a parent and has to be deleted by
        // hand.
        QLabel* head = heading(QStringLiteral("Raw Entry"));
        toggle->setText(head->text());
        toggle->setFont(head->font());
        setColour(toggle, secondary(palette()));
        delete head;
        auto* box = new DetailBox;
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(8, 8, 8, 8);
        auto* text = new QLabel(entry.stringContext);
        text->setTextFormat(Qt::PlainText);
        text->setFont(monospacedFont(fontSize_ - 1));
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        boxLayout->addWidget(text);
        // An explicit hide also holds when the parent is shown later, so the box starts closed,
        // matching the right arrow. As the state lives in these widgets, a rebuild closes the box
        // again.
        box->setVisible(false);
        connect(toggle, &QToolButton::toggled, box, [toggle, box](bool open) {
            toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
            box->setVisible(open);
        });
        rawColumn->addWidget(toggle, 0, Qt::AlignLeft);
        rawColumn->addWidget(box);
        rawToggle_ = toggle;
        rawText_ = text;
        column->addWidget(raw);
    }
    column->addStretch(1);
    scroll_->setWidget(sections_);  // deletes the previous sections
}

void LogEntryDetailView::searchForContextValue(const QString& value) {
    // Setting the field's text does not reach the model by itself, so the field and the model are
    // each given the value.
    setToolbarSearchText(value);
    viewModel_.setSearchText(value);
}

}  // namespace plix
