/*
 * Shows a log with a line filter, wrapping, tail following, copy and export. New text and new
 * queries both end in applyFilter, which drops a blank filter at once or starts a short timer; the
 * timer has the lines filtered on a background queue and the result applied on the main thread.
 * filterRun_ numbers the inputs so that the result of a superseded run is discarded. Every change
 * of state is followed by refreshControls, which derives the widgets from the fields and hands the
 * text to the view.
 */
#include "app/logs/panes/ServiceLogContentView.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/logs/panes/LogTextRepresentable.h"
#include "app/base/ResourceFiles.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

namespace {

// Comes without an icon. The callers set one with setSymbol, except for the copy button, whose
// symbol changes and is set by refreshControls.
QToolButton* symbolButton(const QString& objectName, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    return button;
}

// The colour is taken from the button's palette at the time of the call. The symbol's name is
// stored as a property because it cannot be read back from the pixmap.
void setSymbol(QToolButton* button, const QString& symbol) {
    const QColor colour = button->palette().color(QPalette::ButtonText);
    button->setIcon(QIcon(platform::ui::symbolPixmap(symbol, 16, colour, 2)));
    button->setProperty("symbol", symbol);
}

// Strips blanks and tabs at both ends: "  err " becomes "err". A query of blanks alone becomes
// empty, which applyFilter treats as no filter.
QString trimmedQuery(const QString& query) {
    qsizetype from = 0, to = query.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (from < to && blank(query[from])) ++from;
    while (to > from && blank(query[to - 1])) --to;
    return query.mid(from, to - from);
}

}  // namespace

