/*
 * Finds PHP file references in log text and shows the text in a read-only editor with each
 * reference formatted as an anchor. decorate sets the text, runs the scanner and writes the
 * addresses into the character formats, and a double click reads them back from there through
 * linkAt, not from links_. isUpdating_ is raised around decorate so that replacing the text from
 * outside is not reported as textWritten. The current line and the find matches are extra
 * selections, which highlight rebuilds as a whole without touching the document.
 */
#include "app/logs/views/LogTextView.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QTextBlock>
#include <QTimer>
#include <QUrl>

#include "app/logs/views/LogViewStyle.h"
#include "app/sites/IDEHelper.h"

namespace plix {

using namespace logstyle;

QList<LogFileLink> findLogFileLinks(const QString& text) {
    // Within one run of non-blank characters the path starts at its first "/" and, the path being greedy, ends at
    // the last ".php(digits)" of the run at least two characters on; so a run holds at most one link. A log's path
    // is outside input: only an absolute one links, a run that starts with "/" or one that goes on from such a run
    // across a blank (where the path is matched from the run's first "/").
    QList<LogFileLink> links;
    const QChar* chars = text.constData();
    const qsizetype size = text.size();
    // Gives the index just past the ")" when ".php(digits)" starts at q, else -1. The size test
    // covers the five fixed characters and one more; for ".php()" no digit is consumed, i is still
    // q + 5 and the match fails.
    auto phpEnd = [&](qsizetype q) -> qsizetype {
        if (q + 6 > size || chars[q] != u'.' || chars[q + 1] != u'p' || chars[q + 2] != u'h' || chars[q + 3] != u'p' ||
            chars[q + 4] != u'(')
            return -1;
        qsizetype i = q + 5;
        while (i < size && chars[i].isDigit()) ++i;
        if (i == q + 5 || i >= size || chars[i] != u')') return -1;
        return i + 1;
    };
    bool previousRunAbsolute = false;
    qsizetype i = 0;
    while (i < size) {
        bool lineBreak = false;
        while (i < size && chars[i].isSpace()) {
            lineBreak = lineBreak || chars[i] == u'\n' || chars[i] == u'\r';
            ++i;
        }
        if (i >= size) break;
        const bool absolute = chars[i] == u'/';
        // A line break in the gap ends an unfinished path, so a run on the next line needs a
        // leading "/" of its own.
        const bool continues = previousRunAbsolute && !lineBreak;
        qsizetype slash = -1, best = -1, bestEnd = -1;
        for (; i < size && !chars[i].isSpace(); ++i) {
            if (slash < 0 && chars[i] == u'/') slash = i;
            // Asks for at least one character between the slash and the dot: "/.php(3)" gives
            // nothing, "/a.php(3)" matches.
            if (slash >= 0 && i >= slash + 2 && chars[i] == u'.') {
                if (const qsizetype end = phpEnd(i); end > 0) {
                    // A later match overwrites an earlier one: "/a.php(1)/b.php(2)" becomes one
                    // link with the path "/a.php(1)/b.php" and the line "2".
                    best = i;
                    bestEnd = end;
                }
            }
        }
        // A path that reached its "(line)" is over; one without it may go on after the blank.
        previousRunAbsolute = best < 0 && (absolute || continues);
        // A lone "src/a.php(3)" has a match from its first slash on, yet is dropped here because
        // the run is relative.
        if (best < 0 || !(absolute || continues)) continue;
        LogFileLink link;
        link.start = int(slash);
        link.length = int(bestEnd - slash);
        // For "/a.php(12)" at the start of the text, slash is 0, best is 2 and bestEnd is 10: the
        // link is 10 long, the path takes 6 characters, "/a.php", and the line takes 2 from index
        // 7, "12".
        link.path = text.mid(slash, best + 4 - slash);
        link.line = text.mid(best + 5, bestEnd - 1 - (best + 5));
        links.append(link);
    }
    return links;
}

// ---- line numbers ----

namespace {
// Hands its painting back to the view, because the block geometry it needs comes from protected
// members of QPlainTextEdit. As a child of the view it is deleted with it.
class LineNumberArea : public QWidget {
public:
    explicit LineNumberArea(LogTextView* view) : QWidget(view), view_(view) {}
    QSize sizeHint() const override { return {view_->lineNumberAreaWidth(), 0}; }

protected:
    void paintEvent(QPaintEvent* event) override { view_->paintLineNumbers(event); }

private:
    LogTextView* view_;
};
}  // namespace

// The first text is placed before the signals are connected, so it is not announced. Plugins run
// near the end, when the find bar and the connections exist, and what they change is announced
// like any later change.
LogTextView::LogTextView(const QString& text, Options options, const QList<Plugin>& plugins, QWidget* parent)
    : QPlainTextEdit(parent), options_(options), findBar_(new QWidget(this)), findField_(new QLineEdit) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(options_.has(Options::wrapLines) ? WidgetWidth : NoWrap);
    if (options_.has(Options::highlightSelectedLine)) {
        lineNumbers_ = new LineNumberArea(this);
        connect(this, &QPlainTextEdit::blockCountChanged, this,
                [this] { setViewportMargins(lineNumberAreaWidth(), 0, 0, 0); });
        // A nonzero dy is a vertical scroll, where moving the pixels already painted is enough;
        // otherwise the strip beside the changed rectangle is repainted.
        connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& rect, int dy) {
            if (dy)
                lineNumbers_->scroll(0, dy);
            else
                lineNumbers_->update(0, rect.y(), lineNumbers_->width(), rect.height());
        });
        setViewportMargins(lineNumberAreaWidth(), 0, 0, 0);
    } else {
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    setTextCursor(QTextCursor(document()));
    isUpdating_ = true;
    decorate(text);
    isUpdating_ = false;
    applyLook();

    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (isUpdating_) return;
        // Not while the document is still delivering the change.
        const QString now = toPlainText();
        // The text is captured by value, so each signal carries the text of its own change even
        // when several are queued.
        QTimer::singleShot(0, this, [this, now] { emit textWritten(now); });
    });
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        highlight();
        // The cursor is read when the timer fires, so several moves in one turn all report the
        // final selection. A move that also changes the selection comes through selectionChanged
        // too, so listeners can get equal values twice.
        QTimer::singleShot(0, this, [this] {
            const QTextCursor cursor = textCursor();
            // The direction of the selection is lost: anchor 8 with the cursor at 3 gives location
            // 3 and length 5.
            selection_ = Selection{cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
            emit selectionWritten(*selection_);
        });
    });
    connect(this, &QPlainTextEdit::selectionChanged, this, [this] {
        QTimer::singleShot(0, this, [this] {
            const QTextCursor cursor = textCursor();
            selection_ = Selection{cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
            emit selectionWritten(*selection_);
        });
    });

    auto* bar = new QHBoxLayout(findBar_);
    bar->setContentsMargins(6, 4, 6, 4);
    findField_->setPlaceholderText(QStringLiteral("Find"));
    findField_->setClearButtonEnabled(true);
    findField_->setMinimumWidth(200);
    bar->addWidget(findField_);
    findBar_->setAutoFillBackground(true);
    findBar_->hide();
    connect(findField_, &QLineEdit::textEdited, this, [this] {
        // Incremental: from the start of the current match, so typing on narrows the same place.
        QTextCursor cursor = textCursor();
        cursor.setPosition(cursor.selectionStart());
        setTextCursor(cursor);
        find(false);
    });
    connect(findField_, &QLineEdit::returnPressed, this,
            [this] { find(QGuiApplication::keyboardModifiers() & Qt::ShiftModifier); });

    for (const Plugin& plugin : plugins) plugin(*this);
    highlight();
}

