/*
 * Lays out rows in a grid of key, value and optional copy button, and puts a row's value on the
 * clipboard when its button is clicked. The constructor fills values_ and copyButtons_ by key, and
 * copy() and showsCopied() find their button through the latter. The button's text is itself the
 * copied state, which a timer sets back.
 */
#include "app/workspaces/views/TerminalKeyValueView.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QToolButton>

namespace plix {

TerminalKeyValueView::TerminalKeyValueView(QList<Row> rows, int fontSize, QWidget* parent) : QWidget(parent), rows_(std::move(rows)) {
    setObjectName(QStringLiteral("TerminalKeyValueView"));
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(fontSize + 1);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(3);
    grid->setColumnStretch(1, 1);
    // Counts the rows shown, not the rows given, so a skipped duplicate leaves no gap.
    int line = 0;
    for (const Row& row : rows_) {
        if (values_.contains(row.key)) continue;  // keys are unique: the first one counts
        auto* key = new QLabel(row.key, this);
        auto* value = new QLabel(row.value, this);
        for (QLabel* label : {key, value}) {
            label->setTextFormat(Qt::PlainText);
            label->setFont(font);
        }
        QPalette keyPalette = key->palette();
        QColor dim = keyPalette.color(QPalette::WindowText);
        // Keys are dimmed to 55 percent opacity, but a row with its own colour shows both key and
        // value in it at full strength.
        dim.setAlphaF(0.55f);
        keyPalette.setColor(QPalette::WindowText, dim);
        key->setPalette(keyPalette);
        if (row.color) {
            QPalette palette = value->palette();
            palette.setColor(QPalette::WindowText, *row.color);
            value->setPalette(palette);
            keyPalette.setColor(QPalette::WindowText, *row.color);
            key->setPalette(keyPalette);
        }
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setToolTip(row.value);
        value->setMinimumWidth(0);
        // Ignoring the text's width lets a long value be cut off instead of widening the view; the
        // tooltip still shows it whole.
        value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        grid->addWidget(key, line, 0, Qt::AlignLeft | Qt::AlignTop);
        grid->addWidget(value, line, 1);
        values_.insert(row.key, value);
        if (row.copyable) {
            auto* button = new QToolButton(this);
            button->setAutoRaise(true);
            button->setText(QStringLiteral("copy"));
            button->setFont(font);
            button->setToolTip(QStringLiteral("Copy ") + row.key);
            connect(button, &QToolButton::clicked, this, [this, key = row.key] { copy(key); });
            grid->addWidget(button, line, 2);
            copyButtons_.insert(row.key, button);
        }
        ++line;
    }
}

bool TerminalKeyValueView::showsCopied(const QString& key) const {
    // Null for an unknown key or a row without a button, which counts as not copied.
    const QToolButton* button = copyButtons_.value(key);
    return button && button->text() == u"copied";
}

void TerminalKeyValueView::copy(const QString& key) {
    QToolButton* button = copyButtons_.value(key);
    if (!button) return;
    // Stops at the first match, the same row the grid shows for a repeated key.
    for (const Row& row : rows_)
        if (row.key == key) {
            QGuiApplication::clipboard()->setText(row.value);
            break;
        }
    button->setText(QStringLiteral("copied"));
    // A second copy within the moment keeps the mark for its own full moment.
    const int generation = ++copiedGeneration_[key];
    // With the view as context the timer does nothing once the view is gone; QPointer covers a
    // button deleted before it.
    QTimer::singleShot(copiedMarkMs, this, [this, key, generation, button = QPointer(button)] {
        if (button && copiedGeneration_.value(key) == generation) button->setText(QStringLiteral("copy"));
    });
}

}  // namespace plix
