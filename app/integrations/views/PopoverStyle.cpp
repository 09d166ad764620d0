/*
 * Builds the small widgets popovers are composed of and swaps one page of them for the next. Each
 * helper returns a new widget owned by the parent it was given, or changes and returns the label
 * passed in. Colours are worked out from palettes at the time of the call.
 */
#include "app/integrations/views/PopoverStyle.h"
#include "platform/ui/WidgetKit.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace plix::popover {

// Replaces the alpha of the text colour, so 0.55 gives 55% opacity whatever it was before; opacity
// must lie between 0 and 1.
QColor shade(const QWidget* widget, float opacity) {
    QColor color = widget->palette().color(QPalette::WindowText);
    color.setAlphaF(opacity);
    return color;
}

QColor secondary(const QWidget* widget) { return shade(widget, 0.55f); }

QLabel* text(const QString& content, int pixelSize, QWidget* parent) {
    auto* label = new QLabel(content, parent);
    // Keeps markup in content, such as "<b>", as literal characters; the default format would
    // guess and might render it.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    return label;
}

QLabel* secondaryText(const QString& content, QWidget* parent) {
    QLabel* label = text(content, calloutSize, parent);
    QPalette palette = label->palette();
    // The shade comes from the parent's palette, so parent must not be null here.
    palette.setColor(QPalette::WindowText, secondary(parent));
    label->setPalette(palette);
    return label;
}

QPushButton* linkButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, palette.color(QPalette::Link));
    button->setPalette(palette);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; color: palette(link); padding: 2px 4px; }"));
    return button;
}

QPushButton* prominentButton(const QString& title, QWidget* parent, bool large) {
    auto* button = new QPushButton(title, parent);
    button->setDefault(true);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: palette(highlight); color: palette(highlighted-text);"
                       " border-radius: 6px; padding: %1; font-weight: 600; }")
            .arg(large ? QStringLiteral("8px 22px") : QStringLiteral("5px 16px")));
    return button;
}

QWidget* spinner(QWidget* parent) { return platform::ui::spinner(QSize(80, 6), parent); }

QLabel* colored(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

QWidget* freshPage(QPointer<QWidget>& shown, QWidget* parent, int spacing, QVBoxLayout*& column) {
    if (shown) {
        // Hiding takes effect at once, while deletion waits, because a rebuild may be running
        // inside a signal from a button on this very page. On the first call the pointer is null
        // and this is skipped.
        shown->hide();
        shown->deleteLater();
    }
    auto* page = new QWidget(parent);
    column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    shown = page;
    return page;
}

}  // namespace plix::popover
