#include "app/terminal/views/TerminalOutputView.h"

#include <QEvent>
#include <QFontMetrics>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include "app/terminal/views/TerminalPalette.h"

namespace plix {

TerminalOutputView::TerminalOutputView(qreal fontSize, QWidget* parent) : QTextEdit(parent), fontSize_(fontSize) {
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFont(terminalFont(fontSize));
    document()->setDocumentMargin(0);
    // The owner's background shows through.
    viewport()->setAutoFillBackground(false);
}

QSize TerminalOutputView::sizeHint() const {
    const int columns = 80;
    const int width = QFontMetrics(terminalFont(fontSize_)).horizontalAdvance(QString(columns, u'0')) +
                      verticalScrollBar()->sizeHint().width() + 2 * frameWidth();
    return {width, QTextEdit::sizeHint().height()};
}

void TerminalOutputView::setLines(const Lines& lines) {
    lines_ = lines;
    rebuild();
}

void TerminalOutputView::changeEvent(QEvent* event) {
    QTextEdit::changeEvent(event);
    // The colours follow the appearance of the window the view is drawn in.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange ||
        event->type() == QEvent::ParentChange)
        rebuild();
}

void TerminalOutputView::rebuild() {
    const bool dark = isDarkAppearance(palette());
    const QFont font = terminalFont(fontSize_);
    const QColor textBackground = palette().color(QPalette::Base);
    QTextBlockFormat block;
    block.setLineHeight(logicalDpiY() / 72.0, QTextBlockFormat::LineDistanceHeight);
    block.setAlignment(Qt::AlignLeading);

    // One edit block: the document is laid out once. The view's own cursor, which the edit carries to the end,
    // goes back to the start, and the scroll position stays: only an owner's FollowNewestOutput moves it.
    QScrollBar* bar = verticalScrollBar();
    const int kept = bar->value();
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    cursor.setBlockFormat(block);
    QTextCharFormat plain;
    plain.setFont(font);
    cursor.setBlockCharFormat(plain);
    bool first = true;
    for (const auto& row : lines_) {
        if (!first) cursor.insertBlock(block, plain);
        first = false;
        for (const TerminalScreen::Run& run : row)
            cursor.insertText(run.text, terminalRunFormat(run.style, font, dark, textBackground));
    }
    cursor.endEditBlock();
    setTextCursor(QTextCursor(document()));
    bar->setValue(kept);
}

}  // namespace plix