void LogTextView::decorate(const QString& text) {
    // A new text would take the format at the cursor, a link's when the cursor stood in one.
    setCurrentCharFormat(QTextCharFormat());
    setPlainText(text);
    links_ = findLogFileLinks(text);
    ++linkPasses_;
    if (links_.isEmpty()) return;
    QTextCursor cursor(document());
    // One edit block turns all the link formats into a single document change instead of one per
    // link.
    cursor.beginEditBlock();
    for (const LogFileLink& link : links_) {
        QTextCharFormat format;
        format.setAnchor(true);
        format.setAnchorHref(IDEHelper::editorURL(link.path, link.line));
        format.setFontUnderline(true);
        format.setForeground(accent(palette()));
        cursor.setPosition(link.start);
        cursor.setPosition(link.start + link.length, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(format);
    }
    cursor.endEditBlock();
}

void LogTextView::setText(const QString& text) {
    // The whole text compared: an equal one keeps the content, its links and the selection.
    if (text != toPlainText()) {
        isUpdating_ = true;
        decorate(text);
        isUpdating_ = false;
    }
    applyLook();
}

void LogTextView::setOptions(Options options) {
    const bool wrap = options.has(Options::wrapLines);
    if (wrap != options_.has(Options::wrapLines)) setLineWrapMode(wrap ? WidgetWidth : NoWrap);
    // Takes only the wrap bit from the argument: stored 2 with incoming 1 gives 3, while stored 1
    // with incoming 2 gives 0. The highlight bit has to stay as constructed, since the line-number
    // area is made only then.
    options_.rawValue = (options_.rawValue & ~Options::wrapLines) | (options.rawValue & Options::wrapLines);
    applyLook();
}

// Runs after every setText and setOptions, even when nothing changed, so font and palette are
// compared first to spare needless change events.
void LogTextView::applyLook() {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont font = monospacedFont(14);
    if (this->font() != font) setFont(font);
    QPalette look = palette();
    look.setColor(QPalette::Base, Qt::transparent);
    if (look != palette()) setPalette(look);
    viewport()->setAutoFillBackground(false);
}

std::optional<QString> LogTextView::linkAt(int position) const {
    // characterCount includes the final paragraph separator, so an empty document counts 1 and
    // every position in it is refused.
    if (position < 0 || position >= document()->characterCount() - 1) return std::nullopt;
    QTextCursor cursor(document());
    // charFormat describes the character before the cursor, so the cursor goes one further: for
    // position 5 it stands at 6 and reads character 5.
    cursor.setPosition(position + 1);
    const QTextCharFormat format = cursor.charFormat();
    if (!format.isAnchor() || format.anchorHref().isEmpty()) return std::nullopt;
    return format.anchorHref();
}

void LogTextView::openLinkAt(const QPoint& viewportPoint) {
    // Only over a line: a point below the last one names no character.
    const QTextCursor caret = cursorForPosition(viewportPoint);
    const QTextBlock block = caret.block();
    if (!block.isValid()) return;
    const QRectF lines = blockBoundingGeometry(block).translated(contentOffset());
    if (viewportPoint.y() < lines.top() || viewportPoint.y() >= lines.bottom()) return;
    const std::optional<QString> href = linkAt(caret.position());
    if (!href) return;
    // Strict parsing refuses a malformed address, and one without a scheme is dropped as well, so
    // neither reaches the desktop's handler.
    const QUrl url(*href, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) return;
    QDesktopServices::openUrl(url);
}

void LogTextView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The base class goes first, so the double click still selects the word before a link is
    // opened.
    QPlainTextEdit::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton) openLinkAt(event->position().toPoint());
}

