#pragma once
// The building blocks of the Services settings page's detail cards: a titled card, one labelled line of a card,
// and a monospaced, selectable box of text that scrolls sideways.
#include <QFrame>
#include <QString>
#include <QWidget>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace plix {

// The rounded card fill every block shares.
class DetailCard : public QFrame {
    Q_OBJECT
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class DetailSection : public QWidget {
    Q_OBJECT
public:
    // An empty title leaves the heading out.
    explicit DetailSection(const QString& title, QWidget* parent = nullptr);
    QString title() const;
    // Rows go here, stacked without spacing.
    QVBoxLayout* content() const { return content_; }
    DetailCard* card() const { return card_; }
    // Adds a divider (after every row but the first) and the widget.
    void addRow(QWidget* row);

private:
    QLabel* title_ = nullptr;
    DetailCard* card_;
    QVBoxLayout* content_;
};

class DetailRow : public QWidget {
    Q_OBJECT
public:
    DetailRow(const QString& title, QWidget* content, QWidget* parent = nullptr);
    QString title() const;
    QWidget* content() const { return content_; }

private:
    QLabel* title_;
    QWidget* content_;
};

class CodeBlock : public DetailCard {
    Q_OBJECT
public:
    CodeBlock(const QString& text, int minHeight, QWidget* parent = nullptr);
    QString text() const;
    void setText(const QString& text);

private:
    QLabel* label_;
};

// A divider inset 10 points on both sides, at 70 % opacity.
QFrame* detailDivider(QWidget* parent);
// A section's title: 12 points, medium weight.
QLabel* detailHeading(const QString& text, QWidget* parent);
// The monospaced design at that size.
QFont monospacedFont(int pixelSize);

}  // namespace plix
