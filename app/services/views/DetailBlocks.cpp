/*
 * Builds the cards, rows and code boxes of a detail view from plain Qt widgets. A section stacks
 * an optional heading over a painted card, and rows added to it land in the card's layout with
 * dividers between them. A code box is itself such a card, with a scroll area and one label
 * inside. Widgets are owned through Qt parents, so rows and row contents passed in are taken over.
 */
#include "app/services/views/DetailBlocks.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace plix {

void DetailCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset centres the 1 px outline on whole pixels, so it stays sharp and inside
    // the widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    // The alpha works out as int(4.335) = 4 of 255, a barely visible darkening.
    painter.fillPath(shape, QColor(0, 0, 0, int(255 * 0.017)));
    QColor border = Qt::gray;
    border.setAlphaF(0.2);
    painter.setPen(QPen(border, 1));
    painter.drawPath(shape);
}

// Reads the parent's palette for the line colour, so parent must not be null.
QFrame* detailDivider(QWidget* parent) {
    auto* holder = new QFrame(parent);
    holder->setObjectName(QStringLiteral("divider"));
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(10, 0, 10, 0);
    auto* line = new QFrame(holder);
    line->setFixedHeight(1);
    // A plain frame paints no background by itself; with auto-fill it uses the Window colour set
    // below.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    QColor colour = parent->palette().color(QPalette::Mid);
    colour.setAlphaF(0.7);
    palette.setColor(QPalette::Window, colour);
    line->setPalette(palette);
    layout->addWidget(line);
    return holder;
}

QFont monospacedFont(int pixelSize) {
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(pixelSize);
    return mono;
}

QLabel* detailHeading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Keeps markup in the text literal instead of letting QLabel detect rich text.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    label->setFont(font);
    return label;
}

DetailSection::DetailSection(const QString& title, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // Without a title title_ stays null, which title() checks for.
    if (!title.isEmpty()) {
        title_ = detailHeading(title, this);
        column->addWidget(title_);
    }
    card_ = new DetailCard(this);
    content_ = new QVBoxLayout(card_);
    content_->setContentsMargins(0, 0, 0, 0);
    content_->setSpacing(0);
    column->addWidget(card_);
}

QString DetailSection::title() const { return title_ ? title_->text() : QString(); }

void DetailSection::addRow(QWidget* row) {
    // The divider goes in before the new row, so none trails the last one: three rows give five
    // layout items. Anything put in through content() counts too.
    if (content_->count() > 0) content_->addWidget(detailDivider(card_));
    row->setParent(card_);
    content_->addWidget(row);
}

// Takes ownership of content, which must not be null. The stretch between title and content pushes
// the content to the right edge.
DetailRow::DetailRow(const QString& title, QWidget* content, QWidget* parent) : QWidget(parent), content_(content) {
    setObjectName(QStringLiteral("DetailRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(9, 7, 9, 7);
    row->setSpacing(12);
    title_ = new QLabel(title, this);
    title_->setTextFormat(Qt::PlainText);
    QFont font = title_->font();
    font.setPixelSize(12);
    title_->setFont(font);
    title_->setMinimumWidth(112);
    row->addWidget(title_);
    row->addStretch();
    content->setParent(this);
    row->addWidget(content, 0, Qt::AlignRight | Qt::AlignVCenter);
}

QString DetailRow::title() const { return title_->text(); }

CodeBlock::CodeBlock(const QString& text, int minHeight, QWidget* parent) : DetailCard(parent) {
    setObjectName(QStringLiteral("CodeBlock"));
    setMinimumHeight(minHeight);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Lines that do not fit the width scroll sideways; there is no vertical bar, so height comes
    // from the layout and minHeight.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The card's fill shows through.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    label_ = new QLabel(scroll);
    label_->setTextFormat(Qt::PlainText);
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label_->setContentsMargins(14, 14, 14, 14);
    label_->setForegroundRole(QPalette::PlaceholderText);
    label_->setAutoFillBackground(false);
    label_->setFont(monospacedFont(12));
    label_->setText(text);
    scroll->setWidget(label_);
    outer->addWidget(scroll);
}

QString CodeBlock::text() const { return label_->text(); }

void CodeBlock::setText(const QString& text) { label_->setText(text); }

}  // namespace plix