void LogTextView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Find)) {
        findBar_->show();
        // resizeEvent leaves a hidden bar where it was, so its place is worked out again at each
        // showing.
        placeFindBar();
        findField_->setFocus();
        findField_->selectAll();
        return;
    }
    if (event->key() == Qt::Key_Escape && findBar_->isVisible()) {
        findBar_->hide();
        // Has to follow the hide: highlight reads the bar's visibility to decide whether matches
        // are marked.
        highlight();
        setFocus();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void LogTextView::find(bool backwards) {
    const QString needle = findField_->text();
    // Comes before the empty test so that clearing the field removes the old marks. A match that
    // moves the cursor marks again through cursorPositionChanged.
    highlight();
    if (needle.isEmpty()) return;
    QTextDocument::FindFlags flags;
    if (backwards) flags |= QTextDocument::FindBackward;
    if (!QPlainTextEdit::find(needle, flags)) {
        // Round again from the other end.
        QTextCursor cursor = textCursor();
        cursor.movePosition(backwards ? QTextCursor::End : QTextCursor::Start);
        setTextCursor(cursor);
        QPlainTextEdit::find(needle, flags);
    }
}

void LogTextView::highlight() {
    QList<QTextEdit::ExtraSelection> marks;
    if (options_.has(Options::highlightSelectedLine)) {
        QTextEdit::ExtraSelection line;
        line.format.setBackground(withAlpha(accent(palette()), 0.12));
        line.format.setProperty(QTextFormat::FullWidthSelection, true);
        line.cursor = textCursor();
        // With FullWidthSelection, a cursor without a selection colours the whole width of its
        // line.
        line.cursor.clearSelection();
        marks.append(line);
    }
    // While finding, every match of the visible part stands out.
    const QString needle = findBar_->isVisible() ? findField_->text() : QString();
    if (!needle.isEmpty()) {
        const int from = cursorForPosition(QPoint(0, 0)).position();
        const int to = cursorForPosition(QPoint(viewport()->width(), viewport()->height())).position();
        QTextCursor match(document());
        match.setPosition(from);
        // Each search goes on from the end of the last match, so the loop advances. It stops at a
        // null cursor or at the first match that starts beyond the viewport's lower right corner.
        while (!(match = document()->find(needle, match)).isNull() && match.selectionStart() <= to) {
            QTextEdit::ExtraSelection found;
            found.format.setBackground(QColor(255, 214, 10, 140));
            found.cursor = match;
            marks.append(found);
        }
    }
    setExtraSelections(marks);
}

void LogTextView::placeFindBar() {
    const QSize size = findBar_->sizeHint();
    // Keeps 8 pixels free on the right: a view 600 wide with a bar of 220 puts its left edge at
    // 372.
    findBar_->setGeometry(width() - size.width() - 8, 4, size.width(), size.height());
}

void LogTextView::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    if (lineNumbers_) {
        const QRect area = contentsRect();
        // The area covers the strip that setViewportMargins keeps free, so both have to take their
        // width from lineNumberAreaWidth.
        lineNumbers_->setGeometry(area.left(), area.top(), lineNumberAreaWidth(), area.height());
    }
    if (findBar_->isVisible()) placeFindBar();
}

