#pragma once
// The styled rows of a terminal screen as one selectable, monospaced, coloured text in a vertical scroll view. It
// keeps no state of its own and draws only what it is given; an owner that wants the newest line kept in view
// applies FollowNewestOutput to it.
#include <QList>
#include <QTextEdit>

#include "app/terminal/TerminalScreen.h"

namespace plix {

class TerminalOutputView : public QTextEdit {
    Q_OBJECT
public:
    using Lines = QList<QList<TerminalScreen::Run>>;

    explicit TerminalOutputView(qreal fontSize, QWidget* parent = nullptr);

    // Rebuilds the whole text from the rows: one line a row, runs in their formats.
    void setLines(const Lines& lines);
    const Lines& lines() const { return lines_; }
    qreal fontSize() const { return fontSize_; }
    // As wide as the 80 columns the commands are run with, so that a pane that fits it does not wrap their lines.
    QSize sizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild();

    qreal fontSize_;
    Lines lines_;
};

}  // namespace plix
