/*
 * Builds a settings row as one abstract button whose look comes from child labels in a layout. The
 * constructor assembles it from left to right: the leading symbol, the title above the subtitle,
 * the trailing symbol. Every label lets mouse events through, so hover, press and click belong to
 * the button itself. The colour helper stands apart and needs no row.
 */
#include "app/settings/pages/SettingsLinkRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/settings/SettingsPageComponents.h"
#include "platform/ui/Symbols.h"

namespace plix {

namespace {

QLabel* symbolImage(const QString& symbol, int size, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(platform::ui::symbolPixmap(symbol, size, color, parent->devicePixelRatioF()));
    label->setAlignment(Qt::AlignCenter);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

}  // namespace

QColor linkRowIconColor(const QString& hex, const QColor& accent) {
    // Colour names such as "red" parse as well as hex, so they do not fall back to the accent.
    const QColor parsed = QColor::fromString(hex);
    return parsed.isValid() ? parsed : accent;
}

SettingsLinkRow::SettingsLinkRow(const QString& icon, const QColor& iconColor, const QString& title,
                                 const QString& subtitle, const QString& trailingIcon, int verticalInset,
                                 QWidget* parent)
    : QAbstractButton(parent), title_(title), subtitle_(subtitle), trailingIcon_(trailingIcon) {
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(title);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, verticalInset, 0, verticalInset);
    row->setSpacing(12);
    auto* image = symbolImage(icon, 15, iconColor, this);
    image->setFixedSize(28, 28);
    row->addWidget(image);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* heading = new QLabel(title, this);
    heading->setFont(settingsFont(font(), 14, QFont::DemiBold));
    // The palette is a copy, so the 86 % text colour reaches this label alone. The subtitle names
    // a palette role instead and carries no colour of its own.
    QPalette strong = heading->palette();
    QColor text = strong.color(QPalette::WindowText);
    text.setAlphaF(0.86f);
    strong.setColor(QPalette::WindowText, text);
    heading->setPalette(strong);
    auto* under = new QLabel(subtitle, this);
    under->setFont(settingsFont(font(), 12));
    under->setForegroundRole(QPalette::PlaceholderText);
    under->setWordWrap(true);
    for (QLabel* label : {heading, under}) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(label);
    }
    // Stretch 1 gives the texts all the spare width, which keeps the trailing symbol at the far
    // end and leaves the wrapped subtitle its room.
    row->addLayout(texts, 1);
    QColor secondary = palette().color(QPalette::PlaceholderText);
    secondary.setAlphaF(0.8f);
    row->addWidget(symbolImage(trailingIcon, 12, secondary, this));
}

// The constructor installs the layout, so it can be asked here without a null check.
QSize SettingsLinkRow::sizeHint() const { return layout()->sizeHint(); }

// The row draws nothing of its own: its children are the label, and the whole rectangle takes the click.
void SettingsLinkRow::paintEvent(QPaintEvent*) {}

}  // namespace plix