ServiceLogContentView::ServiceLogContentView(QString exportName, std::function<void()> onRefresh, QWidget* parent)
    : QWidget(parent), exportName_(std::move(exportName)), onRefresh_(std::move(onRefresh)) {
    setObjectName(QStringLiteral("ServiceLogContentView"));
    setMinimumSize(600, 400);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(10, 6, 10, 6);
    toolbar->setSpacing(8);
    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("FilterBox"));
    box->setMaximumWidth(320);
    box->setStyleSheet(QStringLiteral("#FilterBox { background: rgba(127, 127, 127, 15); border-radius: 6px; }"));
    auto* boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(6, 2, 4, 2);
    boxRow->setSpacing(4);
    auto* funnel = new QLabel(box);
    funnel->setPixmap(platform::ui::symbolPixmap(QStringLiteral("line.3.horizontal.decrease.circle"), 14,
                                                 palette().color(QPalette::PlaceholderText), 2));
    boxRow->addWidget(funnel);
    filter_ = new QLineEdit(box);
    filter_->setObjectName(QStringLiteral("FilterField"));
    filter_->setPlaceholderText(QStringLiteral("Filter lines"));
    filter_->setFrame(false);
    filter_->setStyleSheet(QStringLiteral("background: transparent;"));
    boxRow->addWidget(filter_, 1);
    clear_ = symbolButton(QStringLiteral("ClearFilter"), box);
    setSymbol(clear_, QStringLiteral("xmark.circle.fill"));
    boxRow->addWidget(clear_);
    toolbar->addWidget(box, 1);
    matchLabel_ = new QLabel(this);
    matchLabel_->setObjectName(QStringLiteral("MatchCount"));
    QFont small = matchLabel_->font();
    small.setPointSize(11);
    small.setStyleHint(QFont::Monospace);  // digits of equal width
    matchLabel_->setFont(small);
    matchLabel_->setForegroundRole(QPalette::PlaceholderText);
    toolbar->addWidget(matchLabel_);
    toolbar->addStretch(1);
    wrap_ = new QCheckBox(QStringLiteral("Wrap"), this);
    wrap_->setChecked(true);
    toolbar->addWidget(wrap_);
    follow_ = new QCheckBox(QStringLiteral("Follow"), this);
    follow_->setChecked(true);
    follow_->setToolTip(QStringLiteral("Keep scrolled to the newest output"));
    toolbar->addWidget(follow_);
    // Without a callback there is no reload button, which is why refreshControls tests refresh_
    // before using it.
    if (onRefresh_) {
        refresh_ = symbolButton(QStringLiteral("Reload"), this);
        setSymbol(refresh_, QStringLiteral("arrow.clockwise"));
        refresh_->setToolTip(QStringLiteral("Reload logs"));
        toolbar->addWidget(refresh_);
        connect(refresh_, &QToolButton::clicked, this, [this] { onRefresh_(); });
    }
    copy_ = symbolButton(QStringLiteral("Copy"), this);
    toolbar->addWidget(copy_);
    export_ = symbolButton(QStringLiteral("Export"), this);
    setSymbol(export_, QStringLiteral("square.and.arrow.up"));
    toolbar->addWidget(export_);
    column->addLayout(toolbar);

    column->addWidget(platform::ui::divider(this));

    body_ = new QStackedWidget(this);
    view_ = new LogTextRepresentable(body_);
    empty_ = platform::ui::secondaryLabel(QString(), body_);
    empty_->setObjectName(QStringLiteral("EmptyMessage"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setWordWrap(true);
    body_->addWidget(view_);
    body_->addWidget(empty_);
    column->addWidget(body_, 1);

    // Single shot and restarted by applyFilter, so a burst of keystrokes leads to one run, after
    // the last of them.
    filterTimer_.setSingleShot(true);
    filterTimer_.setInterval(filterDelayMs);
    connect(&filterTimer_, &QTimer::timeout, this, [this] {
        // Number, text and query are copied here on the main thread; the background work uses
        // these copies and reads no member.
        const quint64 run = filterRun_;
        const QString text = text_, query = trimmedQuery(key_.query);
        // Tested only in the main-thread block below, where the pane cannot be destroyed between
        // the test and the use.
        QPointer<ServiceLogContentView> self(this);
        platform::dispatch::globalAsync([self, run, text, query] {
            FilterResult result = filterLines(text, query);
            platform::dispatch::mainAsync([self, run, query, result = std::move(result)] {
                // A newer run, or the pane going away, drops this one.
                if (!self || self->filterRun_ != run) return;
                self->filtered_ = result.text;
                // Stored together with the lines it produced. The field may already hold a newer
                // query, and the marks must fit the lines on display.
                self->appliedQuery_ = query;
                self->matchCount_ = result.count;
                self->refreshControls();
                emit self->filterApplied();
            });
        });
    });
    connect(filter_, &QLineEdit::textChanged, this, [this] {
        // Done before filtering so that the clear button and the tooltips follow the field at
        // once, without waiting for the timer.
        refreshControls();
        applyFilter();
    });
    // Clearing the field emits textChanged, so the filter is dropped on the same path as when the
    // user deletes the query.
    connect(clear_, &QToolButton::clicked, filter_, &QLineEdit::clear);
    connect(wrap_, &QCheckBox::toggled, this, &ServiceLogContentView::refreshControls);
    connect(follow_, &QCheckBox::toggled, this, &ServiceLogContentView::refreshControls);
    connect(copy_, &QToolButton::clicked, this, &ServiceLogContentView::copyDisplayedText);
    connect(export_, &QToolButton::clicked, this, &ServiceLogContentView::exportDisplayedText);
    // Needs all the widgets made above, so it comes last.
    refreshControls();
}

// The field's text as typed; filtering uses the trimmed form.
QString ServiceLogContentView::query() const { return filter_->text(); }
bool ServiceLogContentView::wrapLines() const { return wrap_->isChecked(); }
bool ServiceLogContentView::followTail() const { return follow_->isChecked(); }

void ServiceLogContentView::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    // The unfiltered log shows its new text here. With a filter in effect, filtered_ and
    // matchCount_ keep their old values until the new run is applied.
    refreshControls();
    applyFilter();
}

void ServiceLogContentView::setRefreshing(bool refreshing) {
    isRefreshing_ = refreshing;
    refreshControls();
}

// The key pairs the log text with the query as typed, so a change of either counts as new input
// and the same pair again does nothing.
void ServiceLogContentView::applyFilter() {
    const FilterKey key{text_, filter_->text()};
    if (key == key_) return;
    key_ = key;
    // Raised here and not when the timer fires, so a run already in the background is outdated as
    // soon as the input changes. If run 4 is still filtering when a key is pressed, the number
    // becomes 5 and the result of run 4 is dropped.
    ++filterRun_;
    filterTimer_.stop();
    // A blank query needs no background work, so the whole log is back without a delay.
    if (trimmedQuery(key.query).isEmpty()) {
        const bool had = filtered_.has_value();
        filtered_.reset();
        appliedQuery_.clear();
        matchCount_ = 0;
        refreshControls();
        // Signalled only if a filter result was in effect; clearing an unfiltered pane changes
        // nothing for a receiver.
        if (had) emit filterApplied();
        return;
    }
    filterTimer_.start();
}

