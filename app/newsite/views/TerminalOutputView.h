#pragma once
// Styled terminal lines in a scrolling, selectable monospaced text view.
#include <QPlainTextEdit>
#include <QTextCharFormat>

#include "app/newsite/TerminalScreen.h"

namespace plix {

// The colour a terminal shows for a colour of the 256-colour palette or an RGB one.
QColor terminalColor(const TerminalScreen::Color& color);
// The text format of a run's style, with the view's own colours for what the style leaves unset.
QTextCharFormat terminalFormat(const TerminalScreen::Style& style, const QColor& foreground, const QColor& background);

class TerminalOutputView : public QPlainTextEdit {
    Q_OBJECT
public:
    TerminalOutputView(qreal fontSize, QWidget* parent = nullptr);

    // Shows the lines in place of what was shown; a view scrolled to its end stays at the end.
    void setLines(const QList<QList<TerminalScreen::Run>>& lines);
};

}  // namespace plix
