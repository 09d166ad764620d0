/*
 * Shows log text in a read-only editor and marks the matches of a highlight. All content comes in
 * through update(), which compares it with the coordinator's record and then does nothing, appends
 * the new tail or sets the whole text. Setting the text makes the highlighter run matches() on
 * each block, and markedRanges() reads the resulting marks back from the layouts.
 */
#include "app/logs/panes/LogTextRepresentable.h"

#include <QFontDatabase>
#include <QScrollBar>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextLayout>

namespace plix {

// Marks the matches line by line as each block is laid out, so a filter with thousands of matches costs no
// selection objects; a query never spans lines (the filter field holds one line).
class LogTextRepresentable::MatchMarks : public QSyntaxHighlighter {
public:
    explicit MatchMarks(QTextDocument* document) : QSyntaxHighlighter(document) {
        QColor colour(0xff, 0xd6, 0x0a);  // the find-highlight yellow
        colour.setAlphaF(0.5);
        format_.setBackground(colour);
    }
    // Empty marks nothing. A new value shows only once the blocks are highlighted again, which
    // setPlainText brings about.
    QString needle;

protected:
    void highlightBlock(const QString& text) override {
        for (const auto& [start, length] : matches(text, needle)) setFormat(int(start), int(length), format_);
    }

private:
    QTextCharFormat format_;
};

LogTextRepresentable::LogTextRepresentable(QWidget* parent)
    : QPlainTextEdit(parent), marks_(new MatchMarks(document())) {
    setObjectName(QStringLiteral("LogText"));
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Otherwise every appended tail would be recorded as an undo step.
    setUndoRedoEnabled(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The argument is the static font() of this class, which hides QWidget::font().
    QPlainTextEdit::setFont(font());
    document()->setDocumentMargin(6);
    setBackgroundVisible(false);
}

// Built on the first call, so the application object must exist by then.
const QFont& LogTextRepresentable::font() {
    static const QFont shared = [] {
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setStyleHint(QFont::Monospace);
        mono.setPointSize(12);
        mono.setWeight(QFont::Normal);
        return mono;
    }();
    return shared;
}

QList<std::pair<qsizetype, qsizetype>> LogTextRepresentable::matches(const QString& text, const QString& highlight) {
    QList<std::pair<qsizetype, qsizetype>> found;
    // An empty needle would be found everywhere with length 0, and the loop would never advance.
    if (highlight.isEmpty()) return found;
    for (qsizetype from = 0; from < text.size();) {
        const qsizetype at = text.indexOf(highlight, from, Qt::CaseInsensitive);
        if (at < 0) break;
        found.append({at, highlight.size()});
        // Matches do not overlap: "aa" in "aaaa" gives (0, 2) and (2, 2).
        from = at + highlight.size();
    }
    return found;
}

void LogTextRepresentable::applyWrapping(bool wrapLines) {
    // The record starts without a value, so the first call sets the mode even for false.
    if (coordinator_.wrapLines == wrapLines) return;
    coordinator_.wrapLines = wrapLines;
    setLineWrapMode(wrapLines ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

void LogTextRepresentable::update(const QString& text, const QString& highlight, bool wrapLines, bool followTail) {
    // Comes before the early return, so that a new wrap mode takes effect on unchanged text.
    applyWrapping(wrapLines);
    if (text == coordinator_.text && highlight == coordinator_.highlight) return;
    // A reference into the record, valid as the old text only until the assignment further down.
    const QString& old = coordinator_.text;
    const bool appends = text != old && highlight.isEmpty() && coordinator_.highlight.isEmpty() && !old.isEmpty() &&
                         old.size() < text.size() && text.startsWith(old);
    if (appends) {
        // A cursor of its own leaves the reader's selection alone; moving the widget's cursor to
        // the end would drop it.
        QTextCursor end(document());
        end.movePosition(QTextCursor::End);
        end.insertText(text.mid(old.size()));
    } else {
        ++replaces_;
        // The marks are made as the new text is laid in.
        marks_->needle = highlight;
        setPlainText(text);
    }
    coordinator_.text = text;
    coordinator_.highlight = highlight;
    // Read after the text went in, since the maximum grows with it.
    if (followTail) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

// Format ranges count from their block's start, so the block's position is added: "b" marked in
// "ab\nab" gives (1, 1) and (4, 1).
QList<std::pair<qsizetype, qsizetype>> LogTextRepresentable::markedRanges() const {
    QList<std::pair<qsizetype, qsizetype>> ranges;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        for (const QTextLayout::FormatRange& range : block.layout()->formats())
            if (range.format.background().style() != Qt::NoBrush)
                ranges.append({block.position() + range.start, range.length});
    }
    return ranges;
}

}  // namespace plix