// Works on its arguments alone, as it runs off the main thread. "a\nERR b\nerr c" with the query
// "err" gives the count 2 and the text "ERR b\nerr c". An empty query would keep every line, but
// applyFilter starts no run with one.
ServiceLogContentView::FilterResult ServiceLogContentView::filterLines(const QString& text, const QString& query) {
    FilterResult result;
    QStringList kept;
    for (QStringView line : QStringView(text).split(u'\n')) {
        if (line.contains(query, Qt::CaseInsensitive)) kept.append(line.toString());
    }
    result.count = int(kept.size());
    result.text = kept.join(u'\n');
    return result;
}

QString ServiceLogContentView::suggestedFileName(const QString& exportName, const QDateTime& now) {
    QString base = exportName;
    // A slash would be taken for a folder separator: "php/fpm" becomes "php-fpm", followed by the
    // local time and ".log". The time is written without colons, which some file systems refuse in
    // names.
    base.replace(u'/', u'-');
    return base + u'-' + now.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHHmmss")) + QStringLiteral(".log");
}

// Computes each widget's state afresh from the fields, so it can be called after any change and as
// often as needed.
void ServiceLogContentView::refreshControls() {
    const QString shown = shownText();
    const bool querying = !filter_->text().isEmpty();
    clear_->setVisible(querying);
    matchLabel_->setVisible(querying);
    // Singular for exactly one: "0 lines", "1 line", "2 lines". The text is set even while the
    // label is hidden.
    matchLabel_->setText(QString::number(matchCount_) +
                         (matchCount_ == 1 ? QStringLiteral(" line") : QStringLiteral(" lines")));
    if (refresh_) refresh_->setEnabled(!isRefreshing_);
    setSymbol(copy_, copied_ ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"));
    copy_->setToolTip(querying ? QStringLiteral("Copy matching lines") : QStringLiteral("Copy logs"));
    copy_->setEnabled(!shown.isEmpty());
    export_->setToolTip(querying ? QStringLiteral("Export matching lines…") : QStringLiteral("Export logs…"));
    export_->setEnabled(!text_.isEmpty());
    // An empty log and a filter without matches share this page and differ in the message. The
    // early return leaves the view's former text in place behind it.
    if (shown.isEmpty()) {
        empty_->setText(querying ? QStringLiteral("No lines match “") + filter_->text() + QStringLiteral("”.")
                                 : QStringLiteral("No log output yet."));
        body_->setCurrentWidget(empty_);
        return;
    }
    body_->setCurrentWidget(view_);
    // Marks the query that produced the shown lines, not the one being typed. Without a filter the
    // highlight is empty, which is also what lets the view append a grown log and not lay it out
    // again.
    view_->update(shown, filtered_ ? appliedQuery_ : QString(), wrapLines(), followTail());
}

void ServiceLogContentView::copyDisplayedText() {
    QApplication::clipboard()->setText(shownText());
    copied_ = true;
    refreshControls();
    // Tied to this pane, so the callback is not run if the pane is gone before the tick is taken
    // back.
    QTimer::singleShot(copiedMs, this, [this] {
        copied_ = false;
        refreshControls();
    });
}

void ServiceLogContentView::exportDisplayedText() {
    auto* panel = new QFileDialog(window(), QStringLiteral("Export Logs"));
    panel->setObjectName(QStringLiteral("ExportPanel"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setNameFilters({QStringLiteral("Log files (*.log)"), QStringLiteral("Plain text (*.txt)")});
    panel->selectFile(suggestedFileName(exportName_, QDateTime::currentDateTime()));
    // The pane stays usable while the panel is open, and its text may change, hence the copy taken
    // next.
    panel->setModal(false);
    // What was shown when the panel opened is what is written, however the log grows meanwhile.
    const QString taken = shownText();
    // The panel belongs to the window and may outlive the pane; with the pane as context the
    // connection ends with it.
    connect(panel, &QFileDialog::fileSelected, this, [this, taken](const QString& path) {
        if (!path.isEmpty()) writeExport(path, taken);
    });
    panel_ = panel;
    panel->show();
}

// Writes the text as UTF-8 and tells whether that worked. On failure the cause from replaceFile
// becomes the alert's detail text.
bool ServiceLogContentView::writeExport(const QString& path, const QString& text) {
    QString error;
    if (replaceFile(path, text.toUtf8(), &error)) return true;
    auto* alert = new QMessageBox(QMessageBox::Critical, QStringLiteral("The log could not be exported."),
                                  QStringLiteral("The log could not be exported."), QMessageBox::Ok, window());
    alert->setObjectName(QStringLiteral("ExportError"));
    alert->setInformativeText(error);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    error_ = alert;
    // Returns at once, so the caller gets false while the alert is still on screen; the alert
    // deletes itself when closed.
    alert->open();
    return false;
}

}  // namespace plix