// Counts the digits of the highest line number: 1234 is divided down to 1 in three steps, giving 4
// digits. An empty document still gets room for one.
int LogTextView::lineNumberAreaWidth() const {
    int digits = 1;
    for (int lines = std::max(1, blockCount()); lines >= 10; lines /= 10) ++digits;
    return 12 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * digits;
}

void LogTextView::paintLineNumbers(QPaintEvent* event) {
    QPainter painter(lineNumbers_);
    painter.fillRect(event->rect(), withAlpha(primary(palette()), 0.04));
    const int current = textCursor().blockNumber();
    QTextBlock block = firstVisibleBlock();
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    int bottom = top + qRound(blockBoundingRect(block).height());
    // Walks down from the first visible block, adding up heights. A wrapped block is one step as
    // tall as all its rows, so it gets one number, beside its first row.
    while (block.isValid() && top <= event->rect().bottom()) {
        if (block.isVisible() && bottom >= event->rect().top()) {
            painter.setPen(block.blockNumber() == current ? primary(palette()) : tertiary(palette()));
            // Of the 12 extra pixels in the width, 6 stay free on the right and 6 to the left of
            // the longest number. Block numbers start at 0, hence the + 1.
            painter.drawText(0, top, lineNumbers_->width() - 6, fontMetrics().height(), Qt::AlignRight,
                             QString::number(block.blockNumber() + 1));
        }
        block = block.next();
        top = bottom;
        bottom = top + qRound(blockBoundingRect(block).height());
    }
}

}  // namespace plix
